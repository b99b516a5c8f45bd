"""Runs analyze_dead_code and analyze_clones(level="all") over every .py file of the running
interpreter's standard library and prints the totals: dead-code issues by type, clone findings
by algorithm, files that raised (and why, by exception type), and the wall time.

Usage: PYTHONPATH=build/dev python3 bench/audits_stdlib_sweep.py [--limit N]
"""

import argparse
import collections
import json
import pathlib
import sysconfig
import time

import ostrel_utils


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=0, help="only the first N files")
    args = parser.parse_args()

    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    # Third-party packages installed beside the standard library are not part of it.
    files = sorted(
        str(p) for p in root.rglob("*.py") if p.is_file() and "site-packages" not in p.parts
    )
    if args.limit:
        files = files[: args.limit]

    issues = collections.Counter()
    clones = collections.Counter()
    failures = collections.Counter()
    seconds = {"dead_code": 0.0, "clones": 0.0}
    for path in files:
        start = time.perf_counter()
        try:
            for issue in json.loads(ostrel_utils.analyze_dead_code(path))["issues"]:
                issues[issue["type"]] += 1
        except RuntimeError as exc:
            failures["dead_code: " + str(exc).split(":")[1].strip()] += 1
        seconds["dead_code"] += time.perf_counter() - start

        start = time.perf_counter()
        try:
            for pair in json.loads(ostrel_utils.analyze_clones(str(root), path)):
                clones[pair["algo"]] += 1
        except RuntimeError as exc:
            failures["clones: " + str(exc).split(":")[1].strip()] += 1
        seconds["clones"] += time.perf_counter() - start

    print(f"files: {len(files)} under {root}")
    print(f"dead-code issues: {sum(issues.values())} " + json.dumps(dict(sorted(issues.items()))))
    print(f"clone findings: {sum(clones.values())} " + json.dumps(dict(sorted(clones.items()))))
    print("files that raised: " + json.dumps(dict(sorted(failures.items()))))
    print(f"time: analyze_dead_code {seconds['dead_code']:.1f} s, analyze_clones {seconds['clones']:.1f} s")


if __name__ == "__main__":
    main()
