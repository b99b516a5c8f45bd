"""trace_v2, facts and findings: loop facts, concurrency facts, propagation facts with their
breakpoints, the findings (their exact texts, order and de-duplication) and the summary."""

import pytest

from trace_v2_project import trace_member


@pytest.fixture
def member(tmp_path, monkeypatch, capfd):
    def _member(source, method, class_name=None, others=None):
        files = {"target.py": source, **(others or {})}
        return trace_member(tmp_path, monkeypatch, capfd, files, "target.py", method, class_name)

    return _member


LOOPS = """\
def f(items, n):
    i = 0
    while i <= n:
        print(i)
    j = n
    while j > 0:
        j -= 1
    for k in range(n + 1):
        print(k)
    for item in items:
        print(item)
    return i
"""


def test_loop_facts(member):
    got = member(LOOPS, "f")["loop_analysis"]["loops"]
    assert [(x["line"], x["kind"], x["condition"], x["non_progress_risk"],
             x["potential_off_by_one"], x["evidence"]) for x in got] == [
        (3, "while", "i <= n", True, True,
         ["while_condition_no_progress_update_detected", "boundary_operator_detected"]),
        # j is updated in its body: progress.
        (6, "while", "j > 0", False, False, []),
        # "+ 1" written with a space counts for the off-by-one flag.
        (8, "for", "in range(n + 1)", False, True, ["boundary_operator_detected"]),
        (10, "for", "in items", False, False, []),
    ]


CONCURRENT = """\
import asyncio
import threading


async def f(url, lock):
    await asyncio.sleep(1)
    lock.acquire()
    worker = threading.Thread(target=print)
    global_total = url
    other = global_total
    lock.release()
    return other
"""


def test_concurrency_facts(member):
    got = member(CONCURRENT, "f")["concurrency_facts"]
    assert got == {
        "is_relevant": True,
        "signals": [
            "async_or_thread_call@6",
            "async_or_thread_call@8",
            "lock_related_call@11",
            "lock_related_call@7",
        ],
        "async_calls": [6, 8],
        "lock_calls": [7, 11],
        "shared_state_candidates": ["global_total"],
    }


def test_no_concurrency_is_not_relevant(member):
    got = member("def f(a):\n    b = a\n    return b\n", "f")["concurrency_facts"]
    assert got == {"is_relevant": False, "signals": [], "async_calls": [], "lock_calls": [],
                   "shared_state_candidates": []}


FORWARD = """\
class Svc:
    def forward(self, job, is_dry=False, has_cache=False, should_log=False, extra=None):
        if job:
            self.go(job, is_dry, has_cache)
        else:
            self.go(job, has_cache=has_cache)
        return job

    def go(self, job, is_dry=False, has_cache=False):
        return job

    def caller(self, job):
        return self.forward(job, is_dry=True)
"""


def test_propagation_facts(member, tmp_path):
    got = member(FORWARD, "forward", "Svc")["propagation_facts"]["params_checked"]
    target = str(tmp_path / "target.py")
    facts = {f["param"]: f for f in got}
    assert [f["param"] for f in got] == ["job", "is_dry", "has_cache", "should_log", "extra"]
    assert {p: (f["kind"], f["status"]) for p, f in facts.items()} == {
        "job": ("parameter", "forwarded_consistent"),
        "is_dry": ("boolean_flag", "forwarded_partial"),
        "has_cache": ("boolean_flag", "forwarded_consistent"),
        "should_log": ("boolean_flag", "unknown"),
        "extra": ("parameter", "unknown"),
    }
    # Evidence in order: the signature, the callers' arguments, the calls passing it on.
    assert facts["is_dry"]["evidence"] == [
        {"type": "target_signature", "file": target, "line": 2, "code": "param is_dry"},
        {"type": "caller_arg", "file": target, "line": 13, "code": "True"},
        {"type": "callee_call", "file": target, "line": 4,
         "code": "self.go(job, is_dry, has_cache)"},
    ]
    omitted = "branch forwards sibling flags but omits this flag"
    assert facts["is_dry"]["breakpoints"] == [
        {"type": "missing_forwarding", "file": target, "line": 6, "from_method": "forward",
         "to_method": "go", "param": "is_dry",
         "details": f"{omitted} [block_id=2, kind=else, range=6..6]"},
    ]
    assert [b["details"] for b in facts["should_log"]["breakpoints"]] == [
        f"{omitted} [block_id=1, kind=if, range=3..6]",
        f"{omitted} [block_id=2, kind=else, range=6..6]",
    ]
    assert facts["extra"]["breakpoints"] == []


def test_parameter_received_but_not_passed_on(member):
    source = "def f(a, b):\n    print(a)\n    return a\n\n\ndef g():\n    return f(1, 2)\n"
    got = member(source, "f")["propagation_facts"]["params_checked"]
    assert [(f["param"], f["status"]) for f in got] == [
        ("a", "forwarded_consistent"),
        ("b", "not_forwarded"),
    ]


FINDINGS = """\
from typing import Optional


class Repo:
    def save_all(self, rows, lookup, user: Optional[User] = None):
        for row in rows:
            self.session.commit()
        try:
            value = rows[0]
        except IndexError:
            pass
        maybe = lookup.get("k")
        maybe.strip()
        a.save(); b.update()
        if user is None:
            return None
        name = user.name
        return [name]
        self.cleanup()
"""


def test_findings(member):
    got = member(FINDINGS, "save_all", "Repo")["findings"]
    assert [(f["line"], f["kind"], f["severity"], f["confidence"], f["message"]) for f in got] == [
        (7, "n_plus_one", "high", 0.84,
         "`commit()` is a database call inside a loop — potential N+1 performance issue"),
        (7, "unchecked_return", "medium", 0.82,
         "Return value of `commit()` is not checked — failures may be silently ignored"),
        (9, "unused_variable", "low", 0.9, "`value` is assigned but never used in this method"),
        (10, "exception_swallowing", "high", 0.85,
         "Exception is caught but no action is taken — error may be silently ignored"),
        (13, "nil_guard_incomplete", "medium", 0.84,
         "`maybe` may be None (type: unknown), but no preceding guard clause proves protection"),
        # Two on one line: the first kept (save sorts before update).
        (14, "unchecked_return", "medium", 0.82,
         "Return value of `save()` is not checked — failures may be silently ignored"),
        (16, "return_type_inconsistency", "low", 0.78,
         "Method returns inconsistent types: None, list — callers may not handle all cases"),
        (19, "unreachable_code", "medium", 0.88,
         "Code at line 19 is unreachable — it follows a return at line 18"),
    ]
    assert all(f["related_lines"] == [] for f in got)


@pytest.mark.parametrize(
    "body, kinds",
    [
        # An early return in a branch leaves the code after the branch reachable.
        ("    if a:\n        return 1\n    print(a)\n    return 2\n", []),
        ("    raise ValueError(a)\n    print(a)\n", [(3, "unreachable_code")]),
        # A handler that logs acts on the exception.
        ("    try:\n        a()\n    except Exception:\n        log(a)\n", []),
        ("    try:\n        a()\n    except:\n        b = 1\n", [(4, "exception_swallowing")]),
        # Types without None are consistent enough; a returned int and str give no finding.
        ("    if a:\n        return 1\n    return 'a'\n", []),
        ("    if a:\n        return\n    return {'k': a}\n", [(3, "return_type_inconsistency")]),
    ],
)
def test_finding_rules(member, body, kinds):
    got = member(f"def f(a):\n{body}", "f")["findings"]
    assert [(f["line"], f["kind"]) for f in got] == kinds


def test_guarded_optional_gives_no_nil_finding(member):
    source = (
        "from typing import Optional\n\n\n"
        "def f(user: Optional[User]):\n"
        "    if user is None:\n"
        "        return ''\n"
        "    return user.name\n"
    )
    got = member(source, "f")
    assert got["nilability"] == [
        {"variable": "user", "type": "Optional[User]", "line": 7, "guard_proof_line": None}
    ]
    assert got["findings"] == []


def test_summary(member):
    got = member(FINDINGS, "save_all", "Repo")["summary"]
    assert got == {
        "entry_conditions": ["in rows", "user is None"],
        "exit_paths": ["return@16", "return@18"],
        "risk_flags": ["DB:commit@7", "DB:update@14", "IO:get@12", "IO:save@14"],
    }
