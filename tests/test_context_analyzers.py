"""The context analyzers one by one, over tiny projects built in tmp_path.

Each case writes a project, runs get_context from its root (the project root is the current
directory) and looks at one member of the document.
"""

import ast
import json
import pathlib
import re
import shutil
import sysconfig

import pytest

import ostrel_utils as o


@pytest.fixture
def project_with(tmp_path, monkeypatch, write):
    """Writes the given files under tmp_path and makes it the current directory."""

    def _project(files):
        for relative, text in files.items():
            write(relative, text)
        monkeypatch.chdir(tmp_path)
        return tmp_path

    return _project


def member(name, file_path, method, class_name=None):
    return json.loads(o.get_context(file_path, method, class_name))[name]


def failure_lines(stderr, name):
    return [line for line in stderr.splitlines() if line.startswith(f"Analyzer {name} failed: ")]


# ---------------------------------------------------------------------------------------------
# imports


def test_imports_collects_every_import_statement(project_with):
    project_with(
        {
            "app/views.py": """import os.path as p
import sys, json
from . import views
from ..core.models import User
from .utils import helper
from __future__ import annotations
import Zeta

def handler():
    import csv
    from collections import deque

class Service:
    def run(self):
        try:
            import sqlite3
        except ImportError:
            from .fallback import db
"""
        }
    )
    assert member("imports", "app/views.py", "handler") == [
        ".",
        "..core.models",
        ".fallback",
        ".utils",
        "Zeta",
        "__future__",
        "collections",
        "csv",
        "json",
        "os.path",
        "sqlite3",
        "sys",
    ]


def test_imports_of_a_file_without_imports_is_empty(project_with):
    project_with({"m.py": "def f():\n    return 1\n"})
    assert member("imports", "m.py", "f") == []


# ---------------------------------------------------------------------------------------------
# decorators


DECORATED = '''import functools


class Api:
    @app.route("/x", methods=["GET"])
    @staticmethod
    def index():
        pass

    @retry(
        times=3,
        delay=0.5,
    )
    def flaky(self):
        pass

    @label("café", size=2)  # a comment after the decorator
    def accented(self):
        pass

    def plain(self):
        pass

    if DEBUG:
        @trace
        def debug_only(self):
            pass
    else:
        @quiet
        def release_only(self):
            pass

    try:
        @cached
        def risky(self):
            pass
    finally:
        pass


@functools.lru_cache(maxsize=None)
def top():
    pass
'''


@pytest.mark.parametrize(
    "method, class_name, expected",
    [
        ("index", "Api", ['@app.route("/x", methods=["GET"])', "@staticmethod"]),
        ("flaky", "Api", ["@retry(\n        times=3,\n        delay=0.5,\n    )"]),
        ("accented", "Api", ['@label("café", size=2)']),
        ("plain", "Api", []),
        ("debug_only", "Api", ["@trace"]),
        ("release_only", "Api", ["@quiet"]),
        ("risky", "Api", ["@cached"]),
        ("top", None, ["@functools.lru_cache(maxsize=None)"]),
        # Without a class the search starts at the module and finds methods of classes too.
        ("index", None, ['@app.route("/x", methods=["GET"])', "@staticmethod"]),
    ],
)
def test_decorators(project_with, method, class_name, expected):
    project_with({"api.py": DECORATED})
    assert member("decorators", "api.py", method, class_name) == expected


@pytest.mark.parametrize(
    "method, class_name",
    [("missing", "Api"), ("index", "Missing"), ("missing", None)],
)
def test_decorators_of_a_missing_method_fail(project_with, capfd, method, class_name):
    project_with({"api.py": DECORATED})
    assert member("decorators", "api.py", method, class_name) is None
    assert failure_lines(capfd.readouterr().err, "decorators") == [
        f"Analyzer decorators failed: Method {method} not found"
    ]


# ---------------------------------------------------------------------------------------------
# docstrings


DOCUMENTED = '''"""Billing module."""


class Billing:
    """Charges customers."""

    def charge(self):
        """
        Charges once.
        """

    def silent(self):
        return 1


class Bare:
    def run(self):
        "Runs."


async def fetch():
    """Async fetch."""


def fetch():
    """Plain fetch."""


async def only_async():
    """Only async."""


if True:
    def guarded():
        """Guarded."""


class Stub:
    def todo(self): ...

    def dots(self):
        "..."
'''


CHARGES = "Charges customers."


@pytest.mark.parametrize(
    "method, class_name, expected",
    [
        (
            "charge",
            "Billing",
            {
                "class": "Charges customers.",
                "method": "\n        Charges once.\n        ",
                "module": "Billing module.",
            },
        ),
        ("silent", "Billing", {"class": CHARGES, "method": None, "module": "Billing module."}),
        ("run", "Bare", {"class": None, "method": "Runs.", "module": "Billing module."}),
        ("missing", "Billing", {"class": CHARGES, "method": None, "module": "Billing module."}),
        ("charge", "Missing", {"class": None, "method": None, "module": "Billing module."}),
        # The definition every other analyzer describes: the first of the module's own.
        ("fetch", None, {"class": None, "method": "Async fetch.", "module": "Billing module."}),
        ("only_async", None, {"class": None, "method": "Only async.", "module": "Billing module."}),
        ("guarded", None, {"class": None, "method": "Guarded.", "module": "Billing module."}),
        # A stub body `...` is the Ellipsis, not a docstring; the string "..." is one.
        ("todo", "Stub", {"class": None, "method": None, "module": "Billing module."}),
        ("dots", "Stub", {"class": None, "method": "...", "module": "Billing module."}),
    ],
)
def test_docstrings(project_with, method, class_name, expected):
    project_with({"billing.py": DOCUMENTED})
    doc = o.get_context("billing.py", method, class_name)
    assert json.loads(doc)["docstrings"] == expected
    # Members always present, in key order, even when null.
    assert re.search(r'"docstrings":\{"class":[^,]*,"method":.*,"module":', doc)


def test_docstrings_of_a_module_without_one(project_with):
    project_with({"m.py": "import os\n\ndef f():\n    pass\n"})
    assert member("docstrings", "m.py", "f") == {"class": None, "method": None, "module": None}


# ---------------------------------------------------------------------------------------------
# type_hints


HINTED = '''from typing import Dict


class Cart:
    def total(self, a: int, b, *args: str) -> bool:
        pass

    def typed_self(self: "Cart") -> None:
        pass

    def kinds(self, a: int, /, b: "str", *, c: float, **kw: dict):
        pass

    def plain(self, a, b=1):
        pass

    def wide(self, key: Dict["ключ", int], other: Dict[
        str,
        int,
    ]) -> Dict[str, "ключ"]:
        pass


async def fetch(url: str) -> bytes:
    pass
'''


@pytest.mark.parametrize(
    "method, class_name, expected",
    [
        ("total", "Cart", {"a": "int", "_return": "bool"}),
        ("typed_self", "Cart", {"self": '"Cart"', "_return": "None"}),
        # Positional-only, keyword-only and ** parameters are not ordinary parameters.
        ("kinds", "Cart", {"b": '"str"'}),
        ("plain", "Cart", None),
        (
            "wide",
            "Cart",
            {
                "key": 'Dict["ключ", int]',
                "other": "Dict[\n        str,\n        int,\n    ]",
                "_return": 'Dict[str, "ключ"]',
            },
        ),
        ("fetch", None, {"url": "str", "_return": "bytes"}),
        ("missing", "Cart", None),
        ("total", "Missing", None),
    ],
)
def test_type_hints(project_with, method, class_name, expected):
    project_with({"cart.py": HINTED})
    assert member("type_hints", "cart.py", method, class_name) == expected


# ---------------------------------------------------------------------------------------------
# call_sites (through get_call_sites, which runs the same analyzer)


def call_sites(method, class_name=None):
    return json.loads(o.get_call_sites("ignored.py", method, class_name))


def site_lines(sites):
    return sorted((pathlib.Path(s["file"]).name, s["line"]) for s in sites)


CALLS = '''result = compute_total(x)
def compute_total(x):
    async def compute_total(y):
class compute_total(Base):
# compute_total(x)
    # compute_total(x)
value = other_compute_total(1) + compute_totals(2)
spaced = compute_total (3)
'''

STRINGS = '''def f():
    """Calls compute_total(1) in a docstring."""
    x = compute_total(2)  # reported
    """
    compute_total(3) inside a block string
    """
    y = compute_total(4); z = """compute_total(5) on a one-line string"""
    s = '\\"""'
    t = compute_total(6)  # the escaped quote opened nothing
    doc = """
    \\""" compute_total(7) still inside: the escaped quote closed nothing
    """
    u = compute_total(8)
    # a comment with """ opens nothing
    v = compute_total(9)
    w = \'\'\'
    compute_total(10)
    \'\'\'
    a = compute_total(11)
'''


@pytest.mark.parametrize(
    "text, expected_lines",
    [(CALLS, [1, 8]), (STRINGS, [3, 9, 13, 15, 19])],
    ids=["calls-and-declarations", "triple-quoted-strings"],
)
def test_call_sites_skip_declarations_comments_and_strings(project_with, text, expected_lines):
    project_with({"m.py": text})
    assert site_lines(call_sites("compute_total")) == [("m.py", n) for n in expected_lines]


def test_call_site_document(project_with, tmp_path):
    long_line = "    total = compute_total(" + "x" * 300 + ")"
    project_with({"m.py": "import os\n\n\n" + long_line + "\n", "notes.txt": "compute_total(1)\n"})
    text = o.get_call_sites("m.py", "compute_total")
    (site,) = json.loads(text)
    assert list(site) == ["content", "context", "context_start_line", "file", "line"]
    assert site["file"] == str(tmp_path / "m.py")
    assert site["line"] == 4
    assert site["content"] == long_line[:200].strip()
    assert site["context"] == "import os\n\n\n" + long_line
    assert site["context_start_line"] == 1


@pytest.mark.parametrize(
    "line, total, start, count",
    [(5, 12, 1, 12), (30, 100, 20, 21), (11, 11, 1, 11), (12, 30, 2, 21), (1, 1, 1, 1)],
)
def test_call_site_context_window(project_with, line, total, start, count):
    lines = [f"line_{n} = {n}" for n in range(1, total + 1)]
    lines[line - 1] = "compute_total(1)"
    project_with({"m.py": "\n".join(lines) + "\n"})
    (site,) = call_sites("compute_total")
    assert site["line"] == line
    assert site["context_start_line"] == start
    assert site["context"] == "\n".join(lines[start - 1 : start - 1 + count])


def test_call_site_context_keeps_a_last_bare_carriage_return(project_with):
    # Lines as the search splits them: a carriage return goes only before a line feed.
    project_with({"m.py": "a = 1\r\ncompute_total(2)\r"})
    (site,) = call_sites("compute_total")
    assert site["content"] == "compute_total(2)"
    assert site["context"] == "a = 1\ncompute_total(2)\r"


def test_call_sites_with_a_class_and_metacharacters(project_with):
    project_with(
        {
            "a.py": "Billing.compute_total(1)\nBilling . compute_total (2)\ncompute_total(3)\n"
            "Other.compute_total(4)\nBillingX.compute_totalX(5)\n",
            "b.py": "obj.va.lue(1)\nobj.vaXlue(2)\nva.lue (3)\n",
        }
    )
    assert site_lines(call_sites("compute_total", "Billing")) == [("a.py", n) for n in (1, 2, 3, 4)]
    # The name is matched literally: the dot is not a wildcard.
    assert site_lines(call_sites("va.lue")) == [("b.py", 1), ("b.py", 3)]
    assert site_lines(call_sites("va.lue", "obj")) == [("b.py", 1), ("b.py", 3)]
    assert call_sites("nowhere") == []


def test_call_sites_member_of_the_context(project_with):
    project_with({"app.py": "def run():\n    return 1\n\nrun()\n"})
    doc = json.loads(o.get_context("app.py", "run"))
    assert doc["call_sites"] == call_sites("run")
    assert site_lines(doc["call_sites"]) == [("app.py", 4)]


# ---------------------------------------------------------------------------------------------
# related_files


BILLING_PROJECT = {
    "app/__init__.py": "",
    "app/services/__init__.py": "",
    "app/services/billing.py": (
        "import app.services.billing\nimport billing\ndef charge():\n    pass\n"
    ),
    "app/api.py": "from app.services.billing import charge\n",
    "app/jobs.py": "import os, billing  # second form\n",
    "app/plain.py": "import billing\n",
    "app/from_stem.py": "    from billing import charge\n",
    "app/module_import.py": "import app.services.billing as b\n",
    "app/unrelated.py": (
        "import billing_extra\nfrom app.services import billing\n# import billing\n"
        "x = 'import billing'\n"
    ),
    "app/sub.py": "from billing.sub import x\nimport os  # billing\n",
    "docs/notes.txt": "import billing\n",
}


@pytest.mark.parametrize(
    "spelling",
    ["{rel}", "./{rel}", "app/../{rel}", "{root}/{rel}"],
    ids=["relative", "dot-relative", "dotdot-relative", "absolute"],
)
def test_related_files(project_with, tmp_path, spelling):
    project_with(BILLING_PROJECT)
    # However the target is spelled, its module path is found and it never relates to itself.
    target = spelling.format(rel="app/services/billing.py", root=tmp_path)
    related = member("related_files", target, "charge")
    assert len(related) == len(set(related))
    assert sorted(related) == sorted(
        str(tmp_path / f"app/{name}.py")
        for name in ["api", "jobs", "plain", "from_stem", "module_import"]
    )
    # Candidates are searched in sorted order: app.services.billing before billing.
    dotted = {str(tmp_path / "app/api.py"), str(tmp_path / "app/module_import.py")}
    assert set(related[:2]) == dotted


def test_related_files_of_a_package(project_with, tmp_path):
    project_with(
        {
            "pkg/__init__.py": "VALUE = 1\n",
            "a.py": "import pkg\n",
            "b.py": "from pkg import VALUE\n",
            "c.py": "from __init__ import VALUE\n",
            "d.py": "import pkgs\n",
        }
    )
    related = member("related_files", "pkg/__init__.py", "f")
    assert sorted(related) == [str(tmp_path / n) for n in ["a.py", "b.py", "c.py"]]


@pytest.mark.parametrize("target", ["pkg", "pkg/", "pkg/.", "./pkg//"])
def test_related_files_of_a_path_with_a_trailing_separator(project_with, tmp_path, target):
    # The last path component names the module however the path ends.
    project_with({"pkg/__init__.py": "", "a.py": "import pkg\n", "b.py": "from pkg import x\n"})
    related = member("related_files", target, "f")
    assert sorted(related) == [str(tmp_path / n) for n in ["a.py", "b.py"]]


def test_related_files_outside_the_project_use_the_stem_only(project_with, tmp_path, write):
    elsewhere = tmp_path.parent / (tmp_path.name + "_lib")
    outside = write("lib/tool.py", "def f():\n    pass\n", root=elsewhere)
    project_with({"uses.py": "import tool\n", "dotted.py": "from lib.tool import f\n"})
    assert member("related_files", str(outside), "f") == [str(tmp_path / "uses.py")]


# ---------------------------------------------------------------------------------------------
# existing_tests


@pytest.mark.parametrize(
    "dirs, expected_dir",
    [
        (["tests", "test", "spec"], "tests"),
        (["test", "spec"], "test"),
        (["spec"], "spec"),
        ([], None),
    ],
)
def test_existing_tests_directory_choice(project_with, tmp_path, dirs, expected_dir):
    files = {"app.py": "def save():\n    pass\n", "test_root.py": "save()\n"}
    for d in dirs:
        files[f"{d}/test_app.py"] = "from app import save\n\ndef test_save():\n    save()\n"
    project_with(files)
    expected = [] if expected_dir is None else [str(tmp_path / expected_dir / "test_app.py")]
    assert member("existing_tests", "app.py", "save") == expected


def test_existing_tests_search_the_name_as_a_pattern(project_with, tmp_path):
    project_with(
        {
            "app.py": "def save():\n    pass\n",
            "tests/test_save.py": "save()\nsave()\n",
            "tests/unit/test_all.py": "save_all()\n",
            "tests/test_other.py": "load()\n",
            "tests/data.txt": "save()\n",
            "tests/test_dot.py": "saXe()\n",
        }
    )
    found = member("existing_tests", "app.py", "save")
    assert sorted(found) == [
        str(tmp_path / "tests/test_save.py"),
        str(tmp_path / "tests/unit/test_all.py"),
    ]
    assert sorted(member("existing_tests", "app.py", "sa.e")) == [
        str(tmp_path / "tests/test_dot.py"),
        str(tmp_path / "tests/test_save.py"),
        str(tmp_path / "tests/unit/test_all.py"),
    ]
    # A name that is not a valid pattern gives no files rather than a failure.
    assert member("existing_tests", "app.py", "save(") == []


# ---------------------------------------------------------------------------------------------
# class_definitions and inheritors


CLASS_PROJECT = {
    "app/orders.py": """from typing import Optional, List
from app import models


def place(service: OrderService, status: PaymentStatus) -> Optional[List[models.User]]:
    return None if status is None else True
""",
    "app/models.py": "class User(Base):\n    pass\n\n\nclass Optional:\n    pass\n",
    "app/legacy.py": "class User:\n    class  PaymentStatus :\n        pass\n",
    "app/services.py": "class OrderService(object): pass; class PaymentStatus: pass\n",
    "app/notes.txt": "class User:\n",
    "app/users.py": (
        "class Admin(User, Mixin):\n    class Guest(UserProfile):\n        pass\n"
        "class Plain(Base):\n    pass\nclass Other(Base): x = User()\n"
    ),
}


def location_key(record):
    return (record["content"], pathlib.Path(record["file"]).name, record["line"])


def test_class_definitions(project_with, tmp_path):
    project_with(CLASS_PROJECT)
    records = member("class_definitions", "app/orders.py", "place")
    assert all(list(r) == ["content", "file", "line"] for r in records)
    keys = [location_key(r) for r in records]
    # Names in sorted order (OrderService, PaymentStatus, User); the services.py line found
    # through both OrderService and PaymentStatus is reported once; contents are trimmed.
    assert keys[:2] == [
        ("class OrderService(object): pass; class PaymentStatus: pass", "services.py", 1),
        ("class  PaymentStatus :", "legacy.py", 2),
    ]
    # The two User definitions come in walk order; Optional and List are never searched.
    assert sorted(keys[2:]) == [
        ("class User(Base):", "models.py", 1),
        ("class User:", "legacy.py", 1),
    ]
    assert records[0]["file"] == str(tmp_path / "app/services.py")


def test_class_definitions_without_class_names(project_with):
    project_with(
        {
            "m.py": "def f(x: Optional[int]) -> None:\n    return x\n",
            "n.py": "class Optional:\n    pass\n",
        }
    )
    assert member("class_definitions", "m.py", "f") == []


@pytest.mark.parametrize(
    "class_name, expected",
    [
        (
            "User",
            [
                ("class Admin(User, Mixin):", 1),
                ("    class Guest(UserProfile):", 2),
            ],
        ),
        ("Base", [("class Plain(Base):", 4), ("class Other(Base): x = User()", 6)]),
        ("Nobody", []),
        (None, []),
    ],
)
def test_inheritors(project_with, tmp_path, class_name, expected):
    project_with(CLASS_PROJECT)
    records = member("inheritors", "app/orders.py", "place", class_name)
    users = [r for r in records if r["file"] == str(tmp_path / "app/users.py")]
    assert [(r["content"], r["line"]) for r in users] == expected
    if class_name == "Base":
        assert location_key(next(r for r in records if r["file"].endswith("models.py"))) == (
            "class User(Base):",
            "models.py",
            1,
        )


# ---------------------------------------------------------------------------------------------
# The searches of one call against separate rg_search calls: the analyzers scan the project
# once for several patterns, which must give what one search per pattern gives.

IGNORED_NAMES = {"True", "False", "None", "Optional", "List", "Dict", "Set", "Tuple", "Any",
                 "Union", "Callable", "Type", "Sequence"}


def mentioned_names(source):
    names = set()
    for node in ast.walk(ast.parse(source)):
        text = ""
        if isinstance(node, ast.Name):
            text = node.id
        elif isinstance(node, ast.Attribute):
            text = node.attr
        if text[:1].isascii() and text[:1].isupper() and text not in IGNORED_NAMES:
            names.add(text)
    return sorted(names)


@pytest.fixture
def email_copy(tmp_path, monkeypatch):
    """A copy of the standard library's email package with one long line that defines a class
    past the 200th character."""
    root = tmp_path / "proj"
    shutil.copytree(pathlib.Path(sysconfig.get_paths()["stdlib"]) / "email", root / "email",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (root / "long.py").write_text("x = 1; " * 40 + "class Message(Base): pass\n")
    monkeypatch.chdir(root)
    return root


def test_class_definitions_match_one_search_per_name(email_copy):
    source = (email_copy / "email/message.py").read_text()
    expected, seen = [], set()
    for name in mentioned_names(source):
        for m in o.rg_search(str(email_copy), rf"class\s+{re.escape(name)}\s*[:\(]", "*.py"):
            if (m["file"], m["line"]) not in seen:
                seen.add((m["file"], m["line"]))
                expected.append(dict(m, content=m["content"].strip()))
    assert len(expected) > 5
    assert any(r["file"].endswith("long.py") for r in expected)
    assert member("class_definitions", "email/message.py", "get_payload", "Message") == expected


def test_related_files_match_one_search_per_pattern(email_copy):
    expected = []
    for candidate in ["email.utils", "utils"]:
        quoted = re.escape(candidate)
        for pattern in [rf"(?m)^\s*import\s+{quoted}\b", rf"(?m)^\s*import\s+[^#\n]*\b{quoted}\b",
                        rf"(?m)^\s*from\s+{quoted}\s+import\b"]:
            for m in o.rg_search(str(email_copy), pattern, "*.py"):
                if m["file"] != str(email_copy / "email/utils.py") and m["file"] not in expected:
                    expected.append(m["file"])
    assert len(expected) >= 3
    assert member("related_files", "email/utils.py", "formatdate") == expected
