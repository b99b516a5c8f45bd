"""get_impact_audit on real git repositories: change rules, verdicts, special cases, failures."""

import concurrent.futures
import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import ostrel_utils

GIT_ENV = {
    "GIT_AUTHOR_NAME": "Test Author",
    "GIT_AUTHOR_EMAIL": "author@example.com",
    "GIT_COMMITTER_NAME": "Test Committer",
    "GIT_COMMITTER_EMAIL": "committer@example.com",
    "GIT_AUTHOR_DATE": "2026-01-01T00:00:00Z",
    "GIT_COMMITTER_DATE": "2026-01-01T00:00:00Z",
}


class Repo:
    def __init__(self, root):
        self.root = root

    def git(self, *args):
        subprocess.run(["git", *args], cwd=self.root, check=True, capture_output=True)

    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")
        return path

    def commit(self, message="commit"):
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", message)

    def audit(self, path, method, class_name=None):
        return json.loads(ostrel_utils.get_impact_audit(str(path), method, class_name))


@pytest.fixture
def temp_dir(tmp_path, monkeypatch):
    """The temporary directory of the audit; it must be empty again after every test."""
    directory = tmp_path / "tmp"
    directory.mkdir()
    monkeypatch.setenv("TMPDIR", str(directory))
    yield directory
    assert list(directory.iterdir()) == []


@pytest.fixture
def repo(tmp_path, monkeypatch, temp_dir, isolated_git):
    for key, value in GIT_ENV.items():
        monkeypatch.setenv(key, value)
    root = tmp_path / "proj"
    root.mkdir()
    monkeypatch.chdir(root)
    r = Repo(root)
    r.git("init", "-q", ".")
    return r


def change_audit(repo, before, after, method="f", callers=True):
    """Commits target.py as `before`, writes `after`, and audits `method`."""
    path = repo.write("target.py", before)
    if callers:
        repo.write("use.py", f"from target import {method}\n{method}(1)\n")
    repo.commit()
    repo.write("target.py", after)
    return repo.audit(path, method)


def by_type(report, kind):
    return [c for c in report["diffs"] if c["type"] == kind]


def fn(header, body="return a"):
    return f"def {header}:\n" + textwrap.indent(textwrap.dedent(body), "    ") + "\n"


# ---- change rules ---------------------------------------------------------------------------

RULES = [
    # (before, after, type, severity, payload members)
    (fn("f(a)"), fn("f(a, b)"), "param_added", "breaking", {"message": "New required params: b"}),
    (fn("f(a, b, c)"), fn("f(a)"), "param_removed", "breaking", {"message": "Removed params: b, c"}),
    (fn("f(a, x)"), fn("f(a, y)"), "param_renamed", "breaking", {"renames": [{"from": "x", "to": "y", "position": 1}]}),
    (fn("f(a, b)"), fn("f(b, a)"), "param_reordered", "breaking", {"old_order": ["a", "b"], "new_order": ["b", "a"]}),
    (fn("f(a, b=1)"), fn("f(a, b)"), "param_default_removed", "breaking", {"changes": [{"param": "b", "default": "1"}]}),
    (fn("f(a, b=1)"), fn("f(a, b = 2)"), "param_default_changed", "breaking", {"changes": [{"param": "b", "from": "1", "to": "2"}]}),
    (fn("f(a, b=1)"), fn("f(a, b=1.0)"), "param_default_changed", "breaking", {"changes": [{"param": "b", "from": "1", "to": "1.0"}]}),
    (fn("f(a)"), fn("f(a: int)"), "param_annotation_changed", "breaking", {"changes": [{"param": "a", "from": None, "to": "int"}]}),
    (fn("f(a, *rest)"), fn("f(a)"), "varargs_removed", "breaking", {"message": "Varargs removed: *rest"}),
    (fn("f(a, **kw)"), fn("f(a)"), "kwargs_removed", "breaking", {"message": "Kwargs removed: **kw"}),
    (fn("f(a, b=1)"), fn("f(a, b)"), "param_now_required", "breaking", {"message": "Previously optional params are now required: b"}),
    (fn("f(a)"), fn("f(a) -> int"), "return_annotation_added", "breaking", {"message": "Return annotation added: 'int'."}),
    (fn("f(a) -> int"), fn("f(a)"), "return_annotation_removed", "breaking", {"message": "Return annotation removed (was 'int')."}),
    (fn("f(a) -> int"), fn("f(a) -> list[int]"), "return_annotation_changed", "breaking", {"message": "Return annotation changed from 'int' to 'list[int]'."}),
    (fn("f(a)", "return 1"), fn("f(a)", "if a:\n    return 1\nreturn 'x'"), "return_type_widened", "breaking", {"added": ["str"]}),
    (fn("f(a)", "if a:\n    return 1\nreturn 'x'"), fn("f(a)", "return 1"), "return_type_narrowed", "breaking", {"removed": ["str"]}),
    (fn("f(a)", "return 1"), fn("f(a)", "return 'x'"), "return_type_changed", "breaking", {"added": ["str"], "removed": ["int"]}),
    (fn("f(a)"), fn("f(a, b=None)"), "param_added_optional", "info", {"message": "New optional params: b"}),
    (fn("f(a)"), fn("f(a, *args)"), "param_added_optional", "info", {"message": "New optional params: *args"}),
    (fn("f(a, b)"), fn("f(a, b=3)"), "param_default_added", "info", {"changes": [{"param": "b", "default": "3"}]}),
    (fn("f(a)"), fn("f(a, *args)"), "varargs_added", "info", {"message": "Varargs added: *args"}),
    (fn("f(a)"), fn("f(a, **options)"), "kwargs_added", "info", {"message": "Kwargs added: **options"}),
    (fn("f(a)", "return a.x"), fn("f(a)", "return a.y"), "param_shapes_changed", "info", {"changes": [{"param": "a", "added": [".y"], "removed": [".x"]}]}),
    (fn("f(a)", "n = 1"), fn("f(a)", "n = 's'\nm = []"), "variable_types_changed", "info", {"changes": [{"var": "n", "from": "int", "to": "str"}, {"var": "m", "from": None, "to": "list"}]}),
    (fn("f(a)", "pass"), fn("f(a)", "a = 1"), "mutated_param_detected", "info", {"added": ["a"], "removed": []}),
    (fn("f(a)", "pass"), fn("f(a)", "for x in a:\n    pass"), "control_flow_changed", "info", {"added": ["for in a"], "removed": []}),
    (fn("f(a)", "pass"), fn("f(a)", "for x in a:\n    pass"), "loop_changed", "info", {"added": ["for in a"], "removed": []}),
    (fn("f(a)", "return a"), fn("f(a)", "return a + 1"), "return_value_structure_changed", "info", {"added": ["a + 1"], "removed": ["a"]}),
    (fn("f(a)", "if a:\n    pass"), fn("f(a)", "if not a:\n    pass"), "branch_changed", "info", {"added": ["if not a"], "removed": ["if a"]}),
    (fn("f(a)", "pass"), fn("f(a)", "try:\n    pass\nexcept OSError:\n    pass"), "exception_path_changed", "info", {"added": ["except OSError:", "try:"], "removed": []}),
    (fn("f(a)", "return 1"), fn("f(a)", "if a:\n    return 0\nreturn 1"), "early_return_added", "info", {"from": 1, "to": 2}),
    (fn("f(a)", "if a:\n    return 0\nreturn 1"), fn("f(a)", "return 1"), "early_return_removed", "info", {"from": 2, "to": 1}),
    (fn("f(a)", "g(a)"), fn("f(a)", "h(a)"), "dependency_call_changed", "info", {"added": ["h"], "removed": ["g"]}),
    (fn("f(a)", "pass"), fn("f(a)", "print(a)"), "side_effect_changed", "info", {"added": ["IO: print"], "removed": []}),
    (fn("f(a)", "a.load()"), fn("f(a)", "a.db.commit()"), "side_effect_call_changed", "info", {"added": ["commit"], "removed": []}),
]


@pytest.mark.parametrize("before, after, kind, severity, payload", RULES)
def test_change_rules(repo, before, after, kind, severity, payload):
    report = change_audit(repo, before, after)
    [record] = by_type(report, kind)
    assert record["severity"] == severity
    assert payload.items() <= record.items()
    home = report["breaking_changes"] if severity == "breaking" else report["informational_changes"]
    assert record in home
    assert report["diffs"] == report["breaking_changes"] + report["informational_changes"]


@pytest.mark.parametrize(
    "before, after, expected",
    [
        # A rename is neither an addition nor a removal.
        (fn("f(x)"), fn("f(y)"), ["param_renamed"]),
        # A swap keeps every name: reordered, not renamed.
        (fn("f(a, b)"), fn("f(b, a)"), ["param_reordered"]),
        (fn("f(a, b=1)"), fn("f(a, b)"), ["param_default_removed", "param_now_required"]),
        (fn("f(a, *args)"), fn("f(a)"), ["param_removed", "varargs_removed"]),
        (fn("f(a)"), fn("f(a, *args)"), ["param_added_optional", "varargs_added"]),
        (fn("f(a)"), fn("f(a)"), []),
        # Spacing around the default does not matter; the text of the default does.
        (fn("f(a, b=1)"), fn("f(a, b =  1)"), []),
        # Mended cut: columns are byte offsets, so text after non-ASCII characters is exact.
        (fn("f(ä, b='é')"), fn("f(ä, b='ü')"), ["param_default_changed"]),
        (fn("f(a)", "return 1"), fn("f(a)", "for x in a:\n    pass\nreturn 1"), ["control_flow_changed", "loop_changed"]),
        (fn("f(a)", "a.x = 1"), fn("f(a)", "a.x = 2\na += 1"), []),
    ],
)
def test_exact_change_lists(repo, before, after, expected):
    report = change_audit(repo, before, after)
    assert [c["type"] for c in report["diffs"]] == expected


def test_non_ascii_default_is_cut_at_byte_offsets(repo):
    report = change_audit(repo, fn("f(ä, b='é')"), fn("f(ä, b='ü')"))
    [record] = by_type(report, "param_default_changed")
    assert record["changes"] == [{"param": "b", "from": "'é'", "to": "'ü'"}]


def test_evidence_of_both_versions(repo):
    before = fn("f(a, b=1)", "for x in a:\n    if x:\n        return 'x'\nprint(b)\nreturn b")
    after = fn("f(a, b=1) -> int", "if a:\n    return a.size\nreturn 0")
    report = change_audit(repo, before, after)
    old, new = report["old"], report["new"]
    assert old["params"]["required_params"] == ["a"] and new["params"]["return_annotation"] == "int"
    assert old["return_types"] == ["int", "str"] and old["return_values"] == ["'x'", "b"]
    assert old["control_flow"] == sorted(old["control_flow"]) and "for in a" in old["control_flow"]
    assert old["side_effects"] == ["IO: print"] and new["side_effects"] == []
    assert new["param_shapes"] == {"a": [".size"]}
    assert old["variable_types"]["b"] == "int"


def test_class_method_signature_summary(repo):
    source = """
    class Svc:
        def run(self, a, b=1, *args, **kw):
            return a
    """
    path = repo.write("svc.py", source)
    repo.commit()
    report = repo.audit(path, "run", "Svc")
    params = report["new"]["params"]
    assert params["required_params"] == ["a"]
    assert params["optional_params"] == ["b", "*args", "**kw"]
    assert [(p["name"], p["position"]) for p in params["params"]] == [("a", 1), ("b", 2)]
    assert (params["vararg"], params["kwarg"], params["found"]) == ("args", "kw", True)
    assert report["status"] == "safe" and report["diffs"] == []


# ---- verdicts -------------------------------------------------------------------------------


def test_unchanged_method_with_call_sites_is_safe(repo):
    report = change_audit(repo, fn("f(a)"), fn("f(a)"))
    assert report["status"] == "safe" and report["diffs"] == []
    assert (report["will_break"], report["maybe_break"]) == (False, False)
    assert report["will_break_reasons"] == [] and report["maybe_break_reasons"] == []
    assert [site["line"] for site in report["impacted_files"]] == [2]


def test_added_required_param_with_call_sites_breaks(repo):
    report = change_audit(repo, fn("f(a)"), fn("f(a, b)"))
    assert report["status"] == "breaking"
    assert (report["will_break"], report["maybe_break"]) == (True, False)
    assert report["will_break_reasons"] == ["Required parameters changed and in-repo call sites exist."]
    assert report["maybe_break_reasons"] == ["New required params; positional call sites may be missing arguments."]


def test_reasons_are_distinct_in_order_of_first_occurrence(repo):
    report = change_audit(repo, fn("f(a, b=1)", "return 1"), fn("f(b, a)", "return 'x'"))
    assert report["will_break_reasons"] == [
        "Parameter order changed and in-repo call sites may use positional arguments.",
        "Optional parameters became required and in-repo call sites exist.",
    ]
    assert report["maybe_break_reasons"] == [
        "Parameter order changed; positional call sites may be mismatched.",
        "Defaults removed; positional call sites may omit required args.",
        "Previously optional params are now required; call sites may omit them.",
        "Return type set narrowed/changed; call sites may rely on old return values.",
    ]


@pytest.mark.parametrize(
    "before, after, callers, status, will, maybe, maybe_reasons",
    [
        (fn("f(a, b=1)"), fn("f(a, b=2)"), True, "warning", False, True, ["Defaults changed; call sites may rely on old defaults."]),
        (fn("f(a) -> int"), fn("f(a) -> str"), True, "warning", False, False, []),
        (fn("f(a) -> int"), fn("f(a) -> str"), False, "warning", False, False, []),
        (fn("f(a)"), fn("f(a, b)"), False, "warning", False, False, []),
        (fn("f(a)", "return 1"), fn("f(a)", "return 'x'"), True, "warning", False, True, ["Return type set narrowed/changed; call sites may rely on old return values."]),
        # Widening is breaking but gives no reason.
        (fn("f(a)", "return 1"), fn("f(a)", "if a:\n    return 1\nreturn 'x'"), True, "warning", False, False, []),
        (fn("f(a)"), fn("f(a, b=None)"), True, "safe", False, False, []),
        (fn("f(a)", "pass"), fn("f(a)", "print(a)"), True, "safe", False, False, []),
    ],
)
def test_verdicts(repo, before, after, callers, status, will, maybe, maybe_reasons):
    report = change_audit(repo, before, after, callers=callers)
    assert report["status"] == status
    assert (report["will_break"], report["maybe_break"]) == (will, maybe)
    assert report["will_break_reasons"] == []
    assert report["maybe_break_reasons"] == maybe_reasons
    assert report["impacted_files"] == ([] if not callers else report["impacted_files"])
    assert (len(report["impacted_files"]) > 0) == callers


# ---- removed, renamed, new ------------------------------------------------------------------


@pytest.mark.parametrize("callers, severity", [(True, "breaking"), (False, "info")])
def test_removed_method(repo, callers, severity):
    report = change_audit(repo, fn("f(a)") + fn("other(a)"), fn("other(a)"), callers=callers)
    record = {"type": "method_removed", "severity": severity, "message": "Method removed."}
    assert report["status"] == severity
    assert report["diffs"] == [record] and report["breaking_changes"] == [record]
    assert report["informational_changes"] == [] and report["old"] is None and report["new"] is None
    assert report["will_break"] is callers and report["maybe_break"] is False
    assert report["will_break_reasons"] == (["Method removed and in-repo call sites exist."] if callers else [])


@pytest.mark.parametrize("callers", [True, False])
def test_renamed_method(repo, callers):
    path = repo.write("target.py", fn("process_items(a)") + fn("keep(a)"))
    if callers:
        repo.write("use.py", "from target import process_items\nprocess_items(1)\n")
    repo.commit()
    repo.write("target.py", fn("process_item(a)") + fn("keep(a)"))
    report = repo.audit(path, "process_item")
    record = {
        "type": "method_renamed",
        "severity": "breaking" if callers else "info",
        "message": "Method renamed from 'process_items' to 'process_item'.",
    }
    assert report["status"] == record["severity"] and report["diffs"] == [record]
    assert report["breaking_changes"] == ([record] if callers else [])
    assert report["informational_changes"] == ([] if callers else [record])
    assert report["will_break"] is callers
    assert report["will_break_reasons"] == (["Method renamed and in-repo call sites still use old name."] if callers else [])
    # The call sites are those of the old name.
    assert [s["content"] for s in report["impacted_files"]] == (["process_items(1)"] if callers else [])


NEW_METHOD = {
    "type": "new_method",
    "severity": "info",
    "message": "New method detected. [v2] If you renamed this method, please run the regression "
    "check on the original method name to see breaking changes for call sites.",
}


@pytest.mark.parametrize(
    "old_names, new_name, expected",
    [
        (["process_items"], "process_item", "process_items"),
        (["compute"], "render", None),
        # 3 of 5 distinct characters shared: exactly 0.6 is not above the threshold.
        (["run"], "runab", None),
        (["run"], "runa", "run"),
        # Equal best similarity: the first name in sorted order wins.
        (["abcdey", "abcdex"], "abcdez", "abcdex"),
        (["abcdex", "xyz"], "abcdez", "abcdex"),
    ],
)
def test_rename_source_by_similarity(repo, old_names, new_name, expected):
    path = repo.write("target.py", "".join(fn(f"{n}(a)") for n in old_names))
    repo.commit()
    repo.write("target.py", fn(f"{new_name}(a)"))
    report = repo.audit(path, new_name)
    if expected is None:
        assert report["diffs"] == [NEW_METHOD] and report["status"] == "info"
        assert report["informational_changes"] == [NEW_METHOD] and report["breaking_changes"] == []
    else:
        assert [c["type"] for c in report["diffs"]] == ["method_renamed"]
        assert report["diffs"][0]["message"] == f"Method renamed from '{expected}' to '{new_name}'."


def test_new_method_with_call_sites_reports_them(repo):
    report = change_audit(repo, fn("other(a)"), fn("other(a)") + fn("f(a)"))
    assert report["diffs"] == [NEW_METHOD] and report["status"] == "info"
    assert len(report["impacted_files"]) == 1
    assert (report["will_break"], report["maybe_break"], report["old"]) == (False, False, None)


def test_method_in_class_and_nested_functions(repo):
    before = "class A:\n    def run(self):\n        def helper():\n            pass\n        return 1\n"
    after = "class A:\n    def run2(self):\n        def helper():\n            pass\n        return 1\n"
    path = repo.write("a.py", before)
    repo.commit()
    repo.write("a.py", after)
    report = repo.audit(path, "run2", "A")
    assert report["diffs"][0]["message"] == "Method renamed from 'run' to 'run2'."




def test_unparsable_working_copy_counts_as_removed(repo):
    report = change_audit(repo, fn("f(a)"), "def f(a:\n", callers=False)
    assert [c["type"] for c in report["diffs"]] == ["method_removed"]


# ---- paths and failures ---------------------------------------------------------------------


def failure(path, method="f"):
    with pytest.raises(RuntimeError) as info:
        ostrel_utils.get_impact_audit(str(path), method)
    return str(info.value)


def test_file_outside_project_root(repo, tmp_path):
    outside = tmp_path / "outside.py"
    outside.write_text(fn("f(a)"))
    assert failure(outside) == "Failed to analyze impact: File path must be within project root"
    assert failure("../outside.py") == "Failed to analyze impact: File path must be within project root"
    # A sibling directory whose name extends the root's is not inside it.
    sibling = tmp_path / "proj2"
    sibling.mkdir()
    assert failure(sibling / "x.py").endswith("File path must be within project root")


@pytest.mark.parametrize("spelling", ["pkg/target.py", "./pkg/target.py", "pkg/../pkg/target.py"])
def test_relative_path_is_taken_against_the_current_directory(repo, spelling):
    repo.write("pkg/target.py", fn("f(a)"))
    repo.commit()
    repo.write("pkg/target.py", fn("f(a, b)"))
    report = repo.audit(spelling, "f")
    assert report["file"] == spelling
    assert [c["type"] for c in report["diffs"]] == ["param_added"]


def test_file_not_in_last_commit(repo):
    repo.write("first.py", "x = 1\n")
    repo.commit()
    path = repo.write("target.py", fn("f(a)"))
    message = failure(path)
    assert message.startswith("Failed to analyze impact: git show failed: fatal: ")
    assert "target.py" in message and not message.endswith((" ", "\n"))


def test_directory_that_is_no_repository(tmp_path, monkeypatch, temp_dir, isolated_git):
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path))
    project = tmp_path / "plain"
    project.mkdir()
    monkeypatch.chdir(project)
    path = project / "t.py"
    path.write_text(fn("f(a)"))
    message = failure(path)
    assert message.startswith("Failed to analyze impact: git show failed: fatal: not a git repository")


def test_git_missing_from_search_path(repo, tmp_path, monkeypatch):
    path = repo.write("target.py", fn("f(a)"))
    repo.commit()
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    assert failure(path) == "Failed to analyze impact: Failed to execute git show"


def test_unreadable_working_file_fails(repo):
    path = repo.write("target.py", fn("f(a)"))
    repo.commit()
    path.write_bytes(b"def f(a):\n    return '\xff'\n")
    assert failure(path).startswith("Failed to analyze impact: Failed to read file: ")


@pytest.mark.parametrize("method", ["../escape", "a/b", "/abs", "..", "x\\y"])
def test_method_name_with_path_separators(repo, tmp_path, temp_dir, method):
    # Found in neither version: an error, and no file is left behind.
    path = repo.write("target.py", fn("f(a)"))
    repo.commit()
    assert failure(path, method) == (
        f"Failed to analyze impact: Method {method} not found in the working tree or the last commit"
    )
    # Nothing was written beside the temporary directory or in the project.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["home", "proj", "tmp"]
    assert subprocess.run(["git", "status", "--porcelain"], cwd=repo.root, capture_output=True, text=True).stdout == ""


def test_unwritable_temp_directory_fails_cleanly(repo, tmp_path, monkeypatch):
    path = repo.write("target.py", fn("f(a)"))
    repo.commit()
    monkeypatch.setenv("TMPDIR", str(tmp_path / "no-such-dir"))
    message = failure(path)
    assert message == "Failed to analyze impact: Failed to write temp file: No such file or directory (os error 2)"


def test_two_audits_at_once_from_threads(repo):
    repo.write("a.py", fn("f(a)") + fn("g(a)"))
    repo.write("use.py", "from a import f, g\nf(1)\ng(2)\n")
    repo.commit()
    repo.write("a.py", fn("f(a, b)") + fn("g(a, b=1)"))
    targets = [("f", ["param_added"]), ("g", ["param_added_optional", "variable_types_changed"])] * 4
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        reports = list(pool.map(lambda t: repo.audit(repo.root / "a.py", t[0]), targets))
    for (method, kinds), report in zip(targets, reports):
        assert [c["type"] for c in report["diffs"]] == kinds
    assert reports[0] == reports[2] and reports[1] == reports[3]


FAKE_GIT = """#!/bin/sh
# Records how it was run, then behaves like git show of a fixed text.
printf '%s\\n' "$@" > "$FAKE_GIT_LOG/args"
pwd > "$FAKE_GIT_LOG/cwd"
cat > "$FAKE_GIT_LOG/stdin"
echo $$ > "$FAKE_GIT_LOG/pid"
if [ -n "$FAKE_GIT_SLEEP" ]; then sleep "$FAKE_GIT_SLEEP"; fi
printf 'def f(a):\\n    return a\\n'
"""


@pytest.fixture
def fake_git(tmp_path, monkeypatch):
    bin_dir = tmp_path / "fake-bin"
    bin_dir.mkdir()
    script = bin_dir / "git"
    script.write_text(FAKE_GIT)
    script.chmod(0o755)
    log = tmp_path / "log"
    log.mkdir()
    monkeypatch.setenv("FAKE_GIT_LOG", str(log))
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    return log


def test_git_command_line(repo, fake_git):
    path = repo.write("sub dir/t.py", fn("f(a, b)"))
    report = repo.audit(path, "f")
    # "./" makes git take the path from the working directory, the project root.
    assert (fake_git / "args").read_text() == "show\nHEAD:./sub dir/t.py\n"
    assert (fake_git / "cwd").read_text().strip() == str(repo.root)
    assert (fake_git / "stdin").read_text() == ""
    assert [c["type"] for c in report["diffs"]] == ["param_added"]


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals")
def test_ctrl_c_while_git_runs(repo, fake_git, monkeypatch):
    monkeypatch.setenv("FAKE_GIT_SLEEP", "30")
    path = repo.write("t.py", fn("f(a)"))
    timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            ostrel_utils.get_impact_audit(str(path), "f")
    finally:
        timer.cancel()
    assert time.monotonic() - started < 10
    # The child was stopped, not left to run.
    pid = int((fake_git / "pid").read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)
