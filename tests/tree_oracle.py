"""The text bridge as the oracle of the native tree converter: ast.parse, ast2json, json.dumps,
and the text read back by our own reader (inside ostrel_utils._bridge.tree_difference, which
compares kind for kind). Shared by the tests and the standard-library sweep in bench/."""

import ast
import json
import math

import ast2json

import ostrel_utils

BRIDGE = ostrel_utils._bridge

IDENTICAL = "identical"
REJECTED_BY_BOTH = "rejected by both"
MENDED = "mended"
TOO_LARGE = "too large for both"
DIFFERING = "differing"

# The converter's allowance for the copies Tuple.dims makes (kDimsCopyAllowance, kDimsCopyRatio):
# each level of tuples nested in tuples doubles the tree; past this the text bridge's
# dictionaries would not fit in memory either.
DIMS_COPY_ALLOWANCE = 2_000_000
DIMS_COPY_RATIO = 16

# How the text bridge failed on constants Python accepts: the words json.dumps writes for
# non-finite floats, integers past a double, integers past the interpreter's digit limit.
MENDED_FAILURES = ("expected value", "invalid number", "number out of range",
                   "integer string conversion")


def text_bridge(source):
    """The text the old bridge read: json.dumps(ast2json(ast.parse(source)))."""
    return json.dumps(ast2json.ast2json(ast.parse(source)))


def _outcome(fn):
    try:
        return fn(), None
    except Exception as exc:  # the oracle's failures are results too
        return None, exc


def tree_text_value(value):
    """What the native tree holds for an ast2json value, as json.loads reads our writer's text:
    integers past 64 bits as floats, non-finite floats as None, surrogates as the reader joins
    or replaces them."""
    if isinstance(value, dict):
        return {key: tree_text_value(item) for key, item in value.items()}
    if isinstance(value, list):
        return [tree_text_value(item) for item in value]
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int):
        if -(2**63) <= value < 2**64:
            return value
        try:
            value = float(value)
        except OverflowError:
            return None
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, str):
        return value.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")
    raise TypeError(f"unexpected {type(value).__name__} in ast2json's output")


def strictly_equal(a, b):
    """Equal values of the same types all the way down (an int is never equal to a float)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(strictly_equal(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(strictly_equal(x, y) for x, y in zip(a, b))
    return a == b


def tree_values(node):
    """(own, copied): the values (nodes, lists, members but "_type", elements) of ast2json's
    dictionaries made from the tree's own objects, and those "dims" repeats of a tuple's "elts";
    counted without making them."""
    if isinstance(node, list):
        own, copied = 1, 0
        for item in node:
            o, c = tree_values(item)
            own, copied = own + o, copied + c
        return own, copied
    if not isinstance(node, ast.AST):
        return 1, 0
    # The deprecated aliases repeat another field's value.
    aliases = {"dims": "elts"} if isinstance(node, ast.Tuple) else (
        {"n": "value", "s": "value"} if isinstance(node, ast.Constant) else {})
    own, copied = 1, 0
    counted = {}  # a field's count, once: its alias repeats it
    for name in dir(node):
        if name.startswith("_"):
            continue
        field = aliases.get(name, name)
        if field not in counted:
            counted[field] = tree_values(getattr(node, field))
        o, c = counted[field]
        if name in aliases:
            copied += o + c
        else:
            own, copied = own + o, copied + c
    return own, copied


def judge(source):
    """(verdict, detail) of the native tree against the text bridge for one source text."""
    try:
        own, copied = tree_values(ast.parse(source))
    except Exception:  # the parse fails again below, for both bridges
        own = copied = 0
    if copied > DIMS_COPY_ALLOWANCE + DIMS_COPY_RATIO * own:
        # Too large for the text bridge to finish: the native bridge must refuse it.
        _, new = _outcome(lambda: BRIDGE.source_tree(source))
        if isinstance(new, MemoryError):
            return TOO_LARGE, f"{own} values and {copied} repeated"
        return DIFFERING, f"{own} values and {copied} repeated; native: {new!r}"
    text, old = _outcome(lambda: text_bridge(source))
    if old is None:
        difference, exc = _outcome(lambda: BRIDGE.tree_difference(source, text))
        if exc is None:
            return (IDENTICAL, None) if difference is None else (DIFFERING, difference)
        if not (isinstance(exc, ValueError) and str(exc).startswith("JSON parse error: ")):
            return DIFFERING, f"comparison failed: {exc!r}"
        old = exc  # the reader refused the text
    native, new = _outcome(lambda: BRIDGE.source_tree(source))
    if new is not None:
        if type(new) is type(old) and str(new) == str(old):
            return REJECTED_BY_BOTH, f"{type(old).__name__}: {old}"
        return DIFFERING, f"text bridge: {type(old).__name__}: {old}; native: {type(new).__name__}: {new}"
    if not any(word in str(old) for word in MENDED_FAILURES):
        return DIFFERING, f"text bridge: {type(old).__name__}: {old}; native: a tree"
    expected = tree_text_value(ast2json.ast2json(ast.parse(source)))
    if strictly_equal(json.loads(native), expected):
        return MENDED, f"{type(old).__name__}: {old}"
    return DIFFERING, f"mended tree differs (text bridge: {old})"


def picked_nodes(tree, name):
    """The oracle, on the whole tree: the outermost calls of `name` (through a Name or an
    Attribute) and the Assign and AnnAssign statements whose value is one, in walk order (members
    in key order, a Tuple's "dims" skipped)."""
    picked = []

    def calls_name(node):
        if not isinstance(node, dict) or node.get("_type") != "Call":
            return False
        func = node.get("func") or {}
        return ((func.get("_type") == "Name" and func.get("id") == name)
                or (func.get("_type") == "Attribute" and func.get("attr") == name))

    def walk(value):
        if isinstance(value, list):
            for item in value:
                walk(item)
        elif isinstance(value, dict):
            kind = value.get("_type")
            if calls_name(value) or (kind in ("Assign", "AnnAssign")
                                     and calls_name(value.get("value"))):
                picked.append(value)
                return
            for key, item in sorted(value.items()):
                if not (kind == "Tuple" and key == "dims"):
                    walk(item)

    walk(tree)
    return {"_type": "Module", "body": picked}
