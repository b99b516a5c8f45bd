"""The backend client against a local backend: submission, polling, streaming, ping, statistics,
TLS, proxies, interruption and the handling of the API key."""

import os
import shutil
import signal
import subprocess
import threading
import time
import zlib

import pytest

import ostrel_utils as ou
from backend import (
    DROP,
    HOLD,
    Backend,
    ConnectProxy,
    Http2Backend,
    Reply,
    Stream,
    make_authority,
    server_context,
)

KEY = "sk-test-5ecret-K3y"
SUBMIT = "/cli/ostrel_python/contents/generate_tests"
STATS = "/cli/ostrel_python/stats"


def status_path(job_id):
    return f"/cli/ostrel_python/content_responses/{job_id}"


def stream_path(job_id):
    return status_path(job_id) + "/stream"


@pytest.fixture
def authority(tmp_path):
    return make_authority(tmp_path)


@pytest.fixture
def tls_backend(authority, monkeypatch):
    """A TLS backend whose authority the client trusts through SSL_CERT_FILE."""
    ca, cert, key = authority
    server = Backend(tls=server_context(cert, key))
    monkeypatch.setenv("SSL_CERT_FILE", str(ca))
    yield server
    server.stop()


class Calls:
    """A progress callback that records its calls."""

    def __init__(self):
        self.calls = []

    def __call__(self, message, percent):
        self.calls.append((message, percent))


def failure(call, *args):
    with pytest.raises(RuntimeError) as info:
        call(*args)
    return str(info.value)


# ---- submission ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "payload",
    ['{"method": "charge", "class": null}', "not json at all {", "", "h\u00e9llo \u2603 " * 5000],
)
def test_submit_sends_the_payload_zlib_compressed_with_its_headers(backend, payload):
    answer = Reply(200, {"job_id": 42, "status": "queued", "extra": [1]})
    backend.route(SUBMIT, answer, method="POST")
    assert ou.submit_job(backend.url, KEY, payload) == 42
    (request,) = backend.requests
    assert (request.method, request.path) == ("POST", SUBMIT)
    assert request.headers["authorization"] == "Bearer " + KEY
    assert request.headers["content-type"] == "application/gzip"
    assert request.headers["content-encoding"] == "deflate"
    assert zlib.decompress(request.body) == payload.encode()
    # Same library, same level: the bytes equal Python's own level-6 zlib stream.
    assert request.body == zlib.compress(payload.encode(), 6)


def words_of_size(size, seed):
    """Text of exactly `size` ASCII bytes that compresses like source text does."""
    import random

    pick = random.Random(seed).choice
    words = ["def ", "self.", "return ", '{"_type":"Name",', "ctx", "\n", "    ", "x1", "(", ")"]
    text = "".join(pick(words) for _ in range(size // 3 + 1))
    return text[:size]


PIECE = 256 << 10  # large payloads are compressed in pieces of this size from 1 MiB on


@pytest.mark.parametrize(
    "size", [4 * PIECE - 1, 4 * PIECE, 4 * PIECE + 1, 5 * PIECE, 12 * PIECE + 12345]
)
def test_a_large_payload_is_compressed_in_pieces_into_one_zlib_stream(backend, size):
    payload = words_of_size(size, size)
    backend.route(SUBMIT, Reply(200, {"job_id": 1, "status": "queued"}), method="POST")
    assert ou.submit_job(backend.url, KEY, payload) == 1
    assert ou.submit_job(backend.url, KEY, payload) == 1
    first, second = (r.body for r in backend.requests)
    # Pieces are fixed by size, not by threads: the same payload always gives the same bytes.
    assert first == second
    assert zlib.decompress(first) == payload.encode()
    whole = zlib.compress(payload.encode(), 6)
    assert first[:2] == whole[:2] == b"\x78\x9c"
    assert first[-4:] == whole[-4:]  # the Adler-32 of the whole payload
    if size < 4 * PIECE:
        assert first == whole
    else:
        # Each piece sees the 32 KiB before it, so little is lost against a single stream.
        assert len(whole) <= len(first) <= len(whole) * 1.01 + 64


@pytest.mark.parametrize(
    "reply, message",
    [
        (Reply(200, {"job_id": -7, "status": "queued"}), None),
        (Reply(201, "oops"), "Parse error: expected value at line 1 column 1"),
        (Reply(200, {"job_id": 1}), "Parse error: missing field `status` at line 1 column 13"),
        (Reply(200, '{"job_id":"1","status":"q"}'),
         'Parse error: invalid type: string "1", expected i64 at line 1 column 27'),
        (Reply(200, '{"job_id":9223372036854775808,"status":"q"}'),
         "Parse error: invalid value: integer `9223372036854775808`, expected i64"
         " at line 1 column 43"),
        (Reply(401), "HTTP 401 Unauthorized: "),
        (Reply(500, "boom"), "HTTP 500 Internal Server Error: boom"),
        # The body is read as JSON, not as text: a cut-off body fails its parse.
        (Stream(['{"job_id": 1'], chunked=True, abort=True),
         "Parse error: transfer closed with outstanding read data remaining"),
    ],
)
def test_submit_reads_the_job_response(backend, reply, message):
    backend.route(SUBMIT, reply, method="POST")
    if message is None:
        assert ou.submit_job(backend.url, KEY, "{}") == -7
    else:
        assert failure(ou.submit_job, backend.url, KEY, "{}") == message


# ---- URLs, authorisation, judgement ---------------------------------------------------------


@pytest.mark.parametrize("prefix", ["", "/api/v1"])
@pytest.mark.parametrize("slashes", ["", "/", "//", "///"])
def test_base_url_loses_its_trailing_slashes(backend, prefix, slashes):
    backend.route(prefix + "/ping", Reply(200, "pong"))
    assert ou.ping(backend.url + prefix + slashes) == "pong"
    assert [r.path for r in backend.requests] == [prefix + "/ping"]


def test_ping_sends_the_key_only_when_given_and_stats_always(backend):
    backend.route("/ping", Reply(200, "pong"))
    backend.route(STATS, Reply(200, '{"tests": 3}\n\u00e9'))
    assert ou.ping(backend.url) == "pong"
    assert ou.ping(backend.url, api_key="abc") == "pong"
    assert ou.ping(backend.url, None) == "pong"
    # The statistics body comes back unchanged, not parsed.
    assert ou.get_user_stats(backend.url, "xyz") == '{"tests": 3}\n\u00e9'
    auth = [(r.path, r.headers.get("authorization")) for r in backend.requests]
    assert auth == [
        ("/ping", None), ("/ping", "Bearer abc"), ("/ping", None), (STATS, "Bearer xyz")
    ]
    assert all(r.headers.get("accept") == "*/*" for r in backend.requests)


def test_a_body_that_is_not_utf8_is_returned_with_replacement_characters(backend):
    backend.route("/ping", Reply(200, b"ok \xff\xfe end"))
    assert ou.ping(backend.url) == "ok \ufffd\ufffd end"


@pytest.mark.parametrize(
    "status, body, message",
    [
        (401, "", "HTTP 401 Unauthorized: "),
        (404, "nothing here", "HTTP 404 Not Found: nothing here"),
        (500, "boom", "HTTP 500 Internal Server Error: boom"),
        (599, "odd", "HTTP 599 <unknown status code>: odd"),
        (301, "", "HTTP 301 Moved Permanently: "),  # redirects are not followed
    ],
)
@pytest.mark.parametrize("call", ["ping", "get_user_stats"])
def test_a_status_outside_2xx_fails_with_code_phrase_and_body(backend, status, body, message, call):
    backend.route("/ping", Reply(status, body, {"Location": backend.url + "/elsewhere"}))
    backend.route(STATS, Reply(status, body, {"Location": backend.url + "/elsewhere"}))
    assert failure(getattr(ou, call), backend.url, KEY) == message
    assert len(backend.requests) == 1


def test_transport_failures_say_request_failed(backend):
    port = backend.port
    backend.stop()  # nothing listens there any more
    url = f"http://127.0.0.1:{port}"
    for call, args in [
        (ou.ping, (url,)),
        (ou.get_user_stats, (url, KEY)),
        (ou.submit_job, (url, KEY, "{}")),
        (ou.poll_job, (url, KEY, 1)),
        (ou.stream_job, (url, KEY, 1)),
        (ou.ping, ("not a url at all",)),
        (ou.ping, ("file:///etc/passwd",)),  # only http and https are spoken
    ]:
        assert failure(call, *args).startswith("Request failed: ")


# ---- polling --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "body, message",
    [
        ({"status": "completed", "result": {"b": 1, "a": 2}, "agent_info": {"step": "x", "n": 1},
          "info": "ignored"}, '{"n":1,"step":"x"}'),
        ({"status": "completed", "result": {"b": 1, "a": 2}, "info": "Writing tests"},
         '"Writing tests"'),
        ({"status": "completed", "result": {"b": 1, "a": 2}, "agent_info": None, "info": 7}, "7"),
        ({"status": "completed", "result": {"b": 1, "a": 2}}, "Status: completed"),
    ],
)
def test_poll_reports_progress_and_returns_the_result_as_compact_json(backend, body, message):
    backend.route(status_path(5), Reply(200, body))
    calls = Calls()
    assert ou.poll_job(backend.url + "/", KEY, 5, calls) == '{"a":2,"b":1}'
    assert calls.calls == [(message, 0)]
    (request,) = backend.requests
    assert request.headers["authorization"] == "Bearer " + KEY


@pytest.mark.parametrize(
    "reply, message",
    [
        (Reply(200, {"status": "completed"}), "No result in response"),
        (Reply(200, {"status": "completed", "result": None}), "No result in response"),
        (Reply(200, {"status": "failed"}), "Job failed: Unknown error"),
        (Reply(200, {"status": "failed", "error": "overloaded"}), "Job failed: overloaded"),
        # The status code is not judged: the body is read as a status either way; when it does
        # not read, an error status and the start of its page follow the reader's message.
        (Reply(404, "<html>not found</html>"),
         "Parse error: expected value at line 1 column 1 (HTTP 404: <html>not found</html>)"),
        (Reply(404, "no route"),
         "Parse error: expected ident at line 1 column 2 (HTTP 404: no route)"),
        (Reply(502, "bad\x1bgateway " + "x" * 300),
         "Parse error: expected value at line 1 column 1 (HTTP 502: bad\ufffdgateway "
         + "x" * 188 + "... [cut])"),
        (Reply(503, ""), "Parse error: EOF while parsing a value at line 1 column 0 (HTTP 503: )"),
        (Reply(200, {"result": 1}), "Parse error: missing field `status` at line 1 column 13"),
        (Reply(200, '{"status":"running","status":"failed"}'),
         "Parse error: duplicate field `status` at line 1 column 37"),
        (Reply(200, {"status": "failed", "error": 3}),
         "Parse error: invalid type: integer `3`, expected a string at line 1 column 32"),
        # Text that is not UTF-8 inside a string is no JSON text, never a "null" result.
        (Reply(200, b'{"status":"completed","result":"\xff"}'),
         "Parse error: invalid unicode code point at line 1 column 34"),
    ],
)
def test_poll_failures(backend, reply, message):
    backend.route(status_path(9), reply)
    assert failure(ou.poll_job, backend.url, KEY, 9) == message


def test_poll_accepts_a_500_whose_body_is_a_status(backend):
    backend.route(status_path(-3), Reply(500, {"status": "completed", "result": [1, "\u00e9"]}))
    assert ou.poll_job(backend.url, KEY, -3) == '[1,"\u00e9"]'
    assert backend.requests[0].path == "/cli/ostrel_python/content_responses/-3"


@pytest.mark.parametrize(
    "body, result",
    [
        # Only the status members themselves may not repeat; the result is any JSON value and
        # unknown members are ignored, repeated or not.
        ('{"status":"completed","result":{"a":1,"a":2}}', '{"a":2}'),
        ('{"status":"completed","extra":1,"extra":2,"result":[{"k":1,"k":3}]}', '[{"k":3}]'),
    ],
)
def test_poll_repeats_outside_the_status_members_are_not_errors(backend, body, result):
    backend.route(status_path(5), Reply(200, body))
    assert ou.poll_job(backend.url, KEY, 5) == result


def test_a_raising_callback_does_not_stop_the_poll(backend):
    backend.route(status_path(1), Reply(200, {"status": "completed", "result": "done"}))

    def explode(message, percent):
        raise ValueError("callback broke")

    assert ou.poll_job(backend.url, KEY, 1, explode) == '"done"'


def test_ctrl_c_inside_the_callback_still_ends_the_poll(backend):
    # The callback's own exceptions are dropped, but a Ctrl-C that lands while it runs must not
    # be lost with them.
    backend.route(status_path(5), Reply(200, {"status": "running"}))

    def interrupted(message, percent):
        raise KeyboardInterrupt

    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        ou.poll_job(backend.url, KEY, 5, interrupted)
    assert time.monotonic() - started < 10
    assert len(backend.requests) == 1


def test_poll_waits_between_attempts_and_reports_each(backend):
    # The suite's one full 20-second wait: the second attempt comes after it.
    backend.route(
        status_path(2),
        Reply(200, {"status": "running", "agent_info": "Reading the method"}),
        Reply(200, {"status": "completed", "result": {"tests": ["t"]}}),
    )
    calls = Calls()
    assert ou.poll_job(backend.url, KEY, 2, callback=calls) == '{"tests":["t"]}'
    assert calls.calls == [('"Reading the method"', 0), ("Status: completed", 3)]
    assert len(backend.requests) == 2


def interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_ends_a_poll_wait(backend):
    backend.route(status_path(4), Reply(200, {"status": "running"}))
    calls = Calls()
    timers = []

    def interrupt_during_the_wait(message, percent):
        # Called just before the 20-second wait begins.
        calls(message, percent)
        timers.append(interrupt_after(0.2))

    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        ou.poll_job(backend.url, KEY, 4, interrupt_during_the_wait)
    timers[0].join()
    # Cut short: far sooner than the 20-second wait would have ended.
    assert time.monotonic() - started < 10
    assert calls.calls == [("Status: running", 0)]
    assert len(backend.requests) == 1


@pytest.mark.parametrize(
    "call, method, path, args",
    [
        (ou.ping, "GET", "/ping", ()),
        (ou.get_user_stats, "GET", STATS, (KEY,)),
        (ou.submit_job, "POST", SUBMIT, (KEY, "{}")),
        (ou.poll_job, "GET", status_path(1), (KEY, 1)),
        (ou.stream_job, "GET", stream_path(1), (KEY, 1)),
    ],
)
def test_ctrl_c_ends_a_request_that_gets_no_answer(backend, call, method, path, args):
    # The lock is released while the answer is awaited: the timer thread runs, and its signal
    # is seen while the server still holds the request.
    backend.route(path, HOLD, method=method)
    timer = interrupt_after(0.2)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        call(backend.url, *args)
    timer.join()
    assert time.monotonic() - started < 10
    assert len(backend.requests) == 1


@pytest.mark.parametrize("call", [ou.poll_job, ou.stream_job])
def test_job_ids_beyond_64_bits_overflow_before_any_request(backend, call):
    with pytest.raises(OverflowError):
        call(backend.url, KEY, 2**63)
    with pytest.raises(TypeError, match="^argument 'job_id': "):
        call(backend.url, KEY, "7")
    assert backend.requests == []


# ---- streaming ------------------------------------------------------------------------------


@pytest.mark.parametrize("newline", ["\n", "\r\n"])
def test_stream_reads_data_lines_and_completes(backend, newline):
    running = '{"status":"running","step":1}'
    completed = '{"status":"completed","result":{"z":[1],"a":"\u00e9"}}'
    lines = [
        "event: progress",
        ": keep-alive comment",
        'data:{"status":"completed","result":"ignored without the blank"}',
        "",
        "   ",
        f"data: {running}   ",
        "id: 3",
        f"data: {completed}",
    ]
    backend.route(stream_path(8), Stream([line + newline for line in lines] + [HOLD]))
    calls = Calls()
    assert ou.stream_job(backend.url, KEY, 8, calls) == '{"a":"\u00e9","z":[1]}'
    assert calls.calls == [
        (running, 50),
        (completed, 50),
        ('{"result":{"a":"\u00e9","z":[1]},"status":"completed"}', 100),
    ]
    (request,) = backend.requests
    assert request.headers["accept"] == "text/event-stream"
    assert request.headers["authorization"] == "Bearer " + KEY


@pytest.mark.parametrize(
    "event", ['{"status":"completed","result":""}', '{"status":"completed","result":null}',
              '{"status":"completed"}']
)
def test_stream_fetches_a_fat_completion(backend, event):
    backend.route(stream_path(6), Stream([f"data: {event}\n", HOLD]))
    backend.route(status_path(6), Reply(200, {"status": "completed", "result": {"k": [1, 2]}}))
    calls = Calls()
    assert ou.stream_job(backend.url, KEY, 6, calls) == '{"k":[1,2]}'
    assert calls.calls == [(event, 50), ('{"result":{"k":[1,2]},"status":"completed"}', 100)]
    assert [r.path for r in backend.requests] == [stream_path(6), status_path(6)]
    assert backend.requests[1].headers["authorization"] == "Bearer " + KEY


@pytest.mark.parametrize(
    "reply, message",
    [
        (Reply(500, "db down"), "Failed to pull fat completion (HTTP 500 Internal Server Error)"),
        (DROP, "Failed to pull results after stream completion: Empty reply from server"),
        (Reply(200, {"status": "completed"}),
         "Audit reported complete but results are missing in database"),
        (Reply(200, {"status": "completed", "result": None}),
         "Audit reported complete but results are missing in database"),
        (Reply(200, "{"), "Failed to parse fat completion JSON: EOF while parsing an object"
                          " at line 1 column 1"),
        (Stream(['{"status":'], chunked=True, abort=True),
         "Failed to parse fat completion JSON: transfer closed with outstanding read data"
         " remaining"),
    ],
)
def test_fat_completion_failures(backend, reply, message):
    backend.route(stream_path(6), Stream(['data: {"status":"completed","result":""}\n']))
    backend.route(status_path(6), reply)
    assert failure(ou.stream_job, backend.url, KEY, 6) == message


@pytest.mark.parametrize(
    "stream, message",
    [
        (Stream(['data: {"status":"failed","error":"quota exceeded"}\n', HOLD]),
         "Job failed: quota exceeded"),
        (Stream(['data: {"status":"failed","error":{"code":1}}\n']),
         "Job failed: Unknown server-side failure"),
        (Stream(["data: {oops}\n"]), "Failed to parse stream data: key must be a string at line 1"
                                     " column 2"),
        (Stream(['data: {"status":"running"}\n', 0.05]),
         "Stream disconnected before job completion"),
        (Stream([]), "Stream disconnected before job completion"),
        (Stream([b'data: {"status":"running","x":"\xff"}\n']),
         "Stream connection lost: stream did not contain valid UTF-8"),
        (Stream(["data: ", 0.05, '{"status":"running"}\n'], status=403),
         'Streaming error (HTTP 403 Forbidden): data: {"status":"running"}\n'),
    ],
)
def test_stream_failures(backend, stream, message):
    backend.route(stream_path(3), stream)
    assert failure(ou.stream_job, backend.url, KEY, 3) == message


def test_a_stream_cut_off_mid_body_is_a_lost_connection(backend):
    cut = Stream(['data: {"status":"running"}\n'], chunked=True, abort=True)
    backend.route(stream_path(3), cut)
    calls = Calls()
    message = failure(ou.stream_job, backend.url, KEY, 3, calls)
    assert message.startswith("Stream connection lost: ")
    assert calls.calls == [('{"status":"running"}', 50)]


def test_a_line_without_its_line_feed_at_the_end_still_counts(backend):
    backend.route(stream_path(3), Stream(['data: {"status":"completed","result":5}']))
    assert ou.stream_job(backend.url, KEY, 3) == "5"


def test_ctrl_c_ends_a_stream_between_lines(backend):
    backend.route(stream_path(4), Stream(['data: {"status":"running"}\n', HOLD]))
    calls = Calls()
    started = time.monotonic()

    timers = []

    def interrupt_on_first_line(message, percent):
        calls(message, percent)
        timers.append(interrupt_after(0.2))

    with pytest.raises(KeyboardInterrupt):
        ou.stream_job(backend.url, KEY, 4, interrupt_on_first_line)
    timers[0].join()
    # The server holds the stream open for 30 seconds; the call did not wait for it.
    assert time.monotonic() - started < 10
    assert calls.calls == [('{"status":"running"}', 50)]


# ---- TLS and proxies ------------------------------------------------------------------------


def test_https_with_the_authority_trusted(tls_backend):
    tls_backend.route("/ping", Reply(200, "secure pong"))
    tls_backend.route(stream_path(1), Stream(['data: {"status":"completed","result":[1]}\n']))
    assert tls_backend.url.startswith("https://")
    assert ou.ping(tls_backend.url, KEY) == "secure pong"
    assert ou.stream_job(tls_backend.url, KEY, 1) == "[1]"
    assert tls_backend.requests[0].headers["authorization"] == "Bearer " + KEY


def test_https_trusts_an_authority_from_ssl_cert_dir(authority, tmp_path, monkeypatch):
    ca, cert, key = authority
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.skip("openssl is needed to name the hashed certificate file")
    subject_hash = subprocess.run(
        [openssl, "x509", "-hash", "-noout", "-in", str(ca)], check=True, capture_output=True,
        text=True).stdout.strip()
    directory = tmp_path / "certs"
    directory.mkdir()
    shutil.copy(ca, directory / f"{subject_hash}.0")
    monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path / "missing.pem"))
    monkeypatch.setenv("SSL_CERT_DIR", str(directory))
    server = Backend(tls=server_context(cert, key))
    try:
        server.route("/ping", Reply(200, "pong"))
        assert ou.ping(server.url) == "pong"
    finally:
        server.stop()


def test_https_fails_when_the_authority_is_not_trusted(authority, monkeypatch):
    ca, cert, key = authority
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    server = Backend(tls=server_context(cert, key))
    try:
        server.route("/ping", Reply(200, "pong"))
        message = failure(ou.ping, server.url, KEY)
        assert message.startswith("Request failed: ")
        assert "certificate" in message
        assert KEY not in message
        assert server.requests == []
    finally:
        server.stop()


def test_https_checks_the_host_name(tmp_path, monkeypatch):
    # A certificate from a trusted authority, but for another name than the one dialled.
    ca, cert, key = make_authority(tmp_path, names=("service.example",))
    monkeypatch.setenv("SSL_CERT_FILE", str(ca))
    server = Backend(tls=server_context(cert, key))
    try:
        server.route("/ping", Reply(200, "pong"))
        assert failure(ou.ping, server.url).startswith("Request failed: ")
        assert server.requests == []
    finally:
        server.stop()


def test_http2_end_to_end(authority, monkeypatch):
    ca, cert, key = authority
    monkeypatch.setenv("SSL_CERT_FILE", str(ca))
    server = Http2Backend(server_context(cert, key, alpn=("h2",)))
    try:
        server.route("/ping", Reply(200, "h2 pong"))
        server.route(SUBMIT, Reply(200, {"job_id": 11, "status": "queued"}), method="POST")
        server.route(STATS, Reply(404, "missing"))
        server.route(stream_path(11), Stream([
            'data: {"status":"running"}\n\ndata: {"status":"comp',
            'leted","result":""}\n',
        ]))
        server.route(status_path(11), Reply(200, {"status": "completed", "result": [True]}))
        assert ou.ping(server.url + "/", KEY) == "h2 pong"
        assert ou.submit_job(server.url, KEY, "payload") == 11
        assert failure(ou.get_user_stats, server.url, KEY) == "HTTP 404 Not Found: missing"
        assert ou.stream_job(server.url, KEY, 11) == "[true]"
        assert [(r.method, r.path) for r in server.requests] == [
            ("GET", "/ping"), ("POST", SUBMIT), ("GET", STATS), ("GET", stream_path(11)),
            ("GET", status_path(11)),
        ]
        assert all(r.headers["authorization"] == "Bearer " + KEY for r in server.requests)
        assert zlib.decompress(server.requests[1].body) == b"payload"
    finally:
        server.stop()


def test_https_proxy_is_honoured_and_never_sees_the_key(tls_backend, monkeypatch):
    proxy = ConnectProxy()
    try:
        monkeypatch.setenv("https_proxy", proxy.url)
        tls_backend.route("/ping", Reply(200, "pong via proxy"))
        assert ou.ping(tls_backend.url, KEY) == "pong via proxy"
        ((method, target, headers),) = proxy.connects
        assert (method, target) == ("CONNECT", f"127.0.0.1:{tls_backend.port}")
        assert "authorization" not in headers
        assert tls_backend.requests[0].headers["authorization"] == "Bearer " + KEY
    finally:
        proxy.stop()


def test_no_proxy_bypasses_the_proxy(tls_backend, monkeypatch):
    monkeypatch.setenv("https_proxy", "http://127.0.0.1:9")  # nothing listens there
    tls_backend.route("/ping", Reply(200, "pong"))
    assert failure(ou.ping, tls_backend.url).startswith("Request failed: ")
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    assert ou.ping(tls_backend.url) == "pong"


# ---- the API key ----------------------------------------------------------------------------


def test_the_key_never_appears_in_errors_or_standard_error(backend, capfd):
    backend.route("/ping", Reply(403, "forbidden"))
    backend.route(STATS, Reply(500, ""))
    backend.route(SUBMIT, Reply(200, "not json"), method="POST")
    backend.route(status_path(1), Reply(200, "{"))
    backend.route(stream_path(1), Stream(["data: {bad\n"]))
    messages = [
        failure(ou.ping, backend.url, KEY),
        failure(ou.get_user_stats, backend.url, KEY),
        failure(ou.submit_job, backend.url, KEY, "{}"),
        failure(ou.poll_job, backend.url, KEY, 1),
        failure(ou.stream_job, backend.url, KEY, 1),
        failure(ou.ping, "http://127.0.0.1:9", KEY),
        failure(ou.ping, "http://[::1", KEY),
    ]
    assert all(KEY not in m for m in messages), messages
    out, err = capfd.readouterr()
    assert KEY not in out and KEY not in err


@pytest.mark.parametrize("key", ["abc\r\nX-Injected: yes", "abc\nX-Injected: yes", "ab\0c"])
def test_a_key_that_would_break_the_header_is_refused_unsent(backend, key):
    backend.route("/ping", Reply(200, "pong"))
    message = failure(ou.ping, backend.url, key)
    assert message.startswith("Request failed: ")
    assert "X-Injected" not in message
    assert backend.requests == []
