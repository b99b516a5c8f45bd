"""Ctrl-C during long native calls: the call itself ends with KeyboardInterrupt soon after the
signal, and the module stays usable.

A child process runs one long call on a large generated project and prints a marker just
before it; the test sends SIGINT a little later. The child watches its call with a profile
function, which tells a call that raised ("c_exception") from one that returned before the
interrupt was raised ("c_return"). The projects are large enough that a call which ran to its
end regardless would outlast the hang guard (several seconds each on the development machine).
The guard is no speed check; the latency figures come from bench/interrupt_bench.py.
"""

import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import threading
import time

import pytest

import ostrel_utils

HANG_GUARD = 3.0  # seconds from the signal to the child's end: a hang, not a speed check
SIGNAL_DELAY = 0.25  # seconds after the marker: the call is under way by then
MEMORY_CAP = 6 << 30  # a call that does not stop must not take the machine with it

CHILD = r"""
import json, os, sys
import ostrel_utils

function, args = sys.argv[1], json.loads(sys.argv[2])
outcome = []

def watch(frame, event, arg):
    if event in ("c_return", "c_exception") and getattr(arg, "__name__", "") == function:
        outcome.append(event)

call = getattr(ostrel_utils, function)
sys.setprofile(watch)
print("calling", flush=True)
try:
    call(*args)
except KeyboardInterrupt:
    sys.setprofile(None)
    print("interrupted", *outcome, flush=True)
    sys.exit(0)
sys.setprofile(None)
print("finished", *outcome, flush=True)
sys.exit(3)
"""


def cap_memory():
    # AddressSanitizer reserves terabytes of address space for its shadow memory up front: under
    # it the cap would stop the child before it starts, so the sanitized run goes without it.
    if os.environ.get("OSTREL_SANITIZED"):
        return
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


def child_environment():
    """The child imports the module under test, whatever its working directory."""
    env = dict(os.environ)
    # The folder that holds the package.
    here = os.path.dirname(os.path.dirname(os.path.abspath(ostrel_utils.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    return env


def interrupt_child(function, args, cwd):
    """Runs `function(*args)` in a child, interrupts it, and returns the child's last line."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, function, json.dumps(args)],
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=child_environment(),
        preexec_fn=cap_memory,
    )
    try:
        assert child.stdout.readline() == "calling\n", child.stderr.read()
        time.sleep(SIGNAL_DELAY)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=HANG_GUARD)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail(f"{function} went on for {HANG_GUARD} s after SIGINT")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return out.strip(), err, child.returncode


# ---- the large projects (hard links: gigabytes of text for next to no disk) --------------------

TARGET = """\
class Ledger:
    def settle_total(self, amount):
        return amount + 1


def caller(ledger):
    return ledger.settle_total(3)
"""

# Mentions the target's name on every line without calling it, so that every search for it has
# every line to look at.
MODULE_LINE = "    running = settle_total + offset  # settle_total is read, not called\n"


@pytest.fixture(scope="module")
def many_files(tmp_path_factory):
    """A project of 30,000 Python modules of 32 KB each, beside the target."""
    root = tmp_path_factory.mktemp("many_files")
    base = root.parent / f"{root.name}_module.py"
    base.write_text("import os\n\n\nclass Other:\n    pass\n\n" + MODULE_LINE * 450)
    for i in range(30):
        package = root / f"pkg{i:02}"
        package.mkdir()
        for j in range(1000):
            os.link(base, package / f"m{j:03}.py")
    (root / "target.py").write_text(TARGET)
    return root


@pytest.fixture(scope="module")
def many_ignore_files(tmp_path_factory):
    """A project of 4,000 packages, each with its own ignore file of 200 rules: a long walk."""
    root = tmp_path_factory.mktemp("many_ignore_files")
    rules = root.parent / f"{root.name}_rules"
    rules.write_text("".join(f"generated_{i}_*.py\n/build_{i}/\n" for i in range(100)))
    module = root.parent / f"{root.name}_module.py"
    module.write_text("x = 1\n")
    for i in range(4000):
        package = root / f"p{i // 100:02}" / f"q{i:04}"
        package.mkdir(parents=True)
        os.link(rules, package / ".ignore")
        os.link(module, package / "m.py")
    return root


@pytest.fixture(scope="module")
def big_texts(tmp_path_factory):
    """2 GB of text in 2,000 files of 1 MB, for a search whose pattern has no literal."""
    root = tmp_path_factory.mktemp("big_texts")
    base = root.parent / f"{root.name}_text.txt"
    base.write_text("    value = compute_total(items, factor) + offset  # keep running\n" * 16000)
    for i in range(20):
        package = root / f"d{i:02}"
        package.mkdir()
        for j in range(100):
            os.link(base, package / f"f{j:03}.txt")
    return root


@pytest.fixture(scope="module")
def repetitive(tmp_path_factory):
    """One file of 20,000 equal lines: two hundred million window pairs to look at, though the
    maximal runs they make are only one per distance."""
    root = tmp_path_factory.mktemp("repetitive")
    path = root / "repeated.py"
    path.write_text("def f(a):\n" + "    a = a + 1\n" * 20000)
    return path


def target_call(function):
    return function, lambda p: [str(p / "target.py"), "settle_total", "Ledger"]


# (fixture, function, arguments from the fixture's path, working directory is the project)
LONG_CALLS = [
    pytest.param("many_files", *target_call("get_context"), id="get_context"),
    pytest.param("many_files", *target_call("get_call_sites"), id="get_call_sites"),
    pytest.param("many_files", *target_call("get_symbolic_trace"), id="get_symbolic_trace"),
    pytest.param(
        "many_files", "rg_search", lambda p: [str(p), r"(?m)\bsettle_total\s*\(", "*.py"],
        id="rg_search-files"),
    pytest.param(
        "big_texts", "rg_search", lambda p: [str(p), r"[xz]{3}\d{2}", None],
        id="rg_search-text"),
    pytest.param(
        "big_texts", "rg_search_files", lambda p: [str(p), r"[xz]{3}\d{2}", None],
        id="rg_search_files-text"),
    pytest.param(
        "many_ignore_files", "rg_search", lambda p: [str(p), "x = 2", None], id="rg_search-walk"),
    pytest.param(
        "many_ignore_files", "list_deadcode_files", lambda p: [str(p)], id="list_deadcode_files"),
    pytest.param(
        "repetitive", "analyze_clones", lambda p: [str(p.parent), str(p), "1"],
        id="analyze_clones-token"),
    pytest.param(
        "repetitive", "analyze_clones", lambda p: [str(p.parent), str(p), "all"],
        id="analyze_clones-all"),
]


@pytest.mark.parametrize("fixture, function, arguments", LONG_CALLS)
def test_sigint_ends_the_call_itself(request, fixture, function, arguments):
    path = request.getfixturevalue(fixture)
    cwd = path if path.is_dir() else path.parent
    last, err, code = interrupt_child(function, arguments(path), cwd)
    # "c_exception": the native call raised the interrupt; it did not run to its end first.
    assert (last, code) == ("interrupted c_exception", 0), err
    # A stopped context run reports no analyzer as failed.
    assert "failed" not in err


def test_generate_test_stops_while_gathering_context(many_files):
    # The pipeline's local part: the job is never submitted (nothing listens at the address).
    config = json.dumps({"api_url": "http://127.0.0.1:9", "api_key": "k"})
    arguments = [str(many_files / "target.py"), "settle_total", "Ledger", "unit", config]
    last, err, code = interrupt_child("generate_test", arguments, many_files)
    assert (last, code) == ("interrupted c_exception", 0), err
    assert "failed" not in err


# ---- the same process, after an interrupted call ---------------------------------------------


def interrupt_soon(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals")
@pytest.mark.parametrize(
    "interrupted",
    [
        pytest.param(lambda p: ostrel_utils.get_context(str(p / "target.py"), "settle_total",
                                                       "Ledger"), id="get_context"),
        pytest.param(lambda p: ostrel_utils.rg_search(str(p), r"(?m)\bsettle_total\s*\(", "*.py"),
                     id="rg_search"),
    ],
)
def test_module_works_after_an_interrupted_call(many_files, monkeypatch, tmp_path, write,
                                                interrupted):
    monkeypatch.chdir(many_files)
    timer = interrupt_soon(0.2)
    try:
        with pytest.raises(KeyboardInterrupt):
            interrupted(many_files)
    finally:
        timer.cancel()
    # The next calls see a fresh call state: a small project gives exactly its own answers.
    write("small/app.py", TARGET)
    write("small/use.py", "from app import Ledger\nLedger().settle_total(1)\n")
    small = tmp_path / "small"
    monkeypatch.chdir(small)
    matches = ostrel_utils.rg_search(str(small), r"settle_total\(", None)
    assert sorted((pathlib.Path(m["file"]).name, m["line"]) for m in matches) == [
        ("app.py", 2), ("app.py", 7), ("use.py", 2)]
    context = json.loads(ostrel_utils.get_context(str(small / "app.py"), "settle_total", "Ledger"))
    sites = context["call_sites"]
    assert sorted((pathlib.Path(s["file"]).name, s["line"]) for s in sites) == [
        ("app.py", 7), ("use.py", 2)]


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals")
def test_clones_after_an_interrupted_clone_search(repetitive, tmp_path, write):
    timer = interrupt_soon(0.2)
    try:
        with pytest.raises(KeyboardInterrupt):
            ostrel_utils.analyze_clones(str(repetitive.parent), str(repetitive), "1")
    finally:
        timer.cancel()
    lines = ["x = compute(a, b)", "y = combine(x, a)", "z = finish(y, b)", "print(x, y, z)",
             "total = x + y + z", "report(total)"]
    path = write("dup.py", "\n".join(lines * 2) + "\n")
    pairs = json.loads(ostrel_utils.analyze_clones(str(tmp_path), str(path), "1"))
    assert [(p["start1"], p["end1"], p["start2"], p["end2"]) for p in pairs] == [(1, 6, 7, 12)]


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals")
def test_a_signal_handler_that_does_not_raise_lets_the_call_finish(many_files):
    # Only a handler that raises ends the call: one that merely counts lets it run to its end,
    # with the whole answer.
    seen = []
    previous = signal.signal(signal.SIGINT, lambda *_: seen.append(True))
    try:
        timer = interrupt_soon(0.1)
        matches = ostrel_utils.rg_search(str(many_files), r"def settle_total\(", "*.py")
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert [(pathlib.Path(m["file"]).name, m["line"]) for m in matches] == [("target.py", 2)]
    assert seen == [True]


# ---- Ctrl-C during the parse of one large source ---------------------------------------------

PARSE_CHILD = r"""
import sys
import ostrel_utils

lines = int(sys.argv[2])
source = "".join(f"def f{i}(a, b):\n    return a + b * {i}\n" for i in range(lines))
outcome = []

def watch(frame, event, arg):
    if event in ("c_return", "c_exception") and getattr(arg, "__name__", "") == sys.argv[1]:
        outcome.append(event)

call = getattr(ostrel_utils, sys.argv[1])
sys.setprofile(watch)
print("calling", flush=True)
try:
    result = call(source, "f1")
except KeyboardInterrupt:
    sys.setprofile(None)
    print("interrupted", *outcome, flush=True)
    sys.exit(0)
sys.setprofile(None)
print("finished", *outcome, repr(result)[:40], flush=True)
sys.exit(3)
"""

PARSE_GUARD = 300.0  # the parser cannot be cut short: the call ends once it is done
PARSE_LINES = 100_000  # 4 MB of source: seconds of parsing


def test_sigint_during_a_large_parse_is_raised_not_none():
    """find_method_source holds the interpreter through the whole parse, which looks at no
    signal; the interrupt that came meanwhile is the call's outcome, never None."""
    child = subprocess.Popen(
        [sys.executable, "-c", PARSE_CHILD, "find_method_source", str(PARSE_LINES)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_environment(),
        preexec_fn=cap_memory)
    try:
        assert child.stdout.readline() == "calling\n", child.stderr.read()
        time.sleep(SIGNAL_DELAY)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=PARSE_GUARD)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    # "c_exception": the call raised. A bare "interrupted": the handler ran inside the watch of
    # an event within the call (the parser's own Python frame), which takes the watch away, and
    # the interrupt went out through the call; a call that swallowed it would have "finished".
    assert (out.strip(), child.returncode) in {("interrupted c_exception", 0),
                                               ("interrupted", 0)}, err
