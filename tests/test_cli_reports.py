"""The command line's reports of a change and of a backend job, run through its console script:
what each impact record changed and each caller's verdict, by path and line; the job's progress
as words that only move forward."""

import json

import pytest

import ostrel_utils
from backend import Reply, SUBMIT_PATH, Stream, serve_job, status_path, stream_path
from cli_support import (CART, cli, cli_with_module, lines, make_project, on_terminal,
                         paths_relative_to)


@pytest.fixture
def shop(tmp_path, monkeypatch, write):
    """The committed shop project as the working directory (cli_support.make_project)."""
    return make_project(tmp_path, monkeypatch, write)


# ----- impact: what changed, and the callers by path and line -----

IMPACT_CHANGES = [
    ("def total(self, discount=5, rate: int = 1):", 1, [
        "shop/cart.py:19:5: breaking param_default_changed: Parameter defaults changed: "
        "parameter discount: 0 -> 5",
        "shop/cart.py:19:5: info param_added_optional: New optional params: rate",
        "shop/cart.py:31:17: caller return cart.total(5)",
        "shop/use.py:7:17: caller may_break: Leaves out 'discount', whose default changed "
        "from 0 to 5."]),
    ("def total(self, discount):", 1, [
        "shop/cart.py:19:5: breaking param_default_removed: Parameter defaults removed: "
        "parameter discount: default 0",
        "shop/cart.py:19:5: breaking param_now_required: Previously optional params are now "
        "required: discount",
        "shop/cart.py:31:17: caller return cart.total(5)",
        "shop/use.py:7:17: caller breaks: Required parameter 'discount' is not passed."]),
    ("def total(self, reduction=0):", 1, [
        "shop/cart.py:19:5: breaking param_renamed: Parameter names changed: discount -> "
        "reduction (position 0)"]),
    ("def total(self, discount: int = 0):", 1, [
        "shop/cart.py:19:5: breaking param_annotation_changed: Parameter annotations changed: "
        "parameter discount: (none) -> int"]),
]


@pytest.mark.parametrize("definition,status,expected", IMPACT_CHANGES,
                         ids=[c[0] for c in IMPACT_CHANGES])
def test_impact_shows_what_changed(shop, definition, status, expected):
    cart = shop / "shop" / "cart.py"
    cart.write_text(CART.replace("def total(self, discount=0):", definition))
    done = cli("impact", "shop/cart.py", "Cart.total")
    assert done.returncode == status, done.stderr
    output = lines(done.stdout)
    for line in expected:
        assert line in output
    items = output[:-1]
    assert items == sorted(items, key=lambda l: (l.split(":")[0], int(l.split(":")[1])))
    report = json.loads(cli("impact", "shop/cart.py", "Cart.total", "--json").stdout)
    assert report == paths_relative_to(
        json.loads(ostrel_utils.get_impact_audit("shop/cart.py", "total", "Cart")), shop)


def test_impact_shows_each_callers_verdict_by_path_and_line(shop):
    report = {"status": "breaking", "method_name": "total", "file": "shop/cart.py",
              "diffs": [], "breaking_changes": [], "informational_changes": [],
              "impacted_files": [], "will_break": True, "maybe_break": True,
              "will_break_reasons": [], "maybe_break_reasons": [],
              "caller_verdicts": [
                  {"file": str(shop / "shop/use.py"), "line": 7, "verdict": "breaks",
                   "reason": "no value for the required parameter 'discount'"},
                  {"file": str(shop / "shop/cart.py"), "line": 31, "verdict": "fine",
                   "reason": "passes discount"},
                  {"file": "./shop/cart.py", "line": 2, "verdict": "may_break",
                   "reason": "a call through *args"}]}
    replacement = f"def get_impact_audit(*args):\n    return {json.dumps(json.dumps(report))}"
    done = cli_with_module(replacement, "impact", "shop/cart.py", "Cart.total")
    assert done.returncode == 1, done.stderr
    assert lines(done.stdout)[:3] == [
        "shop/cart.py:2:1: caller may_break: a call through *args",
        "shop/cart.py:31:17: caller fine: passes discount",
        "shop/use.py:7:17: caller breaks: no value for the required parameter 'discount'"]
    printed = json.loads(cli_with_module(replacement, "impact", "shop/cart.py", "Cart.total",
                                         "--json").stdout)
    assert [v["file"] for v in printed["caller_verdicts"]] == [
        "shop/use.py", "shop/cart.py", "shop/cart.py"]


# ----- the progress of a backend job -----

def progress_lines(stderr):
    shown = [line for line in lines(stderr) if line.startswith("[")]
    percents = [int(line[1:4]) for line in shown]
    assert percents == sorted(percents), stderr  # it only moves forward
    assert percents[-1] == 100
    return shown


STAGES = ["[  5%] Gathering project context...", "[ 10%] Reading source code...",
          "[ 25%] Analyzing source code AST...", "[ 45%] Gathering structural context...",
          "[ 60%] Submitting job to API..."]

# (command, the job's answers, the progress lines after the client's stages)
JOBS = [
    ("generate",
     Reply(200, {"status": "completed", "result": {"tests": "t"},
                 "agent_info": {"message": "writing tests", "progress": 80}}),
     ["[ 92%] job: writing tests (80% on the server)", "[100%] job completed"]),
    ("generate", Reply(200, {"status": "completed", "result": {"tests": "t"}, "info": "done"}),
     ["[ 60%] job: done", "[100%] job completed"]),
    ("generate", Reply(200, {"status": "completed", "result": {"tests": "t"}}),
     ["[100%] job completed"]),
    ("generate", Reply(200, {"status": "completed", "result": {"tests": "t"},
                             "info": {"step": "line one\nline two " + "x" * 200}}),
     ["[ 60%] job: line one line two " + "x" * 99 + "...", "[100%] job completed"]),
    ("audit",
     Stream(["".join(f"data: {json.dumps(event)}\n\n" for event in [
         {"status": "queued"},
         {"status": "running", "progress": 30, "message": "reading the context"},
         {"status": "running", "progress": 0.2, "stage": "writing tests"},
         {"status": "completed", "result": {"tests": "t"}}])]),
     ["[ 80%] job queued", "[ 80%] job running: reading the context (30% on the server)",
      "[ 80%] job running: writing tests (20% on the server)", "[100%] job completed"]),
]


@pytest.mark.parametrize("command_word,answer,expected", JOBS,
                         ids=[f"{c} {i}" for i, (c, _, _) in enumerate(JOBS)])
def test_job_progress_reads_as_words_and_only_moves_forward(shop, backend, command_word,
                                                            answer, expected):
    backend.route(SUBMIT_PATH, Reply(200, {"job_id": 7, "status": "queued"}), method="POST")
    backend.route(status_path(7) if command_word == "generate" else stream_path(7), answer)
    (shop / "config.json").write_text(json.dumps({"api_key": "k", "api_url": backend.url}))
    done = cli(command_word, "shop/cart.py", "Cart.total", "--config", "config.json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"tests": "t"}
    assert progress_lines(done.stderr) == STAGES + expected


def test_generate_and_audit_against_a_backend(shop, backend):
    serve_job(backend, {"tests": "def test_total(): ..."})
    (shop / "config.json").write_text(json.dumps({"api_key": "k", "api_url": backend.url}))
    for command_word in ("generate", "audit"):
        done = cli(command_word, "shop/cart.py", "Cart.total", "--config", "config.json")
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout) == {"tests": "def test_total(): ..."}
        raw = cli(command_word, "shop/cart.py", "Cart.total", "--config", "config.json",
                  "--json")
        assert raw.stdout == '{"tests":"def test_total(): ..."}\n'


def test_job_progress_bar_on_a_terminal(shop, backend):
    serve_job(backend, {"tests": "t"})
    (shop / "config.json").write_text(json.dumps({"api_key": "k", "api_url": backend.url}))
    status, shown = on_terminal("audit", "shop/cart.py", "Cart.total", "--config", "config.json")
    assert status == 0
    assert "\r\033[2K[#...................]   5% Gathering project context..." in shown
    assert "\r\033[2K[####################] 100% job completed" in shown
    assert '"tests": "t"' in shown
