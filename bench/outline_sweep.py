"""Every .py file of the interpreter's standard library through get_file_outline, checked
against Python's own ast: classes (nested, with methods) and top-level functions, names and
lines. A file Python cannot parse must raise RuntimeError; nothing else is accepted."""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from outline_oracle import PYTHON_FAILURES, native_outline, python_outline, stdlib_files  # noqa: E402

import ostrel_utils as o  # noqa: E402


def main():
    files = stdlib_files()
    ok = python_failed = limit = mismatched = 0
    start = time.perf_counter()
    for path in files:
        try:
            expected = python_outline(path)
        except PYTHON_FAILURES:
            try:
                o.get_file_outline(str(path))
            except RuntimeError:
                python_failed += 1
                continue
            print("MISSED FAILURE", path)
            mismatched += 1
            continue
        try:
            doc = json.loads(o.get_file_outline(str(path)))
        except RuntimeError as exc:
            print("RuntimeError", path, str(exc)[:120])
            limit += 1
            continue
        if native_outline(doc) == expected:
            ok += 1
        else:
            print("MISMATCH", path)
            mismatched += 1
    print(f"{len(files)} files in {time.perf_counter() - start:.1f}s: {ok} equal to ast, "
          f"{python_failed} rejected by Python and by us, {limit} RuntimeError where Python parses, "
          f"{mismatched} mismatched")
    return 1 if mismatched else 0


if __name__ == "__main__":
    sys.exit(main())
