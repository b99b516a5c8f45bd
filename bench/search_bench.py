"""Project search against single-threaded ripgrep on the same tree, ratios from one run.

The tree is a copy of the interpreter's standard library (without site-packages and
__pycache__) made into a git repository, so both tools walk the same files, including .git.
Each measurement is the median of several alternating runs; ripgrep's time includes starting
the process and reading its whole output through a pipe, ours includes building the Python
result. Usage: PYTHONPATH=build/dev python3 bench/search_bench.py [--runs N] [--keep DIR]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

import ostrel_utils

PATTERNS = [
    ("literal word", "import"),
    ("call pattern", r"(?m)\bget\s*\("),
    ("no match", "zqxjkwvbnotfound"),
]
TARGET = 1.5


def build_tree(dest):
    stdlib = sysconfig.get_paths()["stdlib"]
    shutil.copytree(
        stdlib,
        dest,
        symlinks=True,
        ignore=shutil.ignore_patterns("site-packages", "dist-packages", "__pycache__"),
    )
    env = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@localhost",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@localhost")
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "stdlib copy"]):
        subprocess.run(["git", *args], cwd=dest, env=env, check=True)


def time_call(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def run_rg(args):
    def call():
        done = subprocess.run(["rg", "-j1", "--no-config", "--hidden", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return done.stdout
    return call


def measure(name, ours, theirs, runs, agree):
    ours_times, their_times = [], []
    ours_result = their_result = None
    for _ in range(runs):
        t, their_result = time_call(theirs)
        their_times.append(t)
        t, ours_result = time_call(ours)
        ours_times.append(t)
    mine, ref = statistics.median(ours_times), statistics.median(their_times)
    ratio = mine / ref
    verdict = "ok" if ratio <= TARGET else "OVER TARGET"
    print(f"{name:<34} ours {mine * 1000:7.1f} ms  rg {ref * 1000:7.1f} ms  "
          f"ratio {ratio:5.2f} (best-of ratio {min(ours_times) / min(their_times):5.2f})  "
          f"{agree(ours_result, their_result)}  {verdict}")
    return ratio


def rg_lines(output):
    return [line for line in output.decode("utf-8", "replace").splitlines() if line]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--keep", help="reuse or create the tree in this directory")
    args = parser.parse_args()

    if shutil.which("rg") is None:
        sys.exit("ripgrep (rg) is not installed")
    tmp = None
    if args.keep:
        root = args.keep
        if not os.path.isdir(root):
            build_tree(root)
    else:
        tmp = tempfile.mkdtemp(prefix="search_bench_")
        root = os.path.join(tmp, "stdlib")
        build_tree(root)
    try:
        files = sum(len(f) for _, _, f in os.walk(root))
        print(f"tree: {root} ({files} files, .git included); median of {args.runs} runs; "
              f"target ratio <= {TARGET}")
        ratios = []
        for label, pattern in PATTERNS:
            def agree(ours, theirs):
                return f"matches {len(ours)} / rg {len(rg_lines(theirs))}"
            ratios.append(measure(
                f"rg_search {label}",
                lambda: ostrel_utils.rg_search(root, pattern, "*.py"),
                run_rg(["-n", "-g", "*.py", "--", pattern, root]),
                args.runs, agree))

        def agree_listing(ours, theirs):
            listed = [p for p in rg_lines(theirs) if p.endswith(".py") and "/.git/" not in p]
            return f"files {len(ours)} (.py) / rg {len(rg_lines(theirs))} ({len(listed)} .py)"
        ratios.append(measure(
            "list_deadcode_files",
            lambda: json.loads(ostrel_utils.list_deadcode_files(root)),
            run_rg(["--files", root]), args.runs, agree_listing))
        print(f"worst ratio {max(ratios):.2f}")
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
