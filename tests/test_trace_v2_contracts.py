"""trace_v2, contract side: parameter contract, guard clauses, nilability, claimability and the
return-shape contracts of callees."""

import pytest

from trace_v2_project import trace_member


@pytest.fixture
def member(tmp_path, monkeypatch, capfd):
    def _member(source, method, class_name=None, others=None):
        files = {"target.py": source, **(others or {})}
        return trace_member(tmp_path, monkeypatch, capfd, files, "target.py", method, class_name)

    return _member


@pytest.mark.parametrize(
    "signature, contract",
    [
        ("def f(self, a, b=1):", (1, 2, [("a", "required", 1), ("b", "optional", 2)])),
        ("def f(a, /, b=2, *args, c, d=None, **kw):",
         (2, 4, [("a", "required", 0), ("b", "optional", 1), ("c", "required", 2),
                 ("d", "optional", 3)])),
        ("def f():", (0, 0, [])),
    ],
)
def test_parameter_contract(member, signature, contract):
    got = member(f"{signature}\n    return 0\n", "f")["parameter_contract"]
    arity_min, arity_max, params = contract
    assert got == {
        "arity_min": arity_min,
        "arity_max": arity_max,
        "params": [{"name": n, "kind": k, "position": p} for n, k, p in params],
    }


GUARDS = """\
def f(user, items):
    if user is None:
        return None
    if not items:
        raise ValueError("empty")
    if len(items) > 3:
        items = items[:3]
    if user.active:
        if items:
            return items
    return []
"""


def test_guard_clauses_hold_a_return_or_raise(member):
    got = member(GUARDS, "f")["guard_clauses"]
    # The if of line 8 holds a return of its nested if: a guard as well. Line 6 holds none.
    assert got == [
        {"line": 2, "guard": "user is None", "action": "return_or_raise"},
        {"line": 4, "guard": "not items", "action": "return_or_raise"},
        {"line": 8, "guard": "user.active", "action": "return_or_raise"},
        {"line": 9, "guard": "items", "action": "return_or_raise"},
    ]


NILABLE = """\
from typing import Optional


def f(user: Optional[User], ax: int, x=None):
    name = user.name
    total = max.x + ax
    if x is None:
        return user["id"]
    return x.real
"""


def test_nilability_lists_dereferences_of_values_that_may_be_none(member):
    got = member(NILABLE, "f")["nilability"]
    # `max.x` is no use of x; `ax` is an int.
    assert got == [
        {"variable": "user", "type": "Optional[User]", "line": 5, "guard_proof_line": None},
        {"variable": "user", "type": "Optional[User]", "line": 8, "guard_proof_line": None},
        {"variable": "x", "type": "None", "line": 9, "guard_proof_line": None},
    ]


SELF_CALLER = """\
class Worker:
    def run(self, job, is_dry=False, is_fast=False):
        self.go(job, is_dry)
        return job

    def go(self, job, flag):
        return flag

    def start(self, job):
        return self.run(job, is_dry=True)
"""


@pytest.mark.parametrize(
    "method, class_name, others, reasons",
    [
        # Nobody calls go's sibling `start`: no caller evidence.
        ("start", "Worker", None, ["missing_caller_evidence"]),
        # A failed analysis is a missing proof link.
        ("missing", "Worker", None, ["missing_caller_evidence", "missing_required_proof_links"]),
        # run's only caller is strong and maps every argument; is_fast is not forwarded to go
        # while its sibling is: a propagation breakpoint, which is a proof, not a reason.
        ("run", "Worker", None, []),
        ("run", "Worker", {"use.py": "def g(w, opts):\n    w.run(**opts)\n"},
         ["ambiguous_arg_mapping"]),
    ],
)
def test_claimability(member, method, class_name, others, reasons):
    got = member(SELF_CALLER, method, class_name, others)
    assert got["claimability"] == {"allow_high_severity": reasons == [], "reasons": reasons}


def test_ambiguous_mapping_without_breakpoint_asks_for_propagation_proof(member):
    source = "def f(a):\n    return a\n\n\ndef g(d):\n    return f(**d)\n"
    got = member(source, "f")
    assert got["cross_boundary_dataflow"]["arg_flows"][0]["param"] == "unknown"
    assert got["claimability"]["reasons"] == ["ambiguous_arg_mapping", "missing_propagation_proof"]


CONTRACTS = """\
class Client:
    def load(self, job):
        data: dict = self.fetch(job)
        name = data.get("name")
        ident = data.get('id', 0), data.get(job)
        meta = await_meta(job)
        extra = meta.get("a,b")
        return name, ident, extra

    def fetch(self, job):
        return {}
"""


def test_external_return_shape_contracts(member):
    got = member(CONTRACTS, "load", "Client")["external_contracts"]
    assert got == [
        {
            "callee": "self.fetch",
            "line": 3,
            "contract_kind": "return_shape",
            "guarantees": {"expected_type": "dict", "required_keys": ["id", "name"]},
            "observed_at_use": [
                {"line": 4, "accesses": ["name"]},
                {"line": 5, "accesses": ["id"]},
            ],
            "status": "proven",
            "evidence": ["local_usage_pattern", "producer_flow_link"],
        },
        # A quoted key holding a comma is not a key: nothing proves the shape.
        {
            "callee": "await_meta",
            "line": 6,
            "contract_kind": "return_shape",
            "guarantees": {"required_keys": []},
            "observed_at_use": [{"line": 7, "accesses": []}],
            "status": "not_proven",
            "evidence": ["local_usage_pattern", "producer_flow_link"],
        },
    ]
