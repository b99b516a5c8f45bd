"""generate_test and run_audit end to end against a local backend: the configuration, the job
payload member by member, the progress reports, polling and streaming, the failures of every
step, and the routes of a real FastAPI application."""

import ast
import copy
import importlib
import json
import sys
import textwrap
import types
import warnings

import ast2json
import pytest

import ostrel_utils as ou
from backend import (
    SUBMIT_PATH,
    Backend,
    Reply,
    Stream,
    serve_job,
    status_path,
    stream_path,
    submitted_payloads,
)

KEY = "sk-pipeline-5ecret-K3y"

PAYLOAD_MEMBERS = [
    "method_name", "class_name", "file_path", "source_code", "full_source_code",
    "full_source_with_lines", "file_skeleton", "method_source_code", "method_start_line",
    "method_source_with_lines", "ast", "test_examples", "fastapi_routes", "test_type",
    "audit_mode", "trace_v2", "additional_context", "machine_info", "metadata", "config",
]
OPTIONAL_MEMBERS = {"file_skeleton", "fastapi_routes", "additional_context"}

TRACE_MEMBERS = [
    "method", "events", "callers", "symbols", "summary", "diagnostics", "parameter_contract",
    "guard_clauses", "nilability", "claimability", "caller_chains", "cross_boundary_dataflow",
    "loop_analysis", "concurrency_facts", "external_contracts", "callee_sources",
    "caller_depth2_sources", "propagation_facts", "findings",
]

# A complete trace record whose members the test wrote in sorted order everywhere, so that the
# payload's declaration order can only come from the pipeline.
TRACE = {
    "callee_sources": [],
    "caller_chains": [],
    "caller_depth2_sources": [],
    "callers": [],
    "claimability": {"allow_high_severity": False, "reasons": ["no callers"]},
    "concurrency_facts": {
        "async_calls": [], "is_relevant": False, "lock_calls": [],
        "shared_state_candidates": [], "signals": [],
    },
    "cross_boundary_dataflow": {"arg_flows": [], "return_flows": []},
    "diagnostics": {"errors": [], "mode": "full"},
    "events": [
        {"code": "return sum(self.items)", "confidence": 1.0, "id": "e1", "kind": "return",
         "line_end": None, "line_start": 5},
    ],
    "external_contracts": [],
    "findings": [],
    "guard_clauses": [],
    "loop_analysis": {"loops": []},
    "method": {"class": "Cart", "file": "/shop/cart.py", "name": "total"},
    "nilability": [],
    "parameter_contract": {"arity_max": 0, "arity_min": 0, "params": []},
    "propagation_facts": {"params_checked": []},
    "summary": {"entry_conditions": [], "exit_paths": ["return"], "risk_flags": []},
    "symbols": {"definitions": {}, "live_ranges": {}, "type_states": {}, "uses": {}},
}

CART = """\
import json


class Cart:
    def total(self):
        return sum(self.items)

    def add(self, item):
        self.items.append(item)


def helper(x):
    return x + 1
"""


@pytest.fixture(autouse=True)
def no_proxy_settings(monkeypatch):
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)


@pytest.fixture
def backend():
    server = Backend()
    yield server
    server.stop()


@pytest.fixture
def project(tmp_path, monkeypatch, write):
    """A project with shop/cart.py and a tests directory, as the working directory."""
    monkeypatch.chdir(tmp_path)
    write("shop/cart.py", CART)
    write("tests/test_cart.py", "from shop.cart import Cart\n\ndef test_total():\n    Cart().total\n")
    write("tests/test_other.py", "def test_other():\n    pass\n")
    return tmp_path


class Calls:
    def __init__(self):
        self.calls = []

    def __call__(self, message, percent):
        self.calls.append((message, percent))


def config(backend, **members):
    members.setdefault("api_key", KEY)
    members.setdefault("api_url", backend.url)
    return json.dumps(members)


def ready_context(**extra):
    """A context document given in the configuration: the runner does not run."""
    document = {"trace_v2": copy.deepcopy(TRACE)}
    document.update(extra)
    return document


def ordered(text):
    """The JSON text read with every object as a list of (key, value) pairs, in text order."""
    return json.loads(text, object_pairs_hook=lambda pairs: [[k, v] for k, v in pairs])


def the_payload(backend):
    (text,) = submitted_payloads(backend)
    return text


def failure(call, *args, kind=RuntimeError):
    with pytest.raises(kind) as info:
        call(*args)
    return str(info.value)


def bridge_tree(source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return json.loads(json.dumps(ast2json.ast2json(ast.parse(source))))


# ---- the payload -----------------------------------------------------------------------------


def test_payload_members_in_order_with_their_values(backend, project):
    serve_job(backend, {"tests": "def test_total(): ..."})
    context = ready_context(file_outline={"classes": [], "functions": []}, imports=["json"])
    result = ou.generate_test(
        "shop/cart.py", "total", "Cart", "unit",
        config(backend, additional_context=context, framework="django", orm="sqlalchemy"),
    )
    assert result == '{"tests":"def test_total(): ..."}'

    text = the_payload(backend)
    pairs = ordered(text)
    assert [k for k, _ in pairs] == [m for m in PAYLOAD_MEMBERS if m != "fastapi_routes"]
    payload = json.loads(text)
    assert payload["method_name"] == "total"
    assert payload["class_name"] == "Cart"
    assert payload["file_path"] == "shop/cart.py"
    assert payload["source_code"] == payload["full_source_code"] == CART
    assert payload["full_source_with_lines"] == "\n".join(
        f"{n}: {line}" for n, line in enumerate(CART.split("\n")[:-1], 1)
    )
    assert payload["method_source_code"] == "    def total(self):\n        return sum(self.items)"
    assert payload["method_start_line"] == 5
    assert payload["method_source_with_lines"] == (
        "5:     def total(self):\n6:         return sum(self.items)"
    )
    assert payload["ast"] == bridge_tree(CART)
    assert payload["test_type"] == "unit"
    assert payload["audit_mode"] is False
    assert payload["additional_context"] == context
    assert payload["file_skeleton"] == {"classes": [], "functions": []}
    assert dict(pairs)["metadata"] == [
        ["ostrel_version", "0.4.8"],
        ["python_version", f"{sys.version_info.major}.{sys.version_info.minor}"],
    ]
    assert dict(pairs)["config"] == [
        ["framework", "django"], ["test_framework", "pytest"], ["mock_library", "pytest-mock"],
        ["worker", "none"], ["mailer", "none"], ["orm", "sqlalchemy"],
    ]
    assert set(payload["machine_info"]) == {
        "cpu_brand", "cpu_count", "machine_fingerprint", "machine_ip", "machine_mac",
        "machine_name", "machine_os", "machine_os_arch", "machine_os_version", "total_memory",
    }
    # Documents of their own keep the sorted key order inside them.
    members = dict(pairs)
    assert [k for k, _ in members["machine_info"]] == sorted(payload["machine_info"])
    assert [k for k, _ in members["additional_context"]] == sorted(context)


def test_test_examples_are_objects_with_sorted_members(backend, project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context()))
    examples = dict(ordered(the_payload(backend)))["test_examples"]
    # Only tests/test_cart.py mentions the method.
    assert examples == [[
        ["content", "from shop.cart import Cart\n\ndef test_total():\n    Cart().total\n"],
        ["name", "test_cart.py"],
        ["path", "tests/test_cart.py"],
    ]]


def test_test_directory_comes_from_the_configuration(backend, project, write):
    serve_job(backend, "ok")
    write("qa/check_cart.py", "# exercises total\n")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context(), test_directory="qa"))
    examples = json.loads(the_payload(backend))["test_examples"]
    assert [(e["name"], e["path"]) for e in examples] == [("check_cart.py", "qa/check_cart.py")]


def test_trace_v2_is_written_in_declaration_order(backend, project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context()))
    trace = dict(ordered(the_payload(backend)))["trace_v2"]
    assert [k for k, _ in trace] == TRACE_MEMBERS
    members = dict(trace)
    assert members["method"] == [["name", "total"], ["class", "Cart"], ["file", "/shop/cart.py"]]
    (event,) = members["events"]
    # Optional members that are absent stay absent; line_end is null when absent.
    assert event == [["id", "e1"], ["kind", "return"], ["line_start", 5], ["line_end", None],
                     ["code", "return sum(self.items)"], ["confidence", 1.0]]
    assert json.loads(the_payload(backend))["trace_v2"] == TRACE


def test_the_array_form_of_the_configuration(backend, project):
    serve_job(backend, "ok")
    values = [KEY, backend.url, "flask", None, "unittest.mock", "celery", None, None, None,
              None, ready_context(), {"machine_name": "given"}]
    ou.generate_test("shop/cart.py", "helper", None, "unit", json.dumps(values))
    payload = json.loads(the_payload(backend))
    assert payload["config"] == {"framework": "flask", "test_framework": "pytest",
                                 "mock_library": "unittest.mock", "worker": "celery",
                                 "mailer": "none", "orm": "none"}
    assert payload["machine_info"] == {"machine_name": "given"}
    assert payload["class_name"] is None
    assert backend.requests[0].headers["authorization"] == "Bearer " + KEY


def test_crlf_file_is_numbered_without_carriage_returns(backend, project):
    serve_job(backend, "ok")
    source = "def f():\r\n    return 1\r\n\r\nclass A:\r\n    def g(self):\r\n        pass\r\n"
    (project / "crlf.py").write_bytes(source.encode())
    ou.generate_test("crlf.py", "g", "A", "unit",
                     config(backend, additional_context=ready_context()))
    payload = json.loads(the_payload(backend))
    assert payload["source_code"] == source
    assert payload["full_source_with_lines"] == (
        "1: def f():\n2:     return 1\n3: \n4: class A:\n5:     def g(self):\n6:         pass"
    )
    assert payload["method_source_code"] == "    def g(self):\n        pass"
    assert payload["method_source_with_lines"] == "5:     def g(self):\n6:         pass"
    assert payload["ast"] == bridge_tree(source)


@pytest.mark.parametrize(
    "method, class_name",
    [("missing", None), ("total", "NoSuchClass"), ("helper", "Cart")],
)
def test_a_method_that_is_not_found_sends_the_whole_file(backend, project, method, class_name):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", method, class_name, "unit",
                     config(backend, additional_context=ready_context()))
    payload = json.loads(the_payload(backend))
    assert payload["method_source_code"] == CART
    assert payload["method_start_line"] == 1
    assert payload["method_source_with_lines"] == payload["full_source_with_lines"]


def test_an_empty_file_has_empty_numbered_texts(backend, project, write):
    serve_job(backend, "ok")
    write("empty.py", "")
    ou.generate_test("empty.py", "f", None, "unit",
                     config(backend, additional_context=ready_context()))
    payload = json.loads(the_payload(backend))
    assert payload["source_code"] == payload["method_source_code"] == ""
    assert payload["full_source_with_lines"] == payload["method_source_with_lines"] == ""
    assert payload["ast"] == {"_type": "Module", "body": [], "type_ignores": []}


def outline_class(i, methods, **extra):
    cls = {"name": f"C{i}", "line": i * 10, "end_line": i * 10 + 9, "bases": ["Base"],
           "decorators": [], "docstring": "doc", "class": None, "source": "class ...",
           "methods": [{"name": f"m{j}", "line": j, "end_line": j + 1, "is_async": j % 2 == 0,
                        "decorators": ["staticmethod"], "docstring": "d", "class": f"C{i}"}
                       for j in range(methods)],
            "nested_classes": [{"name": "Inner"}]}
    cls.update(extra)
    return cls


def test_file_skeleton_caps_and_copies(backend, project):
    serve_job(backend, "ok")
    classes = [outline_class(i, 30) for i in range(25)]
    del classes[1]["bases"]  # a member missing in the outline is copied as null
    classes[2]["methods"] = "not a list"
    functions = [{"name": f"f{i}", "line": i, "end_line": i, "is_async": False,
                  "decorators": [], "docstring": "x"} for i in range(45)]
    context = ready_context(file_outline={"classes": classes, "functions": functions})
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=context))
    skeleton = json.loads(the_payload(backend))["file_skeleton"]
    assert len(skeleton["classes"]) == 20 and len(skeleton["functions"]) == 40
    assert [len(c["methods"]) for c in skeleton["classes"]] == [20, 20, 0] + [20] * 17
    first = skeleton["classes"][0]
    assert set(first) == {"name", "line", "end_line", "bases", "decorators", "methods"}
    assert first["methods"][1] == {"name": "m1", "line": 1, "end_line": 2, "is_async": False,
                                   "decorators": ["staticmethod"]}
    assert skeleton["classes"][1]["bases"] is None
    assert skeleton["functions"][39] == {"name": "f39", "line": 39, "end_line": 39,
                                         "is_async": False, "decorators": []}


@pytest.mark.parametrize(
    "outline, expected",
    [
        (None, None),  # no outline member at all: no skeleton member
        ("failed", None),  # not an object
        ({}, {"classes": [], "functions": []}),
        ({"classes": {"a": 1}, "functions": None}, {"classes": [], "functions": []}),
    ],
)
def test_file_skeleton_without_a_usable_outline(backend, project, outline, expected):
    serve_job(backend, "ok")
    context = ready_context() if outline is None else ready_context(file_outline=outline)
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=context))
    payload = json.loads(the_payload(backend))
    assert payload.get("file_skeleton") == expected
    assert ("file_skeleton" in payload) == (expected is not None)


# ---- progress, polling and streaming ---------------------------------------------------------


def test_progress_reports_with_a_ready_context_skip_the_structural_step(backend, project):
    serve_job(backend, {"ok": True})
    calls = Calls()
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context()), calls)
    assert calls.calls == [
        ("Gathering project context...", 5),
        ("Reading source code...", 10),
        ("Analyzing source code AST...", 25),
        ("Submitting job to API...", 60),
        ("Status: completed", 0),
    ]


def test_polling_follows_a_running_job_to_completion(backend, project):
    # One full 20-second poll wait.
    backend.route(SUBMIT_PATH, Reply(200, {"job_id": 31, "status": "queued"}), method="POST")
    backend.route(
        status_path(31),
        Reply(200, {"status": "running", "agent_info": "Writing tests"}),
        Reply(200, {"status": "completed", "result": {"file": "test_cart.py"}}),
    )
    calls = Calls()
    result = ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                              config(backend, additional_context=ready_context()), callback=calls)
    assert result == '{"file":"test_cart.py"}'
    assert calls.calls[-2:] == [('"Writing tests"', 0), ("Status: completed", 3)]
    assert [r.path for r in backend.requests] == [SUBMIT_PATH, status_path(31), status_path(31)]


def test_run_audit_streams_to_completion(backend, project):
    backend.route(SUBMIT_PATH, Reply(200, {"job_id": 12, "status": "queued"}), method="POST")
    backend.route(stream_path(12), Stream([
        "event: progress\n",
        'data: {"status":"running","step":"reading"}\n\n',
        ": keep-alive\n",
        'data: {"status":"completed","result":{"issues":[]}}\n\n',
    ]))
    calls = Calls()
    result = ou.run_audit("shop/cart.py", "total", "Cart", "audit",
                          config(backend, additional_context=ready_context()), calls)
    assert result == '{"issues":[]}'
    assert calls.calls == [
        ("Gathering project context...", 5),
        ("Reading source code...", 10),
        ("Analyzing source code AST...", 25),
        ("Submitting job to API...", 60),
        ('{"status":"running","step":"reading"}', 50),
        ('{"status":"completed","result":{"issues":[]}}', 50),
        ('{"result":{"issues":[]},"status":"completed"}', 100),
    ]
    payload = json.loads(the_payload(backend))
    assert payload["audit_mode"] is True and payload["test_type"] == "audit"
    assert backend.requests[1].headers["accept"] == "text/event-stream"
    assert backend.requests[1].headers["authorization"] == "Bearer " + KEY


def test_run_audit_pulls_a_fat_completion(backend, project):
    backend.route(SUBMIT_PATH, Reply(200, {"job_id": 4, "status": "queued"}), method="POST")
    backend.route(stream_path(4), Stream(['data: {"status":"completed","result":""}\n']))
    backend.route(status_path(4), Reply(200, {"status": "completed", "result": [1, 2]}))
    assert ou.run_audit("shop/cart.py", "total", "Cart", "audit",
                        config(backend, additional_context=ready_context())) == "[1,2]"


@pytest.mark.parametrize(
    "call, path, answer, message",
    [
        (ou.generate_test, status_path(7), Reply(200, {"status": "failed", "error": "no tokens"}),
         "Job failed: no tokens"),
        (ou.generate_test, status_path(7), Reply(200, {"status": "failed"}),
         "Job failed: Unknown error"),
        (ou.generate_test, status_path(7), Reply(200, {"status": "completed"}),
         "No result in response"),
        (ou.generate_test, status_path(7), Reply(502, "<html>bad gateway</html>"),
         "Parse error: expected value at line 1 column 1"),
        (ou.run_audit, stream_path(7), Stream(['data: {"status":"failed","error":"crashed"}\n']),
         "Job failed: crashed"),
        (ou.run_audit, stream_path(7), Stream(['data: {"status":"failed"}\n']),
         "Job failed: Unknown server-side failure"),
        (ou.run_audit, stream_path(7), Stream(["data: {oops\n"]),
         "Failed to parse stream data: key must be a string at line 1 column 2"),
        (ou.run_audit, stream_path(7), Stream(['data: {"status":"running"}\n']),
         "Stream disconnected before job completion"),
        (ou.run_audit, stream_path(7), Reply(503, "busy"),
         "Streaming error (HTTP 503 Service Unavailable): busy"),
    ],
)
def test_job_failures_after_submission(backend, project, call, path, answer, message):
    serve_job(backend, "unused")
    backend.route(path, answer)
    assert failure(call, "shop/cart.py", "total", "Cart", "unit",
                   config(backend, additional_context=ready_context())) == message
    assert len(submitted_payloads(backend)) == 1


@pytest.mark.parametrize(
    "reply, message",
    [
        (Reply(500, "oops"), "HTTP 500 Internal Server Error: oops"),
        (Reply(401, ""), "HTTP 401 Unauthorized: "),
        (Reply(200, "not json"), "Parse error: expected ident at line 1 column 2"),
        (Reply(200, {"job_id": "7", "status": "queued"}),
         'Parse error: invalid type: string "7", expected i64 at line 1 column 35'),
        (Reply(200, {"status": "queued"}), "Parse error: missing field `job_id` at line 1 column 20"),
    ],
)
def test_submission_failures(backend, project, reply, message):
    backend.route(SUBMIT_PATH, reply, method="POST")
    assert failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                   config(backend, additional_context=ready_context())) == message
    assert [r.path for r in backend.requests] == [SUBMIT_PATH]


def test_an_unreachable_backend_fails_the_request(project):
    closed = Backend()
    closed.stop()
    message = failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                      config(closed, additional_context=ready_context()))
    assert message.startswith("Request failed: ")


def test_a_raising_callback_interrupts_nothing(backend, project):
    serve_job(backend, "done")
    seen = []

    def explode(message, percent):
        seen.append(percent)
        raise ValueError("callback broke")

    assert ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                            config(backend, additional_context=ready_context()), explode) == '"done"'
    assert seen == [5, 10, 25, 60, 0]


def test_the_key_appears_in_no_error_and_no_output(backend, project, capfd):
    backend.route(SUBMIT_PATH, Reply(403, "forbidden"), method="POST")
    ready = ready_context()
    messages = [
        failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                config(backend, additional_context=ready)),
        failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                config(backend, api_url="http://[::1", additional_context=ready)),
        failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                config(backend, additional_context={})),
        failure(ou.generate_test, "missing.py", "total", "Cart", "unit",
                config(backend), kind=OSError),
        failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                json.dumps({"api_key": KEY, "api_url": 5}), kind=ValueError),
        failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                json.dumps([KEY, backend.url]), kind=ValueError),
        failure(ou.run_audit, "shop/cart.py", "total", "Cart", "unit",
                config(backend, api_url="http://127.0.0.1:9", additional_context=ready)),
    ]
    assert all(KEY not in m for m in messages), messages
    out, err = capfd.readouterr()
    assert KEY not in out and KEY not in err


# ---- failures before submission --------------------------------------------------------------


@pytest.mark.parametrize(
    "config_json, message",
    [
        ("{}", "missing field `api_key` at line 1 column 2"),
        ('{"api_key": "k"}', "missing field `api_url` at line 1 column 16"),
        ("not json", "expected ident at line 1 column 2"),
        ("", "EOF while parsing a value at line 1 column 0"),
        ('{"api_key": 5, "api_url": "u"}',
         "invalid type: integer `5`, expected a string at line 1 column 30"),
        ('{"api_key": "k", "api_url": "u", "framework": true}',
         "invalid type: boolean `true`, expected a string at line 1 column 51"),
        ('{"api_key": "k", "api_url": "u", "api_url": "v"}',
         "duplicate field `api_url` at line 1 column 47"),
        ('["k", "u", null]', "invalid length 3, expected struct Config with 12 elements"
                             " at line 1 column 16"),
        ("[1]", "invalid length 1, expected struct Config with 12 elements at line 1 column 3"),
        ('"text"', 'invalid type: string "text", expected struct Config at line 1 column 6'),
    ],
)
def test_invalid_configuration(backend, project, config_json, message):
    calls = Calls()
    assert failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit", config_json, calls,
                   kind=ValueError) == "Invalid config JSON: " + message
    assert calls.calls == [("Gathering project context...", 5)]


def test_unknown_and_null_configuration_members_are_ignored(backend, project):
    serve_job(backend, "ok")
    text = json.dumps({"api_key": KEY, "api_url": backend.url, "extra": 1, "framework": None,
                       "orm": None, "machine_info": None, "additional_context": ready_context()})
    text = text.replace('"extra": 1', '"extra": 1, "extra": 2')
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", text)
    payload = json.loads(the_payload(backend))
    assert payload["config"]["framework"] == "generic" and payload["config"]["orm"] == "none"
    assert "cpu_count" in payload["machine_info"]


@pytest.mark.parametrize(
    "file_name, content, message, reports",
    [
        ("missing.py", None, "Failed to read file: No such file or directory (os error 2)",
         [5, 10]),
        ("latin1.py", b"x = '\xe9'\n", "Failed to read file: stream did not contain valid UTF-8",
         [5, 10]),
        ("shop", None, "Failed to read file: Is a directory (os error 21)", [5, 10]),
    ],
)
def test_an_unreadable_file_raises_oserror(backend, project, file_name, content, message, reports):
    if content is not None:
        (project / file_name).write_bytes(content)
    calls = Calls()
    assert failure(ou.generate_test, file_name, "f", None, "unit", config(backend), calls,
                   kind=OSError) == message
    assert [p for _, p in calls.calls] == reports
    assert backend.requests == []


def test_a_syntax_error_raises_the_parsers_exception(backend, project, write, capfd):
    write("broken.py", "def f(:\n    pass\n")
    calls = Calls()
    with pytest.raises(SyntaxError):
        ou.generate_test("broken.py", "f", None, "unit", config(backend), calls)
    assert [p for _, p in calls.calls] == [5, 10, 25]
    assert backend.requests == []
    # No analyzer ran to its report: the parser's exception is the call's only outcome.
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "trace_member, message",
    [
        (None, "missing_required_keys keys=events,callers,symbols,summary"),
        ([], "missing_or_not_object"),
        ("trace", "missing_or_not_object"),
        ({"events": [], "symbols": {}}, "missing_required_keys keys=callers,summary"),
    ],
)
def test_an_invalid_trace_record_stops_before_submission(backend, project, trace_member, message):
    serve_job(backend, "ok")
    context = {} if trace_member is None else {"trace_v2": trace_member}
    assert failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                   config(backend, additional_context=context)) == "trace_v2_invalid: reason=" + message
    assert backend.requests == []


def test_a_trace_record_of_the_wrong_shape_stops_before_submission(backend, project):
    serve_job(backend, "ok")
    context = ready_context()
    context["trace_v2"]["events"] = "not a list"
    message = failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                      config(backend, additional_context=context))
    assert message.startswith("trace_v2_invalid: reason=invalid_shape error=")
    assert "not a list" in message
    assert backend.requests == []


def test_a_context_that_is_not_an_object_has_no_trace(backend, project):
    serve_job(backend, "ok")
    message = failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                      config(backend, additional_context=[1, 2]))
    assert message == "trace_v2_invalid: reason=missing_required_keys keys=events,callers,symbols,summary"


def test_python_version_failure_is_raised_unchanged(backend, project, monkeypatch):
    serve_job(backend, "ok")
    monkeypatch.setattr(sys, "version_info", types.SimpleNamespace(major="three", minor=11))
    with pytest.raises(TypeError):
        ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                         config(backend, additional_context=ready_context()))
    monkeypatch.undo()
    assert backend.requests == []


# ---- routes ----------------------------------------------------------------------------------

APP = """
from fastapi import FastAPI, HTTPException, Depends

def get_db():
    return None

app = FastAPI(title="Shop API", version="1.2", dependencies=[Depends(get_db)])

@app.get("/items/{item_id}", tags=["items"])
def read_item(item_id: int):
    return {"id": item_id}

@app.api_route("/items", methods=["PUT", "POST", "DELETE"])
async def change_items():
    return {}

@app.exception_handler(HTTPException)
async def on_http_error(request, exc):
    return None
"""


@pytest.fixture
def app_project(project, write):
    saved = list(sys.path)
    write("api/main.py", textwrap.dedent(APP))
    importlib.invalidate_caches()
    yield project
    sys.path[:] = saved
    for name in [n for n in sys.modules if n == "api" or n.startswith("api.")]:
        del sys.modules[name]


def test_fastapi_routes_of_a_real_application_reach_the_payload(backend, app_project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, framework="fastapi", fastapi_app_path="api/main.py",
                            additional_context=ready_context()))
    text = the_payload(backend)
    assert [k for k, _ in ordered(text)] == [m for m in PAYLOAD_MEMBERS if m != "file_skeleton"]
    routes = json.loads(text)["fastapi_routes"]
    assert routes["success"] is True
    assert routes["app_path"] == "api/main.py"
    assert routes["app_info"] == {"title": "Shop API", "description": "", "version": "1.2",
                                  "routes_count": len(routes["routes"])}
    by_path = {r["path"]: r for r in routes["routes"] if r.get("type_name") == "APIRoute"}
    item = by_path["/items/{item_id}"]
    assert item["methods"] == ["GET"]
    assert item["endpoint"] == "api.main.read_item"
    assert item["__class__"] == "fastapi.routing.APIRoute"
    assert item["tags"] == ["items"]
    assert item["path_regex"] == "^/items/(?P<item_id>[^/]+)$"
    assert item["name"] == "read_item"
    assert item["route_index"] == routes["routes"].index(item)
    assert isinstance(item["__dict__"], dict) and item["__dict__"]["path"] == "/items/{item_id}"
    assert by_path["/items"]["methods"] == ["DELETE", "POST", "PUT"]
    assert by_path["/items"]["endpoint"] == "api.main.change_items"
    handlers = routes["exception_handlers"]["handlers"]
    # Exception classes as keys by qualified name, handlers likewise.
    assert handlers["fastapi.exceptions.HTTPException"] == "api.main.on_http_error"
    assert handlers["starlette.exceptions.HTTPException"] == (
        "fastapi.exception_handlers.http_exception_handler"
    )


def test_route_conversion_rules_on_plain_python_values(backend, project, write):
    # An application-like object whose routes hold every kind of value the converter knows.
    write("odd_app.py", textwrap.dedent("""
        import re

        class Route:
            def __init__(self):
                self.path = "/odd"
                self.methods = {"POST", "GET", "PATCH"}
                self.endpoint = Route.handle
                self.path_regex = re.compile("^/odd$")
                self.tags = ("a", "b")
                self.responses = {404: {"description": "missing"}, None: 1, 2.5: True}
                self.callbacks = [b"\\xffraw", 2 ** 70, -3, float("inf")]
                loop = []
                loop.append(loop)
                self.dependencies = loop

            def handle(self):
                pass

            def __str__(self):
                return "Route /odd"

        class App:
            routes = [Route()]
            def openapi(self):
                return {}
            def add_route(self):
                pass

        app = App()
    """))
    importlib.invalidate_caches()
    serve_job(backend, "ok")
    try:
        ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                         config(backend, framework="fastapi", fastapi_app_path="odd_app.py",
                                additional_context=ready_context()))
    finally:
        sys.modules.pop("odd_app", None)
    (route,) = json.loads(the_payload(backend))["fastapi_routes"]["routes"]
    assert route["methods"] == ["GET", "PATCH", "POST"]
    assert route["endpoint"] == "odd_app.Route.handle"
    assert route["path_regex"] == "^/odd$"
    assert route["tags"] == ["a", "b"]
    assert route["responses"] == {"404": {"description": "missing"}, "null": 1, "2.5": True}
    assert route["callbacks"] == ["\ufffdraw", "1180591620717411303424", -3, None]
    assert route["dependencies"] == ["[[...]]"]
    assert route["__class__"] == "odd_app.Route"
    assert route["str_repr"] == "Route /odd" and route["type_name"] == "Route"


@pytest.mark.parametrize(
    "members",
    [
        {"framework": None, "fastapi_app_path": "api/main.py"},  # absent framework: no loading
        {"framework": "FastAPI", "fastapi_app_path": "api/main.py"},
        {"framework": "fastapi", "fastapi_app_path": ""},
        {"framework": "fastapi"},
        {"framework": "fastapi", "fastapi_app_path": "nowhere/main.py"},  # success false: dropped
        {"framework": "fastapi", "fastapi_app_path": "shop/cart.py"},  # no application in it
    ],
)
def test_no_routes_member_unless_an_application_loads(backend, app_project, members):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                     config(backend, additional_context=ready_context(), **members))
    payload = json.loads(the_payload(backend))
    assert "fastapi_routes" not in payload
    assert payload["config"]["framework"] == (members["framework"] or "generic")


def test_an_exception_of_the_route_loader_is_raised_unchanged(backend, project, write):
    write("weird.py", textwrap.dedent("""
        class Weird:
            @property
            def routes(self):
                raise LookupError("routes exploded")

        app = Weird()
    """))
    importlib.invalidate_caches()
    serve_job(backend, "ok")
    try:
        with pytest.raises(LookupError, match="routes exploded"):
            ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                             config(backend, framework="fastapi", fastapi_app_path="weird.py",
                                    additional_context=ready_context()))
    finally:
        sys.modules.pop("weird", None)
    assert backend.requests == []


# ---- the whole road, analyzers included ------------------------------------------------------
# These run the context runner, so the context document's "trace_v2" member comes from the
# trace_v2 analyzer.


def test_progress_reports_with_the_structural_step(backend, project):
    serve_job(backend, {"ok": True})
    calls = Calls()
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", config(backend), calls)
    assert calls.calls == [
        ("Gathering project context...", 5),
        ("Reading source code...", 10),
        ("Analyzing source code AST...", 25),
        ("Gathering structural context...", 45),
        ("Submitting job to API...", 60),
        ("Status: completed", 0),
    ]


def test_the_gathered_context_fills_the_payload(backend, project):
    serve_job(backend, "ok")
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", config(backend))
    text = the_payload(backend)
    payload = json.loads(text)
    context = json.loads(ou.get_context("shop/cart.py", "total", "Cart"))
    assert [k for k, _ in ordered(text)] == [m for m in PAYLOAD_MEMBERS if m != "fastapi_routes"]
    assert set(payload["additional_context"]) == set(context)
    assert payload["additional_context"]["file_outline"] == context["file_outline"]
    assert payload["trace_v2"] == payload["additional_context"]["trace_v2"]
    assert [k for k, _ in dict(ordered(text))["trace_v2"]] == TRACE_MEMBERS
    assert payload["file_skeleton"]["classes"][0]["name"] == "Cart"
    assert [m["name"] for m in payload["file_skeleton"]["classes"][0]["methods"]] == ["total", "add"]
    assert [f["name"] for f in payload["file_skeleton"]["functions"]] == ["helper"]


def test_a_large_file_gives_a_capped_skeleton(backend, project, write):
    serve_job(backend, "ok")
    source = "".join(
        f"class C{i}:\n" + "".join(f"    def m{j}(self):\n        return {j}\n" for j in range(30))
        for i in range(25)
    ) + "".join(f"def f{i}():\n    pass\n" for i in range(45))
    write("big.py", source)
    ou.generate_test("big.py", "m3", "C2", "unit", config(backend))
    payload = json.loads(the_payload(backend))
    skeleton = payload["file_skeleton"]
    assert [c["name"] for c in skeleton["classes"]] == [f"C{i}" for i in range(20)]
    assert all([m["name"] for m in c["methods"]] == [f"m{j}" for j in range(20)]
               for c in skeleton["classes"])
    assert [f["name"] for f in skeleton["functions"]] == [f"f{i}" for i in range(40)]
    assert skeleton["classes"][0]["bases"] == [] and skeleton["classes"][0]["methods"][0] == {
        "name": "m0", "line": 2, "end_line": 3, "is_async": False, "decorators": []}
    assert payload["method_start_line"] == 2 * 61 + 8


def test_the_target_is_read_and_parsed_once_per_call(backend, project, monkeypatch):
    serve_job(backend, "ok")
    parsed = []
    real_parse = ast.parse

    def counting_parse(source, *args, **kwargs):
        parsed.append(source)
        return real_parse(source, *args, **kwargs)

    monkeypatch.setattr(ast, "parse", counting_parse)
    ou.generate_test("shop/cart.py", "total", "Cart", "unit", config(backend))
    monkeypatch.undo()
    assert parsed.count(CART) == 1
    assert json.loads(the_payload(backend))["ast"] == bridge_tree(CART)


# ---- real code -------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def stdlib_copy(tmp_path_factory):
    from stdlib_methods import copy_stdlib

    return copy_stdlib(tmp_path_factory.mktemp("stdlib") / "lib")


def test_standard_library_sample_submits_valid_payloads(backend, stdlib_copy, monkeypatch):
    from stdlib_methods import sample_methods

    monkeypatch.chdir(stdlib_copy)
    serve_job(backend, "ok")
    trees = {}
    for file_path, method, class_name in sample_methods(stdlib_copy):
        backend.requests.clear()
        assert ou.generate_test(file_path, method, class_name, "unit", config(backend)) == '"ok"'
        text = the_payload(backend)
        pairs = dict(ordered(text))
        assert [k for k, _ in pairs["trace_v2"]] == TRACE_MEMBERS, (file_path, method)
        payload = json.loads(text)
        source = (stdlib_copy / file_path).read_text(encoding="utf-8")
        if file_path not in trees:
            trees[file_path] = bridge_tree(source)
        assert payload["ast"] == trees[file_path], (file_path, method)
        located = ou.find_method_source(source, method, class_name)
        assert (payload["method_source_code"], payload["method_start_line"]) == located
        assert payload["method_name"] == method and payload["class_name"] == class_name
        assert payload["trace_v2"] == payload["additional_context"]["trace_v2"]
