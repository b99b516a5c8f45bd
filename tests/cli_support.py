"""Running the command line as users do, for the command-line tests: the console script's own
code in a child process, with the package this test process imported."""

import json
import os
import pathlib
import pty
import subprocess
import sys

import ostrel_utils
from git_oracle import isolate_git_config

# The child imports the package from where this process imported it (a build folder or an
# environment's site-packages).
PACKAGE_PARENT = str(pathlib.Path(ostrel_utils.__file__).resolve().parent.parent)

# What the `ostrel-utils` console script that pip writes runs.
CONSOLE_SCRIPT = "import sys; from ostrel_utils._cli import main; sys.exit(main())"

GIT_ENV = {"GIT_AUTHOR_NAME": "A", "GIT_AUTHOR_EMAIL": "a@example.com",
           "GIT_COMMITTER_NAME": "C", "GIT_COMMITTER_EMAIL": "c@example.com"}


CART = """\
import os
import json


class Item:
    def __init__(self, name, price):
        self.name = name
        self.price = price


class Cart:
    def __init__(self):
        self.items = []

    def add(self, item, unused):
        self.items.append(item)
        return self

    def total(self, discount=0):
        value = sum(i.price for i in self.items)
        if discount:
            value = value - discount
        return value
        print("never")

    def _helper(self):
        return 1


def checkout(cart):
    return cart.total(5)
"""

USE = """\
from shop.cart import Cart


def run():
    cart = Cart()
    cart.add(1, 2)
    return cart.total()
"""

# Two copies of the same six-line stretch: a token clone.
STRETCH = "".join(f"    out.append(compute({i}, factor))\n" for i in range(7))
DUP = f"def first(factor, out):\n{STRETCH}\n\ndef second(factor, out):\n{STRETCH}"

# A file whose first function is fine and whose later one does not parse.
BROKEN = "def ok():\n    return 1\n\n\ndef later(:\n    pass\n"


def make_project(tmp_path, monkeypatch, write):
    """shop/cart.py, shop/use.py and dup.py, committed to git; the working directory."""
    root = tmp_path / "project"
    isolate_git_config(tmp_path, monkeypatch)
    for name, value in GIT_ENV.items():
        monkeypatch.setenv(name, value)
    write("shop/cart.py", CART, root)
    write("shop/use.py", USE, root)
    write("dup.py", DUP, root)
    commit_all(root)
    monkeypatch.chdir(root)
    return root


def child_env(**extra):
    env = {name: value for name, value in os.environ.items() if name != "NO_COLOR"}
    env.update(extra)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_PARENT, env.get("PYTHONPATH")]))
    return env


def command(*args):
    return [sys.executable, "-c", CONSOLE_SCRIPT, *args]


def cli(*args, env=None, timeout=120, cwd=None):
    """Runs `ostrel-utils ARGS...`; the finished process with its text output."""
    return subprocess.run(command(*args), capture_output=True, text=True,
                          env=env or child_env(), timeout=timeout, cwd=cwd)


def cli_with_module(replacement, *args):
    """Runs the command line with functions of the module replaced by `replacement`, Python
    source that defines them: for documents and failures the module may produce that a small
    project does not provoke."""
    script = ("import sys\nimport ostrel_utils._native as native\n" + replacement +
              "\nfor name, value in list(globals().items()):\n"
              "    if callable(value) and hasattr(native, name):\n"
              "        setattr(native, name, value)\n"
              "from ostrel_utils._cli import main\nsys.exit(main())\n")
    return subprocess.run([sys.executable, "-c", script, *args], capture_output=True,
                          text=True, env=child_env(), timeout=120)


def lines(text):
    return text.splitlines()


def commit_all(root, message="start"):
    for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", message]):
        subprocess.run(["git", *step], cwd=root, check=True, capture_output=True)


def on_terminal(*args, **env):
    """Runs the command with standard output and error on a pseudo-terminal; what it showed."""
    leader, follower = pty.openpty()
    child = subprocess.Popen(command(*args), stdout=follower, stderr=follower,
                             env=child_env(**env))
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal closes with the child
            break
        if not chunk:
            break
        shown += chunk
    child.wait(timeout=60)
    os.close(leader)
    return child.returncode, shown.decode()


def paths_relative_to(document, root):
    """The test's own view of the one path form: every absolute path inside `root` made
    relative to it, and a leading './' dropped, wherever the value is a string."""
    root = str(root)
    if isinstance(document, dict):
        return {paths_relative_to(key, root): paths_relative_to(value, root)
                for key, value in document.items()}
    if isinstance(document, list):
        return [paths_relative_to(value, root) for value in document]
    if isinstance(document, str) and "\n" not in document:
        if document.startswith(root + os.sep):
            return document[len(root) + 1:]
        if document.startswith("./") and len(document) > 2:
            return document[2:]
    return document


def strings_of(document):
    if isinstance(document, dict):
        for value in document.values():
            yield from strings_of(value)
        for key in document:
            yield key
    elif isinstance(document, list):
        for value in document:
            yield from strings_of(value)
    elif isinstance(document, str):
        yield document


def as_value(document):
    return json.loads(document) if isinstance(document, str) else document
