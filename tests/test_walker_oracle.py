"""The project walker against tools no one here wrote: ripgrep's file listing and git's own
ignore decisions, on trees built in tmp_path.

Every file the tests create is UTF-8 text (and what `git init` creates under .git/ is never
walked), so `rg_search_files(root, "", None)` lists exactly the regular files the walker yields, in walk
order. ripgrep runs single-threaded, so its listing is in the same file-system order.
"""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

import ostrel_utils


@pytest.fixture(autouse=True)
def isolated_git(tmp_path, monkeypatch):
    """The machine's own git configuration and global excludes must not leak into the trees."""
    home = tmp_path / "home"
    (home / ".config" / "git").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_INDEX_FILE"):
        monkeypatch.delenv(name, raising=False)
    return home


def build(root, files):
    """Creates files (text), directories (a name ending in "/") and symbolic links
    ({"name": ("link", target)}) under root."""
    root.mkdir(parents=True, exist_ok=True)
    for relative, content in files.items():
        path = root / relative
        if relative.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
        else:
            path.write_text(content, encoding="utf-8")
    return root


def git_init(path):
    subprocess.run(["git", "init", "-q", str(path)], check=True, capture_output=True)


def walked(root):
    return ostrel_utils.rg_search_files(str(root), "", None)


def rg_files(root):
    done = subprocess.run(
        # Directories named .git are never walked (as ripgrep does without --hidden).
        ["rg", "-j1", "--no-config", "--hidden", "--glob", "!.git/", "--files", str(root)],
        capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    return done.stdout.splitlines()


def regular_files(root):
    """Every regular file under root outside .git/, as root-joined paths."""
    found = []
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in files:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return found


def git_ignored(repo, paths):
    relative = [os.path.relpath(p, repo) for p in paths]
    done = subprocess.run(
        ["git", "-C", str(repo), "check-ignore", "--no-index", "--stdin", "-z"],
        input="\0".join(relative) + "\0", capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    return {os.path.join(str(repo), p) for p in done.stdout.split("\0") if p}


def assert_agrees_with_git(root, repo):
    """Inside a repository, the walker keeps a file exactly when git does not ignore it."""
    ours = {p for p in walked(root) if "/.git/" not in p}
    candidates = regular_files(root)
    expected = set(candidates) - git_ignored(repo, candidates)
    assert ours == expected


ROOT_GITIGNORE = "\n".join([
    "# a comment, then patterns",
    "*.log",
    "!keep.log",
    "/top_only.txt",
    "build/",
    "!build/rescued.py",
    "docs/**/*.tmp",
    "**/cache_dir",
    "a/**/b.txt",
    "gen/*",
    "!gen/kept.py",
    "trailing.txt   ",
    "esc\\ ",
    "\\#hash.txt",
    "\\!bang.txt",
    "[abc].cls",
    "[!x].neg",
    "?.one",
    "logs/",
    "*.Upper",
    "!exclude_vs_gitignore.txt",
    "",
])

REPOSITORY = {
    ".gitignore": ROOT_GITIGNORE,
    "app.py": "print('app')\n",
    "debug.log": "x\n",
    "keep.log": "x\n",
    "top_only.txt": "x\n",
    "sub/top_only.txt": "x\n",
    "build/x.py": "x\n",
    "build/rescued.py": "x\n",
    "sub/build/y.py": "x\n",
    "docs/c.tmp": "x\n",
    "docs/a/b/c.tmp": "x\n",
    "other/docs/c.tmp": "x\n",
    "x/cache_dir/f.py": "x\n",
    "a/b.txt": "x\n",
    "a/q/r/b.txt": "x\n",
    "gen/one.py": "x\n",
    "gen/kept.py": "x\n",
    "gen/deep/z.py": "x\n",
    "trailing.txt": "x\n",
    "esc ": "x\n",
    "#hash.txt": "x\n",
    "!bang.txt": "x\n",
    "a.cls": "x\n",
    "d.cls": "x\n",
    "y.neg": "x\n",
    "x.neg": "x\n",
    "q.one": "x\n",
    "qq.one": "x\n",
    "logs": "a file, not the directory pattern\n",
    "sub/logs/f.txt": "x\n",
    "file.Upper": "x\n",
    "file.upper": "x\n",
    "info_excluded.txt": "x\n",
    "exclude_vs_gitignore.txt": "x\n",
    "global_ignored.txt": "x\n",
    "thing.glob": "x\n",
    ".hidden/.secret.py": "x\n",
    ".hidden/inner/.x": "x\n",
    "sub/.gitignore": "*.py\n!keep.py\ndata/\n",
    "sub/a.py": "x\n",
    "sub/keep.py": "x\n",
    "sub/data/f.txt": "x\n",
    "sub/data_file": "x\n",
    "sub/deeper/z.py": "x\n",
    "sub/deeper/z2.py": "x\n",
    "sub/deeper/keep.py": "x\n",
    "sub/deeper/.gitignore": "!z2.py\n",
    "empty_dir/": None,
    "link_to_app.py": ("link", "app.py"),
    "link_dir": ("link", "sub"),
    "self_loop": ("link", "self_loop"),
    "up": ("link", ".."),
    "broken.py": ("link", "missing.py"),
}


def make_repository(root, home):
    git_init(root)
    build(root, REPOSITORY)
    (root / ".git" / "info" / "exclude").write_text(
        "info_excluded.txt\nexclude_vs_gitignore.txt\n", encoding="utf-8")
    (home / ".config" / "git" / "ignore").write_text("global_ignored.txt\n*.glob\n",
                                                    encoding="utf-8")
    os.mkfifo(root / "pipe.py")
    return root


def test_repository_listing_equals_rg_and_git(tmp_path, isolated_git):
    root = make_repository(tmp_path / "repo", isolated_git)
    ours = walked(root)
    assert ours == rg_files(root)
    assert_agrees_with_git(root, root)
    # Spot checks that the oracles themselves saw the rules (a broken tree would agree too).
    kept = {os.path.relpath(p, root) for p in ours}
    assert {"app.py", "keep.log", "gen/kept.py", "sub/keep.py", "sub/deeper/z2.py",
            ".hidden/.secret.py", "exclude_vs_gitignore.txt", "logs"} <= kept
    assert not {".git/HEAD", "debug.log", "build/rescued.py", "gen/deep/z.py", "info_excluded.txt",
                "global_ignored.txt", "esc ", "link_to_app.py", "pipe.py", "sub/a.py"} & kept


def test_root_below_repository_top_uses_parent_ignore_files(tmp_path):
    repo = build(tmp_path / "outer", {
        ".gitignore": "*.tmp\n/sub/top.txt\n",
        "sub/a.tmp": "x\n",
        "sub/top.txt": "x\n",
        "sub/nested/top.txt": "x\n",
        "sub/b.py": "x\n",
    })
    git_init(repo)
    root = repo / "sub"
    assert walked(root) == rg_files(root)
    assert_agrees_with_git(root, repo)
    assert sorted(os.path.relpath(p, root) for p in walked(root)) == ["b.py", "nested/top.txt"]


def test_gitignore_above_repository_does_not_apply_but_ignore_does(tmp_path):
    above = build(tmp_path / "above", {
        ".gitignore": "*.py\n",
        ".ignore": "*.bak\n",
        "repo/a.py": "x\n",
        "repo/b.bak": "x\n",
    })
    repo = above / "repo"
    git_init(repo)
    assert walked(repo) == rg_files(repo)
    assert not git_ignored(repo, [str(repo / "a.py")])  # git reads nothing above the repository
    assert {p for p in walked(repo) if "/.git/" not in p} == {str(repo / "a.py")}


def test_outside_a_repository_only_ignore_files_apply(tmp_path):
    root = build(tmp_path / "plain", {
        ".gitignore": "*.py\n",
        ".ignore": "*.bak\n",
        "a.py": "x\n",
        "b.bak": "x\n",
        "inner/.gitignore": "*.txt\n",
        "inner/c.txt": "x\n",
        "inner/d.py": "x\n",
        "inner/e.txt": "x\n",
    })
    git_init(root / "inner")  # a repository nested in a plain directory
    ours = walked(root)
    assert ours == rg_files(root)
    kept = {os.path.relpath(p, root) for p in ours if "/.git/" not in p}
    assert kept == {".gitignore", ".ignore", "a.py", "inner/.gitignore", "inner/d.py"}


def test_ignore_file_takes_precedence_over_gitignore(tmp_path):
    root = build(tmp_path / "repo", {
        ".ignore": "!special.log\n*.bak\n",
        ".gitignore": "!x.bak\n",
        "sub/.gitignore": "*.log\n",
        "sub/special.log": "x\n",
        "sub/other.log": "x\n",
        "x.bak": "x\n",
    })
    git_init(root)
    ours = walked(root)
    assert ours == rg_files(root)
    kept = {os.path.relpath(p, root) for p in ours if "/.git/" not in p}
    assert kept == {".ignore", ".gitignore", "sub/.gitignore", "sub/special.log"}


@pytest.mark.parametrize("where", ["xdg default", "core.excludesFile in ~/.gitconfig"])
def test_global_excludes_file(tmp_path, isolated_git, where):
    if where == "xdg default":
        (isolated_git / ".config" / "git" / "ignore").write_text("*.secret\n", encoding="utf-8")
    else:
        (isolated_git / "my_excludes").write_text("*.secret\n", encoding="utf-8")
        (isolated_git / ".gitconfig").write_text(
            '[user]\n\tname = x\n[core]\n\texcludesFile = ~/my_excludes\n',
            encoding="utf-8")
    root = build(tmp_path / "repo", {"a.secret": "x\n", "b.py": "x\n"})
    plain = build(tmp_path / "plain", {"a.secret": "x\n"})
    git_init(root)
    assert walked(root) == rg_files(root)
    assert_agrees_with_git(root, root)
    assert str(root / "a.secret") not in walked(root)
    assert walked(plain) == [str(plain / "a.secret")]  # global rules need a repository


def test_worktree_uses_the_common_info_exclude(tmp_path):
    main = build(tmp_path / "main", {"f.txt": "x\n"})
    git_init(main)
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@localhost",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@localhost")
    for args in (["add", "-A"], ["commit", "-qm", "one"],
                 ["worktree", "add", "-q", str(tmp_path / "wt")]):
        subprocess.run(["git", "-C", str(main), *args], check=True, capture_output=True, env=env)
    (main / ".git" / "info" / "exclude").write_text("*.local\n", encoding="utf-8")
    wt = build(tmp_path / "wt", {"a.local": "x\n", "b.py": "x\n"})
    assert sorted(os.path.relpath(p, wt) for p in walked(wt)) == [".git", "b.py", "f.txt"]
    assert walked(wt) == rg_files(wt)
    assert_agrees_with_git(wt, wt)


def test_root_given_in_other_forms(tmp_path, monkeypatch):
    root = build(tmp_path / "proj", {".gitignore": "*.log\n", "a.py": "x\n", "b.log": "x\n"})
    git_init(root)
    monkeypatch.chdir(tmp_path)
    # The root is used unchanged as the prefix of every path.
    assert walked("proj/") == rg_files("proj/") and "proj/a.py" in walked("proj/")
    monkeypatch.chdir(root)
    assert walked(".") == rg_files(".") and "./a.py" in walked(".")
    # A root that is a symbolic link to a directory is followed; one that is a file is listed.
    os.symlink(root, tmp_path / "alias")
    assert walked(tmp_path / "alias") == rg_files(tmp_path / "alias")
    assert walked(root / "a.py") == [str(root / "a.py")]
    assert walked(tmp_path / "missing") == []


def unreadable_tree(base):
    root = build(base / "tree", {"ok.py": "x = 1\n", "locked/inside.py": "x = 1\n",
                                 "secret.py": "x = 1\n"})
    os.chmod(root / "locked", 0)
    os.chmod(root / "secret.py", 0)
    return root


def run_unprivileged(work):
    """Runs `work()` in a forked child that can be refused access (root reads everything)."""
    if os.geteuid() != 0:
        return work()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child reports through the pipe
        status = 0
        try:
            os.close(read_end)
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            payload = {"result": work()}
        except BaseException as exc:  # noqa: BLE001 - reported to the parent
            payload, status = {"error": repr(exc)}, 1
        with os.fdopen(write_end, "w") as out:
            json.dump(payload, out)
        os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end) as incoming:
        payload = json.load(incoming)
    os.waitpid(pid, 0)
    assert "error" not in payload, payload
    return payload["result"]


def test_unreadable_directories_and_files_are_skipped_quietly():
    base = tempfile.mkdtemp(prefix="walker_")
    try:
        os.chmod(base, 0o755)
        root = unreadable_tree(pathlib.Path(base))
        result = run_unprivileged(lambda: {
            "files": walked(root),
            "matches": ostrel_utils.rg_search(str(root), "x", "*.py"),
            "listing": json.loads(ostrel_utils.list_deadcode_files(str(root))),
        })
        assert result["files"] == [str(root / "ok.py")]
        assert [m["file"] for m in result["matches"]] == [str(root / "ok.py")]
        # The listing reads no file, so the unreadable file is still listed.
        assert sorted(result["listing"]) == [str(root / "ok.py"), str(root / "secret.py")]
    finally:
        for directory, dirs, _ in os.walk(base):
            for d in dirs:
                os.chmod(os.path.join(directory, d), 0o755)
        shutil.rmtree(base, ignore_errors=True)


GLOB_PATHS = [
    "a.py", "b.txt", "abc", "a.c", "ab.c", "bb.c", "Foo.TXT", "é.txt", "[x].txt", "star*name",
    "sp ace.txt", "trail ", "#c", "!n", "a\\b", "dir/a.py", "dir/sub/a.py", "dir/sub/deep/x.txt",
    "foo/bar", "x/foo/bar", "foo/x/y/bar", "sub/inner.txt", ".hidden/.x",
]

# One pattern per case, each in its own repository; the walker must agree with git on every path.
GLOB_CASES = [
    "*.py", "/a.py", "dir/*.py", "dir/**", "dir/**/x.txt", "**/sub", "**/sub/", "sub/",
    "foo/**/bar", "foo/*/bar", "[ab].c", "[!a]b.c", "[a-b]*.c", "a?c", "ab*", "*b*",
    "\\[x\\].txt", "star\\*name", "sp\\ ace.txt", "trail\\ ", "\\#c", "\\!n", "é.txt", "*.TXT",
    "dir/sub/", "/dir/sub", "dir", "**", "*", "a\\\\b", "*.py\n!dir/*.py", "dir/\n!dir/a.py",
    "[[:alpha:]][[:alpha:]].c", "[z-a].c\nb.txt", "abc[\nb.txt", "b.txt\\",
    # Many patterns that need a regular expression: matched together in one pass.
    "[ab].c\n?.c\n[!x]b.c\na?c\n!b?.c\n*.p[y]\n[é].txt\n!?.c",
    "dir/**\n!dir/s?b/\n**/deep/x.txt\nfoo/**/bar\n!foo/x/**\n/dir/su?/\n*/?oo/bar",
]


@pytest.mark.parametrize("patterns", GLOB_CASES)
def test_glob_language_agrees_with_git(tmp_path, patterns):
    root = build(tmp_path / "repo", {path: "x\n" for path in GLOB_PATHS})
    (root / ".gitignore").write_text(patterns + "\n", encoding="utf-8")
    git_init(root)
    assert_agrees_with_git(root, root)
    if "[[:" not in patterns:  # ripgrep's globs lack git's POSIX classes; git decides those
        assert walked(root) == rg_files(root)
