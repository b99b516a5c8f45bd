"""The JSON reader against RFC 8259's grammar, through the paths that read JSON from outside:
backend replies (a job status read by poll_job from the tests' local backend) and the caller's
configuration (config_json of generate_test and of get_test_examples).

Accepted texts are checked by the value that comes back; rejected ones by the reader's exact
message, which callers pass on to users.
"""

import json
import math

import pytest

import ostrel_utils as ou
from backend import Reply

KEY = "sk-test"
STATUS = "/cli/ostrel_python/content_responses/1"
PREFIX = '{"status":"completed","result":'  # the reply a value travels in


def poll_result(backend, body):
    backend.route(STATUS, Reply(200, body))
    return json.loads(ou.poll_job(backend.url, KEY, 1))


def poll_error(backend, body):
    backend.route(STATUS, Reply(200, body))
    with pytest.raises(RuntimeError) as caught:
        ou.poll_job(backend.url, KEY, 1)
    return str(caught.value)


def same(found, expected):
    """Equal, and of the same kind: 1 and 1.0 are different readings of a number."""
    if isinstance(expected, float) and math.isnan(expected):
        return False
    if type(found) is not type(expected):
        return False
    if isinstance(expected, float):
        return found == expected and math.copysign(1, found) == math.copysign(1, expected)
    if isinstance(expected, (list, tuple)):
        return len(found) == len(expected) and all(map(same, found, expected))
    if isinstance(expected, dict):
        return found.keys() == expected.keys() and all(same(found[k], expected[k]) for k in found)
    return found == expected


ACCEPTED = [
    # numbers: int = ["-"] ("0" / digit1-9 *DIGIT) [frac] [exp]
    ("0", 0),
    ("-0", 0),
    ("-0.0", -0.0),
    ("7", 7),
    ("-12", -12),
    ("1.5", 1.5),
    ("0.1", 0.1),
    ("1e2", 100.0),
    ("1E+2", 100.0),
    ("1.5e-3", 0.0015),
    ("18446744073709551615", 18446744073709551615),  # the largest unsigned 64-bit integer
    ("-9223372036854775808", -9223372036854775808),
    ("18446744073709551616", 18446744073709551616.0),  # past 64 bits: read as a float
    ("-9223372036854775809", -9223372036854775809.0),
    ("1e-400", 0.0),  # underflow reads as zero
    ("1.7976931348623157e308", 1.7976931348623157e308),
    # literals
    ("true", True),
    ("false", False),
    # strings and escapes
    ('""', ""),
    ('"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\/\b\f\n\r\t'),
    ('"\\u0041\\u00e9\\u20AC"', "Aé€"),
    ('"\\u0000"', "\x00"),
    ('"\x7f"', "\x7f"),  # DEL is no control character to the grammar
    ('"héllo ✓ 😀"', "héllo ✓ 😀"),
    # surrogates: a pair is one character; a lone half cannot be UTF-8 and reads as U+FFFD
    ('"\\ud83d\\ude00"', "😀"),
    ('"\\uD83D\\uDE00"', "😀"),
    ('"\\ud800"', "\ufffd"),
    ('"\\udc00"', "\ufffd"),
    ('"\\udc00\\ud800"', "\ufffd\ufffd"),
    ('"\\ud800\\u0041"', "\ufffdA"),
    ('"\\ud800x"', "\ufffdx"),
    ('"\\ud800\\ud800\\udc00"', "\ufffd\U00010000"),
    # structure, white space between every token
    ("[]", []),
    ("{}", {}),
    (' [ 1 , "a" , null , { } , [ ] ] ', [1, "a", None, {}, []]),
    ('\t{\r\n"a"\n:\t1\r}\n', {"a": 1}),
    ('{"":0}', {"": 0}),
    ('{"a":1,"a":2}', {"a": 2}),  # a repeated key of a free value: the last one wins
    ('{"b":1,"a":{"c":[true,false]}}', {"a": {"c": [True, False]}, "b": 1}),
    ("[" * 127 + "]" * 127, json.loads("[" * 127 + "]" * 127)),  # the reply adds one level
]


@pytest.mark.parametrize("text, expected", ACCEPTED, ids=[repr(t)[:40] for t, _ in ACCEPTED])
def test_a_value_the_grammar_allows_reads_as_that_value(backend, text, expected):
    found = poll_result(backend, PREFIX + text + "}")
    assert same(found, expected), (found, expected)


def col(n, line=1):
    return f" at line {line} column {n}"


REJECTED = [
    # (whole body, the reader's message)
    ("", "EOF while parsing a value" + col(0)),
    ("   \n ", "EOF while parsing a value" + col(1, 2)),
    # numbers
    ("01", "invalid number" + col(2)),
    ("-", "EOF while parsing a value" + col(1)),
    ("-a", "invalid number" + col(2)),
    ("1.", "EOF while parsing a value" + col(2)),
    ("1.e5", "invalid number" + col(3)),
    ("1e", "EOF while parsing a value" + col(2)),
    ("1e+", "EOF while parsing a value" + col(3)),
    ("1e+x", "invalid number" + col(4)),
    (".5", "expected value" + col(1)),
    ("+1", "expected value" + col(1)),
    ("0x10", "trailing characters" + col(2)),
    ("1e400", "number out of range" + col(5)),
    ("-1e400", "number out of range" + col(6)),
    ("NaN", "expected value" + col(1)),
    ("Infinity", "expected value" + col(1)),
    ("-Infinity", "invalid number" + col(2)),
    # literals
    ("tru", "EOF while parsing a value" + col(3)),
    ("trux", "expected ident" + col(4)),
    ("True", "expected value" + col(1)),
    ("nul", "EOF while parsing a value" + col(3)),
    ("nulll", "trailing characters" + col(5)),
    # strings
    ('"abc', "EOF while parsing a string" + col(4)),
    ("'a'", "expected value" + col(1)),
    ('"\\x"', "invalid escape" + col(3)),
    ('"\\U0041"', "invalid escape" + col(3)),
    ('"\\u12"', "invalid escape" + col(6)),
    ('"\\u12', "EOF while parsing a string" + col(5)),
    ('"\\', "EOF while parsing a string" + col(2)),
    ('"\\ud800\\u12"', "invalid escape" + col(12)),
    ('"a\tb"', "control character (\\u0000-\\u001F) found while parsing a string" + col(3)),
    ('"a\nb"', "control character (\\u0000-\\u001F) found while parsing a string" + col(0, 2)),
    (b'"\x00"', "control character (\\u0000-\\u001F) found while parsing a string" + col(2)),
    (b'"\x1f"', "control character (\\u0000-\\u001F) found while parsing a string" + col(2)),
    # bytes that are not UTF-8 inside a string: seen at its closing quote
    (b'"\xff"', "invalid unicode code point" + col(3)),
    (b'"\xc3"', "invalid unicode code point" + col(3)),
    (b'"\xc0\xaf"', "invalid unicode code point" + col(4)),  # overlong "/"
    (b'"\xed\xa0\x80"', "invalid unicode code point" + col(5)),  # an encoded surrogate
    (b'"\xf4\x90\x80\x80"', "invalid unicode code point" + col(6)),  # past U+10FFFF
    # structure
    ("[", "EOF while parsing a list" + col(1)),
    ("[1", "EOF while parsing a list" + col(2)),
    ("[1,", "EOF while parsing a value" + col(3)),
    ("[1,]", "trailing comma" + col(4)),
    ("[1,\n2,\n]", "trailing comma" + col(1, 3)),
    ("[1 2]", "expected `,` or `]`" + col(4)),
    ("[,1]", "expected value" + col(2)),
    ("{", "EOF while parsing an object" + col(1)),
    ('{"a"', "EOF while parsing an object" + col(4)),
    ('{"a":', "EOF while parsing a value" + col(5)),
    ('{"a":1', "EOF while parsing an object" + col(6)),
    ('{"a":1,', "EOF while parsing an object" + col(7)),
    ('{"a":1,}', "trailing comma" + col(8)),
    ('{"a" 1}', "expected `:`" + col(6)),
    ('{"a":1 "b":2}', "expected `,` or `}`" + col(8)),
    ("{a:1}", "key must be a string" + col(2)),
    ("{1:1}", "key must be a string" + col(2)),
    ("{,}", "key must be a string" + col(2)),
    # text after the value
    ("[]]", "trailing characters" + col(3)),
    ('{"status":"completed","result":1}x', "trailing characters" + col(34)),
    ("{} {}", "trailing characters" + col(4)),
    # only space, tab, line feed and carriage return are white space
    ("\x0c{}", "expected value" + col(1)),
    ("\u00a0{}", "expected value" + col(1)),
    (b"\x00{}", "expected value" + col(1)),
    # a byte order mark is no part of JSON text
    ("\ufeff{}", "expected value" + col(1)),
    # nesting beyond 128 levels
    ("[" * 129 + "]" * 129, "recursion limit exceeded" + col(129)),
    ('{"a":' * 129 + "1" + "}" * 129, "recursion limit exceeded" + col(641)),
]


@pytest.mark.parametrize("body, message", REJECTED, ids=[repr(b)[:40] for b, _ in REJECTED])
def test_a_backend_reply_outside_the_grammar_is_a_parse_error(backend, body, message):
    assert poll_error(backend, body) == "Parse error: " + message


def test_nesting_is_counted_through_the_reply(backend):
    too_deep = PREFIX + "[" * 128 + "]" * 128 + "}"
    assert poll_error(backend, too_deep) == (
        "Parse error: recursion limit exceeded" + col(len(PREFIX) + 128))


# The configuration: generate_test reads it strictly before anything else.
CONFIG_REJECTED = [row for row in REJECTED if isinstance(row[0], str)] + [
    ('{"api_key":"k","api_url":"u","api_key":"k"}', "duplicate field `api_key`" + col(42)),
    ('{"api_key":"k"}', "missing field `api_url`" + col(15)),
    ('{"api_key":5,"api_url":"u"}',
     "invalid type: integer `5`, expected a string" + col(27)),
]


@pytest.mark.parametrize(
    "config, message", CONFIG_REJECTED, ids=[repr(c)[:40] for c, _ in CONFIG_REJECTED])
def test_a_configuration_outside_the_grammar_is_a_value_error(tmp_path, config, message):
    target = tmp_path / "m.py"
    target.write_text("def f():\n    pass\n")
    with pytest.raises(ValueError) as caught:
        ou.generate_test(str(target), "f", None, "unit", config)
    assert str(caught.value) == "Invalid config JSON: " + message


# get_test_examples reads its options leniently: text that is no JSON counts as no options, so
# the configured directory is used exactly when the text is read.
CONFIG_SPELLINGS = [
    ('{"test_directory":"custom"}', True),
    (' \t\r\n{ "test_directory" : "custom" }\n', True),
    ('{"test_directory":"\\u0063ustom"}', True),
    ('{"test_directory":"c\\u0075stom","other":[1,2.5e3,null]}', True),
    ('{"test_directory":"elsewhere","test_directory":"custom"}', True),
    ("\ufeff{\"test_directory\":\"custom\"}", False),
    ('{"test_directory":"custom"} x', False),
    ('{"test_directory":"custom",}', False),
    ('{"test_directory":"custom"', False),
    ("{'test_directory':'custom'}", False),
]


@pytest.mark.parametrize("config, read", CONFIG_SPELLINGS)
def test_example_options_are_used_exactly_when_they_read(tmp_path, monkeypatch, config, read):
    monkeypatch.chdir(tmp_path)  # the configured directory is relative to it
    (tmp_path / "custom").mkdir()
    (tmp_path / "custom" / "test_b.py").write_text("def test_it():\n    create_order()\n")
    if read:
        found = ou.get_test_examples(config, str(tmp_path), str(tmp_path / "m.py"),
                                     "create_order")
        assert [example["name"] for example in found] == ["test_b.py"]
    else:
        with pytest.raises(ValueError, match="^No test directory found$"):
            ou.get_test_examples(config, str(tmp_path), str(tmp_path / "m.py"), "create_order")
