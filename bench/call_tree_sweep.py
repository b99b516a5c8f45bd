"""Every .py file of the running interpreter's standard library through the call tree (the part
of the bridge's tree that a scan for the calls of one name reads, as the trace reads its calling
files), against the walk of the whole tree: for each file and each of a few names, the same
nodes value for value, or the same exception from both.

Prints per name: files compared, identical, rejected by both, "whole tree too large" (the whole
tree's Tuple.dims copies pass their allowance outside the nodes the call tree keeps), differing
(goal 0), and the time of the whole trees against the call trees.
Usage: python bench/call_tree_sweep.py [NAME ...]   (any CPython 3.9+, with ostrel_utils
importable and ast2json installed for the tests' oracle module)."""

import collections
import json
import sys
import sysconfig
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from tree_oracle import BRIDGE, picked_nodes  # noqa: E402

NAMES = ["get", "append", "join", "format", "__init__", "decode", "quantize", "len"]


def stdlib_files():
    root = Path(sysconfig.get_paths()["stdlib"])
    return sorted(p for p in root.rglob("*.py") if "site-packages" not in p.parts)


def outcome(fn, *args):
    try:
        return True, fn(*args)
    except Exception as error:  # an exception is an answer to compare
        return False, f"{type(error).__name__}: {error}"


def main():
    names = sys.argv[1:] or NAMES
    counts = {name: collections.Counter() for name in names}
    whole_s = part_s = 0.0
    for path in stdlib_files():
        try:
            source = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue  # the analyses refuse such files before any parse
        start = time.perf_counter()
        whole_ok, whole = outcome(BRIDGE.source_tree, source)
        whole_s += time.perf_counter() - start
        tree = json.loads(whole) if whole_ok else None
        for name in names:
            start = time.perf_counter()
            part_ok, part = outcome(BRIDGE.call_tree, source, name)
            part_s += time.perf_counter() - start
            if whole_ok and part_ok:
                same = json.loads(part) == picked_nodes(tree, name)
                verdict = "identical" if same else "differing"
            elif not whole_ok and not part_ok and whole == part:
                verdict = "rejected by both"
            elif not whole_ok and part_ok and whole.startswith("MemoryError"):
                # The copies of Tuple.dims are made only inside the nodes a call tree keeps.
                verdict = "whole tree too large"
            else:
                verdict = "differing"
            counts[name][verdict] += 1
            if verdict == "differing":
                print(f"differing: {path} {name}: {whole if not whole_ok else part}"[:300])

    print(f"CPython {sys.version.split()[0]}")
    columns = ["identical", "rejected by both", "whole tree too large", "differing"]
    print(f"{'name':<10} {'files':>6} " + " ".join(f"{c:>{len(c)}}" for c in columns))
    for name in names:
        c = counts[name]
        print(f"{name:<10} {sum(c.values()):>6} " + " ".join(f"{c[k]:>{len(k)}}" for k in columns))
    print(f"whole trees {whole_s:.1f} s, call trees {part_s / len(names):.1f} s per name")


if __name__ == "__main__":
    main()
