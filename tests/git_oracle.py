"""git's own view of a working tree, and the walker's, for the tests that compare the two.

git's view is `git ls-files --others --exclude-standard` (what git neither tracks nor
ignores), cross-checked with `git check-ignore` on every regular file; both must agree.
"""

import os
import subprocess

import ostrel_utils


def isolate_git_config(tmp_path, monkeypatch):
    """Points HOME and XDG_CONFIG_HOME at an empty home under tmp_path and clears the git
    variables, so that the machine's own git configuration cannot leak in. Returns the home."""
    home = tmp_path / "home"
    (home / ".config" / "git").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                 "GIT_INDEX_FILE", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS",
                 "GIT_CONFIG_KEY_0", "GIT_CONFIG_KEY_1"):
        monkeypatch.delenv(name, raising=False)
    return home


def write(root, files):
    """Files (str or bytes), directories (a name ending in "/"), symbolic links (("link", to))."""
    for relative, content in files.items():
        path = root / relative
        if relative.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
        elif isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")


def make_repo(tmp_path, files):
    repo = tmp_path / "repo"
    subprocess.run(["git", "init", "-q", str(repo)], check=True, capture_output=True)
    write(repo, files)
    return repo


def regular_files(start):
    """The regular files under `start`, nothing named ".git" or inside one."""
    found = set()
    for directory, dirs, names in os.walk(start):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in names:
            path = os.path.join(directory, name)
            if name != ".git" and os.path.isfile(path) and not os.path.islink(path):
                found.add(path)
    return found


class GitDisagrees(Exception):
    """git fails, or its two views of the same tree differ: no reference to compare with."""


def git_views(repo, start):
    """(listed by ls-files, not ignored by check-ignore): regular files under `start`."""
    repo = str(repo)
    done = subprocess.run(["git", "-C", repo, "ls-files", "-z", "--others",
                           "--exclude-standard", "--", os.path.relpath(start, repo)],
                          capture_output=True)
    if done.returncode != 0:
        raise GitDisagrees(done.stderr.decode(errors="replace"))
    listed = {os.path.join(repo, p.decode()) for p in done.stdout.split(b"\0") if p}
    listed = {p for p in listed if os.path.isfile(p) and not os.path.islink(p)}
    candidates = regular_files(start)
    relative = [os.path.relpath(p, repo) for p in sorted(candidates)]
    done = subprocess.run(["git", "-C", repo, "check-ignore", "--no-index", "--stdin", "-z"],
                          input="\0".join(relative).encode() + b"\0", capture_output=True)
    if done.returncode not in (0, 1):
        raise GitDisagrees(done.stderr.decode(errors="replace"))
    ignored = {os.path.join(repo, p.decode()) for p in done.stdout.split(b"\0") if p}
    return listed, candidates - ignored


def git_listing(repo, start):
    """The regular files under `start` git neither tracks nor ignores."""
    listed, not_ignored = git_views(repo, start)
    assert listed == not_ignored
    return listed


def walked(start):
    """The walker's regular files under `start` (every file here holds text), outside .git."""
    return {p for p in ostrel_utils.rg_search_files(str(start), "", None)
            if ".git" not in p.split(os.sep)}


def names(paths, base):
    return sorted(os.path.relpath(p, base) for p in paths)
