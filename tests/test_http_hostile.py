"""The backend client against a hostile or broken server: every case ends in a clear error, in
bounded memory and without hanging.

Each hostile call runs in a child process, so its peak memory is its own. The child
gets the client's limits lowered through ostrel_utils._bridge (a 4 MiB cap instead of
256 MiB, 1.5-second total deadlines instead of 600 seconds), so bodies of a few tens of megabytes
and a trickle of a few seconds show what a gigabyte and ten minutes would.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import ostrel_utils as ou
from backend import Backend, Raw, Reply, Stream, make_authority, server_context
from hostile_backend import Http2Stream, RecordingProxy

KEY = "sk-test-5ecret-K3y"
SUBMIT = "/cli/ostrel_python/contents/generate_tests"
STATS = "/cli/ostrel_python/stats"
STATUS = "/cli/ostrel_python/content_responses/1"
STREAM = STATUS + "/stream"

CAP = 4 << 20
DEADLINE_MS = 1500
LIMITS = (CAP, DEADLINE_MS)
MIB = b"x" * (1 << 20)
HUGE = [MIB] * 48  # twelve times the cap, sent without keeping a copy per chunk
# Memory a capped read may add: the cap, the growth of its buffer, one read, the interpreter's
# own noise. A read that kept the whole body would add at least 48 MiB. Under the sanitizer
# build the allocator's redzones and quarantine add to every allocation, so the bound doubles;
# it still stays below what keeping the body would take.
BOUND_KIB = 16 * 1024 * (2 if os.environ.get("OSTREL_SANITIZED") else 1)
TRICKLE = [x for _ in range(300) for x in ("a", 0.1)]  # one byte every 100 ms for 30 s

RULE = ("Request failed: the base URL must start with https://, or with http:// for a loopback"
        " host (127.0.0.0/8, ::1, localhost), so that the API key never travels in clear")
KEY_RULE = ("Request failed: the API key may hold only visible ASCII characters (no spaces, tabs,"
            " line breaks, other control characters or non-ASCII letters)")

# The child's peak memory is the high-water mark of its own resident set (VmHWM), reset just
# before the call. ru_maxrss would not do: Linux carries the parent's peak across fork and exec,
# so a child of a large test process would report the parent's size.
CHILD = r"""
import json, sys
import ostrel_utils as ou

def kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))

name, args, limits = json.loads(sys.argv[1])
ou._bridge.lower_exchange_limits(*limits)
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak so far becomes the present size
before = kib("VmRSS")
try:
    outcome = {"value": getattr(ou, name)(*args)}
except RuntimeError as exc:
    outcome = {"error": str(exc)}
outcome["growth_kib"] = kib("VmHWM") - before
print(json.dumps(outcome))
"""


def in_child(name, *args, limits=LIMITS):
    """Runs ou.<name>(*args) in a fresh interpreter; its outcome and how much its peak memory
    grew during the call. The time-out only guards the suite against a hang."""
    # The folder the package is imported from (the package's own folder holds __init__.py).
    module_dir = str(pathlib.Path(ou.__file__).resolve().parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    done = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([name, list(args), list(limits)])],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(params=["http/1.1", "https/1.1", "h2"])
def server(request, tmp_path, monkeypatch):
    """The same scripted answers over plain HTTP/1.1, over TLS, and over HTTP/2."""
    if request.param == "http/1.1":
        served = Backend()
    else:
        ca, cert, key = make_authority(tmp_path)
        monkeypatch.setenv("SSL_CERT_FILE", str(ca))
        if request.param == "https/1.1":
            served = Backend(tls=server_context(cert, key))
        else:
            served = Http2Stream(server_context(cert, key, alpn=("h2",)))
    yield served
    served.stop()


def cut_quote(text):
    """How an error body that starts with `text` and goes on for megabytes is quoted."""
    return text + "e" * (1000 - len(text)) + "... [cut]"


ESC_BODY = "\x1b[2J\x1b[31mred alert\r\n\tdetail: "
ESC_QUOTED = "\ufffd[2J\ufffd[31mred alert\ufffd\n\tdetail: "
EEE = [b"e" * (1 << 20)] * 48

HOSTILE = [
    # (call, args after the URL, path, method, answer, expected error)
    ("ping", (), "/ping", "GET", Stream(HUGE),
     f"Read error: response larger than {CAP} bytes"),
    ("get_user_stats", (KEY,), STATS, "GET", Stream(HUGE, chunked=True),
     f"Read error: response larger than {CAP} bytes"),
    ("submit_job", (KEY, "{}"), SUBMIT, "POST", Stream(['{"job_id":1,"status":"'] + HUGE),
     f"Parse error: response larger than {CAP} bytes"),
    ("poll_job", (KEY, 1), STATUS, "GET",
     Stream(['{"status":"running","result":"'] + HUGE, chunked=True, abort=True),
     f"Parse error: response larger than {CAP} bytes"),
    ("stream_job", (KEY, 1), STREAM, "GET", Stream(['data: {"status":"running"}\n'] + HUGE),
     f"Stream connection lost: response line larger than {CAP} bytes"),
    ("get_user_stats", (KEY,), STATS, "GET", Stream([ESC_BODY] + EEE, status=500),
     "HTTP 500 Internal Server Error: " + cut_quote(ESC_QUOTED)),
    ("stream_job", (KEY, 1), STREAM, "GET", Stream([ESC_BODY] + EEE, status=500),
     "Streaming error (HTTP 500 Internal Server Error): " + cut_quote(ESC_QUOTED)),
    ("ping", (), "/ping", "GET", Stream(TRICKLE),
     f"Read error: Operation timed out after {DEADLINE_MS} milliseconds reading the response"
     " body"),
    ("submit_job", (KEY, "{}"), SUBMIT, "POST", Stream(['{"job_id":1,"status":"'] + TRICKLE),
     f"Parse error: Operation timed out after {DEADLINE_MS} milliseconds reading the response"
     " body"),
    ("poll_job", (KEY, 1), STATUS, "GET", Stream(['{"status":"'] + TRICKLE, chunked=True),
     f"Parse error: Operation timed out after {DEADLINE_MS} milliseconds reading the response"
     " body"),
    ("stream_job", (KEY, 1), STREAM, "GET", Stream(['data: {"x":"'] + TRICKLE),
     "Streaming timed out before completion"),
]


@pytest.mark.parametrize(
    "call, args, path, method, answer, message", HOSTILE,
    ids=[f"{row[0]}-{i}" for i, row in enumerate(HOSTILE)],
)
def test_a_hostile_answer_ends_in_a_clear_error_in_bounded_memory(
    server, call, args, path, method, answer, message
):
    server.route(path, answer, method=method)
    outcome = in_child(call, server.url, *args)
    assert outcome.get("error") == message
    assert outcome["growth_kib"] < BOUND_KIB, outcome["growth_kib"]
    assert KEY not in outcome["error"]


def test_a_body_just_under_the_cap_is_returned_whole(server):
    body = b"y" * (CAP - 10)
    server.route("/ping", Stream([body]))
    outcome = in_child("ping", server.url)
    assert outcome.get("value") == body.decode()


@pytest.mark.parametrize(
    "items",
    [
        # A lone CR ends each line, and the connection stays open after the last one.
        ['data: {"status":"running"}\r', 'data: {"status":"completed","result":[1]}\r', 30],
        # A CR LF split between two writes is one line end.
        ['data: {"status":"running"}\r', 0.1, '\ndata: {"status":"completed","result":[1]}\r\n',
         30],
        # Many lines, each well under the cap, that together pass it.
        ['data: {"status":"running","pad":"' + "p" * 1000 + '"}\n'] * 6000
        + ['data: {"status":"completed","result":[1]}\n'],
    ],
    ids=["lone-cr", "split-crlf", "many-lines"],
)
def test_event_lines_in_every_framing_complete_the_stream(server, items):
    server.route(STREAM, Stream(items))
    outcome = in_child("stream_job", server.url, KEY, 1)
    assert outcome.get("value") == "[1]", outcome


# ---- where the key may go -------------------------------------------------------------------


@pytest.fixture
def recording_proxy(monkeypatch):
    proxy = RecordingProxy()
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy"):
        monkeypatch.setenv(name, proxy.url)
    yield proxy
    proxy.stop()


@pytest.mark.parametrize(
    "base_url",
    [
        "http://service.example",
        "http://service.example:8080/api",
        "service.example",
        "service.example/api",
        "HTTP://10.0.0.1",
        "http://[::ffff:127.0.0.1]",
        "http://127.0.0.1@service.example",
        "ftp://127.0.0.1",
        "ws://127.0.0.1",
    ],
)
@pytest.mark.parametrize("call", ["ping", "get_user_stats"])
def test_a_url_that_would_carry_the_key_in_clear_is_refused_unsent(
    recording_proxy, base_url, call
):
    assert in_child(call, base_url, KEY)["error"] == RULE
    assert recording_proxy.heads == []


def test_a_url_without_scheme_to_the_local_backend_is_refused_unsent(backend):
    backend.route("/ping", Reply(200, "pong"))
    for url in (backend.url.removeprefix("http://"), "localhost:%d" % backend.port):
        assert in_child("ping", url, KEY)["error"] == RULE
    assert backend.requests == []


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost", "LOCALHOST"])
def test_plain_http_to_loopback_goes_direct_even_with_a_proxy_set(backend, recording_proxy, host):
    backend.route("/ping", Reply(200, "pong"))
    assert in_child("ping", f"http://{host}:{backend.port}", KEY).get("value") == "pong"
    assert recording_proxy.heads == []
    assert backend.requests[0].headers["authorization"] == "Bearer " + KEY


@pytest.mark.parametrize(
    "suffix, message",
    [
        ("/api\0/evil", "Request failed: the base URL must not contain a NUL character"),
        ("/api#fragment",
         "Request failed: the base URL must not contain a query (?) or a fragment (#)"),
        ("/api?x=1", "Request failed: the base URL must not contain a query (?) or a fragment (#)"),
        ("?", "Request failed: the base URL must not contain a query (?) or a fragment (#)"),
    ],
)
@pytest.mark.parametrize("call, args", [("ping", ()), ("submit_job", (KEY, "{}")),
                                        ("poll_job", (KEY, 1)), ("stream_job", (KEY, 1))])
def test_a_base_url_with_nul_query_or_fragment_is_refused_unsent(backend, suffix, message, call,
                                                                 args):
    with pytest.raises(RuntimeError) as info:
        getattr(ou, call)(backend.url + suffix, *args)
    assert str(info.value) == message
    assert backend.requests == []


@pytest.mark.parametrize(
    "key",
    ["sk\tkey", "sk\x0bkey", "sk\x7fkey", "sk-caf\u00e9", "sk\u2028key", "sk key", "sk\x1bkey",
     "sk\u00a0key"],
    ids=["tab", "vt", "del", "e-acute", "u2028", "space", "esc", "nbsp"],
)
@pytest.mark.parametrize("call, args", [("ping", ()), ("get_user_stats", ()),
                                        ("submit_job", ("{}",)), ("poll_job", (1,)),
                                        ("stream_job", (1,))])
def test_a_key_beyond_visible_ascii_is_refused_unsent(backend, key, call, args):
    with pytest.raises(RuntimeError) as info:
        getattr(ou, call)(backend.url, key, *args)
    assert str(info.value) == KEY_RULE
    assert backend.requests == []


def test_every_visible_ascii_character_may_be_in_a_key(backend):
    key = "".join(chr(c) for c in range(0x21, 0x7F))
    backend.route("/ping", Reply(200, "pong"))
    assert ou.ping(backend.url, key) == "pong"
    assert backend.requests[0].headers["authorization"] == "Bearer " + key


def test_the_lowered_limits_can_only_lower_the_cap(backend):
    # A value above the built-in limits is ignored: the tests' call cannot weaken the client.
    backend.route("/ping", Stream([b"z" * 1000]))
    raised = in_child("ping", backend.url, limits=(1 << 40, 10**12))
    assert raised.get("value") == "z" * 1000
    lowered = in_child("ping", backend.url, limits=(999, 10**12))
    assert lowered.get("error") == "Read error: response larger than 999 bytes"


# ---- broken framing: a head and a body forged byte by byte ------------------------------------

GIB = 1 << 30
STATUS_BODY = b'{"status":"completed","result":{"tests":["def test_x(): pass"]}}'
EVENTS = b'data: {"status":"running"}\ndata: {"status":"completed","result":[1]}\n'


def head(*lines, status="200 OK"):
    return ("HTTP/1.1 " + status + "\r\n" + "".join(line + "\r\n" for line in lines)
            + "\r\n").encode()


def announced(length, sent):
    """A head announcing `length` body bytes, then `sent`, then the connection closes."""
    return Raw([head(f"Content-Length: {length}"), sent])


CALLS = {
    # call: (args after the URL, path, method, the prefix of a failed body read)
    "ping": ((), "/ping", "GET", "Read error: "),
    "get_user_stats": ((KEY,), STATS, "GET", "Read error: "),
    "submit_job": ((KEY, "{}"), SUBMIT, "POST", "Parse error: "),
    "poll_job": ((KEY, 1), STATUS, "GET", "Parse error: "),
    "stream_job": ((KEY, 1), STREAM, "GET", "Stream connection lost: "),
}


def forged(call, answer, limits=LIMITS):
    args, path, method, _ = CALLS[call]
    served = Backend()
    try:
        served.route(path, answer, method=method)
        return in_child(call, served.url, *args, limits=limits)
    finally:
        served.stop()


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("sent", [b"", STATUS_BODY[:40]], ids=["nothing", "40"])
def test_a_gigabyte_announced_is_refused_or_a_cut_body(call, sent):
    outcome = forged(call, announced(GIB, sent))
    if call == "stream_job":
        # Lines are handed out as they come: the stream learns of the cut when it happens.
        message = f"transfer closed with {GIB - len(sent)} bytes remaining to read"
    else:
        message = f"response larger than {CAP} bytes"  # refused at the head
    assert outcome.get("error") == CALLS[call][3] + message
    assert outcome["growth_kib"] < BOUND_KIB, outcome["growth_kib"]


@pytest.mark.parametrize("call", list(CALLS))
def test_a_gigabyte_chunk_announced_and_not_sent_is_a_cut_body(call):
    answer = Raw([head("Transfer-Encoding: chunked"), b"40000000\r\n", STATUS_BODY[:20]])
    outcome = forged(call, answer)
    assert outcome.get("error") == (
        CALLS[call][3] + "transfer closed with outstanding read data remaining")
    assert outcome["growth_kib"] < BOUND_KIB, outcome["growth_kib"]


LONG_LINE = "Request failed: response header line too long (the limit is 102400 bytes)"
BROKEN_HEADS = [
    # (answer, the error of every call)
    (Raw([head("X-Big: " + "h" * (1 << 20)), STATUS_BODY]), LONG_LINE),
    (Raw([b"HTTP/1.1 200 "] + [b"O" * 65536] * 200), LONG_LINE),  # a status line that never ends
    (Raw([b"HTTP/1.1 200 OK\r\n"] + [b"X-H: " + b"v" * 100 + b"\r\n"] * 20000),
     "Request failed: Too large response headers: "),  # endless small headers; libcurl's count
    (Raw([b"NOT HTTP AT ALL\r\n\r\n", STATUS_BODY]),
     "Request failed: Received HTTP/0.9 when not allowed"),
    (Raw([head("Content-Length: -5"), STATUS_BODY]),
     "Request failed: Invalid Content-Length: value"),
]


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("answer, message", BROKEN_HEADS,
                         ids=["long-header", "endless-status", "many-headers", "no-http", "length"])
def test_a_broken_head_is_a_clear_request_failure(call, answer, message):
    outcome = forged(call, answer)
    assert outcome.get("error", "").startswith(message), outcome
    assert outcome["growth_kib"] < BOUND_KIB, outcome["growth_kib"]


def test_bytes_that_are_not_utf8_in_the_head_do_not_matter(backend):
    length = f"Content-Length: {len(STATUS_BODY)}\r\n".encode()
    backend.route("/ping", Raw([b"HTTP/1.1 200 \xff\xfe\r\nX-\xff: \xc3\r\n" + length + b"\r\n",
                                STATUS_BODY]))
    assert ou.ping(backend.url) == STATUS_BODY.decode()


@pytest.mark.parametrize("cut", [0, 1, 9, 12, 20, -2, -1])  # negative: from the end
@pytest.mark.parametrize("call", ["submit_job", "poll_job"])
def test_a_json_reply_cut_anywhere_is_a_clear_error(backend, call, cut):
    args, path, method, prefix = CALLS[call]
    body = STATUS_BODY if call == "poll_job" else b'{"job_id":7,"status":"queued"}'
    cut %= len(body)
    backend.route(path, announced(len(body), body[:cut]), method=method)
    with pytest.raises(RuntimeError) as caught:
        getattr(ou, call)(backend.url, *args)
    assert str(caught.value) == (
        prefix + f"transfer closed with {len(body) - cut} bytes remaining to read")


@pytest.mark.parametrize("cut", [0, 1, 6, 20, 27, 28, 40, len(EVENTS) - 1])
def test_an_event_stream_cut_anywhere_is_a_lost_connection(backend, cut):
    backend.route(STREAM, announced(len(EVENTS), EVENTS[:cut]))
    with pytest.raises(RuntimeError) as caught:
        ou.stream_job(backend.url, KEY, 1)
    assert str(caught.value) == (
        f"Stream connection lost: transfer closed with {len(EVENTS) - cut} bytes remaining to"
        " read")
