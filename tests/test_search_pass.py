"""The searches of one get_context call, answered by one pass over the project.

The analyzers' documents must be exactly what one rg_search per pattern gives, whatever the
names (regular-expression metacharacters included), however many patterns share the pass, and
for files that change between two calls. The module's private pass counter shows how often a
call goes over the project.
"""

import json
import os
import re

import pytest

import ostrel_utils as o
from ostrel_utils import _bridge


def quote_meta(text):
    """A literal as a pattern, escaped the way the analyzers escape names."""
    return "".join(c if c.isalnum() and c.isascii() or c == "_" or ord(c) > 127 else "\\" + c
                   for c in text)


def context(target):
    return json.loads(o.get_context(*target))


def passes_of(call):
    before = _bridge.search_passes()
    result = call()
    return _bridge.search_passes() - before, result


def is_declaration(content):
    return content.strip().startswith(("#", "def ", "async def ", "class "))


def expected_members(root, file_path, method, class_name):
    """The search-based members as one rg_search per pattern gives them (no triple-quoted
    strings in these projects, so call sites need no string tracking)."""
    root = str(root)
    calls = rf"(?m)\b{quote_meta(method)}\s*\("
    if class_name:
        calls = rf"(?m)(\b{quote_meta(class_name)}\b\s*\.\s*)?" + calls[4:]
    sites = [(m["file"], m["line"]) for m in o.rg_search(root, calls, "*.py")
             if not is_declaration(m["content"])]
    inheritors = []
    if class_name:
        pattern = rf"(?m)class\s+\w+\s*\(.*{quote_meta(class_name)}.*\)\s*:"
        inheritors = o.rg_search(root, pattern, "*.py")
    tests = []
    if os.path.isdir(os.path.join(root, "tests")):
        try:
            found = o.rg_search(os.path.join(root, "tests"), method, "*.py")
        except RuntimeError:
            found = []
        for m in found:
            if m["file"] not in tests:
                tests.append(m["file"])
    return {"call_sites": sites, "inheritors": inheritors, "existing_tests": tests}


def actual_members(document):
    return {
        "call_sites": [(s["file"], s["line"]) for s in document["call_sites"]],
        "inheritors": document["inheritors"],
        "existing_tests": document["existing_tests"],
    }


PROJECT = {
    "pkg/models.py": (
        "class Base:\n"
        "    def run(self, x):\n"
        "        return helper(x) + Base.run(self, x)\n"
        "class Child(Base):\n"
        "    pass\n"
        "class Plus(Base):\n"
        "    def run(self, x):\n"
        "        return Base . run(self, x)\n"
    ),
    "pkg/helpers.py": "def helper(x):\n    return x\n\ndef caller():\n    return Base().run(1)\n",
    "app/main.py": "from pkg.models import Base\n\ndef main():\n    Base().run(2)  # go\n",
    "app/other.py": "# run( in a comment\nvalue = run (3)\nclass Other(object, Base): pass\n",
    "tests/test_models.py": "def test_run():\n    assert Base().run(1)\n",
    "notes.txt": "run(4)\n",
}


@pytest.fixture
def project(tmp_path, monkeypatch, write):
    for relative, text in PROJECT.items():
        write(relative, text)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("target", [
    ("pkg/models.py", "run", "Base"),
    ("pkg/helpers.py", "helper", None),
    # Names that are regular-expression syntax: quoted in the call and class patterns, used as
    # written by existing_tests (where "r.n" finds "run" and "(" does not compile).
    ("pkg/models.py", "r.n", "Ba+se"),
    ("pkg/models.py", "(", "[Base]"),
    ("pkg/models.py", "run|x", "Base)"),
])
def test_members_equal_one_search_per_pattern(project, target):
    assert actual_members(context(target)) == expected_members(project, *target)


@pytest.mark.parametrize("count", [20, 60])
def test_class_and_related_members_equal_one_search_per_pattern(project, write, count):
    # Many class names (more than the prefilter's buckets; with 60, more than it takes to the
    # hashed filter), definitions at the very end of files, in files shorter than one block,
    # and names that share their first bytes.
    names = [f"Name{i}" for i in range(count)] + ["Nam", "NameX", "Na"]
    write("pkg/use.py", "def target():\n    return [" + ", ".join(names) + "]\n")
    for i, name in enumerate(names):
        write(f"defs/d{i}.py", f"class {name}:" if i % 3 == 0 else f"x = 1\nclass {name}(B): y\n")
    write("defs/tail.py", "z = 0\n" * 50 + "class Name7 :")
    expected, seen = [], set()
    for name in sorted(set(names)):
        for m in o.rg_search(str(project), rf"class\s+{quote_meta(name)}\s*[:\(]", "*.py"):
            if (m["file"], m["line"]) not in seen:
                seen.add((m["file"], m["line"]))
                expected.append(dict(m, content=m["content"].strip()))
    document = context(("pkg/use.py", "target", None))
    assert len(expected) == len(names) + 1
    assert document["class_definitions"] == expected


def test_definitions_found_by_the_pass_are_those_of_one_search_per_name(project, write):
    write("pkg/use.py", "def target():\n    return first(1) + second(2) + third(3)\n")
    write("lib/a.py", "def second (x):\n    '''Second.'''\n    return x\n")
    write("lib/b.py", "def first(x):\n    return x\ndef second(y):\n    return y\n")
    calls = context(("pkg/use.py", "target", None))["called_functions"]
    found = {c["name"]: c.get("definition") for c in calls}
    for name in ["first", "second"]:
        files = []
        for m in o.rg_search(str(project), rf"def\s+{name}\s*\(", "*.py"):
            if m["file"] not in files:
                files.append(m["file"])
        assert found[name]["file"] == files[0]
    assert found["third"] is None


def test_files_changed_between_two_calls(project, write):
    target = ("pkg/models.py", "run", "Base")
    first = context(target)
    assert actual_members(first) == expected_members(project, *target)
    write("app/late.py", "class Late(Base):\n    def go(self):\n        return self.run(5)\n")
    write("app/main.py", "def main():\n    pass\n")
    write("tests/test_late.py", "run\n")
    second = context(target)
    assert actual_members(second) == expected_members(project, *target)
    assert actual_members(second) != actual_members(first)


@pytest.mark.parametrize("method, with_tests, passes", [
    # Every search is known before the pass: one pass.
    ("caller", False, 1),
    # The trace searches for calls of the functions that call the target: names known only
    # from the first pass's results, searched together in one more pass.
    ("helper", False, 2),
    # existing_tests walks tests/ on its own: a walk from there may list what the project's
    # walk does not (a tests directory that the ignore rules exclude, or a symbolic link).
    ("caller", True, 2),
])
def test_passes_per_call(project, method, with_tests, passes):
    if not with_tests:
        for path in (project / "tests").iterdir():
            path.unlink()
        (project / "tests").rmdir()
    made, document = passes_of(lambda: context(("pkg/helpers.py", method, None)))
    assert bool(document["call_sites"]) == (method == "helper")
    assert made == passes


def test_results_merge_in_walk_order_across_the_pool(tmp_path, write):
    # Enough files of uneven sizes to be split among the pool's workers.
    for d in range(12):
        for f in range(25):
            lines = ["x = 1"] * ((d * 7 + f * 13) % 40) + ["token = get(1)"] * (f % 3)
            write(f"d{d}/sub{f % 4}/m{f}.py", "\n".join(lines) + "\n")
    expected = []

    def walk(directory):
        with os.scandir(directory) as entries:
            for entry in entries:  # the file system's order, a directory before its contents
                if entry.is_dir(follow_symlinks=False):
                    walk(entry.path)
                elif entry.is_file(follow_symlinks=False) and entry.path.endswith(".py"):
                    with open(entry.path, encoding="utf-8") as handle:
                        for number, line in enumerate(handle.read().splitlines(), 1):
                            if re.search(r"\bget\s*\(", line):
                                expected.append((entry.path, number))

    walk(str(tmp_path))
    found = [(m["file"], m["line"]) for m in o.rg_search(str(tmp_path), r"\bget\s*\(", "*.py")]
    assert len(expected) > 100
    assert found == expected


def test_callers_of_callers_found_by_the_second_pass(tmp_path, monkeypatch, write):
    # The second pass reads only the files that the first saw calling a caller's name; every
    # spelling of a call that the pattern matches must survive that choice.
    write("svc.py", "def target(x):\n    return x\n")
    write("use.py", "def driver(w):\n    return target(w)\n")
    write("a.py", "def f1():\n    driver (1)\n")
    write("b.py", "def f2():\n    y = 1; obj.driver\t(2)\n")
    write("c.py", "def f3():\n    édriver(3)\n")
    write("d.py", "def f4():\n    xdriver(4)\n    driver_x(5)\n")
    write("e.py", "def f5():\n    return driver(\n        6)\n")
    write("f.py", "def f6():\n    return driver\f(7)")
    for i in range(30):
        write(f"filler/m{i}.py", f"def g{i}():\n    return other{i}(1)\n")
    monkeypatch.chdir(tmp_path)
    made, document = passes_of(lambda: context(("svc.py", "target", None)))
    sources = document["trace_v2"]["caller_depth2_sources"]
    expected = {(m["file"], m["line"])
                for m in o.rg_search(str(tmp_path), r"(?m)\bdriver\s*\(", "*.py")
                if not is_declaration(m["content"])}
    assert len(expected) == 5
    assert {(s["file"], s["call_line"]) for s in sources} == expected
    assert {s["via_caller"] for s in sources} == {"driver"}
    assert made == 2
