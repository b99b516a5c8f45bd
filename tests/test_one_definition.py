"""Each named type of the native code is defined once per namespace. Two different structs under
one qualified name break the one-definition rule: the linker keeps one of their inline member
functions for both, so one of them is destroyed or copied with the other's layout. That went
unnoticed with g++ and crashed the clang build (a trace input destroyed as the symbolic trace's
struct), so the rule is checked on the sources rather than left to the compiler of the day."""

import collections
import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

OPEN = re.compile(r"^\s*namespace\s*([\w:]*)\s*\{")
CLOSE = re.compile(r"^\}\s*//\s*namespace")
DEFINITION = re.compile(r"^\s*(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::(?!:)[^;{]*)?\{")


def definitions(path):
    """(qualified name, line) of each struct or class defined outside anonymous namespaces and
    outside function bodies (indented definitions inside a namespace block count too)."""
    stack = []
    found = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if m := OPEN.match(line):
            stack.append(m.group(1))
            continue
        if CLOSE.match(line):
            if stack:
                stack.pop()
            continue
        if "" in stack:
            continue  # an anonymous namespace: private to its file
        m = DEFINITION.match(line)
        if m and not line.startswith((" " * 4, "\t")):
            found.append(("::".join(stack + [m.group(1)]), f"{path}:{number}"))
    return found


def test_the_checker_sees_namespaces_and_anonymous_ones(tmp_path):
    source = tmp_path / "a.h"
    source.write_text(
        "namespace ostrel::x {\nstruct A {\n};\nnamespace {\nstruct Hidden {};\n}"
        " // namespace\nclass B final : public A {\n};\n} // namespace ostrel::x\n"
        "template <> struct ostrel::json::RecordTraits<A> {\n};\n")
    names = [name for name, _ in definitions(source)]
    assert names == ["ostrel::x::A", "ostrel::x::B"]


def test_no_two_types_share_a_qualified_name():
    places = collections.defaultdict(list)
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".h", ".cpp"):
            for name, where in definitions(path):
                places[name].append(where)
    repeated = {name: where for name, where in places.items() if len(where) > 1}
    assert repeated == {}
