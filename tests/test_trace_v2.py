"""The trace_v2 member of get_context: the run over the other analyses of the same call, the
events with their order and side effects, the symbols, and the document's exact shape."""

import ast
import json
import os
import re
import textwrap

import pytest

import ostrel_utils
from trace_v2_shape import check_trace_v2

FAILURE = re.compile(r"^Analyzer (\w+) failed: (.*)$", re.M)


@pytest.fixture
def trace(tmp_path, monkeypatch, write, capfd):
    """trace(source, method, class_name=None) -> (trace_v2 member, whole document). Asserts that
    no trace_v2 failure line was written and that the member has the record's exact shape."""
    monkeypatch.chdir(tmp_path)

    def _trace(source, method, class_name=None, name="target.py"):
        path = write(name, textwrap.dedent(source))
        doc = json.loads(ostrel_utils.get_context(name, method, class_name))
        failed = dict(FAILURE.findall(capfd.readouterr().err))
        assert "trace_v2" not in failed
        check_trace_v2(doc["trace_v2"])
        return doc["trace_v2"], doc, path

    return _trace


def events_of(member, *fields):
    return [tuple(e.get(f) for f in fields) for e in member["events"]]


# ---- the run: targets, method record, diagnostics ------------------------------------------

TARGETS = """\
import asyncio


class Outer:
    class Inner:
        def nested(self, n):
            return n + 1

    def normal(self, x):
        y = x
        return y

    async def fetch(self, url):
        await asyncio.sleep(1)
        return url


def top(a):
    return a
"""


@pytest.mark.parametrize(
    "method, class_name, kinds",
    [
        ("normal", "Outer", ["ASSIGN", "RETURN"]),
        ("nested", "Inner", ["RETURN"]),
        ("fetch", "Outer", ["CALL", "RETURN"]),
        ("top", None, ["RETURN"]),
    ],
)
def test_targets_give_a_full_document(trace, tmp_path, method, class_name, kinds):
    member, _, path = trace(TARGETS, method, class_name)
    assert member["method"] == {
        "name": method,
        "class": class_name or "",
        "file": os.path.realpath(path),
    }
    assert member["diagnostics"] == {"mode": "strict", "errors": []}
    assert [e["kind"] for e in member["events"]] == kinds
    assert [e["id"] for e in member["events"]] == [f"e{i + 1}" for i in range(len(kinds))]
    # Nothing calls these targets; each returns once, on its last event's line.
    assert member["callers"] == [] and member["findings"] == []
    assert member["summary"]["exit_paths"] == [f"return@{member['events'][-1]['line_start']}"]


def test_method_file_is_canonical(trace, tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    os.symlink(real, tmp_path / "link")
    member, _, _ = trace("def f(a):\n    return a\n", "f", name="link/./mod.py")
    assert member["method"]["file"] == str(real / "mod.py")


def syntax_error_text(source):
    try:
        ast.parse(source)
    except SyntaxError as e:
        return f"SyntaxError: {e}"
    raise AssertionError("source parses")


BROKEN = "def f(:\n    pass\n"
MISSING_FILE = "No such file or directory (os error 2)"


@pytest.mark.parametrize(
    "source, method, class_name, errors",
    [
        (
            TARGETS,
            "missing",
            "Outer",
            [
                "control_flow: Method not found",
                "called_functions: Method not found",
                "return_values: Method missing not found",
                "side_effects: Method missing not found",
                "param_shapes: Method missing not found",
            ],
        ),
        (
            None,
            "f",
            None,
            [
                f"{name}: {MISSING_FILE}"
                for name in (
                    "control_flow",
                    "variable_flow",
                    "called_functions",
                    "return_values",
                    "variable_types",
                    "side_effects",
                    "param_shapes",
                )
            ],
        ),
        (
            BROKEN,
            "f",
            None,
            [
                f"control_flow: {syntax_error_text(BROKEN)}",
                f"variable_flow: Failed to parse AST: {syntax_error_text(BROKEN)}",
                f"called_functions: {syntax_error_text(BROKEN)}",
                f"return_values: Failed to parse AST: {syntax_error_text(BROKEN)}",
                f"variable_types: Failed to parse AST: {syntax_error_text(BROKEN)}",
                f"side_effects: Failed to parse AST: {syntax_error_text(BROKEN)}",
                f"param_shapes: Failed to parse AST: {syntax_error_text(BROKEN)}",
            ],
        ),
    ],
    ids=["missing method", "unreadable file", "syntax error"],
)
def test_failed_analyses_become_prefixed_errors(
    tmp_path, monkeypatch, write, capfd, source, method, class_name, errors
):
    monkeypatch.chdir(tmp_path)
    if source is not None:
        write("target.py", source)
    doc = json.loads(ostrel_utils.get_context("target.py", method, class_name))
    failed = dict(FAILURE.findall(capfd.readouterr().err))
    member = doc["trace_v2"]
    check_trace_v2(member)
    assert "trace_v2" not in failed
    assert member["diagnostics"] == {"mode": "strict", "errors": errors}
    assert member["events"] == []
    assert member["symbols"] == {"definitions": {}, "uses": {}, "live_ranges": {}, "type_states": {}}
    # The errors are those the runner reported for the same analyses of this very call.
    for error in errors:
        name, text = error.split(": ", 1)
        assert failed[name] == text


# ---- events: kinds, codes and their order --------------------------------------------------


@pytest.mark.parametrize(
    "body, expected",
    [
        (
            "if a: b = g(a)\n",
            [("BRANCH", "if a"), ("ASSIGN", "a -> b"), ("CALL", "g(a)")],
        ),
        (
            # A loop header ranks after everything else on its line.
            "for i in a: raise E(i)\n",
            [("CALL", "E(i)"), ("THROW", "raise E(i)"), ("LOOP", "for in a")],
        ),
        (
            # Same line and kind: by code, in byte order.
            "return f(a) + e(a) + E(a)\n",
            [("CALL", "E(a)"), ("CALL", "e(a)"), ("CALL", "f(a)"), ("RETURN", "return f(a) + e(a) + E(a)")],
        ),
        (
            "while a:\n    a -= 1\nelse:\n    return\n",
            [("LOOP", "while a"), ("ASSIGN", "a -> a"), ("BRANCH", "else"), ("RETURN", "return None")],
        ),
        (
            "try:\n    pass\nexcept ValueError:\n    raise\nfinally:\n    pass\n",
            [
                ("BRANCH", "try"),
                ("BRANCH", "except ValueError"),
                ("THROW", "raise Exception"),
                ("BRANCH", "finally"),
            ],
        ),
        (
            "with open(a) as h:\n    yield h\n",
            [("BRANCH", "with open(a)"), ("CALL", "open(a)"), ("RETURN", "return h")],
        ),
    ],
)
def test_event_kinds_and_order(trace, body, expected):
    source = "def f(a):\n" + textwrap.indent(body, "    ")
    member, _, _ = trace(source, "f")
    assert events_of(member, "kind", "code") == expected


def test_block_events_carry_control_and_their_end_line(trace):
    source = "def f(a):\n    if a:\n        pass\n    elif a > 1:\n        pass\n    for x in a:\n        pass\n"
    member, _, _ = trace(source, "f")
    blocks = [
        (e["kind"], e["line_start"], e["line_end"], e["control"], e.get("reads"))
        for e in member["events"]
    ]
    assert blocks == [
        ("BRANCH", 2, 5, {"guard_expr": "a", "branch": "then", "dominators": []}, ["a"]),
        ("BRANCH", 4, 5, {"guard_expr": "", "branch": "else", "dominators": []}, None),
        ("BRANCH", 4, 5, {"guard_expr": "a > 1", "branch": "then", "dominators": []}, ["a"]),
        ("LOOP", 6, 7, {"guard_expr": "in a", "branch": "loop", "dominators": []}, ["a", "in"]),
    ]


def test_optional_fields_of_events(trace):
    source = "def f(a):\n    b = a\n    return b\n"
    member, _, _ = trace(source, "f")
    assign, ret = member["events"]
    assert assign == {
        "id": "e1",
        "kind": "ASSIGN",
        "line_start": 2,
        "line_end": 2,
        "code": "a -> b",
        "confidence": 0.95,
        "lhs": "b",
        "rhs": "a",
        "reads": ["a"],
        "writes": ["b"],
        "sources": ["ast_assignment"],
    }
    assert ret == {
        "id": "e2",
        "kind": "RETURN",
        "line_start": 3,
        "line_end": 3,
        "code": "return b",
        "confidence": 0.88,
        "reads": ["b"],
        "sources": ["return_values"],
        "confidence_meta": ["return_values_analyzer"],
    }


# ---- call events: code, callee, effects ----------------------------------------------------


def call_event(member):
    calls = [e for e in member["events"] if e["kind"] == "CALL"]
    assert len(calls) == 1, calls
    return calls[0]


@pytest.mark.parametrize(
    "call, code, receiver, method",
    [
        ("self.repo.save(order, commit=True)", "self.repo.save(order, commit=True)", "self.repo", "save"),
        ("compute(order)", "compute(order)", "self", "compute"),
        # What precedes the parenthesis is not a plain dotted name: rebuilt from the bindings.
        ('"a.b".join(order, *rest, key=k, **opts)', "join(order, *rest, key=k, **opts)", '"a.b"', "join"),
        ("order [0] . m(1)", "m(1)", "order [0]", "m"),
        ("fns[0](order)", "unknown_call()", "self", "unknown"),
        ("größe(order)", "größe(order)", "self", "größe"),
    ],
)
def test_call_code_and_callee(trace, call, code, receiver, method):
    source = f"def f(self, order, rest, k, opts, fns):\n    {call}\n"
    member, _, _ = trace(source, "f")
    event = call_event(member)
    assert event["code"] == code
    callee = event["callee"]
    assert (callee["receiver_expr"], callee["method"], callee["full_call_expr"]) == (receiver, method, code)
    assert callee["block_arg"] is None and callee["block"] is False and callee["chain_index"] == 0


def test_callee_arguments_and_reads(trace):
    source = "def f(self, order, x):\n    self.repo.save(order, x + 1, commit=True, mode=[a == b], **extra)\n"
    member, _, _ = trace(source, "f")
    event = call_event(member)
    assert event["callee"]["args"] == ["order", "x + 1"]
    assert event["callee"]["positional_args"] == ["order", "x + 1"]
    assert event["callee"]["keyword_args"] == {"commit": "True", "mode": "[a == b]"}
    assert event["lhs"] == "order"
    # The receiver's names and the positional arguments' names, never the called name.
    assert event["reads"] == ["order", "repo", "self", "x"]
    assert event["sources"] == ["ast_call"]
    assert event["confidence"] == 0.92


EFFECTS = [
    # (header, call, db, network, filesystem, state_mutation, tier, confidence, evidence, meta)
    (
        "def f(self, x, session: Session):",
        "self.session.query(x)",
        (True, False, True, False),
        "certain",
        0.85,
        # "session" contains "io", one of the file-system type words.
        [
            "receiver_type_inferred",
            "receiver_type_db",
            "receiver_type_filesystem",
            "db_pattern_match",
            "filesystem_pattern_match",
        ],
        ["ast_call", "receiver_type_known"],
    ),
    (
        "def f(self, x, data: list):",
        "data.append(x)",
        (False, False, False, True),
        "possible",
        0.65,
        ["receiver_type_inferred"],
        ["ast_call", "receiver_type_known"],
    ),
    (
        "def f(self, x, d: dict):",
        "d.get(x)",
        (False, False, False, False),
        "possible",
        0.65,
        ["receiver_type_inferred"],
        ["ast_call", "receiver_type_known"],
    ),
    (
        "def f(self, x, client: HttpClient):",
        "client.send(x)",
        (False, True, False, False),
        "certain",
        0.85,
        ["receiver_type_inferred", "receiver_type_network", "network_pattern_match"],
        ["ast_call", "receiver_type_known"],
    ),
    (
        "def f(self, x, cache: Cache):",
        "cache.get(x)",
        (False, True, False, False),
        "certain",
        0.85,
        ["receiver_type_inferred", "network_pattern_match"],
        ["ast_call", "receiver_type_known"],
    ),
    (
        "def f(self, x):",
        "requests.post(x)",
        (False, True, False, False),
        "likely",
        0.74,
        ["network_pattern_match"],
        ["ast_call", "receiver_type_unknown"],
    ),
    (
        "def f(self, x):",
        "cursor.fetchall()",
        (True, False, False, False),
        "likely",
        0.74,
        ["db_pattern_match"],
        ["ast_call", "receiver_type_unknown"],
    ),
    (
        "def f(self, x):",
        "open(x)",
        (False, False, True, False),
        "likely",
        0.74,
        ["filesystem_pattern_match"],
        ["ast_call", "implicit_receiver", "receiver_type_unknown"],
    ),
    (
        "def f(self, x):",
        "self.set_name(x)",
        (False, False, False, True),
        "possible",
        0.58,
        [],
        ["ast_call", "implicit_receiver", "receiver_type_unknown"],
    ),
    (
        "def f(self, x):",
        "x.__call__()",
        (False, False, False, False),
        "possible",
        0.58,
        [],
        ["ast_call", "dynamic_dispatch", "receiver_type_unknown"],
    ),
]


@pytest.mark.parametrize("header, call, flags, tier, confidence, evidence, meta", EFFECTS)
def test_call_effects(trace, header, call, flags, tier, confidence, evidence, meta):
    member, _, _ = trace(f"{header}\n    {call}\n", "f")
    event = call_event(member)
    effects = event["effects"]
    db, network, filesystem, mutation = flags
    assert effects == {
        "db": db,
        "network": network,
        "filesystem": filesystem,
        "state_mutation": mutation,
        "external_call": db or network or filesystem,
        "tier": tier,
        "evidence": evidence,
        "confidence": confidence,
    }
    assert event["confidence_meta"] == meta


def test_receiver_type_comes_from_the_variable_types_of_the_same_call(trace):
    source = "def f(self, path: Path):\n    path.read_text()\n"
    member, doc, _ = trace(source, "f")
    assert doc["variable_types"]["path"]["type"] == "Path"
    assert call_event(member)["effects"]["evidence"][:2] == ["receiver_type_inferred", "receiver_type_filesystem"]


# ---- identifiers, symbols and live ranges --------------------------------------------------


@pytest.mark.parametrize(
    "expression, reads",
    [
        ("x1 * 2e5 + 0x1F", ["x1"]),
        ("größe + 名前 + _a9", ["_a9", "größe", "名前"]),
        ("a.b[c] or not d", ["a", "b", "c", "d", "not", "or"]),
        ("'text with words'", ["text", "with", "words"]),
        ("42", None),
    ],
)
def test_identifier_scans(trace, expression, reads):
    source = f"def f(x1, größe, 名前, _a9, a, c, d):\n    return {expression}\n"
    member, _, _ = trace(source, "f")
    (event,) = member["events"]
    assert event.get("reads") == reads


def test_symbols_and_live_ranges(trace):
    source = textwrap.dedent(
        """\
        def f(order, n: int):
            total = order.amount
            fee = calc(total, rate=n)
            total += fee
            if fee:
                log(order)
            return total
        """
    )
    member, _, _ = trace(source, "f")
    symbols = member["symbols"]
    assert symbols["definitions"] == {"fee": [3], "total": [2, 4]}
    assert symbols["uses"] == {
        "n": [3],
        "order": [2, 6],
        "rate": [3],
        "total": [3, 4, 7],
    }
    assert symbols["live_ranges"] == {
        "fee": {"start": 3, "end": 3},
        "n": {"start": 3, "end": 3},
        "order": {"start": 2, "end": 6},
        "rate": {"start": 3, "end": 3},
        "total": {"start": 2, "end": 7},
    }
    assert symbols["type_states"] == {
        "fee": [{"line": 3, "type": "calc", "source": "assign"}],
        "n": [{"line": 1, "type": "int", "source": "param"}],
    }


def test_two_runs_give_the_same_text(tmp_path, monkeypatch, write):
    monkeypatch.chdir(tmp_path)
    write("target.py", TARGETS)
    texts = {ostrel_utils.get_context("target.py", "fetch", "Outer") for _ in range(3)}
    assert len(texts) == 1
