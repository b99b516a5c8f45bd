"""get_context as a whole: the document's shape, failures as null members with one
standard-error line each, one parse per call, and concurrent calls."""

import ast
import json
import random
import re
import threading

import pytest

import ostrel_utils as o

NAMES = [
    "call_sites",
    "called_functions",
    "class_definitions",
    "control_flow",
    "decorators",
    "docstrings",
    "exception_handling",
    "existing_tests",
    "file_outline",
    "imports",
    "inheritors",
    "param_shapes",
    "related_files",
    "return_values",
    "side_effects",
    "trace_v2",
    "type_hints",
    "type_references",
    "variable_flow",
    "variable_types",
]

# The analyzers of this area that read and parse the target file themselves.
TREE_BASED = [
    "class_definitions",
    "decorators",
    "docstrings",
    "file_outline",
    "imports",
    "type_hints",
]

FAILURE = re.compile(r"^Analyzer (\w+) failed: (.*)$")

SHOP = {
    "shop/__init__.py": "",
    "shop/cart.py": '''"""Carts."""
import os
from shop.money import Money


class Cart:
    """A cart."""

    @property
    def size(self) -> int:
        return len(self.items)

    def total(self, rate: float = 1.0) -> Money:
        """Sums the items."""
        return Money(sum(i.price for i in self.items) * rate)


def checkout(cart: Cart) -> Money:
    return cart.total()
''',
    "shop/money.py": "class Money:\n    def __init__(self, cents):\n        self.cents = cents\n",
    "tests/test_cart.py": (
        "from shop.cart import Cart\n\ndef test_total():\n    assert Cart().total()\n"
    ),
}


@pytest.fixture
def shop(tmp_path, monkeypatch, write):
    for relative, text in SHOP.items():
        write(relative, text)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def ordered_keys(text):
    return json.loads(text, object_pairs_hook=lambda pairs: [k for k, _ in pairs])


def failures(stderr):
    """{analyzer: error} from the standard-error lines; every line must be a failure line and
    no analyzer may report twice."""
    found = {}
    for line in stderr.splitlines():
        match = FAILURE.match(line)
        assert match, f"unexpected standard-error line: {line!r}"
        name, error = match.groups()
        assert name not in found, f"{name} reported twice"
        found[name] = error
    return found


def python_syntax_error(source):
    try:
        ast.parse(source)
    except SyntaxError as e:
        return f"SyntaxError: {e}"
    raise AssertionError("source parses")


@pytest.mark.parametrize(
    "file_path, method, class_name, write_file, expected_error",
    [
        ("shop/cart.py", "total", "Cart", None, None),
        ("shop/cart.py", "missing", "Cart", None, None),
        ("shop/cart.py", "checkout", None, None, None),
        ("shop/absent.py", "total", None, None, "No such file or directory (os error 2)"),
        (
            "shop/latin1.py",
            "f",
            None,
            b"def f():\n    return '\xe9'\n",
            "stream did not contain valid UTF-8",
        ),
        (
            "shop/broken.py",
            "f",
            None,
            b"def f(:\n    pass\n",
            "Failed to parse AST: " + python_syntax_error("def f(:\n    pass\n"),
        ),
    ],
)
def test_document_always_has_the_twenty_members(
    shop, capfd, file_path, method, class_name, write_file, expected_error
):
    if write_file is not None:
        (shop / file_path).write_bytes(write_file)
    text = o.get_context(file_path, method, class_name)
    assert ordered_keys(text) == NAMES
    doc = json.loads(text)
    failed = failures(capfd.readouterr().err)
    for name in failed:
        assert doc[name] is None, f"{name} failed but is not null"
    if expected_error is not None:
        for name in TREE_BASED:
            assert doc[name] is None
            assert failed[name] == expected_error
    else:
        for name in ["imports", "docstrings", "file_outline"]:
            assert name not in failed and doc[name] is not None


def test_members_of_a_normal_method(shop, capfd):
    doc = json.loads(o.get_context("shop/cart.py", "total", "Cart"))
    assert doc["imports"] == ["os", "shop.money"]
    assert doc["decorators"] == []
    assert doc["docstrings"] == {
        "class": "A cart.",
        "method": "Sums the items.",
        "module": "Carts.",
    }
    assert doc["type_hints"] == {"rate": "float", "_return": "Money"}
    assert [c["name"] for c in doc["file_outline"]["classes"]] == ["Cart"]
    assert "decorators" not in failures(capfd.readouterr().err)


def test_a_missing_method_fails_only_where_its_analyzer_says(shop, capfd):
    doc = json.loads(o.get_context("shop/cart.py", "missing", "Cart"))
    failed = failures(capfd.readouterr().err)
    assert failed["decorators"] == "Method missing not found"
    assert doc["type_hints"] is None and "type_hints" not in failed
    assert doc["docstrings"] == {"class": "A cart.", "method": None, "module": "Carts."}


def test_the_target_file_is_parsed_once_per_call(shop, monkeypatch):
    parsed = []
    real_parse = ast.parse

    def counting_parse(source, *args, **kwargs):
        parsed.append(source)
        return real_parse(source, *args, **kwargs)

    monkeypatch.setattr(ast, "parse", counting_parse)
    target = (shop / "shop/cart.py").read_text()
    o.get_context("shop/cart.py", "total", "Cart")
    assert parsed.count(target) == 1
    o.get_context("shop/cart.py", "size", "Cart")
    assert parsed.count(target) == 2  # nothing is kept between calls


def test_concurrent_calls_give_the_sequential_documents(shop, capfd):
    targets = [
        ("shop/cart.py", "total", "Cart"),
        ("shop/cart.py", "size", "Cart"),
        ("shop/cart.py", "checkout", None),
        ("shop/cart.py", "missing", None),
        ("shop/money.py", "__init__", "Money"),
        ("tests/test_cart.py", "test_total", None),
        ("shop/absent.py", "f", None),
    ]
    expected = {t: o.get_context(*t) for t in targets}
    sequential_err = capfd.readouterr().err

    results = []
    errors = []
    start = threading.Barrier(6)

    def worker(seed):
        order = targets * 2
        random.Random(seed).shuffle(order)
        start.wait()
        try:
            for t in order:
                results.append((t, o.get_context(*t)))
        except BaseException as e:  # surfaced below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 6 * 2 * len(targets)
    for t, text in results:
        assert text == expected[t], t
    # Every concurrent call wrote the same failure lines as its sequential run, none torn apart.
    concurrent_lines = capfd.readouterr().err.splitlines()
    assert sorted(concurrent_lines) == sorted(sequential_err.splitlines() * 12)
