"""What the benchmarks share: best-of timing with the contenders taking turns within each
round (so that the machine's load touches them alike), and a copy of the interpreter's standard
library to serve as a project."""

import ast
import shutil
import sysconfig
import time
from pathlib import Path


def best_of_rounds(rounds, *fns):
    """The best time in seconds of each function over `rounds` rounds."""
    times = [[] for _ in fns]
    for _ in range(rounds):
        for fn, spent in zip(fns, times):
            start = time.perf_counter()
            fn()
            spent.append(time.perf_counter() - start)
    return [min(spent) for spent in times]


def copy_stdlib(dest):
    """Copies the standard library (without site-packages and compiled files) to `dest`."""
    source = Path(sysconfig.get_paths()["stdlib"])
    shutil.copytree(
        source,
        dest,
        ignore=shutil.ignore_patterns("site-packages", "__pycache__", "*.pyc"),
        symlinks=True,
    )


def largest_stdlib_files(count=10):
    """The `count` largest files of the standard library that Python parses (test data that is
    not valid Python is passed over), largest first."""
    root = Path(sysconfig.get_paths()["stdlib"])
    files = [p for p in root.rglob("*.py") if p.is_file() and "site-packages" not in p.parts]
    files.sort(key=lambda p: p.stat().st_size, reverse=True)
    chosen = []
    for path in files:
        try:
            ast.parse(path.read_text(encoding="utf-8"))
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        chosen.append(path)
        if len(chosen) == count:
            break
    return chosen
