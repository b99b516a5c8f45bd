"""trace_v2, caller side: callers with their proof, caller chains, the invocations confirmed in
the calling files, argument and return flows across the call boundary (with the text fallback),
callee sources and second-level caller sources."""

import json
import os

import pytest

import ostrel_utils
from trace_v2_project import trace_member, write_project

WORKER = """\
class Worker:
    def run(self, job, is_fast=False):
        return job
"""


@pytest.fixture
def member(tmp_path, monkeypatch, capfd):
    def _member(files, target, method, class_name=None):
        return trace_member(tmp_path, monkeypatch, capfd, files, target, method, class_name)

    return _member


def callers_by_content(member):
    return {c["content"]: (c["proof_kind"], c["proof"], c.get("evidence_strength")) for c in
            member["callers"]}


MEDIUM = ("call_site_search", "textual method call-site match", "medium")
STRONG = ("receiver_context_match", "receiver + method match in class/module context", "strong")
CONTEXT_ONLY = (
    "context_only",
    "weak context-only caller hint without direct method token",
    "weak",
)
LONG_PREFIX = "x = " + " + ".join(["value"] * 45)


@pytest.mark.parametrize(
    "files, class_name, expected",
    [
        # Another file, no receiver word: a textual match.
        ({"use.py": "def g(obj):\n    obj.run()\n"}, "Worker", {"obj.run()": MEDIUM}),
        # The same line in the target file, without a class name: strong.
        ({"svc.py": "def run():\n    pass\n\n\ndef g(obj):\n    obj.run()\n"}, None,
         {"obj.run()": STRONG}),
        # With a class name the target file alone is not enough: the line must name the class.
        ({"svc.py": WORKER + "\n\ndef g(obj):\n    obj.run()\n"}, "Worker", {"obj.run()": MEDIUM}),
        # A self. receiver in another file is strong.
        ({"use.py": "class W:\n    def g(self):\n        self.run(1)\n"}, "Worker",
         {"self.run(1)": STRONG}),
        # The call sits beyond the 200 characters the call site keeps: only its context shows it.
        ({"use.py": f"def g(w):\n    {LONG_PREFIX} + w.run(1)\n"}, "Worker",
         {("    " + LONG_PREFIX)[:200].strip(): CONTEXT_ONLY}),
    ],
)
def test_caller_proof_kinds(member, files, class_name, expected):
    files = {"svc.py": WORKER, **files}
    got = member(files, "svc.py", "run", class_name)
    assert callers_by_content(got) == expected


def test_callers_sorted_and_chains_name_the_enclosing_function(member, tmp_path):
    files = {
        "svc.py": WORKER,
        "b.py": "def late(w):\n    w.run(2)\n",
        "a.py": (
            "def first(w):\n    pass\n\n\ndef second(w):\n    w.run(1)\n\n\nw.run(3)\n"
        ),
    }
    got = member(files, "svc.py", "run", "Worker")
    assert [(c["file"], c["line"]) for c in got["callers"]] == [
        (str(tmp_path / "a.py"), 6),
        (str(tmp_path / "a.py"), 9),
        (str(tmp_path / "b.py"), 2),
    ]
    target = str(tmp_path / "svc.py")
    # The nearest definition above the call encloses it; a module-level call has none.
    assert [c["nodes"] for c in got["caller_chains"]] == [
        [{"file": str(tmp_path / "a.py"), "line": 6, "symbol": "second"},
         {"file": target, "line": 0, "symbol": "run"}],
        [{"file": str(tmp_path / "a.py"), "line": 9, "symbol": "second"},
         {"file": target, "line": 0, "symbol": "run"}],
        [{"file": str(tmp_path / "b.py"), "line": 2, "symbol": "late"},
         {"file": target, "line": 0, "symbol": "run"}],
    ]
    assert {(c["depth"], c["evidence_strength"]) for c in got["caller_chains"]} == {(1, "medium")}


def test_recursive_call_is_a_caller_site(member, tmp_path):
    files = {"tree.py": "def walk(node):\n    for child in node:\n        walk(child)\n"}
    got = member(files, "tree.py", "walk")
    assert [c["proof_kind"] for c in got["callers"]] == ["receiver_context_match"]
    assert got["caller_chains"][0]["nodes"][0] == {
        "file": str(tmp_path / "tree.py"),
        "line": 3,
        "symbol": "caller_site",
    }
    # Recursion passes the parameter on, both to itself and from its caller.
    assert got["cross_boundary_dataflow"]["arg_flows"] == [
        {"caller_file": str(tmp_path / "tree.py"), "caller_line": 3, "param": "node",
         "arg_expr": "child", "arg_kind": "positional_var"}
    ]


CALLERS = """\
from svc import Worker


def driver(w, payload, jobs, opts):
    result = w.run(payload, is_fast=True)
    w.run(None)
    w.run(*jobs)
    w.run(payload, **opts)
    typed: int = w.run(job=1)
    return result
"""


def flow(file, line, param, expr, kind):
    return {"caller_file": file, "caller_line": line, "param": param, "arg_expr": expr,
            "arg_kind": kind}


def test_arg_and_return_flows_from_confirmed_invocations(member, tmp_path):
    got = member({"svc.py": WORKER, "use.py": CALLERS}, "svc.py", "run", "Worker")
    use = str(tmp_path / "use.py")
    data = got["cross_boundary_dataflow"]
    # Through an attribute the first argument binds past `self`: payload is the job.
    assert data["arg_flows"] == [
        flow(use, 5, "job", "payload", "positional_var"),
        flow(use, 5, "is_fast", "True", "keyword_literal"),
        flow(use, 6, "job", "None", "positional_literal"),
        flow(use, 7, "unknown", "jobs", "args_unpack"),
        flow(use, 8, "job", "payload", "positional_var"),
        flow(use, 8, "unknown", "opts", "kwargs_unpack"),
        flow(use, 9, "job", "1", "keyword_literal"),
    ]
    assert data["return_flows"] == [
        {"caller_file": use, "caller_line": 5, "target": "result", "source_call": "run"},
        {"caller_file": use, "caller_line": 9, "target": "typed", "source_call": "run"},
    ]
    # Unpacked arguments leave the mapping ambiguous; nothing breaks a propagation.
    assert got["claimability"] == {
        "allow_high_severity": False,
        "reasons": ["ambiguous_arg_mapping", "missing_propagation_proof"],
    }


@pytest.mark.parametrize(
    "call, flows, ambiguous",
    [
        ("compute(x, 2)", [("a", "x", "positional_var"), ("b", "2", "positional_literal")], False),
        ("compute(b='s', a={})", [("b", "'s'", "keyword_literal"), ("a", "{}", "keyword_literal")],
         False),
        # A module attribute does not skip a parameter: the function has no self.
        ("mod.compute(1.5)", [("a", "1.5", "positional_literal")], False),
        ("compute(x, 2, 3)", [("a", "x", "positional_var"), ("b", "2", "positional_literal")],
         True),
        ("compute(x, c=1)", [("a", "x", "positional_var")], True),
    ],
)
def test_function_arguments_bind_by_position_and_name(member, tmp_path, call, flows, ambiguous):
    files = {
        "calc.py": "def compute(a, b=1):\n    return a\n",
        "use.py": f"import calc as mod\nfrom calc import compute\n\n\ndef g(x):\n    {call}\n",
    }
    got = member(files, "calc.py", "compute")
    use = str(tmp_path / "use.py")
    assert got["cross_boundary_dataflow"]["arg_flows"] == [
        flow(use, 6, *f) for f in flows
    ]
    assert ("ambiguous_arg_mapping" in got["claimability"]["reasons"]) == ambiguous


# The call of line 5 starts at `w` on line 2 (3 lines away): it is dropped, and the caller's
# text is read instead. The call of line 10 starts 2 lines from its call-site line: confirmed.
DISTANT = """\
def g(w):
    x = (w
         # one
         # two
         .run(1))
    y = (w
         # one
         .run(2))
    return x, y
"""


def test_distant_invocation_falls_back_to_the_callers_text(member, tmp_path):
    got = member({"svc.py": WORKER, "use.py": DISTANT}, "svc.py", "run", "Worker")
    use = str(tmp_path / "use.py")
    assert [c["line"] for c in got["callers"]] == [5, 8]
    # Line 5 from text (through `.run`, so past self); line 6 from the confirmed invocation.
    assert got["cross_boundary_dataflow"]["arg_flows"] == [
        flow(use, 6, "job", "2", "positional_literal"),
        flow(use, 5, "job", "1", "positional_literal"),
    ]
    assert "text_fallback_used" in got["claimability"]["reasons"]


def test_text_fallback_for_a_file_that_does_not_parse(member, tmp_path):
    files = {
        "calc.py": "def compute(a, b=1):\n    return a\n",
        "broken.py": "def g(x):\n    y = compute(x, b=None)\n    return y\n\ndef h(:\n",
    }
    got = member(files, "calc.py", "compute")
    broken = str(tmp_path / "broken.py")
    assert got["cross_boundary_dataflow"] == {
        "arg_flows": [
            flow(broken, 2, "a", "x", "positional_var"),
            flow(broken, 2, "b", "None", "keyword_literal"),
        ],
        "return_flows": [
            {"caller_file": broken, "caller_line": 2, "target": "y", "source_call": "compute"}
        ],
    }
    assert got["claimability"]["reasons"] == ["text_fallback_used", "missing_propagation_proof"]


def test_caller_chain_two_levels_deep_gives_the_second_level_source(member, tmp_path):
    files = {
        "svc.py": WORKER,
        "use.py": "def driver(w):\n    return w.run(1)\n",
        "top.py": (
            "from use import driver\n\n\ndef main(\n    w,\n):\n    # calls driver\n"
            "    driver(w)\n\n    return 0\n\n\ndriver(None)\n"
        ),
    }
    got = member(files, "svc.py", "run", "Worker")
    assert got["caller_chains"][0]["nodes"][0]["symbol"] == "driver"
    # The module-level call has no enclosing function; the definition line is not a call.
    assert got["caller_depth2_sources"] == [
        {
            "via_caller": "driver",
            "file": str(tmp_path / "top.py"),
            "start_line": 4,
            "end_line": 10,
            "call_line": 8,
            "source": "def main(\n    w,\n):\n    # calls driver\n    driver(w)\n\n    return 0",
        }
    ]


def test_callee_sources(member, tmp_path):
    files = {
        "svc.py": (
            "class Worker:\n"
            "    def run(self, job):\n"
            "        self.helper(job)\n"
            "        x = self.helper(\n"
            "            job)\n"
            "        return fmt(x)\n"
            "\n"
            "    def helper(\n"
            "        self, job\n"
            "    ):\n"
            "        return job\n"
        ),
        "util.py": "def fmt(x):\n\n    return str(x)\n\n\nOTHER = 1\n",
    }
    got = member(files, "svc.py", "run", "Worker")
    assert got["callee_sources"] == [
        # The definition's file as called_functions names it: found by search elsewhere, the
        # target's own path as given.
        {"name": "fmt", "file": str(tmp_path / "util.py"), "start_line": 1, "end_line": 3,
         "source": "def fmt(x):\n\n    return str(x)", "called_at_lines": [6]},
        {"name": "helper", "file": "svc.py", "start_line": 8, "end_line": 11,
         "source": "    def helper(\n        self, job\n    ):\n        return job",
         "called_at_lines": [3, 4]},
    ]


def test_two_calls_give_identical_text_with_callers_in_many_files(tmp_path, monkeypatch):
    files = {"svc.py": WORKER}
    for i in range(35):
        files[f"pkg/m{i:02d}.py"] = f"def use{i}(w, v):\n    r = w.run(v, is_fast={i % 2 == 0})\n"
    write_project(tmp_path, files)
    monkeypatch.chdir(tmp_path)
    first = ostrel_utils.get_context("svc.py", "run", "Worker")
    second = ostrel_utils.get_context("svc.py", "run", "Worker")
    assert first == second
    member = json.loads(first)["trace_v2"]
    assert len(member["callers"]) == 35
    # Invocations are confirmed in the first 30 files of the first 40 call sites; the others
    # come from their text.
    confirmed = {f["caller_file"] for f in member["cross_boundary_dataflow"]["arg_flows"]}
    assert len(confirmed) == 35
    assert "text_fallback_used" in member["claimability"]["reasons"]
    assert os.path.basename(member["callers"][0]["file"]) == "m00.py"
