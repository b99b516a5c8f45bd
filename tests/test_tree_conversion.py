"""Signals during the tree conversion: the converter pauses every few thousand objects, so that a
handler (Ctrl-C) runs while a large tree is still being converted, not after it.

A child process replaces ast.parse by one that sends SIGINT to its own process once the tree is
made, so that the signal is pending when the conversion starts. Its renaming handler renames the
last function of that tree: the name shows in the outline only when the handler ran before the
converter reached that function (had it run after the conversion, the outline would keep the
name of the source). No timing is asserted; the latency figures come from
bench/big_file_bench.py.
"""

import ast
import json
import os
import subprocess
import sys

import pytest

import ostrel_utils

FUNCTIONS = 30000
RENAMED = "renamed_by_the_handler"


def many_functions(count=FUNCTIONS):
    return "".join(f"def function_{i}(a, b=1):\n    return a + b\n\n" for i in range(count))


CHILD = r"""
import ast, json, os, signal, sys
import ostrel_utils

path, mode = sys.argv[1], sys.argv[2]
parse = ast.parse
parsed = []

def parse_then_signal(*args, **kwargs):
    tree = parse(*args, **kwargs)
    parsed.append(tree)
    os.kill(os.getpid(), signal.SIGINT)  # pending while the conversion starts
    return tree

def rename(signum, frame):
    parsed[-1].body[-1].name = "renamed_by_the_handler"

if mode == "rename":
    signal.signal(signal.SIGINT, rename)
ast.parse = parse_then_signal
outcome = []

def watch(frame, event, arg):
    if event in ("c_return", "c_exception") and getattr(arg, "__name__", "") == "get_file_outline":
        outcome.append(event)

sys.setprofile(watch)
try:
    outline = ostrel_utils.get_file_outline(path)
except KeyboardInterrupt:
    sys.setprofile(None)
    del parsed[:]
    ast.parse = parse
    # The module stays usable, and the tree of the call that gave up is freed meanwhile.
    ostrel_utils.get_file_outline(path)
    print(json.dumps({"interrupted": outcome}))
    sys.exit(0)
sys.setprofile(None)
print(json.dumps({"names": [f["name"] for f in json.loads(outline)["functions"][-1:]],
                  "outcome": outcome}))
"""


@pytest.fixture(scope="module")
def big_module(tmp_path_factory):
    path = tmp_path_factory.mktemp("conversion") / "big_module.py"
    path.write_text(many_functions())
    return path


def run_child(path, mode):
    env = dict(os.environ)
    here = os.path.dirname(os.path.dirname(os.path.abspath(ostrel_utils.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", CHILD, str(path), mode], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_handler_runs_during_conversion_of_an_entry(big_module):
    """The entry converts on a thread of its own: the pause hands the lock to the main thread,
    which runs the handler while the conversion waits."""
    result = run_child(big_module, "rename")
    assert result == {"names": [RENAMED], "outcome": ["c_return"]}


def test_ctrl_c_ends_the_call_during_conversion(big_module):
    """Python's own handler raises KeyboardInterrupt at a pause: the call itself ends with it
    rather than convert the rest of the tree and make the outline."""
    assert run_child(big_module, "interrupt") == {"interrupted": ["c_exception"]}


# ---- Python's tree is dropped as it is read, but only what the bridge alone holds ---------------

SOURCE = "def f(a):\n    return a + 1\n\n\nclass C:\n    x = [1, 2]\n"


def dump(node):
    return ast.dump(node, include_attributes=True)


# What a replaced ast.parse keeps of the tree it returns, and what must hold of it afterwards
# (`fresh`: the same source parsed anew).
KEPT = [
    # The whole tree held: nothing of it is touched.
    pytest.param(lambda tree: tree, lambda kept, fresh: dump(kept) == dump(fresh), id="tree"),
    # One statement held: it stays whole, though its siblings go.
    pytest.param(lambda tree: tree.body[1], lambda kept, fresh: dump(kept) == dump(fresh.body[1]),
                 id="statement"),
    # A node's attributes held: its children, held by nothing else, are dropped.
    pytest.param(lambda tree: vars(tree.body[0]),
                 lambda kept, fresh: vars(kept["body"][0]) == {} and kept["name"] == "f",
                 id="members"),
]


@pytest.mark.parametrize("keep, holds", KEPT)
def test_bridge_drops_only_what_it_alone_holds(monkeypatch, keep, holds):
    from ostrel_utils import _bridge

    parse = ast.parse
    expected = _bridge.source_tree(SOURCE)
    kept = []

    def parse_and_keep(*args, **kwargs):
        tree = parse(*args, **kwargs)
        kept.append(keep(tree))
        return tree

    monkeypatch.setattr(ast, "parse", parse_and_keep)
    assert _bridge.source_tree(SOURCE) == expected  # the same tree, held or not
    assert holds(kept[0], parse(SOURCE))
