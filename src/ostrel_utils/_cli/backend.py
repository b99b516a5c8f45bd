"""The commands that talk to the backend service: ping, generate, audit."""

import json

from .. import _native
from .progress import JobProgress, Progress
from .report import Outcome
from .paths import shown
from .source import InputError, locate, one_line, read_bytes


def _pretty(text: str) -> str:
    """A JSON body indented for reading; any other body as it came."""
    try:
        return json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    except ValueError:
        return text


def _failed(exc) -> InputError:
    return InputError(one_line(exc))


def _as_document(body: str) -> str:
    """A JSON body as it came; any other body as a JSON string, so that --json always prints
    JSON."""
    try:
        json.loads(body)
    except ValueError:
        return json.dumps(body, ensure_ascii=False)
    return body


def ping(args) -> Outcome:
    try:
        body = _native.ping(args.url, args.api_key)
    except (RuntimeError, ValueError) as exc:
        raise _failed(exc) from None
    return Outcome(_as_document(body), text=_pretty(body))


def _read_config(path: str) -> str:
    try:
        text = read_bytes(path).decode("utf-8")
        json.loads(text)
    except UnicodeDecodeError:
        raise InputError(f"{shown(path)}: cannot read: not UTF-8 text") from None
    except ValueError as exc:
        raise InputError(f"{shown(path)}: not a JSON configuration: {one_line(exc)}") from None
    return text


def _job(args, function) -> Outcome:
    # Everything the user named is checked before anything is sent.
    class_name, method, _ = locate(args.file, args.target)
    config = _read_config(args.config)
    callback = JobProgress(Progress(lines_when_not_a_tty=True))
    try:
        result = function(args.file, method, class_name, args.test_type, config, callback)
    except (RuntimeError, ValueError, OSError) as exc:
        callback.progress.close()
        raise _failed(exc) from None
    callback.finish()
    return Outcome(result, text=_pretty(result))


def generate(args) -> Outcome:
    return _job(args, _native.generate_test)


def audit(args) -> Outcome:
    return _job(args, _native.run_audit)
