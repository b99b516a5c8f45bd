"""The commands that talk to the backend service: ping, generate, audit."""

import json

from .. import _native
from .progress import JobProgress, Progress
from .report import Outcome
from .source import InputError, locate, one_line, read_text, require_file


def _pretty(text: str) -> str:
    """A JSON body indented for reading; any other body as it came."""
    try:
        return json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    except ValueError:
        return text


def _failed(exc) -> InputError:
    return InputError(one_line(exc))


def ping(args) -> Outcome:
    try:
        body = _native.ping(args.url, args.api_key)
    except (RuntimeError, ValueError) as exc:
        raise _failed(exc) from None
    return Outcome(body, text=_pretty(body))


def _job(args, function) -> Outcome:
    class_name, method, _ = locate(args.file, args.target)
    config = read_text(require_file(args.config))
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
