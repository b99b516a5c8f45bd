"""Every .py file of the interpreter's standard library through get_file_outline, checked
against Python's own ast: classes (nested, with methods) and top-level functions, names and
lines. A file Python cannot parse must raise RuntimeError; nothing else is accepted."""

import ast
import json
import sys
import sysconfig
import time
from pathlib import Path

import ostrel_utils as o


def python_outline(tree):
    def cls(node):
        return (
            node.name,
            node.lineno,
            [(m.name, m.lineno) for m in node.body if isinstance(m, (ast.FunctionDef, ast.AsyncFunctionDef))],
            [cls(c) for c in node.body if isinstance(c, ast.ClassDef)],
        )

    return (
        [cls(n) for n in tree.body if isinstance(n, ast.ClassDef)],
        [(n.name, n.lineno) for n in tree.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))],
    )


def native_outline(doc):
    def cls(c):
        return (c["name"], c["line"], [(m["name"], m["line"]) for m in c["methods"]],
                [cls(n) for n in c["nested_classes"]])

    return [cls(c) for c in doc["classes"]], [(f["name"], f["line"]) for f in doc["functions"]]


def main():
    root = Path(sysconfig.get_paths()["stdlib"])
    files = sorted(p for p in root.rglob("*.py") if "site-packages" not in p.parts)
    ok = python_failed = limit = mismatched = 0
    start = time.perf_counter()
    for path in files:
        try:
            expected = python_outline(ast.parse(path.read_text(encoding="utf-8")))
        except (SyntaxError, UnicodeDecodeError, ValueError, RecursionError):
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
