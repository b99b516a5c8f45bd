"""git's configuration as the walker reads it: where core.excludesFile and core.ignoreCase come
from (system, global, repository files, includes) and the file syntax, each case compared with
git itself on a small repository, and with the outcome git is known to give.
"""

import os
import pwd

import pytest

from git_oracle import git_listing, make_repo, names, walked, write


@pytest.fixture(autouse=True)
def home(isolated_git):
    return isolated_git


REPO_FILES = {"a.txt": "x\n", "one.txt": "x\n", "two.txt": "x\n", "sub/one.txt": "x\n",
              "Mixed.TXT": "x\n"}

# Each excludes file ignores its own name; the listing then shows which one git read.
IGNORE_FILES = {f"ex/{n}": f"{n}.txt\n" for n in ("one", "two")}


def user_relative(path):
    """`path` written as "~user/...", through the current user's home directory."""
    entry = pwd.getpwuid(os.getuid())
    return f"~{entry.pw_name}/" + os.path.relpath(path, entry.pw_dir)


# name: (files under tmp_path with {tmp} {repo} {home} {user_two} substituted, environment,
#        the walk's start below the repository, the files git lists)
CASES = {
    "excludesFile in the repository's config": (
        {"repo/.git/config": "[core]\n\texcludesFile = {tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "repository config beats ~/.gitconfig": (
        {"home/.gitconfig": "[core]\nexcludesfile={tmp}/ex/two\n",
         "repo/.git/config": "[core]\n\texcludesFile = {tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "~/.gitconfig beats the XDG file": (
        {"home/.gitconfig": "[core]\nexcludesfile={tmp}/ex/two\n",
         "home/.config/git/config": "[core]\nexcludesfile={tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt"]),
    "XDG file alone": (
        {"home/.config/git/config": "[core]\nexcludesfile={tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "XDG ignore file by default": (
        {"home/.config/git/ignore": "two.txt\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt"]),
    "empty value names no file, not the XDG default": (
        {"home/.gitconfig": "[core]\n\texcludesFile =\n", "home/.config/git/ignore": "a.txt\n"},
        {}, ".", ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt", "two.txt"]),
    "include.path relative to the including file": (
        {"home/.gitconfig": "[include]\n\tpath = conf/more\n",
         "home/conf/more": "[core]\n\texcludesFile = {tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "include read at its place: a later setting wins": (
        {"home/.gitconfig": "[include]\npath = more\n[core]\nexcludesFile = {tmp}/ex/two\n",
         "home/more": "[core]\n\texcludesFile = {tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt"]),
    "nested include with ~/": (
        {"home/.gitconfig": "[include]\npath = ~/a.inc\n",
         "home/a.inc": "[include]\npath = b.inc\n",
         "home/b.inc": "[core]\nexcludesFile = ~/ig\n", "home/ig": "one.txt\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "includeIf gitdir matching the repository": (
        {"home/.gitconfig": "[includeIf \"gitdir:{repo}/\"]\n\tpath = more\n"
                            "[includeIf \"gitdir:/elsewhere/\"]\n\tpath = other\n",
         "home/more": "[core]\n\texcludesFile = {tmp}/ex/one\n",
         "home/other": "[core]\n\texcludesFile = {tmp}/ex/two\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "includeIf gitdir relative pattern and gitdir/i": (
        {"home/.gitconfig": "[includeIf \"gitdir/i:REPO/\"]\n\tpath = more\n"
                            "[includeIf \"gitdir:REPO/\"]\n\tpath = other\n",
         "home/more": "[core]\n\texcludesFile = {tmp}/ex/one\n",
         "home/other": "[core]\n\texcludesFile = {tmp}/ex/two\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "includeIf onbranch": (
        {"repo/.git/HEAD": "ref: refs/heads/feature/x\n",
         "home/.gitconfig": "[includeIf \"onbranch:feature/\"]\n\tpath = more\n"
                            "[includeIf \"onbranch:main\"]\n\tpath = other\n",
         "home/more": "[core]\n\texcludesFile = {tmp}/ex/one\n",
         "home/other": "[core]\n\texcludesFile = {tmp}/ex/two\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "GIT_CONFIG_COUNT beats every file": (
        {"home/.gitconfig": "[core]\nexcludesfile={tmp}/ex/two\n",
         "repo/.git/config": "[core]\nexcludesfile={tmp}/ex/two\n"},
        {"GIT_CONFIG_COUNT": "2", "GIT_CONFIG_KEY_0": "Core.ExcludesFile",
         "GIT_CONFIG_VALUE_0": "{tmp}/ex/two", "GIT_CONFIG_KEY_1": "CORE.excludesfile",
         "GIT_CONFIG_VALUE_1": "{tmp}/ex/one"}, ".", ["Mixed.TXT", "a.txt", "two.txt"]),
    "GIT_CONFIG_GLOBAL replaces both global files": (
        {"home/.gitconfig": "[core]\nexcludesfile={tmp}/ex/two\n",
         "elsewhere.conf": "[core]\nexcludesfile={tmp}/ex/one\n"},
        {"GIT_CONFIG_GLOBAL": "{tmp}/elsewhere.conf"}, ".", ["Mixed.TXT", "a.txt", "two.txt"]),
    "GIT_CONFIG_GLOBAL without the setting keeps the XDG default": (
        {"home/.gitconfig": "[core]\nexcludesfile={tmp}/ex/two\n", "empty.conf": "",
         "home/.config/git/ignore": "a.txt\n"},
        {"GIT_CONFIG_GLOBAL": "{tmp}/empty.conf"}, ".",
        ["Mixed.TXT", "one.txt", "sub/one.txt", "two.txt"]),
    "system file read unless GIT_CONFIG_NOSYSTEM": (
        {"system.conf": "[core]\nexcludesfile={tmp}/ex/one\n"},
        {"GIT_CONFIG_SYSTEM": "{tmp}/system.conf", "GIT_CONFIG_NOSYSTEM": None}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "system file skipped with GIT_CONFIG_NOSYSTEM": (
        {"system.conf": "[core]\nexcludesfile={tmp}/ex/one\n"},
        {"GIT_CONFIG_SYSTEM": "{tmp}/system.conf", "GIT_CONFIG_NOSYSTEM": "true"}, ".",
        ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt", "two.txt"]),
    "global beats system": (
        {"system.conf": "[core]\nexcludesfile={tmp}/ex/one\n",
         "home/.gitconfig": "[core]\nexcludesfile={tmp}/ex/two\n"},
        {"GIT_CONFIG_SYSTEM": "{tmp}/system.conf", "GIT_CONFIG_NOSYSTEM": "0"}, ".",
        ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt"]),
    "value continued with a backslash": (
        {"home/.gitconfig": "[core]\n\texcludesFile = {tmp}/ex/\\\no\\\nne\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "quotes, escapes, comments and case": (
        {"home/.gitconfig": "# top\n; also\n[CoRe] ExcludesFILE = \"{tmp}/ex/we;ird\\\\n#x\" "
                            "# comment\n",
         "ex/we;ird\\n#x": "one.txt\n"}, {}, ".", ["Mixed.TXT", "a.txt", "two.txt"]),
    "inner white space each a blank, trailing dropped": (
        {"home/.gitconfig": "[core]\nexcludesFile = {tmp}/ex/t  w\to   \t\n",
         "ex/t  w o": "one.txt\n", "ex/t w o": "two.txt\n", "ex/t  w\to": "two.txt\n"},
        {}, ".", ["Mixed.TXT", "a.txt", "two.txt"]),
    "a subsection is another section": (
        {"home/.gitconfig": "[core \"x\"]\nexcludesFile = {tmp}/ex/one\n"
                            "[core.y]\nexcludesFile = {tmp}/ex/one\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "one.txt", "sub/one.txt", "two.txt"]),
    "section and key on one line, CRLF, BOM": (
        {"home/.gitconfig": "\ufeff[core]excludesFile={tmp}/ex/one\r\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "relative path from the repository's top": (
        {"repo/.git/config": "[core]\nexcludesFile = rel/ig\n", "repo/rel/ig": "one.txt\n"},
        {}, "sub", []),
    "relative path from the top, walked from the top": (
        {"repo/.git/config": "[core]\nexcludesFile = rel/ig\n", "repo/rel/ig": "one.txt\n"},
        {}, ".", ["Mixed.TXT", "a.txt", "rel/ig", "two.txt"]),
    "~user/ expanded": (
        {"home/.gitconfig": "[core]\nexcludesFile = {user_one}\n"}, {}, ".",
        ["Mixed.TXT", "a.txt", "two.txt"]),
    "ignoreCase true": (
        {"repo/.git/config": "[core]\n\tignorecase = true\n", "repo/.gitignore": "*.txt\n",
         "home/.config/git/ignore": "ONE.txt\n"}, {}, ".", [".gitignore"]),
    "ignoreCase from the global file, a name alone means true": (
        {"home/.gitconfig": "[core]\n\tignoreCase\n", "repo/.gitignore": "mixed.txt\nA.TXT\n"},
        {}, ".", [".gitignore", "one.txt", "sub/one.txt", "two.txt"]),
    "ignoreCase false": (
        {"home/.gitconfig": "[core]\n\tignoreCase = yes\n",
         "repo/.git/config": "[core]\n\tignoreCase = off\n",
         "repo/.gitignore": "mixed.txt\nA.TXT\n"},
        {}, ".", [".gitignore", "Mixed.TXT", "a.txt", "one.txt", "sub/one.txt", "two.txt"]),
}


def substitute(text, tmp_path, repo):
    return (text.replace("{tmp}", str(tmp_path)).replace("{repo}", str(repo))
            .replace("{user_one}", user_relative(tmp_path / "ex" / "one")))


@pytest.mark.parametrize("files, environment, start, listed", CASES.values(), ids=CASES.keys())
def test_configuration_agrees_with_git(tmp_path, monkeypatch, files, environment, start,
                                       listed):
    repo = make_repo(tmp_path, REPO_FILES)
    write(tmp_path, IGNORE_FILES)
    config = repo / ".git" / "config"
    original = config.read_text()
    for relative, text in files.items():
        target = tmp_path / substitute(relative, tmp_path, repo)
        target.parent.mkdir(parents=True, exist_ok=True)
        text = substitute(text, tmp_path, repo)
        if target == config:
            text = original + text  # keep what git init wrote
        target.write_text(text, encoding="utf-8")
    for name, value in environment.items():
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, substitute(value, tmp_path, repo))
    begin = repo / start
    expected = git_listing(repo, begin)
    assert names(expected, begin) == listed
    assert walked(begin) == expected
