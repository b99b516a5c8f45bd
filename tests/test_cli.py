"""The command line, run as a child process through its console script on a small project:
human output, exit status, --json against the module function's own document, bad input,
pipes, colour and Ctrl-C."""

import ast
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

import ostrel_utils
from backend import Backend, Reply, SUBMIT_PATH, serve_job, status_path
from cli_support import (BROKEN, as_value, child_env, cli, cli_with_module, lines,
                         make_project, on_terminal, paths_relative_to, strings_of)

@pytest.fixture
def shop(tmp_path, monkeypatch, write):
    """The committed shop project as the working directory (cli_support.make_project)."""
    return make_project(tmp_path, monkeypatch, write)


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
    # The column of the def, as the outline shows it.
    (["context", "shop/cart.py", "Cart.total"], 0,
     ["shop/cart.py:19:5: context call_sites: 2 entries",
      "shop/cart.py:19:5: context type_hints: none"],
     lambda: ostrel_utils.get_context("shop/cart.py", "total", "Cart")),
    (["context", "shop/cart.py", "checkout"], 0,
     ["shop/cart.py:30:1: context call_sites: 0 entries"],
     lambda: ostrel_utils.get_context("shop/cart.py", "checkout")),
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
     ["shop/cart.py:31:17: caller return cart.total(5)",
      "shop/use.py:7:17: caller return cart.total()",
      "safe: 0 breaking changes, 0 informational changes, 2 call sites"],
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
    (["search", "Cart", "shop"], 0,
     ["shop/use.py:1:23: match from shop.cart import Cart", "shop/cart.py:11:7: match class Cart:"],
     lambda: ostrel_utils.rg_search("shop", "Cart", None)),
    (["files", "Cart"], 0, ["shop/cart.py", "shop/use.py", "2 files match"],
     lambda: ostrel_utils.rg_search_files(".", "Cart", None)),
    (["files", "nothing-like-this"], 0, ["0 files match"],
     lambda: ostrel_utils.rg_search_files(".", "nothing-like-this", None)),
]


@pytest.mark.parametrize("args,status,expected,function", COMMANDS,
                         ids=[" ".join(c[0]) for c in COMMANDS])
def test_human_output_and_status(shop, args, status, expected, function):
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
def test_json_is_the_functions_document_in_one_path_form(shop, args, status, expected,
                                                         function):
    done = cli(*args, "--json")
    assert done.returncode == status, done.stderr
    document = function()
    printed = json.loads(done.stdout)
    assert printed == paths_relative_to(as_value(document), shop)
    # One path form: relative to the project, never absolute inside it, never './'.
    for text in strings_of(printed):
        assert not text.startswith((str(shop), "./")), text
    if printed == as_value(document) and isinstance(document, str):
        assert done.stdout == document + "\n"  # nothing to change: the function's text itself


# ----- input errors: one line on standard error, status 2, nothing on standard output -----

def syntax_error_at(source):
    """'line:col: syntax error: message' as the interpreter's own parser reports it."""
    try:
        ast.parse(source)
    except SyntaxError as exc:
        return f"{exc.lineno}:{exc.offset}: syntax error: {exc.msg}"
    raise AssertionError("the source parses")


TARGET_COMMANDS = [["context"], ["callers"], ["trace"], ["trace", "--v2"], ["impact"],
                   ["generate", "--config", "config.json"], ["audit", "--config", "config.json"]]


@pytest.mark.parametrize("command_words", TARGET_COMMANDS, ids=" ".join)
def test_a_syntax_error_in_the_file_is_named_with_its_place(shop, write, command_words):
    write("broken.py", BROKEN, shop)
    write("config.json", json.dumps({"api_key": "k", "api_url": "http://127.0.0.1:9"}), shop)
    done = cli(*command_words, "broken.py", "ok")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"ostrel-utils: error: broken.py:{syntax_error_at(BROKEN)}\n"


@pytest.mark.parametrize("args", [["outline", "broken.py"], ["clones", "broken.py"],
                                  ["dead-code", "broken.py"], ["dead-code", "shop", "broken.py"]],
                         ids=" ".join)
def test_a_syntax_error_in_a_named_file(shop, write, args):
    write("broken.py", BROKEN, shop)
    done = cli(*args)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"ostrel-utils: error: broken.py:{syntax_error_at(BROKEN)}\n"


UNREADABLE = [
    ("missing.py", None, "missing.py: cannot read: no such file"),
    ("shop", None, "shop: cannot read: is a directory, not a Python file"),
    ("data.py", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
     "data.py: cannot read: a binary file, not Python source (NUL byte at offset 8)"),
    ("latin.py", b"def ok():\n    return '\xe9'\n",
     "latin.py: cannot read: not UTF-8 text (byte 0xe9 at offset 22)"),
    ("codec.py", b"# -*- coding: klingon -*-\ndef ok():\n    pass\n",
     "codec.py: cannot read: unknown encoding: klingon"),
]


# Every command that reads one named file (a folder is a project to dead-code).
UNREADABLE_CASES = [(word, *case) for word in ("context", "callers", "trace", "impact", "outline",
                                               "clones", "dead-code")
                    for case in UNREADABLE if not (word == "dead-code" and case[0] == "shop")]


@pytest.mark.parametrize("command_word,name,content,message", UNREADABLE_CASES,
                         ids=[f"{c[0]} {c[1]}" for c in UNREADABLE_CASES])
def test_a_file_that_cannot_be_read_is_one_line(shop, command_word, name, content, message):
    if content is not None:
        (shop / name).write_bytes(content)
    target = ["ok"] if command_word in ("context", "callers", "trace", "impact") else []
    done = cli(command_word, name, *target)
    assert (done.returncode, done.stdout) == (2, "")
    # Not one "Analyzer ... failed" line: the module is never asked.
    assert done.stderr == f"ostrel-utils: error: {message}\n"


BAD_INPUT = [
    (["context", "shop/cart.py", "Cart.nope"],
     "shop/cart.py: no method 'Cart.nope' (see: ostrel-utils outline shop/cart.py)"),
    (["callers", "shop/cart.py", "nope"],
     "shop/cart.py: no method 'nope' (see: ostrel-utils outline shop/cart.py)"),
    (["trace", "shop/cart.py", "Basket.total"],
     "shop/cart.py: no method 'Basket.total' (see: ostrel-utils outline shop/cart.py)"),
    (["trace", "shop/cart.py", "Cart."], "'Cart.' is not a method: give METHOD or CLASS.METHOD"),
    (["impact", "missing.py", "f"], "missing.py: cannot read: no such file"),
    (["search", "("], "invalid pattern '(': missing ): ("),
    (["files", "a[b"], "invalid pattern 'a[b': missing ]: [b"),
    # The glob is named as the glob, by the module itself.
    (["search", "x", "--glob", "["], "invalid glob '[': missing ]"),
    (["files", "x", "--glob", "src/[a"], "invalid glob 'src/[a': missing ]"),
    (["search", "x", "no-such-dir"], "no-such-dir: no such directory"),
    (["dead-code", "shop/cart.py", "gone/"], "gone/: cannot read: no such file"),
    (["generate", "shop/cart.py", "Cart.total", "--config", "none.json"],
     "none.json: cannot read: no such file"),
    (["generate", "shop/cart.py", "Cart.total", "--config", "shop/cart.py"],
     "shop/cart.py: not a JSON configuration: Expecting value: line 1 column 1 (char 0)"),
    (["-C", "no-such-dir", "outline", "x.py"],
     "no-such-dir: cannot run there: no such file or directory"),
]


@pytest.mark.parametrize("args,message", BAD_INPUT, ids=[" ".join(a) for a, _ in BAD_INPUT])
def test_bad_input_is_one_line_and_status_2(shop, args, message):
    done = cli(*args)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"ostrel-utils: error: {message}\n"


USAGE_ERRORS = [
    (["clones", "--level", "7", "dup.py"], "ostrel-utils clones: error: argument --level: "),
    (["generate", "shop/cart.py", "Cart.total"],
     "ostrel-utils generate: error: the following arguments are required: --config"),
    (["ping", "ftp://example.invalid"], "ostrel-utils: error: Request failed: "),
    (["frobnicate"], "ostrel-utils: error: argument COMMAND: invalid choice: 'frobnicate'"),
    ([], "ostrel-utils: error: the following arguments are required: COMMAND"),
    (["search", "x", ".", "extra"], "ostrel-utils: error: unrecognized arguments: extra"),
]


@pytest.mark.parametrize("args,start", USAGE_ERRORS, ids=[" ".join(a) for a, _ in USAGE_ERRORS])
def test_usage_errors_are_one_line_and_status_2(shop, args, start):
    done = cli(*args)
    assert (done.returncode, done.stdout) == (2, "")
    assert len(lines(done.stderr)) == 1 and done.stderr.startswith(start), done.stderr


def test_a_clone_search_past_its_limit_is_an_input_error(shop):
    message = ("Clone analysis failed: more than 100000 clone pairs; analyse a smaller file "
               "or one level")
    done = cli_with_module(f"def analyze_clones(*args):\n    raise RuntimeError({message!r})",
                           "clones", "dup.py")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"ostrel-utils: error: dup.py: {message}\n"


@pytest.mark.parametrize("command_word", ["generate", "audit"])
def test_a_job_for_a_method_that_does_not_exist_is_never_sent(shop, backend, command_word):
    serve_job(backend, {"tests": "x"})
    (shop / "config.json").write_text(json.dumps({"api_key": "k", "api_url": backend.url}))
    done = cli(command_word, "shop/cart.py", "Cart.nope", "--config", "config.json")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == ("ostrel-utils: error: shop/cart.py: no method 'Cart.nope' "
                           "(see: ostrel-utils outline shop/cart.py)\n")
    assert backend.requests == []


# ----- options anywhere, the same words everywhere -----

INTERMIXED = [
    (["search", "Cart", "--glob", "*.py", "shop"], ["search", "--glob", "*.py", "Cart", "shop"]),
    (["files", "Cart", "shop", "--glob", "use.py"], ["files", "--glob", "use.py", "Cart", "shop"]),
    (["context", "shop/cart.py", "--json", "Cart.total"],
     ["context", "--json", "shop/cart.py", "Cart.total"]),
    (["dead-code", "shop/cart.py", "--json", "dup.py"], ["dead-code", "--json", "shop/cart.py", "dup.py"]),
    (["clones", "dup.py", "--level", "1"], ["clones", "--level", "1", "dup.py"]),
    # A pattern that starts with "-" comes after "--".
    (["search", "--", "- discount"], ["search", "--glob", "*.py", "--", "- discount", "."]),
]


@pytest.mark.parametrize("args,options_first", INTERMIXED, ids=[" ".join(a) for a, _ in INTERMIXED])
def test_options_anywhere(shop, args, options_first):
    done, reference = cli(*args), cli(*options_first)
    assert done.returncode == reference.returncode and done.returncode in (0, 1), done.stderr
    assert done.stdout == reference.stdout and done.stdout


def test_files_lists_files_whose_content_matches(shop, write):
    write("Cart_notes.txt", "nothing here\n", shop)  # the name matches, the content not
    done = cli("files", "Cart", "--json")
    assert sorted(json.loads(done.stdout)) == ["shop/cart.py", "shop/use.py"]
    help_text = " ".join(cli("files", "--help").stdout.split())
    assert "files whose content matches a regular expression" in help_text
    assert "content matches" in ostrel_utils.rg_search_files.__doc__
    assert "path matches" not in ostrel_utils.rg_search_files.__doc__


def test_every_help_names_its_arguments_and_shows_an_example():
    commands = ["outline", "context", "callers", "trace", "impact", "dead-code", "clones",
                "search", "files", "ping", "generate", "audit"]
    for name in commands:
        shown = cli(name, "--help").stdout
        usage = " ".join(shown.split("\n\n")[0].split()).replace("[PATH ...]", "")
        words = [word.strip("[]") for word in usage.split() if word.strip("[]").isupper()]
        assert len(words) == len(set(words)), usage  # no two arguments called the same
        example = shown.split("example:\n")[1].strip()
        assert example.startswith(f"ostrel-utils {name} "), shown
    generate = " ".join(cli("generate", "--help").stdout.split())
    assert "--config CONFIG.json" in generate and "SOURCE.py [CLASS.]METHOD" in generate


# ----- the documents -----

@pytest.mark.parametrize("body,printed", [
    ("pong", '"pong"\n'),
    ('{"status": "ok"}', '{"status": "ok"}\n'),
    ("", '""\n'),
])
def test_ping_json_is_a_json_document(backend, body, printed):
    backend.route("/ping", Reply(200, body))
    done = cli("ping", backend.url, "--json")
    assert (done.returncode, done.stdout, done.stderr) == (0, printed, "")
    json.loads(done.stdout)


def test_ping_shows_a_json_body_indented(backend):
    backend.route("/ping", Reply(200, {"status": "ok"}))
    assert cli("ping", backend.url).stdout == '{\n  "status": "ok"\n}\n'


# The path names a user's checkout may hold, and how a record shows them on one line.
ODD_NAMES = [
    ("line\nfeed.py", '"line\\nfeed.py"'),
    ('quote".py', '"quote\\".py"'),
    ("tab\there.py", '"tab\\there.py"'),
    ("esc\x1b[31m.py", '"esc\\x1b[31m.py"'),
    ("plain name.py", "plain name.py"),
    ("é.py", "é.py"),
]


@pytest.mark.parametrize("name,shown", ODD_NAMES, ids=[repr(n) for n, _ in ODD_NAMES])
def test_odd_path_names_stay_on_one_line(shop, name, shown):
    (shop / name).write_text("import os\nmarker = 1\n")
    dead = cli("dead-code", name)
    assert dead.returncode == 1
    assert lines(dead.stdout)[0] == f"{shown}:1:8: unused_import Import 'os' is never used"
    search = cli("search", "marker", "--glob", "*.py")
    assert lines(search.stdout) == [f"{shown}:2:1: match marker = 1", "1 match in 1 file"]
    listed = cli("files", "marker")
    assert lines(listed.stdout) == [shown, "1 file match"]
    # JSON escapes by itself: the name comes back as it is.
    assert json.loads(cli("files", "marker", "--json").stdout) == [name]


def test_control_characters_of_a_source_line_cannot_steer_the_terminal(shop):
    (shop / "screen.py").write_text("CLEAR = '\x1b[2J'  # clears\r\n")
    done = cli("search", "CLEAR")
    assert lines(done.stdout) == ["screen.py:1:1: match CLEAR = '\\x1b[2J'  # clears",
                                  "1 match in 1 file"]


def test_an_undecodable_name_is_escaped(shop):
    name = os.fsdecode(b"caf\xe9.py")
    (shop / name).write_text("import os\n")
    done = cli("dead-code", name)
    # The finding, or why the file could not be audited: either way the name is escaped.
    assert done.returncode in (1, 2) and "Traceback" not in done.stderr
    assert ('"caf\\xe9.py":1:8: unused_import' in done.stdout
            or done.stderr.startswith('ostrel-utils: error: "caf\\xe9.py": '))


# ----- dead code over a project -----

def test_a_project_run_names_the_files_it_cannot_read(shop, write):
    write("broken.py", BROKEN, shop)
    (shop / "blob.py").write_bytes(b"\0\1\2")
    done = cli("dead-code", ".")
    assert done.returncode == 1
    assert "shop/cart.py:1:8: unused_import Import 'os' is never used" in lines(done.stdout)
    assert not any(line.startswith(("broken.py:", "blob.py:")) for line in lines(done.stdout))
    line, column = syntax_error_at(BROKEN).split(": ")[0].split(":")
    message = syntax_error_at(BROKEN).split("syntax error: ")[1]
    assert lines(done.stdout)[-1] == (
        "5 findings in 1 file (5 files checked); 2 files could not be read: blob.py: a binary "
        "file, not Python source (NUL byte at offset 0); broken.py: syntax error at line "
        f"{line}, column {column}: {message}")
    document = json.loads(cli("dead-code", ".", "--json").stdout)
    assert document["broken.py"] == {"error": f"syntax error at line {line}, column {column}: "
                                              f"{message}"}
    assert document["shop/cart.py"] == json.loads(ostrel_utils.analyze_dead_code("shop/cart.py"))


EXCLUDED = {"**/venv/**": "venv/a.py", "**/.venv/**": ".venv/lib/a.py", "**/env/**": "env/a.py",
            "**/.tox/**": ".tox/py/a.py", "**/.mypy_cache/**": ".mypy_cache/a.py",
            "**/.pytest_cache/**": ".pytest_cache/a.py",
            "**/site-packages/**": "lib/site-packages/pkg/a.py", "**/build/**": "build/lib/a.py",
            "**/dist/**": "dist/a.py", "**/coverage/**": "coverage/a.py",
            "**/__pycache__/**": "pkg/__pycache__/a.py", "**/.eggs/**": ".eggs/a.py",
            "**/*.egg-info/**": "shop.egg-info/a.py", "**/migrations/**": "app/migrations/a.py",
            "**/node_modules/**": "web/node_modules/a.py"}


def test_default_excludes_are_listed_and_can_be_taken_in(shop, write):
    for path in EXCLUDED.values():
        write(path, "import os\n", shop)
    # The module's listing leaves out exactly these: the list shown is the list applied.
    listed = {path[2:] for path in json.loads(ostrel_utils.list_deadcode_files("."))}
    assert listed.isdisjoint(EXCLUDED.values())
    plain = cli("dead-code", ".")
    assert lines(plain.stdout)[-1] == "5 findings in 1 file (3 files checked)"
    every = cli("dead-code", ".", "--no-default-excludes")
    assert every.returncode == 1
    found = {line.split(":")[0] for line in lines(every.stdout)[:-1]}
    assert found == set(EXCLUDED.values()) | {"shop/cart.py"}
    assert lines(every.stdout)[-1] == (f"{5 + len(EXCLUDED)} findings in {1 + len(EXCLUDED)} "
                                       f"files ({3 + len(EXCLUDED)} files checked)")
    help_text = cli("dead-code", "--help").stdout
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
    for glob in list(EXCLUDED) + ["**/.git/**"]:
        assert glob in help_text and f"`{glob}`" in readme


@pytest.mark.parametrize("args,output_lines", [
    (["search", "needle"], 3),  # top.py, kept.py, the summary
    (["files", "needle"], 3),
    (["callers", "top.py", "needle"], 1),  # the call sites are searched in the whole project
])
def test_an_entry_past_the_path_limit_is_named_on_standard_error(tmp_path, monkeypatch, args,
                                                                 output_lines):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "top.py").write_text("def needle():\n    return 1\n")
    # Folders of 200 characters until the path passes 4,095 bytes; a file in the last folder
    # that can still be opened, and one folder and one file past the limit.
    descriptor = os.open(".", os.O_RDONLY)
    length = 1
    while True:
        os.mkdir("d" * 200, dir_fd=descriptor)
        inner = os.open("d" * 200, os.O_RDONLY, dir_fd=descriptor)
        os.close(descriptor)
        descriptor, length = inner, length + 201
        if length + 201 > 4095:
            break
    for name, text in (("kept.py", "needle = 2\n"), ("f" * (4096 - length - 1), "needle = 3\n")):
        handle = os.open(name, os.O_WRONLY | os.O_CREAT, dir_fd=descriptor)
        os.write(handle, text.encode())
        os.close(handle)
    os.mkdir("e" * 250, dir_fd=descriptor)
    os.close(descriptor)
    done = cli(*args)
    assert done.returncode == 0
    assert len(lines(done.stdout)) == output_lines
    warnings = lines(done.stderr)
    assert len(warnings) == 2
    for warning in warnings:
        assert warning.startswith("ostrel-utils: warning: " + "d" * 200 + "/")
        assert warning.endswith(": not searched: the path is longer than 4,095 bytes")


# ----- interrupts, pipes, terminals -----

def test_ctrl_c_ends_with_status_130(shop, tmp_path):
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
def test_output_piped_to_head_ends_quietly(shop, write, extra):
    write("many.py", "".join(f"needle_{i} = {i}\n" for i in range(20000)), shop)
    child = subprocess.Popen([sys.executable, "-m", "ostrel_utils", "search", "needle", *extra],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env())
    first = child.stdout.read(100)
    child.stdout.close()  # the reader is gone, as `| head -c 100` leaves
    err = child.stderr.read()
    child.wait(timeout=60)
    assert first
    assert err == b""
    assert child.returncode == 141


def test_shell_pipe_into_head(shop, write):
    write("many.py", "".join(f"needle_{i} = {i}\n" for i in range(20000)), shop)
    command = f"'{sys.executable}' -m ostrel_utils dead-code many.py . | head -n 2"
    done = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                          env=child_env())
    assert done.stderr == ""
    assert len(lines(done.stdout)) == 2


def test_colour_only_on_a_terminal_and_never_with_no_color(shop):
    status, shown = on_terminal("dead-code", "shop/cart.py")
    assert status == 1
    assert "\033[1mshop/cart.py:1:8:\033[0m \033[33munused_import\033[0m" in shown
    status, plain = on_terminal("dead-code", "shop/cart.py", NO_COLOR="1")
    assert status == 1
    assert "\033[" not in plain
    assert "shop/cart.py:1:8: unused_import Import 'os' is never used" in plain


def test_progress_bar_on_a_terminal_for_a_project(shop):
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
