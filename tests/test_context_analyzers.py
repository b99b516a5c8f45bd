"""The context analyzers one by one, over tiny projects built in tmp_path.

Each case writes a project, runs get_context from its root (the project root is the current
directory) and looks at one member of the document.
"""

import json
import re

import pytest

import ostrel_utils as o


@pytest.fixture
def project(tmp_path, monkeypatch, write):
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


def test_imports_collects_every_import_statement(project):
    project(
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


def test_imports_of_a_file_without_imports_is_empty(project):
    project({"m.py": "def f():\n    return 1\n"})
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
def test_decorators(project, method, class_name, expected):
    project({"api.py": DECORATED})
    assert member("decorators", "api.py", method, class_name) == expected


@pytest.mark.parametrize(
    "method, class_name",
    [("missing", "Api"), ("index", "Missing"), ("missing", None)],
)
def test_decorators_of_a_missing_method_fail(project, capfd, method, class_name):
    project({"api.py": DECORATED})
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
'''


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
        ("silent", "Billing", {"class": "Charges customers.", "method": None, "module": "Billing module."}),
        ("run", "Bare", {"class": None, "method": "Runs.", "module": "Billing module."}),
        ("missing", "Billing", {"class": "Charges customers.", "method": None, "module": "Billing module."}),
        ("charge", "Missing", {"class": None, "method": None, "module": "Billing module."}),
        # A plain function beats an async one of the same name, even one defined before it.
        ("fetch", None, {"class": None, "method": "Plain fetch.", "module": "Billing module."}),
        ("only_async", None, {"class": None, "method": "Only async.", "module": "Billing module."}),
        ("guarded", None, {"class": None, "method": "Guarded.", "module": "Billing module."}),
    ],
)
def test_docstrings(project, method, class_name, expected):
    project({"billing.py": DOCUMENTED})
    doc = o.get_context("billing.py", method, class_name)
    assert json.loads(doc)["docstrings"] == expected
    # Members always present, in key order, even when null.
    assert re.search(r'"docstrings":\{"class":[^,]*,"method":.*,"module":', doc)


def test_docstrings_of_a_module_without_one(project):
    project({"m.py": "import os\n\ndef f():\n    pass\n"})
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
def test_type_hints(project, method, class_name, expected):
    project({"cart.py": HINTED})
    assert member("type_hints", "cart.py", method, class_name) == expected
