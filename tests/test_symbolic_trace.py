"""get_symbolic_trace: the timeline of one method, its pass-through results and its errors."""

import json
import textwrap

import pytest

import ostrel_utils

BLOCK_KEYS = ("block_id", "parent_id", "depth", "start_line", "end_line")


@pytest.fixture
def trace(tmp_path, monkeypatch, write):
    """trace(source, method, class_name=None) -> the trace document of target.py."""
    monkeypatch.chdir(tmp_path)

    def _trace(source, method, class_name=None, name="target.py"):
        path = write(name, textwrap.dedent(source))
        return json.loads(ostrel_utils.get_symbolic_trace(str(path), method, class_name))

    return _trace


def events(doc, source=None):
    return [e for e in doc["timeline"] if source is None or e["source"] == source]


def summary(doc, source=None):
    return [(e["line"], e["code"], e["action"], e["source"]) for e in events(doc, source)]


# ---- each event kind -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "body, expected",
    [
        ("if a > 1:\n    pass", (2, "if a > 1", "FLOW")),
        ("for x in a:\n    pass", (2, "for in a", "LOOP")),
        ("while a:\n    pass", (2, "while a", "LOOP")),
        ("try:\n    pass\nexcept ValueError:\n    pass", (2, "try:", "RECOVERY")),
        ("try:\n    pass\nexcept ValueError:\n    pass", (4, "except ValueError:", "RECOVERY")),
        ("try:\n    pass\nfinally:\n    pass", (5, "finally:", "RECOVERY")),  # the first line of the block
        ("with a as b:\n    pass", (2, "with a", "FLOW")),
        ("if a:\n    pass\nelse:\n    pass", (5, "else block", "FLOW")),
        # Kinds without their own rendering: the kind and " block".
        ("g(a)", (2, "call block", "FLOW")),
    ],
)
def test_control_flow_events(trace, body, expected):
    doc = trace("def f(a):\n" + textwrap.indent(body, "    ") + "\n", "f")
    assert expected + ("control_flow",) in summary(doc, "control_flow")
    event = next(e for e in events(doc) if (e["line"], e["code"]) == expected[:2])
    assert expected[1].startswith(event["insides"]["node_type"])
    assert set(BLOCK_KEYS) <= set(event["insides"])
    assert event["insides"]["start_line"] == expected[0]
    assert doc["errors"] == {}


def test_control_flow_event_carries_block_nesting(trace):
    doc = trace("def f(a):\n    for x in a:\n        if x:\n            pass\n", "f")
    loop, branch = events(doc, "control_flow")
    assert loop["insides"]["block_id"] is not None and loop["insides"]["parent_id"] is None
    assert branch["insides"]["parent_id"] == loop["insides"]["block_id"]
    assert (branch["insides"]["depth"], branch["insides"]["condition"]) == (1, "x")
    assert branch["insides"]["end_line"] == 4


@pytest.mark.parametrize(
    "body, code, action, insides",
    [
        ("return a", 'return "a"', "EXIT", {"return_value": "a", "type": "int", "exit_type": "return", "exception_type": None}),
        ("return", 'return "None"', "EXIT", {"return_value": "None", "type": "None"}),
        ("return 'x'", "return \"'x'\"", "EXIT", {"type": "str"}),
        ("raise ValueError('no')", "raise \"ValueError('no')\"", "RAISE", {"exit_type": "raise", "exception_type": "ValueError"}),
        ("raise", 'raise "Exception"', "RAISE", {"exception_type": "reraise"}),
        ("yield a", 'yield "a"', "YIELD", {"exit_type": "yield"}),
        ("yield from a", 'yield from "a"', "YIELD", {"exit_type": "yield_from", "type": "Iterable"}),
    ],
)
def test_return_value_events(trace, body, code, action, insides):
    doc = trace(f"def f(a: int):\n    {body}\n", "f")
    [event] = events(doc, "return_values")
    assert (event["line"], event["code"], event["action"]) == (2, code, action)
    assert insides.items() <= event["insides"].items()
    assert all(event["insides"][k] is None for k in BLOCK_KEYS)


def test_return_value_typed_from_inferred_variable_types(trace):
    doc = trace("def f():\n    n = 3\n    return n\n", "f")
    [event] = events(doc, "return_values")
    assert event["insides"]["type"] == "int"


def test_assignment_events(trace):
    doc = trace("def f(a):\n    b = a\n    c = b\n", "f")
    got = [(e["line"], e["code"], e["action"], e["insides"]["var"], e["insides"]["snapshot"]) for e in events(doc, "variable_flow")]
    assert got == [(2, "ASSIGNMENT", "ASSIGNMENT", "b", "a"), (3, "ASSIGNMENT", "ASSIGNMENT", "c", "b")]


def test_call_events(trace):
    doc = trace("def f(a):\n    self_total = helper(a, key=2)\n    a.save()\n\ndef helper(x, key=1):\n    pass\n", "f")
    calls = events(doc, "called_functions")
    assert [(e["line"], e["code"], e["action"]) for e in calls] == [(2, "call helper", "CALL"), (3, "call save", "CALL")]
    first = calls[0]["insides"]
    assert (first["target"], first["call_target"], first["args"]) == ("helper", "helper", ["a"])
    assert first["definition"] is not None and calls[1]["insides"]["call_target"] == "a.save"
    assert {"kwargs", "call_kind"} <= set(first)


def test_side_effect_events(trace):
    doc = trace("def f(a):\n    print(a)\n", "f")
    [event] = events(doc, "side_effects")
    assert (event["line"], event["code"], event["action"]) == (2, "IO (print)", "SIDE_EFFECT")
    assert event["insides"]["type"] == "IO" and event["insides"]["name"] == "print"
    assert doc["side_effects"] == [{"details": event["insides"]["details"], "line": 2, "name": "print", "type": "IO"}]


# ---- order -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "body, expected",
    [
        # A branch opens before what it guards on the same line.
        ("if a: b = a", [("FLOW", "control_flow"), ("ASSIGNMENT", "variable_flow")]),
        # A call is made before the value it produced is returned.
        ("return g(a)", [("FLOW", "control_flow"), ("CALL", "called_functions"), ("EXIT", "return_values")]),
        ("if a: return g(a)", [("FLOW", "control_flow"), ("FLOW", "control_flow"), ("CALL", "called_functions"), ("EXIT", "return_values")]),
        ("while a: yield a", [("LOOP", "control_flow"), ("YIELD", "return_values")]),
        ("raise g(a)", [("FLOW", "control_flow"), ("CALL", "called_functions"), ("RAISE", "return_values")]),
        ("print(a)", [("FLOW", "control_flow"), ("CALL", "called_functions"), ("SIDE_EFFECT", "side_effects")]),
    ],
)
def test_ties_on_one_line_sort_by_rank_then_source(trace, body, expected):
    doc = trace(f"def f(a):\n    {body}\n", "f")
    assert [(e["action"], e["source"]) for e in doc["timeline"] if e["line"] == 2] == expected


def test_two_calls_on_one_line_keep_their_order(trace):
    doc = trace("def f(a):\n    outer(inner(a))\n    first(a); second(a)\n", "f")
    assert [e["code"] for e in events(doc, "called_functions")] == [
        "call outer", "call inner", "call first", "call second",
    ]


def test_timeline_is_in_line_order(trace):
    doc = trace(
        """
        def f(a):
            b = a
            for x in b:
                if x:
                    return x
            print(b)
            return None
        """,
        "f",
    )
    lines = [e["line"] for e in doc["timeline"]]
    assert lines == sorted(lines) and len(set(lines)) == 6


# ---- pass-through results and frame ---------------------------------------------------------


def test_pass_through_members(trace, tmp_path, write):
    write("use.py", "from target import Svc\nSvc().run(1)\n")
    doc = trace(
        """
        class Svc:
            def run(self, item, count: int = 2) -> bool:
                print(item.name)
                return True
        """,
        "run",
        "Svc",
    )
    assert doc["trace_id"] == "trace_run" and doc["method"] == "run"
    assert [(c["file"], c["line"]) for c in doc["possible_callers"]] == [(str(tmp_path / "use.py"), 2)]
    assert doc["param_shapes"] == {"item": [".name"]}
    assert doc["params"] == [
        {"name": "item", "position": 1, "required": True, "default": None, "annotation": None},
        {"name": "count", "position": 2, "required": False, "default": "2", "annotation": "int"},
    ]
    assert doc["return_annotation"] == "bool"
    assert doc["variable_types"]["count"]["type"] == "int"
    assert doc["side_effects"][0]["name"] == "print"
    assert doc["errors"] == {}


def test_method_without_steps_has_empty_timeline(trace):
    doc = trace("def f(a):\n    pass\n", "f")
    assert doc["timeline"] == [] and doc["errors"] == {}
    assert doc["return_annotation"] is None


def test_keys_are_sorted_in_the_text(tmp_path, monkeypatch, write):
    monkeypatch.chdir(tmp_path)
    path = write("target.py", "def f(a):\n    return a\n")
    text = ostrel_utils.get_symbolic_trace(str(path), "f")
    doc = json.loads(text)
    assert text == json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


# ---- failures are absorbed ------------------------------------------------------------------

TREE_ANALYSES = {"control_flow", "variable_flow", "variable_types", "return_values", "called_functions", "param_shapes", "side_effects"}


def test_missing_method_records_failures_while_call_sites_contribute(trace, write):
    write("use.py", "import target\ntarget.gone(1)\n")
    doc = trace("def f(a):\n    return a\n", "gone")
    # These analyses fail on a missing method; variable_flow and variable_types report nothing.
    assert doc["errors"] == {
        "control_flow": "Method not found",
        "called_functions": "Method not found",
        "return_values": "Method gone not found",
        "param_shapes": "Method gone not found",
        "side_effects": "Method gone not found",
    }
    assert doc["timeline"] == []
    assert [c["line"] for c in doc["possible_callers"]] == [2]
    assert doc["params"] == [] and doc["param_shapes"] == {} and doc["variable_types"] == {}


def test_unreadable_file_fails_every_tree_analysis(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    doc = json.loads(ostrel_utils.get_symbolic_trace(str(tmp_path / "absent.py"), "f"))
    assert set(doc["errors"]) == TREE_ANALYSES
    assert all("os error 2" in message for message in doc["errors"].values())
    # The project search behind possible_callers does not read the target: it never fails.
    assert doc["possible_callers"] == [] and doc["side_effects"] == []
    assert (doc["timeline"], doc["params"], doc["return_annotation"]) == ([], [], None)
    assert doc["param_shapes"] == {} and doc["variable_types"] == {}


def test_syntax_error_is_recorded_with_the_parser_text(trace):
    doc = trace("def f(a):\n    return (\n", "f")
    assert set(doc["errors"]) == TREE_ANALYSES
    assert doc["errors"]["control_flow"].startswith("SyntaxError: ")
    assert doc["errors"]["return_values"].startswith("Failed to parse AST: SyntaxError: ")
    assert doc["timeline"] == []


def test_arguments_are_checked():
    with pytest.raises(TypeError, match="argument 'file_path': "):
        ostrel_utils.get_symbolic_trace(1, "f")
    with pytest.raises(TypeError):
        ostrel_utils.get_symbolic_trace("a.py")
