"""The AST bridge: ast.parse and the native tree converter, against the text bridge it replaced
(ast2json, json.dumps, our reader) as the oracle, value for value and kind for kind."""

import ast
import json
import random
import sys

import ast2json
import pytest

import ostrel_utils as o
from outline_oracle import stdlib_files
from tree_oracle import (BRIDGE, IDENTICAL, MENDED, REJECTED_BY_BOTH, TOO_LARGE, judge,
                         strictly_equal, tree_text_value)


def tree(source):
    return json.loads(BRIDGE.source_tree(source))


def first_constant(source):
    return tree(source)["body"][0]["value"]


def chain(terms):
    """x = 1 + 1 + ...: each addition an object inside the previous one."""
    return "x = " + " + ".join(["1"] * terms) + "\n"


def lists_in_a_tuple(levels):
    """x = ([[...]],): the nested lists once in the tuple's "elts" and again in its "dims"
    (which its JSON text holds first). Tuples inside tuples would double the tree per level."""
    return "x = (" + "[" * levels + "]" * levels + ",)\n"


# What comes before a too-deep chain moves the column where the reader stopped: escapes of
# non-ASCII text, integers past 64 bits, floats, bytes, complex numbers.
PREFIX = ("s = 'caf\u00e9 \U0001F600 \\ud800 \"q\" \\\\ \\t \\x7f'\nb = b'\\xff\\x00' + b'ok'\n"
          "n = 123456789012345678901234567890\nf = 0.1 + 1e300 + 5e-324\nz = 2j\ne = ...\n")

IDENTICAL_CASES = [
    pytest.param("", id="empty module"),
    pytest.param("# only a comment\n", id="comment only"),
    pytest.param("x = 0\ny = 9223372036854775807\nz = 9223372036854775808\n"
                 "w = 18446744073709551615\n", id="integers within 64 bits"),
    pytest.param("x = 18446744073709551616\ny = 123456789012345678901234567890123\n"
                 "z = " + str(2**1024 - 2**970 - 1) + "\n", id="integers past 64 bits"),
    pytest.param("x = -9223372036854775808\ny = -1\n", id="negative literals"),
    pytest.param("a = 1.5\nb = 0.1\nc = 1e300\nd = 5e-324\ne = 1e-310\nf = 1e16\ng = 123456789.125\n"
                 "h = 1.7976931348623157e308\n", id="floats"),
    pytest.param("a = 'caf\u00e9 \U0001F600 \u4e2d'\nb = '\\x00\\x1f\\x7f \"q\" \\\\ \\n\\t'\n",
                 id="text escapes"),
    pytest.param("a = '\\ud800'\nb = '\\udc00x'\nc = '\\ud83d\\ude00'\nd = '\\ud800\\ud800'\n"
                 "e = '\\udc00\\ud800'\n", id="surrogates"),
    pytest.param("a = b''\nb = b'abc'\nc = b'caf\\xc3\\xa9'\nd = b'\\xff\\xfe'\n"
                 "e = b'\\xed\\xa0\\x80'\nf = b'\\xc0\\x80'\n", id="bytes"),
    pytest.param("a = 3j\nb = 0j\nc = 1e999j\nd = 1.5j\n", id="complex"),
    pytest.param("a = ...\nb = x[..., 1]\ndef f(): ...\n", id="ellipsis"),
    pytest.param("a = True\nb = False\nc = None\n", id="singletons"),
    pytest.param("caf\u00e9 = 1\ndef \u51fd\u6570(\u53c2\u6570):\n    return \u53c2\u6570\n"
                 "class \u03a9:\n    \u00e9t\u00e9: int = 2\n", id="non-ASCII identifiers"),
    pytest.param("t = (1, 2)\nu = ()\nv = x[1:2, ::3]\n(a, b) = c\n", id="tuples"),
    pytest.param("@dec(1)\nasync def f(a, /, b: int = 2, *c, d, **e) -> None:\n"
                 "    '''doc'''\n    async with a as b, c:\n        async for x in y:\n"
                 "            await z\n    return [i async for i in g if (j := i)]\n",
                 id="functions"),
    pytest.param("try:\n    pass\nexcept (A, B) as e:\n    raise C from e\nelse:\n    x = f'{a!r:>{w}}'\n"
                 "finally:\n    del x\nglobal q\nlambda *a, **k: (yield)\n", id="statements"),
    pytest.param("from . import a as b\nfrom ..m import *\nimport os.path as p\n", id="imports"),
    pytest.param(chain(125), id="nesting at the limit"),
    pytest.param(lists_in_a_tuple(61), id="lists in a tuple at the limit"),
    pytest.param("x = " + "[" * 62 + "]" * 62 + "\n", id="lists at the limit"),
]


@pytest.mark.parametrize("source", IDENTICAL_CASES)
def test_tree_is_the_text_bridges(source):
    assert judge(source) == (IDENTICAL, None)


@pytest.mark.parametrize(
    "edit,difference",
    [
        (lambda t: t.replace('"value": 1}', '"value": 2}'), "/body/0/value/value: number (unsigned) 1 vs number (unsigned) 2"),
        (lambda t: t.replace('"value": 1}', '"value": 1.0}'), "/body/0/value/value: number (unsigned) 1 vs number 1.0"),
        (lambda t: t.replace('"kind": null, ', ""), "/body/0/value: member \"kind\" only in the first"),
        (lambda t: t.replace('"type_ignores": []', '"type_ignores": [1]'), "/type_ignores: 0 vs 1 elements"),
    ],
)
def test_the_comparison_sees_values_kinds_and_members(edit, difference):
    # The oracle is only as strong as the comparison: it must see each kind of change.
    source = "x = 1\n"
    text = json.dumps(ast2json.ast2json(ast.parse(source)))
    assert BRIDGE.tree_difference(source, text) is None
    edited = edit(text)
    assert edited != text
    assert BRIDGE.tree_difference(source, edited) == difference


@pytest.mark.skipif(sys.version_info < (3, 10), reason="match statements need Python 3.10")
def test_match_statement_tree():
    source = ("match p:\n    case [1, *rest] if rest:\n        pass\n    case {'k': v, **kw}:\n"
              "        pass\n    case Point(x=0) | None as q:\n        pass\n    case _:\n        pass\n")
    assert judge(source) == (IDENTICAL, None)


@pytest.mark.skipif(sys.version_info < (3, 12), reason="type parameters need Python 3.12")
def test_type_parameter_tree():
    assert judge("type A[T: int, *Ts, **P] = list[T]\ndef f[T](x: T) -> T: ...\n") == (IDENTICAL, None)


# What CPython 3.14 and 3.15 add to the tree: template strings (TemplateStr, Interpolation with
# its expression text, conversion and format after the colon), lazy imports (Import.is_lazy), a DictComp
# without a value (`{**d for d in ds}`) and starred elements of comprehensions. Each case names
# the node and member the tree must show, so that a parse into something else cannot pass.
NEWER_SYNTAX_CASES = [
    pytest.param((3, 14), "x = t'a{b!r:>{w}}c{d=}{e:{f}.{g}}'\n", "Interpolation", "format_spec",
                 id="template string"),
    pytest.param((3, 14), "x = rt'\\d{n}' t'''\n{a\n}''' T''\ny = [t'{i}' for i in z]\n",
                 "TemplateStr", "values", id="raw, multi-line and empty template strings"),
    pytest.param((3, 14), "x = t'caf\u00e9 {f\"{y}\"} {t'{z}'}'\n", "Interpolation", "str",
                 id="template strings nested"),
    pytest.param((3, 15), "lazy import a.b as c, d\nlazy from .m import (x as y, z)\nimport e\n",
                 "ImportFrom", "is_lazy", id="lazy imports"),
    pytest.param((3, 15), "x = {**d for d in ds if d}\ny = {k: v for k, v in z}\n", "DictComp",
                 "key", id="dict unpacking comprehension"),
    pytest.param((3, 15), "a = [*r for r in rs]\nb = {*r for r in rs}\nc = (*r for r in rs)\n",
                 "Starred", "value", id="starred comprehension elements"),
]


def nodes_of(value, kind):
    if isinstance(value, list):
        return [found for item in value for found in nodes_of(item, kind)]
    if not isinstance(value, dict):
        return []
    own = [value] if value.get("_type") == kind else []
    return own + [found for item in value.values() for found in nodes_of(item, kind)]


@pytest.mark.parametrize("version,source,kind,member", NEWER_SYNTAX_CASES)
def test_newer_syntax_tree_is_the_text_bridges(version, source, kind, member):
    if sys.version_info < version:
        pytest.skip(f"the syntax needs Python {version[0]}.{version[1]}")
    assert judge(source) == (IDENTICAL, None)
    assert any(member in node for node in nodes_of(tree(source), kind))


@pytest.mark.skipif(sys.version_info < (3, 15), reason="lazy imports and dict unpacking in "
                    "comprehensions need Python 3.15")
def test_lazy_imports_and_valueless_dict_comprehension_members():
    doc = tree("lazy import a\nimport b\nx = {**d for d in ds}\n")
    assert [node["is_lazy"] for node in doc["body"][:2]] == [1, 0]
    comprehension = doc["body"][2]["value"]
    assert comprehension["_type"] == "DictComp" and comprehension["value"] is None


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(chain(126), id="one past the limit"),
        pytest.param(chain(400), id="far past the limit"),
        pytest.param(lists_in_a_tuple(62), id="lists in a tuple one past the limit"),
        pytest.param("x = " + "[" * 63 + "]" * 63 + "\n", id="lists one past the limit"),
        pytest.param(PREFIX + chain(126), id="escaped text before"),
        pytest.param("x = '\u00e9'\n" + chain(130), id="non-ASCII before"),
    ],
)
def test_too_deep_fails_as_the_reader_did(source):
    verdict, detail = judge(source)
    assert verdict == REJECTED_BY_BOTH, detail
    with pytest.raises(ValueError, match=r"^JSON parse error: recursion limit exceeded at line 1 column \d+$"):
        BRIDGE.source_tree(source)


def test_too_deep_column_is_the_readers():
    source = PREFIX + chain(126)
    with pytest.raises(ValueError) as native:
        BRIDGE.source_tree(source)
    with pytest.raises(ValueError) as text:
        BRIDGE.tree_difference(source, json.dumps(ast2json.ast2json(ast.parse(source))))
    assert str(native.value) == str(text.value)
    assert str(native.value).startswith("JSON parse error: recursion limit exceeded at line 1 column ")


@pytest.mark.parametrize(
    "source",
    [
        pytest.param("x = 1e999\n", id="infinity"),
        pytest.param("x = -1e999\n", id="negative infinity"),
        pytest.param("x = 1e999 - 1e999\n", id="difference of infinities"),
        pytest.param("x = " + "9" * 400 + "\n", id="400 digits"),
        pytest.param("x = " + str(2**1024 - 2**970) + "\n", id="first integer past a double"),
        pytest.param("x = 0x" + "f" * 4000 + "\n", id="past the digit limit"),
    ],
)
def test_constants_past_a_double_are_mended(source):
    verdict, detail = judge(source)
    assert verdict == MENDED, detail
    # The constant is a float past a double's range; the writer writes it as null.
    body = tree(source)["body"][0]["value"]
    constants = [body] if body["_type"] == "Constant" else [
        node for node in (body.get("operand"), body.get("left"), body.get("right")) if node]
    assert constants and all(c["_type"] == "Constant" and c["value"] is None for c in constants)


def test_mended_constants_are_floats_to_the_analyzers(write, monkeypatch):
    # The kind survives in the native tree (the text above shows only null): variable_types
    # infers float from the constant's kind.
    path = write("m.py", "def f():\n    x = 1e999\n    y = " + "9" * 400 + "\n    z = 10\n    return x\n")
    monkeypatch.chdir(path.parent)
    types = json.loads(o.get_context(str(path), "f"))["variable_types"]
    assert {name: types[name]["type"] for name in "xyz"} == {"x": "float", "y": "float", "z": "int"}


@pytest.mark.parametrize(
    "source,value",
    [
        ("x = 18446744073709551615\n", 18446744073709551615),
        ("x = 18446744073709551616\n", 1.8446744073709552e19),
        ("x = 123456789012345678901234567890\n", 1.2345678901234568e29),
        ("x = 1e16\n", 1e16),
        ("x = 5e-324\n", 5e-324),
        ("x = b'\\xff'\n", "ff"),
        ("x = b'caf\\xc3\\xa9'\n", "caf\u00e9"),
        ("x = 1.5j\n", "1.5j"),
        ("x = ...\n", "..."),
        ("x = '\\ud800\\udc00'\n", "\U00010000"),
        ("x = '\\ud800'\n", "\ufffd"),
    ],
)
def test_constant_values_and_kinds(source, value):
    constant = first_constant(source)
    assert strictly_equal(constant["value"], value)


def test_deprecated_aliases_follow_the_interpreter():
    doc = tree("x = (1, 'a')\n")
    value = doc["body"][0]["value"]
    assert ("dims" in value) == hasattr(ast.Tuple, "dims")
    if hasattr(ast.Tuple, "dims"):
        assert value["dims"] == value["elts"]
    constant = value["elts"][1]
    for alias in ("n", "s"):
        assert (alias in constant) == hasattr(ast.Constant, alias)
        if alias in constant:
            assert constant[alias] == "a"


def test_tuples_nested_past_the_copy_allowance_fail_with_memory_error():
    # Each level of tuples doubles the tree through Tuple.dims: 30 levels would be billions of
    # values, which the text bridge never finished making. The native bridge stops early.
    source = "x = " + "(" * 30 + "1" + ",)" * 30 + "\n"
    verdict, detail = judge(source)
    assert verdict == TOO_LARGE, detail
    with pytest.raises(MemoryError, match=r"^the syntax tree's repeated tuple elements \(Tuple\.dims\) exceed \d+ values$"):
        BRIDGE.source_tree(source)


def test_tuples_nested_within_the_allowance_are_whole():
    source = "x = " + "(" * 8 + "1" + ",)" * 8 + "\n"
    assert judge(source) == (IDENTICAL, None)


@pytest.mark.parametrize(
    "source",
    [
        pytest.param("def (:\n", id="syntax error"),
        pytest.param("x = 1\0\n", id="null byte"),
        pytest.param("x = 0" + "1" * 5000 + "\n", id="leading zero"),
        pytest.param("def f():\n  x = 1\n    y = 2\n", id="indentation"),
    ],
)
def test_python_rejections_are_unchanged(source):
    verdict, detail = judge(source)
    assert verdict == REJECTED_BY_BOTH, detail


def test_syntax_error_is_the_interpreters():
    with pytest.raises(SyntaxError) as info:
        BRIDGE.source_tree("def (:\n")
    assert info.value.filename == "<unknown>"
    assert info.value.lineno == 1


# ---- nodes that differ from the others of their class --------------------------------------


def converted(tree_object):
    return json.loads(BRIDGE.convert(tree_object, as_text=True))


def test_a_node_with_an_attribute_of_its_own():
    parsed = ast.parse("a = b\nc = d\n")
    parsed.body[1].value.extra = [1, "two", None]
    parsed.body[1].value._private = 3
    expected = tree_text_value(ast2json.ast2json(parsed))
    result = converted(parsed)
    assert strictly_equal(result, expected)
    assert "extra" in result["body"][1]["value"] and "extra" not in result["body"][0]["value"]


def test_a_node_without_an_attribute_reads_its_class_default():
    parsed = ast.parse("a = 1\nb = 2\n")
    del parsed.body[1].value.kind  # the class default (None) shows through, as dir() lists it
    del parsed.body[1].type_comment
    assert strictly_equal(converted(parsed), tree_text_value(ast2json.ast2json(parsed)))


def test_an_attribute_of_an_unknown_kind_fails_as_ast2json_does():
    parsed = ast.parse("a = 1\n")
    parsed.body[0].value.extra = (1, 2)
    with pytest.raises(Exception) as expected:
        ast2json.ast2json(parsed)
    with pytest.raises(Exception) as native:
        BRIDGE.convert(parsed)
    assert type(native.value) is type(expected.value)
    assert str(native.value) == str(expected.value)


def test_no_deprecation_warnings_from_the_aliases(recwarn):
    BRIDGE.source_tree("x = (1, 'a')\n")
    assert not [w for w in recwarn if issubclass(w.category, DeprecationWarning)]


# ---- the standard library, a seeded sample of the sweep (bench/bridge_identity_sweep.py) ----


def test_standard_library_sample_is_the_text_bridges():
    sample = random.Random(15).sample(stdlib_files(), 40)
    checked = 0
    for path in sample:
        try:
            source = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue
        verdict, detail = judge(source)
        assert verdict in (IDENTICAL, REJECTED_BY_BOTH, MENDED), (path, detail)
        checked += 1
    assert checked > 0, "every file of the sample was passed over"
