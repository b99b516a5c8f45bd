"""Outlines compared by name and line: Python's own ast as the oracle, and our document read the
same way. Shared by the standard-library sample test and the full sweep in bench/."""

import ast
import sysconfig
from pathlib import Path

FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef)


def python_outline(path):
    """Classes (nested classes, methods) and top-level functions as Python's ast sees them."""
    tree = ast.parse(Path(path).read_text(encoding="utf-8"))

    def cls(node):
        return (
            node.name,
            node.lineno,
            [(m.name, m.lineno) for m in node.body if isinstance(m, FUNCTIONS)],
            [cls(c) for c in node.body if isinstance(c, ast.ClassDef)],
        )

    return (
        [cls(n) for n in tree.body if isinstance(n, ast.ClassDef)],
        [(n.name, n.lineno) for n in tree.body if isinstance(n, FUNCTIONS)],
    )


def native_outline(doc):
    def cls(c):
        return (c["name"], c["line"], [(m["name"], m["line"]) for m in c["methods"]],
                [cls(n) for n in c["nested_classes"]])

    return [cls(c) for c in doc["classes"]], [(f["name"], f["line"]) for f in doc["functions"]]


# What Python's own reading of a file may raise.
PYTHON_FAILURES = (SyntaxError, UnicodeDecodeError, RecursionError, ValueError)


def stdlib_files():
    root = Path(sysconfig.get_paths()["stdlib"])
    return sorted(p for p in root.rglob("*.py") if "site-packages" not in p.parts)
