"""get_context on a method of one of the largest standard-library files, with a copy of the
standard library as the project root.

Prints, from one run:
  - the total time of get_context (best of several rounds);
  - the cost of one bridge parse of the target file (find_method_source on its text: parse
    plus a trivial lookup) and of one rg_search of the project;
  - the ratio total / (parse + search), whose goal is at most 2;
  - how many bridge parses one call makes (ast.parse calls, counted in this process) and how
    many times it walks the project and opens each file (counted with strace in a child).
Usage: python3 bench/context_bench.py   (with the module importable)
"""

import ast
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import ostrel_utils as o

ROUNDS = 5
TARGET = ("_pydecimal.py", "quantize", "Decimal")


def best_of_rounds(*fns):
    """The best time of each function over ROUNDS rounds, the functions taking turns within a
    round so that a change in the machine's load affects them alike."""
    times = [[] for _ in fns]
    for _ in range(ROUNDS):
        for fn, spent in zip(fns, times):
            start = time.perf_counter()
            fn()
            spent.append(time.perf_counter() - start)
    return [min(spent) for spent in times]


def copy_stdlib(dest):
    source = Path(sysconfig.get_paths()["stdlib"])
    shutil.copytree(
        source,
        dest,
        ignore=shutil.ignore_patterns("site-packages", "__pycache__", "*.pyc"),
        symlinks=True,
    )


def count_parses(target):
    """ast.parse calls made by one get_context call, and how many of them parse the target."""
    parsed = []
    real_parse = ast.parse

    def counting(source, *args, **kwargs):
        parsed.append(source)
        return real_parse(source, *args, **kwargs)

    ast.parse = counting
    try:
        o.get_context(*target)
    finally:
        ast.parse = real_parse
    text = Path(target[0]).read_text(encoding="utf-8")
    return len(parsed), parsed.count(text)


def count_walks_and_reads(root, target):
    """Opens of the project root directory (one per walk of the project) and of each of its
    Python files, seen by strace in a child process running one get_context call. The child
    imports what it needs before it enters the project, so that the interpreter's own imports
    (the project is a copy of the standard library) do not count."""
    work = Path(tempfile.mkdtemp())
    trace = work / "trace.txt"
    code = (
        "import sys; sys.path[:] = [p for p in sys.path if p not in ('', '.')]; "
        "import os, ast, json, ostrel_utils as o; "
        f"assert o.__file__ == {o.__file__!r}; "
        f"os.chdir({str(root)!r}); "
        f"o.get_context({target[0]!r}, {target[1]!r}, {target[2]!r})"
    )
    # The child must load the module this process loaded, wherever it was found.
    paths = [str(Path(o.__file__).parent)] + [os.path.abspath(p) for p in sys.path if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    subprocess.run(
        # One output file per thread (-ff), so that no call is split across lines.
        ["strace", "-ff", "-qq", "-e", "trace=openat", "-o", str(trace), sys.executable, "-c", code],
        cwd=work,
        env=env,
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    opened = collections.Counter()
    lines = []
    for part in work.glob(trace.name + ".*"):
        lines.extend(part.read_text(errors="replace").splitlines())
    for line in lines:
        match = re.search(r'openat\((AT_FDCWD|\d+), "([^"]*)", ([^)]*)\) = \d+', line)
        if match:
            path = match.group(2)
            if not path.startswith("/"):
                path = str(root / path)
            opened[(os.path.normpath(path), "O_DIRECTORY" in match.group(3))] += 1
    shutil.rmtree(work)
    root_walks = (opened[(str(root), True)], opened[(str(root / "test"), True)])
    py_files = {
        path: n
        for (path, is_dir), n in opened.items()
        if not is_dir and path.startswith(str(root) + os.sep) and path.endswith(".py")
    }
    return root_walks, py_files


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "stdlib"
        copy_stdlib(root)
        files = sum(1 for _ in root.rglob("*.py"))
        os.chdir(root)
        target = TARGET
        text = Path(target[0]).read_text(encoding="utf-8")

        document = json.loads(o.get_context(*target))  # warm the page cache and the imports
        failed = [name for name, value in document.items() if value is None]

        total, parse, search = best_of_rounds(
            lambda: o.get_context(*target),
            lambda: o.find_method_source(text, target[1], target[2]),
            lambda: o.rg_search(str(root), r"\bquantize\s*\(", "*.py"),
        )

        parses, target_parses = count_parses(target)
        walks, opens = count_walks_and_reads(root, target)
        most_opened = max(opens.values()) if opens else 0

        print(f"project: copy of the standard library, {files} Python files")
        print(f"target: {target[2]}.{target[1]} in {target[0]} ({len(text)} bytes)")
        print(f"null members: {', '.join(failed) or 'none'}")
        print(f"get_context total:            {total * 1000:8.1f} ms")
        print(f"one bridge parse of target:   {parse * 1000:8.1f} ms")
        print(f"one rg_search of the project: {search * 1000:8.1f} ms")
        print(f"ratio total / (parse + search): {total / (parse + search):.2f}  (goal: at most 2)")
        print(f"bridge parses in one call: {parses} (of the target file: {target_parses})")
        print(f"walks of the project root in one call: {walks[0]}")
        print(f"opens of the test/ directory: {walks[1]} (the root walk and existing_tests' own)")
        print(f"Python files opened: {len(opens)}, most opens of one file: {most_opened}")


if __name__ == "__main__":
    main()
