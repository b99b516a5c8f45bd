"""get_symbolic_trace and get_impact_audit on a large standard-library method, with a git copy
of the standard library as the project root.

Prints, from one run (best of several rounds, the calls taking turns within a round, because
other work shares the machine):
  - get_symbolic_trace, one bridge parse of the target file (find_method_source on its text:
    parse plus a trivial lookup) and one rg_search of the project;
  - the ratio trace / (parse + search), whose goal is at most 1.5;
  - get_impact_audit with the method's default changed in the working copy, and the ratio
    audit / trace, whose goal is at most 2.5;
  - how many bridge parses each call makes (ast.parse calls counted in this process).
Usage: python3 bench/trace_impact_bench.py [rounds]   (with the module importable)
"""

import ast
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import ostrel_utils as o
from bench_common import best_of_rounds, copy_stdlib

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
TARGET = ("_pydecimal.py", "quantize", "Decimal")
GIT_ENV = {
    "GIT_AUTHOR_NAME": "bench",
    "GIT_AUTHOR_EMAIL": "bench@example.com",
    "GIT_COMMITTER_NAME": "bench",
    "GIT_COMMITTER_EMAIL": "bench@example.com",
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_CONFIG_GLOBAL": os.devnull,
}


def git_copy_of_stdlib(dest):
    copy_stdlib(dest)
    for command in (["init", "-q", "."], ["add", "-A"], ["commit", "-q", "-m", "stdlib"]):
        subprocess.run(["git", *command], cwd=dest, check=True, capture_output=True)


def count_parses(call):
    parsed = 0
    real_parse = ast.parse

    def counting(source, *args, **kwargs):
        nonlocal parsed
        parsed += 1
        return real_parse(source, *args, **kwargs)

    ast.parse = counting
    try:
        call()
    finally:
        ast.parse = real_parse
    return parsed


def main():
    os.environ.update(GIT_ENV)
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["HOME"] = tmp
        root = Path(tmp) / "stdlib"
        git_copy_of_stdlib(root)
        files = sum(1 for _ in root.rglob("*.py"))
        os.chdir(root)
        path, method, cls = TARGET
        text = Path(path).read_text(encoding="utf-8")
        # A working-copy change, so the audit compares two different versions.
        changed = text.replace("def quantize(self, exp, rounding=None, context=None):",
                               "def quantize(self, exp, rounding=None, context=False):")
        assert changed != text
        Path(path).write_text(changed, encoding="utf-8")
        abs_path = str(root / path)

        trace_call = lambda: o.get_symbolic_trace(path, method, cls)
        audit_call = lambda: o.get_impact_audit(abs_path, method, cls)
        trace = json.loads(trace_call())  # warm the page cache and the imports
        report = json.loads(audit_call())

        trace_t, audit_t, parse_t, search_t = best_of_rounds(
            ROUNDS,
            trace_call,
            audit_call,
            lambda: o.find_method_source(changed, method, cls),
            lambda: o.rg_search(str(root), r"\bquantize\s*\(", "*.py"),
        )
        print(f"project: git copy of the standard library, {files} Python files")
        print(f"target: {cls}.{method} in {path} ({len(changed)} bytes); best of {ROUNDS} rounds")
        print(f"trace: {len(trace['timeline'])} events, errors: {trace['errors'] or 'none'}")
        print(f"audit: status {report['status']}, changes {[c['type'] for c in report['diffs']]}")
        print(f"get_symbolic_trace:           {trace_t * 1000:8.1f} ms")
        print(f"get_impact_audit:             {audit_t * 1000:8.1f} ms")
        print(f"one bridge parse of target:   {parse_t * 1000:8.1f} ms")
        print(f"one rg_search of the project: {search_t * 1000:8.1f} ms")
        print(f"ratio trace / (parse + search): {trace_t / (parse_t + search_t):.2f}  (goal: at most 1.5)")
        print(f"ratio audit / trace:            {audit_t / trace_t:.2f}  (goal: at most 2.5)")
        print(f"bridge parses: trace {count_parses(trace_call)}, audit {count_parses(audit_call)}")
        subprocess.run(["git", "checkout", "-q", path], cwd=root, check=True)


if __name__ == "__main__":
    main()
