"""generate_test and run_audit against a local backend: the progress reports, polling and
streaming to the job's end, failed jobs, HTTP errors and malformed replies, and every failure of
the run before the submission (nothing is submitted then). The API key appears nowhere."""

import json
import sys
import types

import pytest

import ostrel_utils as ou
# The fixtures backend, project and no_proxy_settings (autouse) come from here too.
from pipeline_support import (  # noqa: F401
    KEY,
    Calls,
    config,
    failure,
    project,
    ready_context,
    the_payload,
)
from backend import SUBMIT_PATH, Backend, Reply, Stream, serve_job, status_path, stream_path
from backend import submitted_payloads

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
         "Parse error: expected value at line 1 column 1 (HTTP 502: <html>bad gateway</html>)"),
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
        (Reply(200, {"status": "queued"}),
         "Parse error: missing field `job_id` at line 1 column 20"),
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

    result = ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                              config(backend, additional_context=ready_context()), explode)
    assert result == '"done"'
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
    message_seen = failure(ou.generate_test, "shop/cart.py", "total", "Cart", "unit",
                           config(backend, additional_context=context))
    assert message_seen == "trace_v2_invalid: reason=" + message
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
    assert message == (
        "trace_v2_invalid: reason=missing_required_keys keys=events,callers,symbols,summary"
    )


def test_python_version_failure_is_raised_unchanged(backend, project, monkeypatch):
    serve_job(backend, "ok")
    monkeypatch.setattr(sys, "version_info", types.SimpleNamespace(major="three", minor=11))
    with pytest.raises(TypeError):
        ou.generate_test("shop/cart.py", "total", "Cart", "unit",
                         config(backend, additional_context=ready_context()))
    monkeypatch.undo()
    assert backend.requests == []
