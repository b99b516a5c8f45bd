"""The target a user names (file, method, class): one locator decides it for every analyzer,
the traces and the audits. A module-level function wins over same-named methods, overload stubs
give way to the implementation of the same scope, and dotted class paths reach nested classes."""

import json
import textwrap

import pytest

import ostrel_utils

from test_impact_audit import repo, temp_dir  # noqa: F401  (fixtures)

SHADOWED = '''\
class Stream:
    def isatty(self) -> bool:
        """method"""
        return False


def isatty(stream: object) -> bool:
    """module"""
    if stream is None:
        raise ValueError("no stream")
    return stream.isatty()
'''

OVERLOADS = '''\
import typing
import typing as t
from typing import overload


@overload
def parse(value: int) -> int: ...
@typing.overload
def parse(value: str) -> str: ...
def parse(value: object) -> object:
    """module"""
    if value is None:
        raise ValueError("none")
    return value


class Codec:
    @t.overload
    def encode(self, value: int) -> bytes: ...
    @overload
    def encode(self, value: str) -> bytes: ...
    def encode(self, value: object) -> bytes:
        """method"""
        if value is None:
            raise ValueError("none")
        return str(value).encode()

    @overload
    def only(self, value: int) -> int:
        """method"""
    @overload
    def only(self, value: str) -> str:
        """second stub"""


def parse_later():
    @overload
    def parse(value: int) -> int: ...
    def parse(value):
        """nested"""
        return value
    return parse
'''

NESTED = '''\
class Shape:
    """outer"""

    class Inner:
        """inner"""

        def deep(self, factor: int) -> int:
            """method"""
            total = factor * 2
            if total > 10:
                raise ValueError("too big")
            return self.scale(total)

        def scale(self, value):
            return value


class Inner:
    def deep(self):
        """elsewhere"""
        return 0
'''

# (source, method, class, marker of the expected definition's docstring)
CASES = [
    pytest.param(SHADOWED, "isatty", None, "module", id="module-function-after-method"),
    pytest.param(SHADOWED, "isatty", "Stream", "method", id="method-by-class"),
    pytest.param(OVERLOADS, "parse", None, "module", id="overload-module"),
    pytest.param(OVERLOADS, "encode", "Codec", "method", id="overload-method"),
    pytest.param(OVERLOADS, "only", "Codec", "method", id="all-stubs-first-stub"),
    pytest.param(NESTED, "deep", "Shape.Inner", "method", id="dotted-class"),
    pytest.param(NESTED, "deep", "Inner", "method", id="inner-name-alone"),
]


def write(tmp_path, source):
    path = tmp_path / "mod.py"
    path.write_text(source)
    return path


def docstring_at(source, start_line):
    """The docstring of the function defined at `start_line` (its "def" line)."""
    line = source.splitlines()[start_line]
    return line.strip().strip('"')


@pytest.mark.parametrize("source, method, class_name, marker", CASES)
def test_find_method_source_locates_the_target(source, method, class_name, marker):
    text, start = ostrel_utils.find_method_source(source, method, class_name)
    assert f'"""{marker}"""' in text
    assert docstring_at(source, start) == marker


@pytest.mark.parametrize("source, method, class_name, marker", CASES)
def test_every_analyzer_reads_the_same_target(tmp_path, monkeypatch, capfd, source, method,
                                              class_name, marker):
    monkeypatch.chdir(tmp_path)
    path = write(tmp_path, source)
    context = json.loads(ostrel_utils.get_context(str(path), method, class_name))
    # None null (every definition here is annotated: type_hints is null without annotations).
    failed = [name for name, value in context.items() if value is None]
    assert failed == [], capfd.readouterr().err
    assert context["docstrings"]["method"] == marker
    # Analyzers that report positions point into the definition that find_method_source gives.
    text, start = ostrel_utils.find_method_source(source, method, class_name)
    end = start + text.count("\n")
    lines = [block["line"] for block in context["control_flow"]]
    lines += [value["line"] for value in context["return_values"]]
    lines += [raised["line"] for raised in context["exception_handling"]["raised_exceptions"]]
    assert all(start <= line <= end for line in lines), (start, end, lines)
    raised = [r["exception"] for r in context["exception_handling"]["raised_exceptions"]]
    assert raised == (["ValueError"] if "raise ValueError" in text else [])
    trace = json.loads(ostrel_utils.get_symbolic_trace(str(path), method, class_name))
    assert trace["method"] == method


@pytest.mark.parametrize("method, class_name", [
    ("parse", None), ("encode", "Codec"), ("deep", "Shape.Inner")])
def test_trace_of_the_implementation_has_its_events(tmp_path, method, class_name):
    source = NESTED if class_name == "Shape.Inner" else OVERLOADS
    path = write(tmp_path, source)
    trace = json.loads(ostrel_utils.get_symbolic_trace(str(path), method, class_name))
    assert "RAISE" in [event["action"] for event in trace["timeline"]], trace["timeline"]


def test_dotted_class_docstrings_name_the_inner_class(tmp_path):
    path = write(tmp_path, NESTED)
    docs = json.loads(ostrel_utils.get_context(str(path), "deep", "Shape.Inner"))["docstrings"]
    assert (docs["class"], docs["method"]) == ("inner", "method")


def test_nested_overloads_stay_in_their_scope():
    """Without a module-level definition the first definition anywhere wins, and the stub rule
    applies within that definition's own scope."""
    source = textwrap.dedent('''\
        def outer():
            @overload
            def inner(x: int) -> int: ...
            def inner(x):
                """implementation"""
                return x


        class Later:
            def inner(self):
                """method"""
        ''')
    text, start = ostrel_utils.find_method_source(source, "inner")
    assert '"""implementation"""' in text and start == 4


def test_missing_class_or_method_is_not_found():
    assert ostrel_utils.find_method_source(NESTED, "deep", "Shape.Missing") is None
    assert ostrel_utils.find_method_source(NESTED, "missing", "Shape.Inner") is None
    assert ostrel_utils.find_method_source(NESTED, "deep", "Inner.Shape") is None


@pytest.mark.parametrize("source, method, class_name, old, new", [
    pytest.param(NESTED, "deep", "Shape.Inner", "def deep(self, factor: int)",
                 "def deep(self, factor: int, extra: int)", id="dotted-class"),
    pytest.param(OVERLOADS, "encode", "Codec", "def encode(self, value: object)",
                 "def encode(self, value: object, extra: int)", id="overload-implementation"),
    pytest.param(SHADOWED, "isatty", None, "def isatty(stream: object)",
                 "def isatty(stream: object, extra: int)", id="module-function"),
])
def test_impact_audit_compares_the_located_definition(repo, source, method, class_name, old,
                                                      new):
    path = repo.root / "mod.py"
    path.write_text(source)
    repo.commit()
    assert old in source
    path.write_text(source.replace(old, new))
    report = json.loads(ostrel_utils.get_impact_audit(str(path), method, class_name))
    added = [d for d in report["diffs"] if d["type"] == "param_added"]
    assert len(added) == 1 and "extra" in json.dumps(added), report


@pytest.mark.parametrize("source, outcome", [
    pytest.param("def f(:\n", None, id="syntax-error"),
    pytest.param("def f():\n\tif x:\n        pass\n", None, id="tab-error"),
    pytest.param("def f():\n    return 1\0\n", None, id="nul-byte"),
    # The converter's limit is no verdict on the source: it is raised, not taken for "no method".
    pytest.param("def f():\n    return " + "[" * 70 + "]" * 70 + "\n", ValueError,
                 id="nesting-past-the-converter"),
])
def test_find_method_source_gives_none_only_for_sources_that_do_not_parse(source, outcome):
    if outcome is None:
        assert ostrel_utils.find_method_source(source, "f") is None
    else:
        with pytest.raises(outcome):
            ostrel_utils.find_method_source(source, "f")
