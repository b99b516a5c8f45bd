"""A seeded sample of functions and methods of the interpreter's standard library, for the
pipeline's real-code test and its bench: a copy of the library is the project root."""

import ast
import math
import pathlib
import random
import shutil
import sysconfig
import warnings

EXCLUDED = ("site-packages", "test", "__pycache__", "lib-dynload", "config-*", "*.pyc")


def copy_stdlib(destination):
    source = pathlib.Path(sysconfig.get_paths()["stdlib"])
    shutil.copytree(source, destination, ignore=shutil.ignore_patterns(*EXCLUDED), symlinks=True)
    return pathlib.Path(destination)


def _parse(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ast.parse(path.read_text(encoding="utf-8"))
    except (SyntaxError, UnicodeDecodeError, ValueError):
        return None


def _json_representable(module):
    """The bridge's tree travels as JSON text: constants that are not finite or that exceed 64
    bits have no faithful form there, and such files are left out of the sample."""
    for node in ast.walk(module):
        if not isinstance(node, ast.Constant):
            continue
        value = node.value
        if isinstance(value, bool):
            continue
        if isinstance(value, int) and not -(2**63) <= value < 2**64:
            return False
        if isinstance(value, float) and not math.isfinite(value):
            return False
        if isinstance(value, complex) and not (math.isfinite(value.real) and math.isfinite(value.imag)):
            return False
    return True


def _targets(module):
    """(method, class name or None) of the top-level functions and of the methods of
    top-level classes."""
    out = []
    for node in module.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            out.append((node.name, None))
        elif isinstance(node, ast.ClassDef):
            out.extend((child.name, node.name) for child in node.body
                       if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)))
    return out


def sample_methods(root, count=100, seed=14):
    """`count` targets (relative path, method, class name or None) drawn with `seed` from the
    files under `root` that parse and whose tree JSON can carry."""
    root = pathlib.Path(root)
    targets = []
    for path in sorted(root.rglob("*.py")):
        module = _parse(path)
        if module is None or not _json_representable(module):
            continue
        relative = str(path.relative_to(root))
        targets.extend((relative, method, cls) for method, cls in _targets(module))
    return random.Random(seed).sample(targets, count)
