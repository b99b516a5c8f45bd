"""Every .py file of the running interpreter's standard library through the native tree
converter, against the text bridge it replaced (ast.parse, ast2json, json.dumps, our reader):
the same tree value for value and kind for kind, or the same exception. Files the text bridge
refused over constants Python accepts (non-finite floats, integers past a double) are "mended":
their tree must hold those constants as the floats they read as. A file whose tree would hold
more values than the converter's budget (tuples nested in tuples: Tuple.dims doubles the tree
per level) is "too large for both": the text bridge never finishes it, the native one must
raise MemoryError.

Usage: python bench/bridge_identity_sweep.py   (any CPython 3.9+, with ostrel_utils importable
and ast2json installed; the abi3 module of build/dev loads in each)."""

import collections
import sys
import sysconfig
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from tree_oracle import (DIFFERING, IDENTICAL, MENDED, REJECTED_BY_BOTH, TOO_LARGE,  # noqa: E402
                         judge)


def stdlib_files():
    root = Path(sysconfig.get_paths()["stdlib"])
    return sorted(p for p in root.rglob("*.py") if "site-packages" not in p.parts)


def main():
    files = stdlib_files()
    counts = collections.Counter()
    not_utf8 = 0
    start = time.perf_counter()
    for path in files:
        try:
            source = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            not_utf8 += 1  # the analyses refuse such files before any parse
            continue
        verdict, detail = judge(source)
        counts[verdict] += 1
        if verdict in (DIFFERING, MENDED, REJECTED_BY_BOTH, TOO_LARGE):
            print(f"{verdict}: {path}: {str(detail)[:160]}")
    version = ".".join(map(str, sys.version_info[:3]))
    checked = sum(counts.values())
    print(f"CPython {version}: files {checked} (+{not_utf8} not UTF-8, skipped), "
          f"identical {counts[IDENTICAL]}, rejected by both {counts[REJECTED_BY_BOTH]}, "
          f"mended {counts[MENDED]}, too large for both {counts[TOO_LARGE]}, "
          f"differing {counts[DIFFERING]} "
          f"({time.perf_counter() - start:.0f} s)")
    return 1 if counts[DIFFERING] else 0


if __name__ == "__main__":
    sys.exit(main())
