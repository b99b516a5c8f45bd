"""Project search: rg_search, rg_search_files and list_deadcode_files."""

import json
import os
import random
import re
import subprocess

import pytest

import ostrel_utils


pytestmark = pytest.mark.usefixtures("isolated_git")


def write_bytes(root, relative, data):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return path


def hits(matches, root):
    return [(os.path.relpath(m["file"], root), m["line"], m["content"]) for m in matches]


# ---- lines as the search sees them ---------------------------------------------------------


def reference_lines(data):
    """The search's line convention, written independently: split at line feeds, drop one
    carriage return before a line feed, no empty last line after a final line feed."""
    text = data.decode("utf-8")
    if not text:
        return []
    pieces = text.split("\n")
    if text.endswith("\n"):
        pieces.pop()
        return [p[:-1] if p.endswith("\r") else p for p in pieces]
    return [p[:-1] if p.endswith("\r") else p for p in pieces[:-1]] + [pieces[-1]]


# (pattern for the module, the same for Python's re applied to one line at a time)
LINE_PATTERNS = [
    ("a", "a"), ("ab", "ab"), ("b$", "b$"), ("^a", "^a"), ("^$", "^$"), ("$", "$"),
    ("^", "^"), (r"\Aa", r"\Aa"), (r"b\z", r"b\Z"), (r"a\b", r"a\b"), (r"\bb", r"\bb"),
    (r"\s", r"\s"), (r"\s$", r"\s$"), (r"a\s*b", r"a\s*b"), ("[^a]", "[^a]"),
    ("[^a]$", "[^a]$"), ("(?s)a.b", "(?s)a.b"), ("a.b", "a.b"), (r"a\nb", r"a\nb"),
    ("(?m)^b", "(?m)^b"), ("(?m)a$", "(?m)a$"), ("(?-m:^a)", "(?-m:^a)"), (r"\r", r"\r"),
    (r"a\r?$", r"a\r?$"), ("", ""), (r"\D$", r"\D$"), (r"\W", r"\W"), ("b+ ", "b+ "),
    ("(a|b)b", "(a|b)b"), ("x", "x"), (r"\x0d$", r"\x0d$"), ("a b", "a b"), ("(?i)A", "(?i)A"),
    # Patterns with a literal that every match holds (searched for before the engine runs).
    (r"\bab a", r"\bab a"), (r"a b\s*b", r"a b\s*b"), (r"(a|b) ab\b", r"(a|b) ab\b"),
    ("ba?b a", "ba?b a"), ("aab+ ab", "aab+ ab"), ("^ab a$", "^ab a$"), ("[ab]ba b", "[ab]ba b"),
    ("(?m)ab a", "(?m)ab a"), ("(?i)AB A", "(?i)AB A"), (r"\x61b a", r"\x61b a"),
    (r"ab a\z", r"ab a\Z"), (r"ab\ a", r"ab\ a"), (r"b a\s$", r"b a\s$"), ("a\rb a", "a\rb a"),
]


def random_text(rng, pieces_count=None):
    pieces = ["a", "b", " ", "ab", "\n", "\r\n", "\r", "ba", "a b"]
    count = rng.randrange(0, 14) if pieces_count is None else pieces_count
    return "".join(rng.choice(pieces) for _ in range(count)).encode()


def test_lines_match_a_line_by_line_reference(tmp_path):
    """Differential test: every pattern over many small texts (line feeds, CRLF, lone CRs,
    empty lines, no final line feed) against Python's re run on each line separately."""
    rng = random.Random(20240611)
    texts = {f"t{i:03}.txt": random_text(rng) for i in range(250)}
    # Long texts, where vectorised scans run whole blocks and candidate lines become common.
    texts.update({f"long{i}.txt": random_text(rng, 20000) for i in range(3)})
    texts.update({"empty.txt": b"", "only_nl.txt": b"\n", "crlf.txt": b"a\r\n\r\nb\r\n",
                  "lone_cr.txt": b"a\rb\r", "final.txt": b"ab"})
    for name, data in texts.items():
        write_bytes(tmp_path, name, data)
    for ours, theirs in LINE_PATTERNS:
        expected = sorted(
            (name, number, line)
            for name, data in texts.items()
            for number, line in enumerate(reference_lines(data), 1)
            if re.search(theirs, line, re.ASCII))
        assert sorted(hits(ostrel_utils.rg_search(str(tmp_path), ours, None), tmp_path)) \
            == expected, ours


def test_agrees_with_ripgrep_on_a_small_project(tmp_path):
    files = {
        "app/service.py": "import os\n\ndef get_user(x):\n    return cache.get (x)\n",
        "app/models.py": "class User:\n    def get(self):  # get it\n        pass\n",
        "tests/test_app.py": "from app import get_user\nassert get_user(1)\n",
        "notes.txt": "get(1)\n",
        ".hidden/.tool.py": "def get():\n    getattr(x, 'get')\n",
    }
    for name, text in files.items():
        write_bytes(tmp_path, name, text.encode())
    for pattern in ["get", r"(?m)\bget\s*\(", r"^\s*def ", r"\)$", r"[A-Z]\w+", "nothing"]:
        done = subprocess.run(
            ["rg", "-j1", "--no-config", "--hidden", "-n", "-g", "*.py", pattern, str(tmp_path)],
            capture_output=True, text=True)
        theirs = sorted(
            (os.path.relpath(path, tmp_path), int(line), content)
            for path, line, content in (row.split(":", 2) for row in done.stdout.splitlines()))
        ours = hits(ostrel_utils.rg_search(str(tmp_path), pattern, "*.py"), tmp_path)
        assert sorted(ours) == theirs, pattern


# ---- rg_search ---------------------------------------------------------------------------


def test_match_records_and_order(tmp_path):
    write_bytes(tmp_path, "a.py", b"x = 1\ny = 2\nx += y\n")
    matches = ostrel_utils.rg_search(str(tmp_path), "x", None)
    assert matches == [{"file": str(tmp_path / "a.py"), "line": 1, "content": "x = 1"},
                       {"file": str(tmp_path / "a.py"), "line": 3, "content": "x += y"}]
    assert [list(m) for m in matches] == [["file", "line", "content"]] * 2
    # Files come in walk order: the order of the file listing.
    for name in ("b.py", "c.py", "d/e.py"):
        write_bytes(tmp_path, name, b"x\n")
    walk_order = ostrel_utils.rg_search_files(str(tmp_path), "x", None)
    found = [m["file"] for m in ostrel_utils.rg_search(str(tmp_path), "x", None)]
    assert list(dict.fromkeys(found)) == walk_order


@pytest.mark.parametrize("line, content", [
    ("a" * 300, "a" * 200),
    ("é" * 300, "é" * 200),
    ("😀" * 199 + "ab", "😀" * 199 + "a"),
    ("a" * 200, "a" * 200),
])
def test_content_is_cut_to_200_characters(tmp_path, line, content):
    write_bytes(tmp_path, "f.py", (line + "\n").encode())
    [match] = ostrel_utils.rg_search(str(tmp_path), "a|é|😀", None)
    assert match["content"] == content


def test_very_long_line_is_searched_whole(tmp_path):
    write_bytes(tmp_path, "long.py", b"x" * 5_000_000 + b"needle\nneedle\n")
    assert [(m["line"], len(m["content"])) for m in
            ostrel_utils.rg_search(str(tmp_path), "needle", None)] == [(1, 200), (2, 6)]
    assert ostrel_utils.rg_search(str(tmp_path), r"x+y", None) == []


def test_windows_line_endings_give_the_same_lines(tmp_path):
    unix = b"def a():\n    return 1\n\ndef b():\n    pass\n"
    write_bytes(tmp_path, "unix/m.py", unix)
    write_bytes(tmp_path, "dos/m.py", unix.replace(b"\n", b"\r\n"))
    for pattern in ["def", r"\)$", r":$", r"^\s*$", r"\s$"]:
        found_unix = [(m["line"], m["content"])
                      for m in ostrel_utils.rg_search(str(tmp_path / "unix"), pattern, None)]
        found_dos = [(m["line"], m["content"])
                     for m in ostrel_utils.rg_search(str(tmp_path / "dos"), pattern, None)]
        assert found_dos == found_unix, pattern


@pytest.mark.parametrize("file_pattern, kept", [
    ("*.py", ["a/b/c.py", "tests/test_user.py", "tests/user_test.py"]),
    ("test_*.py", ["tests/test_user.py"]),
    ("c.py", ["a/b/c.py"]),
    (None, ["a/b/c.py", "a/b/c.pyc", "tests/test_user.py", "tests/user_test.py", "README"]),
])
def test_file_pattern(tmp_path, monkeypatch, file_pattern, kept):
    # The pattern sees the whole walked path, root included: a relative root keeps the
    # temporary directory's own name ("test_file_pattern...") out of it.
    monkeypatch.chdir(tmp_path)
    for name in ["a/b/c.py", "a/b/c.pyc", "tests/test_user.py", "tests/user_test.py", "README"]:
        write_bytes(tmp_path / "proj", name, b"token\n")
    found = [m["file"] for m in ostrel_utils.rg_search("proj", "token", file_pattern)]
    assert sorted(found) == sorted(f"proj/{name}" for name in kept)
    listed = ostrel_utils.rg_search_files("proj", "token", file_pattern)
    assert sorted(listed) == sorted(f"proj/{name}" for name in kept)


def test_what_is_not_searched(tmp_path):
    write_bytes(tmp_path, "good.py", b"token\n")
    write_bytes(tmp_path, ".hidden/.hidden.py", b"token\n")
    write_bytes(tmp_path, "latin1.py", "token café\n".encode("latin-1"))
    write_bytes(tmp_path, "image.py", b"\x89PNG\r\n\x1a\n\x00\xfftoken\n")
    os.symlink(tmp_path / "good.py", tmp_path / "link.py")
    os.mkfifo(tmp_path / "fifo.py")
    found = sorted(os.path.relpath(m["file"], tmp_path)
                   for m in ostrel_utils.rg_search(str(tmp_path), "token", "*.py"))
    assert found == [".hidden/.hidden.py", "good.py"]
    assert sorted(os.path.relpath(p, tmp_path)
                  for p in ostrel_utils.rg_search_files(str(tmp_path), "token", "*.py")) == found


def test_gitignore_applies_only_inside_a_repository(tmp_path):
    for root in ("plain", "repo"):
        write_bytes(tmp_path, f"{root}/.gitignore", b"generated.py\n")
        write_bytes(tmp_path, f"{root}/generated.py", b"token\n")
        write_bytes(tmp_path, f"{root}/kept.py", b"token\n")
    subprocess.run(["git", "init", "-q", str(tmp_path / "repo")], check=True)

    def names(root):
        return sorted(os.path.basename(m["file"])
                      for m in ostrel_utils.rg_search(str(tmp_path / root), "token", "*.py"))
    assert names("plain") == ["generated.py", "kept.py"]
    assert names("repo") == ["kept.py"]


@pytest.mark.parametrize("call", [ostrel_utils.rg_search, ostrel_utils.rg_search_files])
def test_errors(tmp_path, call):
    with pytest.raises(RuntimeError) as bad_pattern:
        call(str(tmp_path), "(", None)
    assert str(bad_pattern.value) == "missing ): ("
    # A glob that does not translate is named as the glob, never as the expression made of it.
    for glob, message in [("[", "invalid glob '[': missing ]"),
                          ("a(b.py", "invalid glob 'a(b.py': missing )"),
                          ("*.py{2,1}", "invalid glob '*.py{2,1}': invalid repetition size")]:
        with pytest.raises(RuntimeError) as bad_file_pattern:
            call(str(tmp_path), "x", glob)
        assert str(bad_file_pattern.value) == message
    assert call(str(tmp_path / "missing"), "x", None) == []
    # A root with a NUL byte names no directory, not the one named by the part before the NUL.
    (tmp_path / "a.py").write_text("x\n")
    assert call(str(tmp_path) + "\0/elsewhere", "x", None) == []
    with pytest.raises(TypeError, match="^argument 'root': "):
        call(1, "x", None)
    with pytest.raises(TypeError, match="^argument 'file_pattern': "):
        call(str(tmp_path), "x", 3)
    with pytest.raises(TypeError):
        call(str(tmp_path), "x")  # file_pattern must be passed, even as None


# ---- rg_search_files -----------------------------------------------------------------------


@pytest.mark.parametrize("pattern, kept", [
    ("^b", ["starts_b.py"]),
    ("(?m)^b", ["ends_b.py", "starts_b.py"]),
    ("a$", ["ends_a.py"]),
    ("(?m)a$", ["ends_a.py", "ends_b.py"]),
    (r"a\nb", ["ends_b.py"]),
    (r"\Ab", ["starts_b.py"]),
])
def test_file_search_tests_the_whole_text(tmp_path, pattern, kept):
    write_bytes(tmp_path, "starts_b.py", b"b\nx\nc")
    write_bytes(tmp_path, "ends_b.py", b"c\na\nb\n")
    write_bytes(tmp_path, "ends_a.py", b"c\nx a")
    found = ostrel_utils.rg_search_files(str(tmp_path), pattern, "*.py")
    assert sorted(os.path.basename(p) for p in found) == kept


# ---- list_deadcode_files -------------------------------------------------------------------


def test_deadcode_listing_example(tmp_path, monkeypatch):
    project = tmp_path / "proj"
    for name in ["src/app.py", "src/app.pyc", "venv/lib/x.py", "pkg.egg-info/setup.py",
                 "generated.py"]:
        write_bytes(project, name, b"x = 1\n")
    write_bytes(project, ".gitignore", b"generated.py\n")
    subprocess.run(["git", "init", "-q", str(project)], check=True)
    text = ostrel_utils.list_deadcode_files(str(project))
    assert text == json.dumps([str(project / "src" / "app.py")], separators=(",", ":"))
    monkeypatch.chdir(tmp_path)
    assert json.loads(ostrel_utils.list_deadcode_files("proj/")) == ["proj/src/app.py"]
    assert ostrel_utils.list_deadcode_files(str(tmp_path / "missing")) == "[]"
    assert ostrel_utils.list_deadcode_files(str(project) + "\0/elsewhere") == "[]"


EXCLUDED_DIRS = ["venv", ".venv", "env", ".tox", ".mypy_cache", ".pytest_cache",
                 "site-packages", ".git", "build", "dist", "coverage", "__pycache__", ".eggs",
                 "x.egg-info", "migrations", "node_modules"]


def test_deadcode_listing_excludes(tmp_path):
    kept = ["a.py", "environment/b.py", "envs.py", "mybuild/c.py", "x.egg-info.py",
            "deep/src/d.py", "weird name (1).py"]
    excluded = [f"{d}/f.py" for d in EXCLUDED_DIRS] + [f"deep/{d}/g.py" for d in EXCLUDED_DIRS]
    for name in kept + excluded + ["notes.txt", "a.pyx"]:
        write_bytes(tmp_path, name, b"x = 1\n")
    listed = json.loads(ostrel_utils.list_deadcode_files(str(tmp_path)))
    assert sorted(os.path.relpath(p, tmp_path) for p in listed) == sorted(kept)
    # Walk order: the same relative order as the walk itself.
    walk_order = [p for p in ostrel_utils.rg_search_files(str(tmp_path), "", None) if p in listed]
    assert listed == walk_order


def test_path_that_is_not_utf8_is_read_and_reported_as_os_fsdecode_names_it(tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9.py"
    with open(raw, "wb") as out:
        out.write(b"token\n")
    expected = os.fsdecode(raw)  # ".../caf\udce9.py": open() finds the file by it
    assert os.fsencode(expected) == raw
    assert ostrel_utils.rg_search(str(tmp_path), "token", "*.py") == [
        {"file": expected, "line": 1, "content": "token"}]
    assert ostrel_utils.rg_search_files(str(tmp_path), "token", None) == [expected]
    assert json.loads(ostrel_utils.list_deadcode_files(str(tmp_path))) == [expected]


def test_pattern_beyond_the_engine_default_budget_compiles(tmp_path):
    write_bytes(tmp_path, "m.py", ("é1" * 500 + "\n").encode())
    assert [m["line"] for m in ostrel_utils.rg_search(str(tmp_path), r"(?:\pL\d){500}", None)] \
        == [1]


def test_git_directories_are_never_walked(tmp_path):
    """Neither the repository's own .git nor one deeper down (a nested checkout) is walked;
    other hidden entries are, and so is a ".git" that is a file (a worktree's pointer)."""
    for relative in (".git/hooks/pre-commit.sample", ".git/inside.py", "sub/.git/config.py",
                     ".hidden/mod.py", "sub/.git.py", "sub/mod.py", "wt/.git"):
        write_bytes(tmp_path, relative, b"return 1\n")
    root = str(tmp_path)
    expected = sorted(root + "/" + p for p in (".hidden/mod.py", "sub/.git.py", "sub/mod.py",
                                               "wt/.git"))
    assert sorted(m["file"] for m in ostrel_utils.rg_search(root, "return 1", "*")) == expected
    assert sorted(ostrel_utils.rg_search_files(root, "return 1", None)) == expected
