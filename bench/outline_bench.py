"""The AST bridge and get_file_outline against bare ast.parse, on the ten largest
standard-library files; get_context of Decimal.quantize against ast.parse of its file plus one
rg_search of the project (a copy of the standard library).

Every figure is the best of several rounds, the timed functions taking turns within a round so
that a change in the machine's load (other work on a shared machine) touches them alike; all
ratios come from this one run. The split of the bridge's remaining cost: parse (ast.parse),
conversion (the native converter on an already parsed tree), the rest of the bridge (making the
str, dropping the tree), and the walk (get_file_outline less the bridge: reading the file, the
outline's walk of the tree, writing the document).
Usage: python3 bench/outline_bench.py   (with the module importable)
"""

import ast
import os
import sys
import sysconfig
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import ostrel_utils as o  # noqa: E402
from bench_common import best_of_rounds, copy_stdlib  # noqa: E402

ROUNDS = 11
TARGET = ("_pydecimal.py", "quantize", "Decimal")


def largest_stdlib_files(count=10):
    root = Path(sysconfig.get_paths()["stdlib"])
    candidates = []
    for path in root.rglob("*.py"):
        if "site-packages" in path.parts:
            continue
        try:
            o.get_file_outline(str(path))  # only files the analyses read
        except RuntimeError:
            continue
        candidates.append((path.stat().st_size, path))
    return [p for _, p in sorted(candidates, reverse=True)[:count]]


def outline_figures():
    print(f"{'file':28} {'KiB':>5} {'parse ms':>9} {'convert':>8} {'bridge':>8} {'outline':>8} "
          f"{'bridge/parse':>12} {'outline/parse':>13}")
    totals = [0.0] * 4
    for path in largest_stdlib_files():
        text = path.read_text(encoding="utf-8")
        tree = ast.parse(text)
        parse, convert, bridge, outline = best_of_rounds(
            ROUNDS,
            lambda: ast.parse(text),
            lambda: o._bridge.convert(tree),
            lambda: o._bridge.bridge(text),
            lambda: o.get_file_outline(str(path)),
        )
        for i, t in enumerate((parse, convert, bridge, outline)):
            totals[i] += t
        print(f"{path.name:28} {len(text.encode()) // 1024:5d} {parse * 1e3:9.1f} "
              f"{convert * 1e3:8.1f} {bridge * 1e3:8.1f} {outline * 1e3:8.1f} "
              f"{bridge / parse:12.2f} {outline / parse:13.2f}")
    parse, convert, bridge, outline = totals
    print(f"total: bridge / parse = {bridge / parse:.2f}, get_file_outline / parse = "
          f"{outline / parse:.2f} (goal: at most 2.0 each)")
    rest = max(bridge - parse - convert, 0.0)
    walk = max(outline - bridge, 0.0)
    print(f"split of get_file_outline: parse {100 * parse / outline:.0f}%, conversion "
          f"{100 * convert / outline:.0f}%, rest of the bridge {100 * rest / outline:.0f}%, "
          f"walk {100 * walk / outline:.0f}%")


def context_figures():
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "stdlib"
        copy_stdlib(root)
        previous = os.getcwd()
        os.chdir(root)
        try:
            text = Path(TARGET[0]).read_text(encoding="utf-8")
            o.get_context(*TARGET)  # warm the page cache and the imports
            total, parse, search = best_of_rounds(
                ROUNDS,
                lambda: o.get_context(*TARGET),
                lambda: ast.parse(text),
                lambda: o.rg_search(str(root), r"\bquantize\s*\(", "*.py"),
            )
        finally:
            os.chdir(previous)
    print(f"get_context {TARGET[2]}.{TARGET[1]}: {total * 1e3:.1f} ms; ast.parse of its file "
          f"{parse * 1e3:.1f} ms; one rg_search {search * 1e3:.1f} ms; "
          f"ratio {total / (parse + search):.2f} (goal: at most 4)")


def main():
    print(f"CPython {sys.version.split()[0]}, best of {ROUNDS} rounds")
    outline_figures()
    context_figures()


if __name__ == "__main__":
    main()
