"""The file outline, the AST bridge behind it and the method locator."""

import json
import random

import pytest
from outline_oracle import PYTHON_FAILURES, native_outline, python_outline, stdlib_files

import ostrel_utils as o


def outline(path):
    return json.loads(o.get_file_outline(str(path)))


def test_outline_document(write):
    path = write(
        "m.py",
        '''import os


@register("a", key=[1, 2])
class Shop(Base, metaclass=Meta):
    """

    Sells things.   
    More text."""

    class Inner:
        def deep(self):
            pass

    @property
    def name(self):
        return "x"

    async def fetch(self):
        """Fetches."""
        return 1

    if True:
        def hidden(self):
            pass


def top(a):
    def inner():
        pass
    return a


async def atop():
    pass
''',
    )
    doc = outline(path)
    assert o.get_file_outline(str(path)).startswith('{"classes":[{"bases":["Base"],"decorators"')
    (shop,) = doc["classes"]
    assert shop["name"] == "Shop" and shop["line"] == 5 and shop["end_line"] == 25
    assert shop["bases"] == ["Base"]
    assert shop["decorators"] == ['@register("a", key=[1, 2])']
    assert shop["docstring"] == "Sells things."
    assert [m["name"] for m in shop["methods"]] == ["name", "fetch"]
    name, fetch = shop["methods"]
    assert name == {
        "class": "Shop",
        "decorators": ["@property"],
        "docstring": None,
        "end_line": 17,
        "is_async": False,
        "line": 16,
        "name": "name",
        "source_code": '16:     def name(self):\n17:         return "x"',
        "source_code_truncated": False,
    }
    assert fetch["is_async"] and fetch["docstring"] == "Fetches."
    assert [c["name"] for c in shop["nested_classes"]] == ["Inner"]
    assert shop["nested_classes"][0]["methods"][0]["class"] == "Inner"
    assert [(f["name"], f["class"], f["is_async"]) for f in doc["functions"]] == [
        ("top", None, False),
        ("atop", None, True),
    ]


@pytest.mark.parametrize(
    "text,bases",
    [
        ("class A(Tüp, Base):\n    pass\n", ["Tüp", "Base"]),
        ("x = 'ü'; y = 'é'\nclass A(mod.Ünï, B[int]):\n    pass\n", ["mod.Ünï", "B[int]"]),
        ("class A(\n    Base,\n    Generic[\n        T,\n    ],\n):\n    pass\n",
         ["Base", "Generic[\n        T,\n    ]"]),
    ],
)
def test_bases_are_cut_at_byte_offsets(write, text, bases):
    assert outline(write("m.py", text))["classes"][0]["bases"] == bases


@pytest.mark.parametrize("length,truncated", [(80, False), (100, True)])
def test_excerpt_holds_at_most_80_numbered_lines(write, length, truncated):
    body = "".join(f"    x{i} = {i}\n" for i in range(length - 1))
    fn = outline(write("m.py", "def f():\n" + body))["functions"][0]
    lines = fn["source_code"].split("\n")
    assert len(lines) == 80 and fn["source_code_truncated"] is truncated
    assert lines[0] == "1: def f():" and lines[79] == "80:     x78 = 78"


def test_windows_line_ends_and_missing_final_newline(write, tmp_path):
    path = tmp_path / "m.py"
    path.write_bytes(b"def f():\r\n    return 1")
    fn = outline(path)["functions"][0]
    assert fn["source_code"] == "1: def f():\n2:     return 1"


def test_a_stub_body_is_not_a_docstring(write):
    doc = outline(write("m.py", 'class P:\n    ...\n\n    def f(self) -> int: ...\n\n    def g(self):\n        "..."\n'))
    assert doc["classes"][0]["docstring"] is None
    assert [m["docstring"] for m in doc["classes"][0]["methods"]] == [None, "..."]


def test_empty_file(write):
    assert o.get_file_outline(str(write("m.py", ""))) == '{"classes":[],"functions":[]}'


@pytest.mark.parametrize(
    "content,message",
    [
        (None, "Failed to analyze file: No such file or directory (os error 2)"),
        ("nul", "Failed to analyze file: Invalid argument (os error 22)"),
        (b"x = '\xff'\n", "Failed to analyze file: stream did not contain valid UTF-8"),
        (b"def (:\n", "Failed to analyze file: Failed to parse AST: SyntaxError: invalid syntax"),
        (b"x = " + b" + ".join([b"1"] * 130) + b"\n",
         "Failed to analyze file: Failed to parse AST: ValueError: JSON parse error: recursion limit exceeded at line 1 column "),
    ],
)
def test_failures(tmp_path, content, message):
    path = tmp_path / "m.py"
    name = str(path)
    if content == "nul":
        path.write_text("def f():\n    pass\n")
        name += "\0.txt"  # must not read m.py
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(RuntimeError) as info:
        o.get_file_outline(name)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("constant", ["1e999", "-1e999", "1e999 - 1e999", "9" * 400])
def test_constants_past_a_double_are_analysed(write, constant):
    # Python parses these; the tree keeps them as the floats they read as.
    path = write("m.py", f"X = {constant}\n\n\ndef f(x={constant}):\n    return x\n")
    assert json.loads(o.get_file_outline(str(path)))["functions"][0]["name"] == "f"


def test_non_ascii_text_comes_back_unchanged(write):
    doc = outline(write("m.py", 'def größe():\n    "Ünïcode ✓ 😀"\n'))
    assert doc["functions"][0]["name"] == "größe"
    assert doc["functions"][0]["docstring"] == "Ünïcode ✓ 😀"


METHOD_SOURCE = '''def f():
    return "top"


class A:
    def f(self):
        return "method"

    def g(self):
        def inner():
            pass
        return inner

    class B:
        class C:
            def h(self):
                pass


class D:
    if True:
        def only_in_if(self):
            pass
    else:
        def only_in_else(self):
            pass
'''


@pytest.mark.parametrize(
    "method,cls,expected",
    [
        ("f", None, ('def f():\n    return "top"', 1)),
        ("f", "A", ('    def f(self):\n        return "method"', 6)),
        ("inner", "A", ("        def inner():\n            pass", 10)),
        ("h", "A.B.C", ("            def h(self):\n                pass", 16)),
        ("h", "B.C", ("            def h(self):\n                pass", 16)),
        ("h", "C", ("            def h(self):\n                pass", 16)),
        ("only_in_else", "D", None),
        ("f", "Nope", None),
        ("nope", None, None),
        ("f", "", None),
    ],
)
def test_find_method_source(method, cls, expected):
    assert o.find_method_source(METHOD_SOURCE, method, cls) == expected


def test_find_method_source_edge_inputs():
    assert o.find_method_source("def f(:\n", "f") is None
    assert o.find_method_source("def f():\r\n    pass\r\n", "f") == ("def f():\n    pass", 1)
    assert o.find_method_source("@dec\ndef f():\n    pass", "f") == ("def f():\n    pass", 2)


def test_standard_library_sample_matches_python_ast():
    files = stdlib_files()
    sample = random.Random(7).sample(files, 60)
    for path in sample:
        try:
            expected = python_outline(path)
        except PYTHON_FAILURES:
            with pytest.raises(RuntimeError):
                o.get_file_outline(str(path))
            continue
        try:
            doc = json.loads(o.get_file_outline(str(path)))
        except RuntimeError as exc:
            # Only the tree's own limits may stop us where Python succeeds.
            assert "JSON parse error" in str(exc), path
            continue
        assert native_outline(doc) == expected, path
