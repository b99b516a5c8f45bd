"""The call tree: the part of the bridge's tree that a scan for the calls of one name reads (the
trace reads its calling files this way). It must hold exactly the nodes that a walk of the whole
tree picks, each whole, and fail where the whole tree fails."""

import json
import random

import pytest

from outline_oracle import stdlib_files
from test_bridge import chain
from tree_oracle import BRIDGE, picked_nodes


def call_tree(source, name):
    return json.loads(BRIDGE.call_tree(source, name))


@pytest.mark.parametrize(
    "source, name, picked",
    [
        pytest.param("x = obj.run(1, k=2)\nrun(3)\n", "run", 2, id="assignment and bare call"),
        pytest.param("a.run(b.run(1), *c, **d)\n", "run", 1, id="call in a call's arguments"),
        pytest.param("y: int = run()\nz: int\n", "run", 1, id="annotated, with and without value"),
        pytest.param("x += run()\nx[run()] = 1\n", "run", 2, id="augmented and target calls"),
        pytest.param("f = lambda: run()\n@run\ndef g():\n    return [run(i) for i in range(3)]\n",
                     "run", 2, id="lambda, decorator, comprehension"),
        pytest.param("run\nx.run\nx[0](1)\nrunner(1)\nrun.x()\n", "run", 0, id="no call of it"),
        pytest.param("t = (1, (run(), 2))\n", "run", 1, id="inside nested tuples"),
        pytest.param("class C:\n    def m(self):\n        if x:\n            return self.run(*a)\n"
                     "        else:\n            y = self.run(**k)\n", "run", 2, id="nested bodies"),
        pytest.param("r\u00e9sum\u00e9 = \u00fcn\u00ef.caf\u00e9(1)\ncaf\u00e9()\n", "caf\u00e9", 2,
                     id="non-ASCII names"),
        pytest.param("x = run(1)\n", "ru", 0, id="a prefix of the name"),
        pytest.param("", "run", 0, id="empty module"),
    ],
)
def test_call_tree_holds_what_the_whole_tree_walk_picks(source, name, picked):
    part = call_tree(source, name)
    assert part == picked_nodes(json.loads(BRIDGE.source_tree(source)), name)
    assert len(part["body"]) == picked


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(chain(126), id="too deep, no call"),
        pytest.param("run(" + chain(126)[4:-1] + ")\n", id="too deep inside a call"),
    ],
)
def test_too_deep_fails_as_the_whole_tree_does(source):
    with pytest.raises(ValueError) as whole:
        BRIDGE.source_tree(source)
    with pytest.raises(ValueError) as part:
        BRIDGE.call_tree(source, "run")
    assert str(part.value) == str(whole.value)


def test_syntax_error_is_the_whole_trees():
    with pytest.raises(SyntaxError) as whole:
        BRIDGE.source_tree("def (:\n")
    with pytest.raises(SyntaxError) as part:
        BRIDGE.call_tree("def (:\n", "run")
    assert (part.value.msg, part.value.lineno) == (whole.value.msg, whole.value.lineno)


def test_repeated_tuple_elements_count_only_inside_picked_nodes():
    # Tuple.dims copies are made only for the nodes converted: deep tuples elsewhere are read
    # and left, while a picked call that holds them fails as the whole tree does.
    tuples = "(" * 30 + "1" + ",)" * 30
    assert call_tree(f"x = {tuples}\nrun()\n", "run")["body"][0]["_type"] == "Call"
    with pytest.raises(MemoryError):
        BRIDGE.call_tree(f"run({tuples})\n", "run")


def test_standard_library_sample_holds_what_the_whole_tree_walk_picks():
    checked = 0
    for path in random.Random(18).sample(stdlib_files(), 30):
        try:
            source = path.read_bytes().decode("utf-8")
            whole = json.loads(BRIDGE.source_tree(source))
        except (UnicodeDecodeError, SyntaxError, ValueError, MemoryError):
            continue
        for name in ("get", "append", "join", "__init__", "format"):
            assert call_tree(source, name) == picked_nodes(whole, name), (path, name)
        checked += 1
    assert checked > 0, "every file of the sample was passed over"
