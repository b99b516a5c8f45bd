"""Every example of the README's command-line section and of each command's --help, run as
written against the bundled example project (a committed copy, a local stand-in of the backend for ping, generate and
audit)."""

import json
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest

from backend import Reply, serve_job
from cli_support import GIT_ENV, command, child_env, commit_all

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
# The address the README's examples name for a backend on this machine.
README_URL = "http://127.0.0.1:8000"
FINDING_COMMANDS = {"dead-code", "clones", "impact", "trace"}


def readme_examples():
    text = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    section = text.split("## The command line", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    return [shlex.split(line, comments=True) for line in block.splitlines() if line.strip()]


def help_examples():
    """The example that each command's --help shows."""
    from ostrel_utils._cli import build_parser

    commands = build_parser()._subparsers._group_actions[0].choices
    return [shlex.split(parser.epilog.split("example:\n", 1)[1]) for parser in commands.values()]


EXAMPLES = readme_examples() + help_examples()


def test_the_examples_show_every_command():
    from ostrel_utils._cli import build_parser

    commands = build_parser()._subparsers._group_actions[0].choices
    assert {words[1] for words in readme_examples()} == set(commands)
    assert all(words[0] == "ostrel-utils" for words in EXAMPLES)


@pytest.fixture(scope="module")
def shop(tmp_path_factory):
    """A committed copy of examples/shop."""
    root = tmp_path_factory.mktemp("readme") / "shop"
    shutil.copytree(REPOSITORY / "examples" / "shop", root)
    return root


@pytest.mark.parametrize("words", EXAMPLES, ids=[f"{i} {' '.join(w[1:])}"
                                                  for i, w in enumerate(EXAMPLES)])
def test_readme_example(shop, tmp_path, monkeypatch, backend, words, isolated_git):
    home = isolated_git
    for name, value in GIT_ENV.items():
        monkeypatch.setenv(name, value)
    if not (shop / ".git").exists():
        commit_all(shop)
    serve_job(backend, {"tests": "def test_total(): ..."})
    backend.route("/ping", Reply(200, {"status": "ok"}))
    (shop / "config.json").write_text(json.dumps({"api_key": "k", "api_url": backend.url}))
    arguments = [backend.url if word == README_URL else word for word in words[1:]]
    done = subprocess.run(command(*arguments), cwd=shop, capture_output=True, text=True,
                          env=child_env(HOME=str(home)), timeout=300)
    allowed = (0, 1) if arguments[0] in FINDING_COMMANDS else (0,)
    assert done.returncode in allowed, done.stderr
    assert done.stdout.strip()
    # Standard error holds progress at most: no error, no warning, no analyzer failure.
    assert all(line.startswith("[") for line in done.stderr.splitlines()), done.stderr
    if "--json" in arguments:
        json.loads(done.stdout)
