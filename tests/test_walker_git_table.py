"""The walker against git on the cases where the two used to part: the glob language, ignore
files git will not read, ".git" entries that are no repository, and git's configuration
(core.excludesFile, core.ignoreCase). Each case builds a repository in tmp_path and compares
the walker's listing with git's own (`git ls-files --others --exclude-standard`, cross-checked
with `git check-ignore`), and with the outcome git is known to give.
"""

import os
import subprocess

import pytest

from git_oracle import git_listing, isolate_git_config, make_repo, names, walked, write


@pytest.fixture(autouse=True)
def home(tmp_path, monkeypatch):
    """The machine's own git configuration must not leak in."""
    return isolate_git_config(tmp_path, monkeypatch)


# (.gitignore bytes, files, the files git lists)
GLOB_ROWS = {
    "reversed range holds its first end": (b"[z-a]\n", ["z", "y", "a"],
                                           [".gitignore", "a", "y"]),
    "negated reversed range": (b"[!z-a]\n!.gitignore\n", ["z", "y", "a"], [".gitignore", "z"]),
    "reversed range inside a name": (b"f[q-c].txt\n", ["fq.txt", "fc.txt", "fd.txt"],
                                     [".gitignore", "fc.txt", "fd.txt"]),
    "space class without vertical tab and form feed": (
        b"a[[:space:]]b\n", ["a\x0bb", "a\x0cb", "a b", "a\tb", "ab"],
        [".gitignore", "a\x0bb", "a\x0cb", "ab"]),
    "negated space class": (b"a[![:space:]]b\n", ["a\x0bb", "a b", "axb"], [".gitignore", "a b"]),
    "NUL cuts the line": (b"foo\0bar\n", ["foo", "bar"], [".gitignore", "bar"]),
    "NUL then a CR": (b"foo\0bar\r\nbaz\n", ["foo", "bar", "baz"], [".gitignore", "bar"]),
    "NUL at the start drops the line": (b"\0foo\nbar\n", ["foo", "bar"], [".gitignore", "foo"]),
}


# With core.ignoreCase, git lowers the path's byte and compares it with a single class member
# as written: "[A]" matches nothing, "[a]" both cases; ranges and named classes take both.
# (pattern, the one-letter files git lists besides .gitignore)
IGNORE_CASE_CLASSES = [
    ("[A]", ["A", "B", "a", "b", "z"]), ("[a]", ["B", "b", "z"]), ("[!A]", []),
    ("[!a]", ["A", "a"]), ("[A-B]", ["z"]), ("[[:upper:]]", []), ("[Z-a]", ["B", "b"]),
    ("[\\A]", ["A", "B", "a", "b", "z"]), ("A", ["B", "b", "z"]), ("?", []),
]


@pytest.mark.parametrize("pattern, listed", IGNORE_CASE_CLASSES)
def test_ignore_case_classes_agree_with_git(tmp_path, pattern, listed):
    files = {name: "x\n" for name in ("a", "A", "b", "B", "z")}
    repo = make_repo(tmp_path, {".gitignore": f"{pattern}\n!.gitignore\n", **files})
    with open(repo / ".git" / "config", "a") as config:
        config.write("[core]\n\tignorecase = true\n")
    expected = git_listing(repo, repo)
    assert names(expected, repo) == sorted([".gitignore", *listed])
    assert walked(repo) == expected


@pytest.mark.parametrize("rules, files, listed", GLOB_ROWS.values(), ids=GLOB_ROWS.keys())
def test_ignore_patterns_agree_with_git(tmp_path, rules, files, listed):
    repo = make_repo(tmp_path, {".gitignore": rules, **{name: "x\n" for name in files}})
    expected = git_listing(repo, repo)
    assert names(expected, repo) == sorted(listed)
    assert walked(repo) == expected


def test_symlinked_gitignore_is_not_read(tmp_path):
    repo = make_repo(tmp_path, {"rules": "a\n", ".gitignore": ("link", "rules"), "a": "x\n",
                                "sub/.gitignore": ("link", "../rules"), "sub/a": "x\n"})
    expected = git_listing(repo, repo)
    assert names(expected, repo) == ["a", "rules", "sub/a"]
    assert walked(repo) == expected


def test_symlinked_info_exclude_is_read(tmp_path):
    """git refuses only the working tree's own links; info/exclude may be one."""
    repo = make_repo(tmp_path, {"rules": "a\n", "a": "x\n"})
    (repo / ".git" / "info").mkdir(exist_ok=True)
    exclude = repo / ".git" / "info" / "exclude"
    exclude.unlink(missing_ok=True)
    os.symlink(repo / "rules", exclude)
    expected = git_listing(repo, repo)
    assert names(expected, repo) == ["rules"]
    assert walked(repo) == expected


NOT_A_REPOSITORY = {
    "junk file": {"sub/.git": "junk\n"},
    "empty directory": {"sub/.git/": None},
    "dangling gitdir": {"sub/.git": "gitdir: /nonexistent\n"},
    "gitdir to a plain directory": {"sub/.git": "gitdir: ../elsewhere\n", "elsewhere/": None},
    "directory without HEAD": {"sub/.git/objects/": None, "sub/.git/refs/": None},
    "HEAD outside refs": {"sub/.git/HEAD": "ref: heads/x\n", "sub/.git/objects/": None,
                          "sub/.git/refs/": None},
}


@pytest.mark.parametrize("junk", NOT_A_REPOSITORY.values(), ids=NOT_A_REPOSITORY.keys())
@pytest.mark.parametrize("from_sub", [False, True], ids=["from top", "from sub"])
def test_dot_git_that_is_no_repository(tmp_path, junk, from_sub):
    repo = make_repo(tmp_path, {".gitignore": "*.py\n", "sub/a.py": "x\n", "sub/b.txt": "x\n"})
    write(repo, junk)
    start = repo / "sub" if from_sub else repo
    expected = git_listing(repo, start)
    assert "sub/a.py" not in names(expected, repo)
    assert "sub/b.txt" in names(expected, repo)
    assert walked(start) == expected


@pytest.mark.parametrize("how", ["directory", "gitdir file"])
def test_real_nested_repository_keeps_its_own_rules(tmp_path, how):
    """The contrast: a true nested repository is a world of its own, the parent's .gitignore
    does not reach into it."""
    repo = make_repo(tmp_path, {".gitignore": "*.py\n"})
    if how == "directory":
        subprocess.run(["git", "init", "-q", str(repo / "sub")], check=True)
    else:
        subprocess.run(["git", "init", "-q", "--separate-git-dir", str(tmp_path / "sub.git"),
                        str(repo / "sub")], check=True)
    write(repo, {"sub/a.py": "x\n"})
    assert str(repo / "sub" / "a.py") in walked(repo / "sub")
    assert str(repo / "sub" / "a.py") in walked(repo)


def test_kept_difference_star_star_inside_a_component(tmp_path):
    """git reads "a**/b" as reaching through directories; its documentation (and ripgrep)
    make such a "**" an ordinary "*", and so does the walker."""
    repo = make_repo(tmp_path, {".gitignore": "a**/b\n", "ab": "x\n", "a/b": "x\n",
                                "ax/y/b": "x\n", "c": "x\n"})
    assert names(git_listing(repo, repo), repo) == [".gitignore", "c"]
    assert names(walked(repo), repo) == [".gitignore", "ab", "ax/y/b", "c"]


def test_kept_difference_root_ignored_by_a_parent(tmp_path):
    """The walk's root itself is never matched; its contents are listed even when a parent's
    rules ignore the root (git lists nothing)."""
    repo = make_repo(tmp_path, {".gitignore": "proj/\n", "proj/a.txt": "x\n"})
    assert git_listing(repo, repo / "proj") == set()
    assert names(walked(repo / "proj"), repo) == ["proj/a.txt"]
