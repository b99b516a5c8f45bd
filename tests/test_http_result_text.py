"""A job status's free members (result, info, agent_info) are rewritten to compact JSON text
straight from the reply, without a tree: the text must be what the tree's writer gives (keys in
byte order, a repeated key's last value, the writer's numbers and escapes), and a malformed
member must fail with the reader's own message and position.

Oracles: the event stream still reads its event into a tree and writes the result from it, and
the submission reads its reply through the same strict reader, so the same text sent to both
must give the same result and the same syntax errors."""

import json

import pytest

import ostrel_utils as ou
from backend import Reply, Stream

KEY = "sk-result-text"
SUBMIT = "/cli/ostrel_python/contents/generate_tests"


def status_path(job_id):
    return f"/cli/ostrel_python/content_responses/{job_id}"


def failure(call, *args):
    with pytest.raises(RuntimeError) as info:
        call(*args)
    return str(info.value)


# (result text, whether Python reads the written text as the same value)
RESULTS = [
    # keys out of order, at every level, and inside arrays
    ('{"b":1,"a":{"d":[1,2,{"z":0,"y":null}],"c":true}}', True),
    # repeated keys: the last value stays, at its sorted place
    ('{"a":1,"b":2,"a":{"x":[3]},"b":false}', True),
    ('[{"k":1,"j":2,"k":3},{"k":4}]', True),
    # white space anywhere between tokens
    (' {  "k" :\t[ 1 ,  2 , { } , [ ] ] ,"e" : "" } ', True),
    # escapes: decoded and written again as the writer does
    (r'"\u00e9\n\t\u0001\u001f\"\\\/\b\f\r\ud83d\ude00\u0041"', True),
    # an unpaired surrogate cannot be UTF-8 text: it reads as U+FFFD (Python keeps it)
    (r'["\ud800x","\udc00"]', False),
    # raw UTF-8, a raw DEL and line separators stay raw
    ('["\u00e9\u2028\u00a0\x7f", "\U0001f600"]', True),
    # keys whose byte order differs from their escaped text order
    (r'{"\u00e9":1,"z":2,"A":3,"\u0000":4,"a\"":5,"a":6}', True),
    # numbers in every form the reader accepts
    ("[1e5,-0,-0.0,0.1e1,1E2,1e+2,2.50,18446744073709551615,18446744073709551616,"
     "-9223372036854775808,5e-324,1e-400,-1e-400,123456789012345680.0,"
     "1.7976931348623157e308,0.1,100]", True),
    # below 64 bits a negative integer becomes a float
    ("[-9223372036854775809]", False),
    # scalars as the whole result
    ('"just text"', True),
    ("true", True),
    ("false", True),
    ("12", True),
    ("[]", True),
    ("{}", True),
    # deep nesting just within the limit (the root object is level 1)
    ("[" * 127 + "]" * 127, True),
]


@pytest.mark.parametrize("result, same_value", RESULTS)
def test_poll_writes_the_result_as_the_tree_would(backend, result, same_value):
    body = '{"status":"completed","result":' + result + "}"
    backend.route(status_path(5), Reply(200, body))
    backend.route(status_path(5) + "/stream", Stream(["data: " + body + "\n"]))
    polled = ou.poll_job(backend.url, KEY, 5)
    assert polled == ou.stream_job(backend.url, KEY, 5)
    assert (json.loads(polled) == json.loads(result)) == same_value


@pytest.mark.parametrize(
    "member, value, message",
    [
        ("agent_info", '{"step": "x", "n": [1.50, "\\u00e9"]}', '{"n":[1.5,"\u00e9"],"step":"x"}'),
        ("info", '{"z":1,"a":2,"z":3}', '{"a":2,"z":3}'),
        ("info", ' "Writing\\u0020tests" ', '"Writing tests"'),
        ("agent_info", "1e2", "100.0"),
    ],
)
def test_poll_reports_free_members_as_compact_text(backend, member, value, message):
    body = '{"status":"failed","' + member + '":' + value + "}"
    backend.route(status_path(5), Reply(200, body))
    calls = []
    assert failure(ou.poll_job, backend.url, KEY, 5, lambda m, p: calls.append(m)) == (
        "Job failed: Unknown error"
    )
    assert calls == [message]


MALFORMED = [
    "[1,2,]",
    "[1,2",
    "[1 2]",
    '{"a":1,}',
    '{"a":1',
    '{"a" 1}',
    "{1:2}",
    '{"a":1,',
    '"abc',
    r'"\x"',
    r'"\u12G4"',
    '"a\tb"',
    '"\xff"',
    "-",
    "01",
    "1.",
    "1e",
    "1e999",
    "tru",
    "nul",
    "[" * 200 + "]" * 200,
    '{"a":[{"b":[1,{"c":}]}]}',
]


@pytest.mark.parametrize("member", ["result", "info", "agent_info"])
@pytest.mark.parametrize("value", MALFORMED)
def test_a_malformed_member_fails_as_the_reader_says(backend, member, value):
    body = ('{"status":"completed","' + member + '":' + value + "}").encode("latin-1")
    backend.route(status_path(5), Reply(200, body))
    backend.route(SUBMIT, Reply(200, body), method="POST")
    expected = failure(ou.submit_job, backend.url, KEY, "{}")
    assert expected.startswith("Parse error: ") and " at line 1 column " in expected
    assert failure(ou.poll_job, backend.url, KEY, 5) == expected


@pytest.mark.parametrize(
    "body, message",
    [
        # The status members may not repeat, those read as text included.
        ('{"result":{"b":1},"status":"x","result":[2, 3]}',
         "Parse error: duplicate field `result` at line 1 column 46"),
        ('{"status":"running","info":"a",\n"info":{"k":1}}',
         "Parse error: duplicate field `info` at line 2 column 14"),
        # A member read as text does not stand in for a required one.
        ('{"result":1,"info":2}', "Parse error: missing field `status` at line 1 column 21"),
        ('["completed", 1]',
         "Parse error: invalid length 2, expected struct JobStatusResponse with 5 elements"
         " at line 1 column 16"),
    ],
)
def test_status_errors_around_the_text_members(backend, body, message):
    backend.route(status_path(5), Reply(200, body))
    assert failure(ou.poll_job, backend.url, KEY, 5) == message


def test_null_members_count_as_absent(backend):
    body = '{"status":"completed","agent_info":null,"info":"i","result":null}'
    backend.route(status_path(5), Reply(200, body))
    calls = []
    assert failure(ou.poll_job, backend.url, KEY, 5, lambda m, p: calls.append(m)) == (
        "No result in response"
    )
    assert calls == ['"i"']


def test_a_fat_completion_is_written_as_text_too(backend):
    backend.route(
        status_path(5) + "/stream",
        Stream(['data: {"status":"completed","result":""}\n']),
    )
    body = '{"status":"completed","result":{"b":[1.0],"a":"\\u00e9"}}'
    backend.route(status_path(5), Reply(200, body))
    calls = []
    result = ou.stream_job(backend.url, KEY, 5, lambda m, p: calls.append((m, p)))
    assert result == '{"a":"\u00e9","b":[1.0]}'
    assert calls[-1] == ('{"result":' + result + ',"status":"completed"}', 100)


def test_a_status_in_array_form_still_reads(backend):
    # A record may also come as the array of its members in order; its result is then read
    # as a tree, as any other value.
    body = '["completed", {"b": 1, "a": 2}, null, null, {"y": 1, "x": 2}]'
    backend.route(status_path(5), Reply(200, body))
    calls = []
    assert ou.poll_job(backend.url, KEY, 5, lambda m, p: calls.append(m)) == '{"a":2,"b":1}'
    assert calls == ['{"x":2,"y":1}']
