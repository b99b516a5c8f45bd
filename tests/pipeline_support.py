"""What the pipeline tests share: a project with a target file, the local backend, a complete
trace record, and readers of the submitted payload. The fixtures are imported by the test
modules that use them."""

import ast
import copy
import json
import warnings

import ast2json
import pytest

from backend import submitted_payloads

KEY = "sk-pipeline-5ecret-K3y"

PAYLOAD_MEMBERS = [
    "method_name", "class_name", "file_path", "source_code", "full_source_code",
    "full_source_with_lines", "file_skeleton", "method_source_code", "method_start_line",
    "method_source_with_lines", "ast", "test_examples", "fastapi_routes", "test_type",
    "audit_mode", "trace_v2", "additional_context", "machine_info", "metadata", "config",
]
TRACE_MEMBERS = [
    "method", "events", "callers", "symbols", "summary", "diagnostics", "parameter_contract",
    "guard_clauses", "nilability", "claimability", "caller_chains", "cross_boundary_dataflow",
    "loop_analysis", "concurrency_facts", "external_contracts", "callee_sources",
    "caller_depth2_sources", "propagation_facts", "findings",
]

# A complete trace record whose members the test wrote in sorted order everywhere, so that the
# payload's declaration order can only come from the pipeline.
TRACE = {
    "callee_sources": [],
    "caller_chains": [],
    "caller_depth2_sources": [],
    "callers": [],
    "claimability": {"allow_high_severity": False, "reasons": ["no callers"]},
    "concurrency_facts": {
        "async_calls": [], "is_relevant": False, "lock_calls": [],
        "shared_state_candidates": [], "signals": [],
    },
    "cross_boundary_dataflow": {"arg_flows": [], "return_flows": []},
    "diagnostics": {"errors": [], "mode": "full"},
    "events": [
        {"code": "return sum(self.items)", "confidence": 1.0, "id": "e1", "kind": "return",
         "line_end": None, "line_start": 5},
    ],
    "external_contracts": [],
    "findings": [],
    "guard_clauses": [],
    "loop_analysis": {"loops": []},
    "method": {"class": "Cart", "file": "/shop/cart.py", "name": "total"},
    "nilability": [],
    "parameter_contract": {"arity_max": 0, "arity_min": 0, "params": []},
    "propagation_facts": {"params_checked": []},
    "summary": {"entry_conditions": [], "exit_paths": ["return"], "risk_flags": []},
    "symbols": {"definitions": {}, "live_ranges": {}, "type_states": {}, "uses": {}},
}

CART = """\
import json


class Cart:
    def total(self):
        return sum(self.items)

    def add(self, item):
        self.items.append(item)


def helper(x):
    return x + 1
"""

TEST_CART = "from shop.cart import Cart\n\ndef test_total():\n    Cart().total\n"


@pytest.fixture
def project(tmp_path, monkeypatch, write):
    """A project with shop/cart.py and a tests directory, as the working directory."""
    monkeypatch.chdir(tmp_path)
    write("shop/cart.py", CART)
    write("tests/test_cart.py", TEST_CART)
    write("tests/test_other.py", "def test_other():\n    pass\n")
    return tmp_path


class Calls:
    def __init__(self):
        self.calls = []

    def __call__(self, message, percent):
        self.calls.append((message, percent))


def config(backend, **members):
    members.setdefault("api_key", KEY)
    members.setdefault("api_url", backend.url)
    return json.dumps(members)


def ready_context(**extra):
    """A context document given in the configuration: the runner does not run."""
    document = {"trace_v2": copy.deepcopy(TRACE)}
    document.update(extra)
    return document


def ordered(text):
    """The JSON text read with every object as a list of (key, value) pairs, in text order."""
    return json.loads(text, object_pairs_hook=lambda pairs: [[k, v] for k, v in pairs])


def the_payload(backend):
    (text,) = submitted_payloads(backend)
    return text


def failure(call, *args, kind=RuntimeError):
    with pytest.raises(kind) as info:
        call(*args)
    return str(info.value)


def bridge_tree(source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return json.loads(json.dumps(ast2json.ast2json(ast.parse(source))))
