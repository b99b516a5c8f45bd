"""What the benchmarks share: best-of timing with the contenders taking turns within each
round (so that the machine's load touches them alike), and a copy of the interpreter's standard
library to serve as a project."""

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
