"""get_impact_audit on signatures the plain rules once missed: keyword-only and positional-only
parameters, `self`/`cls` as ordinary names, positions that moved, methods a class inherits.
One small git repository per case, exact change lists."""

import pytest

from test_impact_audit import GIT_ENV, Repo, fn, repo, temp_dir  # noqa: F401  (fixtures)


def audit_change(repo, before, after, method="f", class_name=None):
    path = repo.write("target.py", before)
    repo.commit()
    repo.write("target.py", after)
    return repo.audit(path, method, class_name)


def signature_records(report):
    """The records of a report without the behaviour records of the traces."""
    behaviour = {"variable_types_changed", "return_type_changed", "return_value_structure_changed"}
    return [
        {k: v for k, v in c.items() if k != "severity"}
        for c in report["diffs"]
        if c["type"] not in behaviour
    ]


def removed(*names):
    return {"type": "param_removed", "message": "Removed params: " + ", ".join(names)}


def added(*names):
    return {"type": "param_added", "message": "New required params: " + ", ".join(names)}


def reordered(old, new):
    return {"type": "param_reordered", "message": "Parameter order changed.", "old_order": old,
            "new_order": new}


def cls_method(header, decorator=""):
    deco = f"    @{decorator}\n" if decorator else ""
    return f"class A:\n{deco}    def {header}:\n        return 1\n"


SIGNATURES = [
    # Keyword-only and positional-only parameters are summarised like the others.
    (fn("f(a, *, proxies=None)"), fn("f(a)"), "f", None, [removed("proxies")]),
    (fn("f(a)"), fn("f(a, *, mode)"), "f", None, [added("mode")]),
    (fn("f(a, *, k=1)"), fn("f(a, *, k=2)"), "f", None,
     [{"type": "param_default_changed", "message": "Parameter defaults changed.",
       "changes": [{"param": "k", "from": "1", "to": "2"}]}]),
    (fn("f(a, *, k: int)"), fn("f(a, *, k: str)"), "f", None,
     [{"type": "param_annotation_changed", "message": "Parameter annotations changed.",
       "changes": [{"param": "k", "from": "int", "to": "str"}]}]),
    (fn("f(a, /, b)"), fn("f(a, /)"), "f", None, [removed("b")]),
    (fn("f(a, b=1, /)"), fn("f(a, b=2, /)"), "f", None,
     [{"type": "param_default_changed", "message": "Parameter defaults changed.",
       "changes": [{"param": "b", "from": "1", "to": "2"}]}]),
    # A keyword-only parameter has no position: its order and its "rename" are no reorder and
    # no rename.
    (fn("f(a, *, x, y)"), fn("f(a, *, y, x)"), "f", None, []),
    (fn("f(a, *, x)"), fn("f(a, *, y)"), "f", None, [added("y"), removed("x")]),
    # `cls` and `self` are skipped only as a method's first parameter.
    (fn("parse(value, cls=dict)", "return value"), fn("parse(value, cls)", "return value"),
     "parse", None,
     [{"type": "param_default_removed", "message": "Parameter defaults removed.",
       "changes": [{"param": "cls", "default": "dict"}]},
      {"type": "param_now_required", "message": "Previously optional params are now required: cls"}]),
    (cls_method("m(self, cls)"), cls_method("m(self)"), "m", "A", [removed("cls")]),
    (fn("f(self, a)"), fn("f(a)"), "f", None, [removed("self"), reordered(["self", "a"], ["a"])]),
    (cls_method("make(cls, a)", "classmethod"), cls_method("make(cls, a, b)", "classmethod"),
     "make", "A", [added("b")]),
    (cls_method("s(self, a)", "staticmethod"), cls_method("s(self)", "staticmethod"), "s", "A",
     [removed("a")]),
    # A positional parameter that moved is a reorder: every positional caller from there on
    # binds elsewhere.
    (fn("f(a, b=1)"), fn("f(a, x=0, b=1)"), "f", None,
     [reordered(["a", "b"], ["a", "x", "b"]),
      {"type": "param_added_optional", "message": "New optional params: x"}]),
    (fn("f(a, b)"), fn("f(a, *, b)"), "f", None, [reordered(["a", "b"], ["a"])]),
    (fn("f(a, b, c)"), fn("f(a, c)"), "f", None,
     [removed("b"), reordered(["a", "b", "c"], ["a", "c"])]),
    (fn("f(a, b)"), fn("f(b, a)"), "f", None, [reordered(["a", "b"], ["b", "a"])]),
]


@pytest.mark.parametrize("before, after, method, class_name, expected", SIGNATURES)
def test_signature_changes(repo, before, after, method, class_name, expected):
    report = audit_change(repo, before, after, method, class_name)
    assert signature_records(report) == expected


def test_parameter_kinds_in_the_summary(repo):
    source = "class A:\n    def run(self, p, /, a, b=1, *rest, k, m=2, **kw):\n        return a\n"
    report = audit_change(repo, source, source, "run", "A")
    params = report["new"]["params"]
    assert [(p["name"], p["position"], p["kind"], p["required"], p["default"])
            for p in params["params"]] == [
        ("p", 1, "positional_only", True, None),
        ("a", 2, "positional_or_keyword", True, None),
        ("b", 3, "positional_or_keyword", False, "1"),
        ("k", 4, "keyword_only", True, None),
        ("m", 5, "keyword_only", False, "2"),
    ]
    assert params["required_params"] == ["p", "a", "k"]
    assert params["optional_params"] == ["b", "m", "*rest", "**kw"]
    assert report["status"] == "safe"


# ---- inherited methods -------------------------------------------------------------------

BASE = "class Base:\n    def as_const(self, ctx=None):\n        return ctx\n\n"
MID = "class Mid(Base):\n    pass\n\n"
OWN = "    def as_const(self, ctx=None):\n        return ctx\n"


@pytest.mark.parametrize(
    "before, after, class_name, status, expected",
    [
        # The override is gone; the base's definition has the same signature: safe.
        (BASE + "class Test(Base):\n" + OWN, BASE + "class Test(Base):\n    pass\n", "Test",
         "safe", []),
        # Through two levels of bases named in the file.
        (BASE + MID + "class Test(Mid):\n" + OWN, BASE + MID + "class Test(Mid):\n    pass\n",
         "Test", "safe", []),
        # The inherited definition differs: compared with it, not removed.
        ("class Test(Base):\n" + OWN + "\n" + BASE.replace("ctx=None", "ctx, extra"),
         BASE.replace("ctx=None", "ctx, extra") + "class Test(Base):\n    pass\n", "Test",
         "warning",
         [added("extra"),
          {"type": "param_default_removed", "message": "Parameter defaults removed.",
           "changes": [{"param": "ctx", "default": "None"}]},
          {"type": "param_now_required",
           "message": "Previously optional params are now required: ctx"}]),
        # A base the file does not define (imported) is not followed: removed.
        ("from lib import Base\n\nclass Test(Base):\n" + OWN,
         "from lib import Base\n\nclass Test(Base):\n    pass\n", "Test", "info",
         [{"type": "method_removed", "message": "Method removed."}]),
        # The reverse: an override that is new compares with what was inherited.
        (BASE + "class Test(Base):\n    pass\n", BASE + "class Test(Base):\n" + OWN, "Test",
         "safe", []),
    ],
)
def test_inherited_method(repo, before, after, class_name, status, expected):
    report = audit_change(repo, before, after, "as_const", class_name)
    assert report["status"] == status
    assert signature_records(report) == expected


def test_inherited_method_keeps_its_callers_safe(repo):
    before = BASE + "class Test(Base):\n" + OWN
    path = repo.write("target.py", before)
    repo.write("use.py", "from target import Test\nTest().as_const(1)\nTest().as_const(ctx=2)\n")
    repo.commit()
    repo.write("target.py", BASE + "class Test(Base):\n    pass\n")
    report = repo.audit(path, "as_const", "Test")
    assert report["status"] == "safe" and report["diffs"] == []
    assert report["will_break"] is False and len(report["impacted_files"]) == 2
    assert [v["verdict"] for v in report["caller_verdicts"]] == ["fine", "fine"]
