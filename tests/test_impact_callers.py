"""get_impact_audit and the callers: each call site's arguments bound to the new signature, the
verdict per caller and the report's flags; constructor call sites (get_call_sites, get_context's
call_sites and trace_v2, the audit); deleted files; a project root below the repository's top;
a method in neither version. One small git repository per case."""

import json
import subprocess

import pytest

import ostrel_utils
from test_impact_audit import GIT_ENV, Repo, failure, fn, repo, temp_dir  # noqa: F401

RUN_OLD = "class S:\n    def run(self, a, b=1):\n        return a\n"
RUN_NO_B = "class S:\n    def run(self, a):\n        return a\n"
RUN_C = "class S:\n    def run(self, a, c=1):\n        return a\n"
RUN_B2 = "class S:\n    def run(self, a, b=2):\n        return a\n"
RUN_X = "class S:\n    def run(self, a, x=0, b=1):\n        return a\n"
RUN_KW = "class S:\n    def run(self, a, **opts):\n        return a\n"
RUN_REQ = "class S:\n    def run(self, a, b):\n        return a\n"
RUN_STR = "class S:\n    def run(self, a, b=1):\n        return 'x'\n"
RUN_PROXIES = "class S:\n    def run(self, a, *, proxies=None):\n        return a\n"
RUN_POSONLY = "class S:\n    def run(self, a, /, b=1):\n        return a\n"
INIT_OLD = "class S:\n    def __init__(self, a, b=1):\n        self.a = a\n"
INIT_NEW = "class S:\n    def __init__(self, a):\n        self.a = a\n"

FINE = "Binds to the new signature as before."
UNREAD = "The matched text is not a call that can be read."

CALLERS = [
    # (committed, working, method, call line in use.py, verdict, reason)
    (RUN_OLD, RUN_NO_B, "run", "s.run(1)", "fine", FINE),
    (RUN_OLD, RUN_NO_B, "run", "s.run(a=3)", "fine", FINE),
    (RUN_OLD, RUN_NO_B, "run", "s.run(1, 2)", "breaks",
     "Passes 2 positional arguments; the method takes at most 1."),
    (RUN_OLD, RUN_NO_B, "run", "s.run(1, b=2)", "breaks", "Keyword 'b' names no parameter."),
    (RUN_OLD, RUN_NO_B, "run", "s.run(*xs)", "may_break",
     "Unpacks *xs: whether it binds the changed parameters cannot be decided."),
    (RUN_OLD, RUN_NO_B, "run", "s.run(1, **kw)", "may_break",
     "Unpacks **kw: whether it binds the changed parameters cannot be decided."),
    # Through the class the first argument is the receiver.
    (RUN_OLD, RUN_NO_B, "run", "S.run(s, 1)", "fine", FINE),
    (RUN_OLD, RUN_NO_B, "run", "S.run(s, 1, 2)", "breaks",
     "Passes 2 positional arguments; the method takes at most 1."),
    # A text match inside a string is no call that can be read.
    (RUN_OLD, RUN_NO_B, "run", "print('s.run(1, 2)')", "may_break", UNREAD),
    # A renamed parameter: position still fits, the old keyword does not.
    (RUN_OLD, RUN_C, "run", "s.run(1, 2)", "fine", FINE),
    (RUN_OLD, RUN_C, "run", "s.run(1, b=2)", "breaks", "Keyword 'b' names no parameter."),
    # A default that changed matters only to the callers that leave the parameter out.
    (RUN_OLD, RUN_B2, "run", "s.run(1)", "may_break",
     "Leaves out 'b', whose default changed from 1 to 2."),
    (RUN_OLD, RUN_B2, "run", "s.run(1, 5)", "fine", FINE),
    (RUN_OLD, RUN_B2, "run", "s.run(1, b=5)", "fine", FINE),
    # A parameter inserted before `b`: the positional caller now binds `x`.
    (RUN_OLD, RUN_X, "run", "s.run(1, 2)", "breaks",
     "Positional argument 2 now goes to 'x' instead of 'b'."),
    (RUN_OLD, RUN_X, "run", "s.run(1, b=2)", "fine", FINE),
    # **opts of the new signature takes the keyword, but no parameter receives it any more.
    (RUN_OLD, RUN_KW, "run", "s.run(1, b=2)", "may_break",
     "Keyword 'b' no longer names a parameter; **opts takes it."),
    (RUN_OLD, RUN_REQ, "run", "s.run(1)", "breaks", "Required parameter 'b' is not passed."),
    (RUN_OLD, RUN_REQ, "run", "s.run(1, 2)", "fine", FINE),
    (RUN_OLD, RUN_STR, "run", "print(s.run(1))", "may_break",
     "The return values changed; the caller may rely on the old ones."),
    (RUN_PROXIES, RUN_NO_B, "run", "s.run(1, proxies=p)", "breaks",
     "Keyword 'proxies' names no parameter."),
    (RUN_PROXIES, RUN_NO_B, "run", "s.run(1)", "fine", FINE),
    (RUN_OLD, RUN_POSONLY, "run", "s.run(a=1)", "breaks",
     "Keyword 'a' names a positional-only parameter."),
    # A call that did not fit the committed signature either calls something else.
    (RUN_NO_B, RUN_REQ, "run", "s.run(1, 2, 3)", "may_break",
     "Does not fit the committed signature either (Passes 3 positional arguments; the method "
     "takes at most 1.): it may call another function of that name."),
    # A constructor call binds past `self`; `C.__init__(obj, ...)` passes the object.
    (INIT_OLD, INIT_NEW, "__init__", "S(1)", "fine", FINE),
    (INIT_OLD, INIT_NEW, "__init__", "S(1, 2)", "breaks",
     "Passes 2 positional arguments; the method takes at most 1."),
    (INIT_OLD, INIT_NEW, "__init__", "S.__init__(s, 1, b=2)", "breaks",
     "Keyword 'b' names no parameter."),
]


@pytest.mark.parametrize("before, after, method, call, verdict, reason", CALLERS)
def test_caller_verdict(repo, before, after, method, call, verdict, reason):
    path = repo.write("target.py", before)
    repo.write("use.py", f"from target import S\n\n\ndef use(s, xs, kw, p):\n    {call}\n")
    repo.commit()
    repo.write("target.py", after)
    report = repo.audit(path, method, "S")
    assert report["caller_verdicts"] == [
        {"file": str(repo.root / "use.py"), "line": 5, "verdict": verdict, "reason": reason}
    ]
    flags = {"breaks": (True, False), "may_break": (False, True), "fine": (False, False)}
    assert (report["will_break"], report["maybe_break"]) == flags[verdict]
    if verdict == "breaks":
        assert report["status"] == "breaking"
    elif verdict == "may_break":
        assert report["status"] == "warning"


@pytest.mark.parametrize(
    "body, expected",
    [
        # The call's line continues an earlier one: read from the whole file's tree.
        ("    total = combine(1,\n                    s.run(1, 2))\n", [(6, "breaks")]),
        ("    if x:\n        pass\n    elif s.run(1, b=2):\n        pass\n", [(7, "breaks")]),
        # Arguments over several lines, and a block that needs its body to parse.
        ("    s.run(1,\n          b=2)\n", [(5, "breaks")]),
        ("    if s.run(1):\n        s.run(\n            1, 2)\n", [(5, "fine"), (6, "breaks")]),
        # Two calls on one line: the worse verdict.
        ("    s.run(1) or s.run(1, 2)\n", [(5, "breaks")]),
        ("    text = 's.run(1, 2)'; s.run(1)\n", [(5, "fine")]),
    ],
)
def test_call_layouts(repo, body, expected):
    path = repo.write("target.py", RUN_OLD)
    repo.write("use.py", f"from target import S\n\n\ndef use(s, x):\n{body}")
    repo.commit()
    repo.write("target.py", RUN_NO_B)
    report = repo.audit(path, "run", "S")
    assert [(v["line"], v["verdict"]) for v in report["caller_verdicts"]] == expected


def test_callers_counted_instead_of_call_sites(repo):
    """Removing `b` breaks only the callers that pass it; the others keep working."""
    path = repo.write("svc.py", RUN_OLD)
    repo.write("a.py", "def go(s):\n    s.run(1)\n    s.run(a=3)\n")
    repo.write("b.py", "def go(s):\n    return s.run(1)\n")
    repo.commit()
    repo.write("svc.py", RUN_NO_B)
    report = repo.audit(path, "run", "S")
    assert report["status"] == "warning"
    assert (report["will_break"], report["maybe_break"]) == (False, False)
    assert report["will_break_reasons"] == [] and report["maybe_break_reasons"] == []
    assert [(v["file"].rsplit("/", 1)[1], v["line"], v["verdict"])
            for v in report["caller_verdicts"]] == [
        ("a.py", 2, "fine"), ("a.py", 3, "fine"), ("b.py", 2, "fine")]

    repo.write("c.py", "def go(s):\n    s.run(1, 2)\n")
    report = repo.audit(path, "run", "S")
    assert report["status"] == "breaking" and report["will_break"] is True
    assert report["will_break_reasons"] == ["Parameters were removed and in-repo call sites exist."]
    assert report["maybe_break_reasons"] == [
        "Removed params; positional call sites may pass too many arguments."]
    assert [v["verdict"] for v in report["caller_verdicts"]] == ["fine", "fine", "fine", "breaks"]


def test_nothing_a_caller_feels_reads_no_call(repo):
    path = repo.write("svc.py", "def f(a) -> int:\n    return a\n")
    repo.write("use.py", "from svc import f\nprint('f(')\nf(1)\n")
    repo.commit()
    repo.write("svc.py", "def f(a) -> str:\n    return a\n")
    report = repo.audit(path, "f")
    assert report["status"] == "warning" and report["maybe_break"] is False
    assert {v["verdict"] for v in report["caller_verdicts"]} == {"fine"}


# ---- constructor call sites ------------------------------------------------------------------

SHAPES = """\
class Shape:
    def __init__(self, size, color=None):
        self.size = size


class Square(Shape):
    def __init__(self, size):
        super().__init__(size)
"""

SHAPE_USES = """\
from shapes import Shape
import shapes

a = Shape(1)
b = shapes.Shape(2, color="red")
Shape.__init__(a, 3)
c = Shapes(4)
d = make_Shape(5)
other.__init__(6)
"""


def constructor_repo(repo):
    repo.write("shapes.py", SHAPES)
    repo.write("use.py", SHAPE_USES)
    repo.commit()


def test_constructor_call_sites(repo):
    constructor_repo(repo)
    sites = json.loads(ostrel_utils.get_call_sites("shapes.py", "__init__", "Shape"))
    assert [(s["file"].rsplit("/", 1)[1], s["line"], s["content"]) for s in sites] == [
        ("use.py", 4, "a = Shape(1)"),
        ("use.py", 5, 'b = shapes.Shape(2, color="red")'),
        ("use.py", 6, "Shape.__init__(a, 3)"),
    ]
    context = json.loads(ostrel_utils.get_context("shapes.py", "__init__", "Shape"))
    assert context["call_sites"] == sites
    trace = context["trace_v2"]
    assert [(c["line"], c["evidence_strength"]) for c in trace["callers"]] == [
        (4, "medium"), (5, "medium"), (6, "medium")]
    flows = [(f["caller_line"], f["param"], f["arg_expr"])
             for f in trace["cross_boundary_dataflow"]["arg_flows"]]
    # A constructor call binds its first argument to the parameter after self; the explicit
    # `Shape.__init__(a, 3)` passes the object first.
    assert flows == [(4, "size", "1"), (5, "size", "2"), (5, "color", '"red"'), (6, "size", "3")]


def test_method_call_sites_keep_the_method_pattern(repo):
    """Without a class, `__init__` is the name called; only a class makes it a constructor."""
    constructor_repo(repo)
    sites = json.loads(ostrel_utils.get_call_sites("shapes.py", "__init__"))
    assert sorted((s["file"].rsplit("/", 1)[1], s["line"]) for s in sites) == [
        ("shapes.py", 8), ("use.py", 6), ("use.py", 9)]


def test_constructor_audit(repo):
    constructor_repo(repo)
    repo.write("shapes.py", SHAPES.replace("size, color=None", "size, *, color=None"))
    report = repo.audit(repo.root / "shapes.py", "__init__", "Shape")
    assert [v["line"] for v in report["caller_verdicts"]] == [4, 5, 6]
    assert {v["verdict"] for v in report["caller_verdicts"]} == {"fine"}
    assert report["status"] == "warning" and report["will_break"] is False


# ---- deleted files, roots below the top, missing methods --------------------------------------


def test_deleted_working_file_is_a_removal(repo):
    path = repo.write("target.py", fn("f(a)"))
    repo.write("use.py", "from target import f\nf(1)\nprint('f(')\n")
    repo.commit()
    path.unlink()
    report = repo.audit(path, "f")
    record = {"type": "method_removed", "severity": "breaking", "message": "Method removed."}
    assert report["status"] == "breaking" and report["diffs"] == [record]
    assert report["will_break_reasons"] == ["Method removed and in-repo call sites exist."]
    assert [(v["line"], v["verdict"], v["reason"]) for v in report["caller_verdicts"]] == [
        (2, "breaks", "Calls 'f', which was removed."), (3, "may_break", UNREAD)]


@pytest.mark.parametrize(
    "package, method, class_name, expected",
    [
        # The module became a package: its __init__ still defines the function.
        ({"__init__.py": fn("f(a, b)")}, "f", None, ["param_added"]),
        # ... or imports it from a submodule, by name or with a star.
        ({"__init__.py": "from .impl import f\n", "impl.py": fn("f(a)")}, "f", None, []),
        ({"__init__.py": "from .other import g\nfrom .impl import *\n",
          "other.py": fn("g(a)"), "impl/__init__.py": "class C:\n    def m(self, a, b=2):\n        return a\n"},
         "m", "C", ["param_default_changed"]),
        # A package that no longer has it: removed.
        ({"__init__.py": "from .impl import g\n", "impl.py": fn("g(a)")}, "f", None,
         ["method_removed"]),
    ],
)
def test_module_turned_into_package(repo, package, method, class_name, expected):
    path = repo.write("target.py", fn("f(a)") + "class C:\n    def m(self, a, b=1):\n        return a\n")
    repo.commit()
    path.unlink()
    for name, text in package.items():
        repo.write(f"target/{name}", text)
    report = repo.audit(path, method, class_name)
    assert [c["type"] for c in report["diffs"] if c["severity"] == "breaking" or
            c["type"] == "method_removed"] == expected
    assert report["file"] == str(path)


def test_deleted_file_without_the_method(repo):
    path = repo.write("target.py", fn("g(a)"))
    repo.commit()
    path.unlink()
    assert failure(path) == (
        "Failed to analyze impact: Method f not found in the working tree or the last commit")


def test_renamed_method_judges_the_old_callers(repo):
    path = repo.write("target.py", fn("process_items(a)"))
    repo.write("use.py", "from target import process_items\nprocess_items(1)\n")
    repo.commit()
    repo.write("target.py", fn("process_item(a)"))
    report = repo.audit(path, "process_item")
    assert report["caller_verdicts"] == [{
        "file": str(repo.root / "use.py"), "line": 2, "verdict": "breaks",
        "reason": "Calls 'process_items', which was renamed to 'process_item'."}]


def test_project_root_below_the_repository_top(repo, monkeypatch):
    repo.write("shop/cart.py", fn("total(a)"))
    repo.write("shop/use.py", "from cart import total\ntotal(1)\n")
    repo.commit()
    repo.write("shop/cart.py", fn("total(a, b)"))
    monkeypatch.chdir(repo.root / "shop")
    for path in ("cart.py", str(repo.root / "shop" / "cart.py")):
        report = json.loads(ostrel_utils.get_impact_audit(path, "total"))
        assert [c["type"] for c in report["diffs"]] == ["param_added"]
        assert [v["verdict"] for v in report["caller_verdicts"]] == ["breaks"]
