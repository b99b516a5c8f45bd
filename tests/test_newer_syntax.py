"""What CPython 3.14 and 3.15 add to the syntax tree, through the analyses: a template string is a
string-like expression as an f-string is, a lazy import is an import, and a dict comprehension
without a value or a starred comprehension element breaks nothing. Each newer form is held to the
older form it stands for: the same file written with f-strings (or eager imports) must give the
same documents. The analyses also run on such trees given as JSON in the native tests
(tests/native/newer_syntax_test.cpp), so interpreters without the syntax cover those paths."""

import json
import sys
import textwrap

import pytest

import ostrel_utils as o

NEEDS_3_14 = pytest.mark.skipif(sys.version_info < (3, 14), reason="template strings need "
                                "Python 3.14")
NEEDS_3_15 = pytest.mark.skipif(sys.version_info < (3, 15), reason="lazy imports and unpacking "
                                "in comprehensions need Python 3.15")

# Q" and Q' open the strings under test; LAZY marks the imports that may be lazy. No other text
# of the file ends in t or f right before a quote, so the documents can be mapped back.
SHOP = '''\
LAZYimport json
LAZYimport os.path as osp
LAZYfrom collections import OrderedDict, deque
import re


def render(name, width, unused_param):
    greeting = Q"hello {name!r:>{width}} {json.dumps(name)} {osp.sep=}"
    return greeting


class Shop:
    def total(self, items):
        label = Q"{self._fmt(items)}" + Q\'\'\'
  {OrderedDict(items)}\'\'\'
        if not items:
            raise ValueError(Q"no items in {self!r}")
        return label

    def _fmt(self, items):
        return len(items)

    def checkout(self, items):
        return self.total(items)
'''


def shop_variant(template, lazy):
    prefix = "t" if template else "f"
    text = SHOP.replace('Q"', prefix + '"').replace("Q'", prefix + "'")
    return text.replace("LAZY", "lazy " if lazy else "")


def documents(directory, monkeypatch):
    """Every analysis of m.py in `directory` (entered, so that paths read the same)."""
    monkeypatch.chdir(directory)
    docs = {
        "dead code": o.analyze_dead_code("m.py"),
        "outline": o.get_file_outline("m.py"),
        "clones": o.analyze_clones(".", "m.py"),
    }
    for method, cls in (("render", None), ("total", "Shop"), ("checkout", "Shop")):
        docs[f"context {method}"] = o.get_context("m.py", method, cls)
        docs[f"trace {method}"] = o.get_symbolic_trace("m.py", method, cls)
        docs[f"call sites {method}"] = o.get_call_sites("m.py", method, cls)
    return {name: json.loads(text) for name, text in docs.items()}


def mapped(value, edits):
    """`value` with each (old, new) of `edits` replaced in every text it holds (keys too); a
    text that is exactly an old one (a trace's read of a string prefix) becomes the new one, and
    the sorted "reads" of trace events are sorted again."""
    def text(item):
        for old, new in edits:
            bare = old.rstrip("\"' ")
            item = new.rstrip("\"' ") if item == bare else item.replace(old, new)
        return item

    if isinstance(value, dict):
        out = {text(key): mapped(item, edits) for key, item in value.items()}
        if isinstance(out.get("reads"), list):
            out["reads"] = sorted(out["reads"])
        return out
    if isinstance(value, list):
        return [mapped(item, edits) for item in value]
    return text(value) if isinstance(value, str) else value


@pytest.mark.parametrize(
    "newer,older,edits",
    [
        pytest.param(dict(template=True, lazy=False), dict(template=False, lazy=False),
                     [('t"', 'f"'), ("t'", "f'"), ('t\\"', 'f\\"')], marks=NEEDS_3_14,
                     id="template strings"),
        pytest.param(dict(template=False, lazy=True), dict(template=False, lazy=False),
                     [("lazy ", "")], marks=NEEDS_3_15, id="lazy imports"),
    ],
)
def test_newer_form_analyses_as_the_older_one(tmp_path, monkeypatch, capfd, newer, older, edits):
    for name, variant in (("newer", newer), ("older", older)):
        (tmp_path / name).mkdir()
        (tmp_path / name / "m.py").write_text(shop_variant(**variant), encoding="utf-8")
    expected = documents(tmp_path / "older", monkeypatch)
    found = documents(tmp_path / "newer", monkeypatch)
    # The traces name the file by its absolute path.
    found = mapped(found, [(str(tmp_path / "newer"), str(tmp_path / "older"))] + edits)
    for name in expected:
        assert found[name] == expected[name], name
    assert capfd.readouterr().err == ""  # no analyzer failed on either form


def run_dead_code(write, source):
    path = write("m.py", textwrap.dedent(source))
    doc = json.loads(o.analyze_dead_code(str(path)))
    return sorted((i["type"], i["snippet"], i["line"]) for i in doc["issues"])


@NEEDS_3_14
def test_names_read_only_inside_template_strings_are_used(write):
    assert run_dead_code(write, """\
        import json
        import textwrap
        WIDTH = 3

        def render(name, spare):
            return t"{json.dumps(name):>{_width()}}"

        def _width():
            return WIDTH

        class Page:
            def show(self):
                return t"{self._title()!r}"

            def _title(self):
                return 'x'
        """) == [("unused_import", "import textwrap", 2), ("unused_parameter", "spare", 5)]


@NEEDS_3_14
def test_calls_inside_template_strings_are_called_functions(write):
    path = write("m.py", textwrap.dedent("""\
        def helper(x):
            return x

        def render(v):
            return t"{helper(v)} and {str(v)!r:>{len(v)}}"
        """))
    doc = json.loads(o.get_context(str(path), "render"))
    assert [(c["name"], c["line"]) for c in doc["called_functions"]] == [
        ("helper", 5), ("len", 5), ("str", 5)]
    assert doc["called_functions"][0]["definition"]["line"] == 1


@NEEDS_3_15
def test_lazy_imports_are_imports(write):
    path = write("m.py", "lazy import json\nlazy from os import path, sep\nimport re\n\n"
                         "def f():\n    return json.dumps(path)\n")
    assert run_dead_code(write, path.read_text()) == [
        ("unused_import", "import re", 3), ("unused_import", "import sep", 2)]
    doc = json.loads(o.get_context(str(path), "f"))
    assert doc["imports"] == ["json", "os", "re"]


@NEEDS_3_15
def test_unpacking_comprehensions_break_no_analysis(write, capfd):
    path = write("m.py", textwrap.dedent("""\
        import itertools
        import functools

        def merge(parts, unused, rows):
            merged = {**part for part in parts}
            flat = [*itertools.chain(row) for row in rows]
            both = {*row for row in rows}, (*row for row in rows)
            return merged, flat, both

        def other(parts):
            return {**part for part in parts if part}
        """))
    assert run_dead_code(write, path.read_text()) == [
        ("unused_import", "import functools", 2), ("unused_parameter", "unused", 4)]
    context = json.loads(o.get_context(str(path), "merge"))
    assert [r["value_text"] for r in context["return_values"]] == ["merged, flat, both"]
    assert [c["name"] for c in context["called_functions"]] == ["chain"]
    json.loads(o.get_symbolic_trace(str(path), "merge"))
    json.loads(o.get_call_sites(str(path), "merge"))
    assert json.loads(o.analyze_clones(str(path.parent), str(path))) == []
    assert capfd.readouterr().err == ""
