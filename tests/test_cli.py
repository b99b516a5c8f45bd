"""The command line (python -m ostrel_utils), run as a child process on a small project: human
output, exit status, --json equal to the module function's own document, bad input, pipes,
colour and Ctrl-C."""

import json
import os
import pathlib
import pty
import signal
import subprocess
import sys
import time

import pytest

import ostrel_utils
from backend import Backend, Reply, SUBMIT_PATH, serve_job, status_path
from git_oracle import isolate_git_config

# The child imports the package from where this process imported it (a build folder or an
# environment's site-packages).
PACKAGE_PARENT = str(pathlib.Path(ostrel_utils.__file__).resolve().parent.parent)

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

GIT_ENV = {"GIT_AUTHOR_NAME": "A", "GIT_AUTHOR_EMAIL": "a@example.com",
           "GIT_COMMITTER_NAME": "C", "GIT_COMMITTER_EMAIL": "c@example.com"}


@pytest.fixture
def project(tmp_path, monkeypatch, write):
    """shop/cart.py, shop/use.py and dup.py, committed to git; the working directory."""
    root = tmp_path / "project"
    isolate_git_config(tmp_path, monkeypatch)
    for name, value in GIT_ENV.items():
        monkeypatch.setenv(name, value)
    write("shop/cart.py", CART, root)
    write("shop/use.py", USE, root)
    write("dup.py", DUP, root)
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "start"]):
        subprocess.run(["git", *command], cwd=root, check=True, capture_output=True)
    monkeypatch.chdir(root)
    return root


def child_env(**extra):
    env = {name: value for name, value in os.environ.items() if name != "NO_COLOR"}
    env.update(extra)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_PARENT, env.get("PYTHONPATH")]))
    return env


def cli(*args, env=None, timeout=120):
    return subprocess.run([sys.executable, "-m", "ostrel_utils", *args], capture_output=True,
                          text=True, env=env or child_env(), timeout=timeout)


def lines(text):
    return text.splitlines()


def trace_v2_member(path, method, class_name):
    return json.loads(ostrel_utils.get_context(path, method, class_name))["trace_v2"]


def dead_code_of_project():
    files = json.loads(ostrel_utils.list_deadcode_files("."))
    return {path: json.loads(ostrel_utils.analyze_dead_code(path)) for path in files}


# (arguments, expected exit status, lines the human output holds, the function's document)
COMMANDS = [
    (["outline", "shop/cart.py"], 0,
     ["shop/cart.py:5:1: class Item (lines 5-8)", "shop/cart.py:11:1: class Cart (lines 11-27)",
      "shop/cart.py:19:5: method Cart.total (lines 19-24)",
      "shop/cart.py:30:1: function checkout (lines 30-31)", "2 classes, 6 functions"],
     lambda: ostrel_utils.get_file_outline("shop/cart.py")),
    (["context", "shop/cart.py", "Cart.total"], 0,
     ["shop/cart.py:19:1: context call_sites: 2 entries",
      "shop/cart.py:19:1: context type_hints: none"],
     lambda: ostrel_utils.get_context("shop/cart.py", "total", "Cart")),
    (["callers", "shop/cart.py", "Cart.total"], 0,
     ["shop/cart.py:31:17: call return cart.total(5)",
      "shop/use.py:7:17: call return cart.total()", "2 call sites of Cart.total"],
     lambda: ostrel_utils.get_call_sites("shop/cart.py", "total", "Cart")),
    (["callers", "shop/cart.py", "checkout"], 0, ["0 call sites of checkout"],
     lambda: ostrel_utils.get_call_sites("shop/cart.py", "checkout")),
    (["trace", "shop/cart.py", "Cart.total"], 0,
     ["shop/cart.py:21:9: flow if discount [control_flow]",
      "shop/cart.py:24:9: side_effect IO (print) [side_effects]"],
     lambda: ostrel_utils.get_symbolic_trace("shop/cart.py", "total", "Cart")),
    (["trace", "--v2", "shop/cart.py", "Cart.total"], 1,
     ["shop/cart.py:24:9: unreachable_code Code at line 24 is unreachable — it follows a return"
      " at line 23 [medium]"],
     lambda: trace_v2_member("shop/cart.py", "total", "Cart")),
    (["impact", "shop/cart.py", "Cart.total"], 0,
     ["safe: 0 breaking changes, 0 informational changes, 2 call sites"],
     lambda: ostrel_utils.get_impact_audit("shop/cart.py", "total", "Cart")),
    (["dead-code", "shop/cart.py"], 1,
     ["shop/cart.py:1:8: unused_import Import 'os' is never used",
      "shop/cart.py:15:25: unused_parameter Parameter 'unused' is never used",
      "shop/cart.py:24:9: unreachable_code Code follows terminal statement (return, raise, etc.)",
      "shop/cart.py:26:9: unused_method Private method '_helper' is never used within class",
      "5 findings in 1 file (1 file checked)"],
     lambda: ostrel_utils.analyze_dead_code("shop/cart.py")),
    (["dead-code", "."], 1,
     ["shop/cart.py:2:8: unused_import Import 'json' is never used",
      "5 findings in 1 file (3 files checked)"],
     dead_code_of_project),
    (["dead-code", "shop/use.py"], 0, ["0 findings in 0 files (1 file checked)"],
     lambda: ostrel_utils.analyze_dead_code("shop/use.py")),
    (["clones", "dup.py"], 1,
     ["dup.py:12:1: clone lines 12-18 repeat lines 2-8 (token, 7 lines, score 175)"],
     lambda: ostrel_utils.analyze_clones(".", "dup.py")),
    (["clones", "--level", "1", "dup.py"], 1,
     ["dup.py:12:1: clone lines 12-18 repeat lines 2-8 (token, 7 lines, score 175)",
      "1 clone in dup.py"],
     lambda: ostrel_utils.analyze_clones(".", "dup.py", "1")),
    (["clones", "--level", "2", "shop/cart.py"], 0, ["0 clones in shop/cart.py"],
     lambda: ostrel_utils.analyze_clones(".", "shop/cart.py", "2")),
    (["search", r"total\("], 0,
     ["shop/cart.py:19:9: match def total(self, discount=0):",
      "shop/cart.py:31:17: match return cart.total(5)",
      "shop/use.py:7:17: match return cart.total()", "3 matches in 2 files"],
     lambda: ostrel_utils.rg_search(".", r"total\(", None)),
    (["search", "--glob", "use.py", r"total\("], 0,
     ["shop/use.py:7:17: match return cart.total()", "1 match in 1 file"],
     lambda: ostrel_utils.rg_search(".", r"total\(", "use.py")),
    (["search", "Cart", "shop"], 0, ["shop/use.py:1:23: match from shop.cart import Cart", "shop/cart.py:11:7: match class Cart:"],
     lambda: ostrel_utils.rg_search("shop", "Cart", None)),
    (["files", "Cart"], 0, ["shop/cart.py", "shop/use.py", "2 files match"],
     lambda: ostrel_utils.rg_search_files(".", "Cart", None)),
    (["files", "nothing-like-this"], 0, ["0 files match"],
     lambda: ostrel_utils.rg_search_files(".", "nothing-like-this", None)),
]


def as_value(document):
    return json.loads(document) if isinstance(document, str) else document


@pytest.mark.parametrize("args,status,expected,function", COMMANDS,
                         ids=[" ".join(c[0]) for c in COMMANDS])
def test_human_output_and_status(project, args, status, expected, function):
    done = cli(*args)
    assert done.returncode == status, done.stderr
    output = lines(done.stdout)
    for line in expected:
        assert line in output
    assert "\033[" not in done.stdout  # not a terminal: no colour
    items = [line for line in output if line.count(":") >= 3 and line.split(":")[1].isdigit()]
    if args[0] not in ("context", "trace"):  # these keep the document's own order
        assert items == sorted(items, key=lambda l: (l.split(":")[0], int(l.split(":")[1])))


@pytest.mark.parametrize("args,status,expected,function", COMMANDS,
                         ids=[" ".join(c[0]) for c in COMMANDS])
def test_json_is_the_functions_document(project, args, status, expected, function):
    done = cli(*args, "--json")
    assert done.returncode == status, done.stderr
    document = function()
    assert json.loads(done.stdout) == as_value(document)
    if isinstance(document, str):  # text documents are printed as the function wrote them
        assert done.stdout == document + "\n"


def test_impact_of_a_breaking_change(project):
    cart = project / "shop" / "cart.py"
    cart.write_text(CART.replace("def total(self, discount=0):", "def total(self, discount):"))
    done = cli("impact", "shop/cart.py", "Cart.total")
    assert done.returncode == 1, done.stderr
    output = lines(done.stdout)
    assert any(line.startswith("shop/cart.py:19:5: breaking ") for line in output)
    assert "shop/use.py:7:17: caller will break: return cart.total()" in output
    assert output[-1].startswith("breaking: 2 breaking changes, 0 informational changes")
    report = json.loads(cli("impact", "shop/cart.py", "Cart.total", "--json").stdout)
    assert report == json.loads(ostrel_utils.get_impact_audit("shop/cart.py", "total", "Cart"))
    assert report["status"] == "breaking"


def test_dead_code_reports_a_file_it_cannot_parse_and_goes_on(project, write):
    write("broken.py", "def f(:\n", project)
    done = cli("dead-code", "broken.py", "shop/cart.py")
    assert done.returncode == 1
    output = lines(done.stdout)
    assert output[0].startswith("broken.py:1:1: error Failed to analyze code: Failed to parse AST")
    assert "shop/cart.py:1:8: unused_import Import 'os' is never used" in output
    both = json.loads(cli("dead-code", "broken.py", "shop/cart.py", "--json").stdout)
    assert both["shop/cart.py"] == json.loads(ostrel_utils.analyze_dead_code("shop/cart.py"))
    assert both["broken.py"]["error"].startswith("Failed to analyze code: ")


BAD_INPUT = [
    (["outline", "missing.py"], "ostrel-utils: error: missing.py: no such file"),
    (["outline", "shop"], "ostrel-utils: error: shop: is a directory, not a Python file"),
    (["outline", "broken.py"], "ostrel-utils: error: broken.py: "),
    (["context", "shop/cart.py", "Cart.nope"],
     "ostrel-utils: error: shop/cart.py: no method 'Cart.nope'"),
    (["callers", "shop/cart.py", "nope"], "ostrel-utils: error: shop/cart.py: no method 'nope'"),
    (["trace", "shop/cart.py", "Basket.total"],
     "ostrel-utils: error: shop/cart.py: no method 'Basket.total'"),
    (["trace", "shop/cart.py", "Cart."], "ostrel-utils: error: 'Cart.' is not a method"),
    (["impact", "missing.py", "f"], "ostrel-utils: error: missing.py: no such file"),
    (["search", "("], "ostrel-utils: error: invalid pattern '(': "),
    (["files", "a[b"], "ostrel-utils: error: invalid pattern 'a[b': "),
    (["search", "x", "no-such-dir"], "ostrel-utils: error: no-such-dir: no such directory"),
    (["dead-code", "shop/cart.py", "gone/"], "ostrel-utils: error: gone/: no such file or directory"),
    (["clones", "--level", "7", "dup.py"], "ostrel-utils clones: error: argument --level: "),
    (["generate", "shop/cart.py", "Cart.total"],
     "ostrel-utils generate: error: the following arguments are required: --config"),
    (["generate", "shop/cart.py", "Cart.total", "--config", "none.json"],
     "ostrel-utils: error: none.json: no such file"),
    (["ping", "ftp://example.invalid"], "ostrel-utils: error: Request failed: "),
    (["frobnicate"], "ostrel-utils: error: argument COMMAND: invalid choice: 'frobnicate'"),
    ([], "ostrel-utils: error: the following arguments are required: COMMAND"),
    (["-C", "no-such-dir", "outline", "x.py"], "ostrel-utils: error: no-such-dir: "),
]


@pytest.mark.parametrize("args,message", BAD_INPUT, ids=[" ".join(a) for a, _ in BAD_INPUT])
def test_bad_input_is_one_line_and_status_2(project, write, args, message):
    write("broken.py", "def f(:\n", project)
    done = cli(*args)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(lines(done.stderr)) == 1, done.stderr
    assert done.stderr.startswith(message)


def test_generate_and_audit_against_a_backend(project, tmp_path):
    backend = Backend()
    try:
        serve_job(backend, {"tests": "def test_total(): ..."})
        backend.route("/ping", Reply(200, {"status": "ok"}))
        config = tmp_path / "config.json"
        config.write_text(json.dumps({"api_key": "key-1", "api_url": backend.url}))
        for command in ("generate", "audit"):
            done = cli(command, "shop/cart.py", "Cart.total", "--config", str(config))
            assert done.returncode == 0, done.stderr
            assert json.loads(done.stdout) == {"tests": "def test_total(): ..."}
            # Not a terminal: the progress callback's steps as plain lines.
            assert "[  5%] Gathering project context..." in lines(done.stderr)
            raw = cli(command, "shop/cart.py", "Cart.total", "--config", str(config), "--json")
            assert raw.stdout == '{"tests":"def test_total(): ..."}\n'
        pinged = cli("ping", backend.url, "--json")
        assert pinged.returncode == 0
        assert pinged.stdout == ostrel_utils.ping(backend.url) + "\n"
        assert json.loads(cli("ping", backend.url).stdout) == {"status": "ok"}
    finally:
        backend.stop()


def test_ctrl_c_ends_with_status_130(project, tmp_path):
    backend = Backend()
    try:
        backend.route(SUBMIT_PATH, Reply(200, {"job_id": 7, "status": "queued"}), method="POST")
        backend.route(status_path(7), Reply(200, {"status": "pending"}))
        config = tmp_path / "config.json"
        config.write_text(json.dumps({"api_key": "key-1", "api_url": backend.url}))
        # A suite started in the background inherits SIGINT ignored, and Python then leaves it
        # ignored: the child gets the default back, as a program started from a terminal has.
        child = subprocess.Popen(
            [sys.executable, "-m", "ostrel_utils", "generate", "shop/cart.py", "Cart.total",
             "--config", str(config)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env(),
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            # Wait until the job is being polled (a wait between polls lasts seconds), then
            # interrupt it as Ctrl-C would.
            deadline = time.monotonic() + 120
            while not any(r.path == status_path(7) for r in backend.requests):
                assert child.poll() is None and time.monotonic() < deadline
                time.sleep(0.05)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
            assert child.returncode == 130
            assert "Traceback" not in err
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
    finally:
        backend.stop()


@pytest.mark.parametrize("extra", [[], ["--json"]])
def test_output_piped_to_head_ends_quietly(project, write, extra):
    write("many.py", "".join(f"needle_{i} = {i}\n" for i in range(20000)), project)
    child = subprocess.Popen([sys.executable, "-m", "ostrel_utils", "search", "needle", *extra],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env())
    first = child.stdout.read(100)
    child.stdout.close()  # the reader is gone, as `| head -c 100` leaves
    err = child.stderr.read()
    child.wait(timeout=60)
    assert first
    assert err == b""
    assert child.returncode == 141


def test_shell_pipe_into_head(project, write):
    write("many.py", "".join(f"needle_{i} = {i}\n" for i in range(20000)), project)
    command = f"'{sys.executable}' -m ostrel_utils dead-code many.py . | head -n 2"
    done = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                          env=child_env())
    assert done.stderr == ""
    assert len(lines(done.stdout)) == 2


def on_terminal(*args, **env):
    """Runs the command with standard output and error on a pseudo-terminal; what it showed."""
    leader, follower = pty.openpty()
    child = subprocess.Popen([sys.executable, "-m", "ostrel_utils", *args], stdout=follower,
                             stderr=follower, env=child_env(**env))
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


def test_colour_only_on_a_terminal_and_never_with_no_color(project):
    status, shown = on_terminal("dead-code", "shop/cart.py")
    assert status == 1
    assert "\033[1mshop/cart.py:1:8:\033[0m \033[33munused_import\033[0m" in shown
    status, plain = on_terminal("dead-code", "shop/cart.py", NO_COLOR="1")
    assert status == 1
    assert "\033[" not in plain
    assert "shop/cart.py:1:8: unused_import Import 'os' is never used" in plain


def test_progress_bar_on_a_terminal_for_a_project(project):
    status, shown = on_terminal("dead-code", ".")
    assert status == 1
    assert "\r\033[2K[" in shown and "%" in shown


def test_package_shows_the_functions_of_the_extension():
    native = ostrel_utils._native
    for name in ostrel_utils.__all__:
        function = getattr(ostrel_utils, name)
        assert function is getattr(native, name)
        assert function.__module__ == "ostrel_utils"
    assert ostrel_utils._bridge is native._bridge
    package = pathlib.Path(ostrel_utils.__file__).parent
    assert (package / "py.typed").exists() and (package / "__init__.pyi").exists()
