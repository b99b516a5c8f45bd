"""A progress bar on standard error: redrawn in place on a terminal; elsewhere either one plain
line per step (the few steps of a backend job) or nothing (the many files of a project)."""

import shutil
import sys


class Progress:
    def __init__(self, lines_when_not_a_tty: bool, stream=None):
        self.stream = stream or sys.stderr
        isatty = getattr(self.stream, "isatty", None)
        self.tty = bool(isatty and isatty())
        self.lines = lines_when_not_a_tty
        self.drawn = False

    def update(self, percent: int, message: str) -> None:
        percent = max(0, min(100, int(percent)))
        if self.tty:
            # A terminal that reports no size (a fresh pseudo-terminal) counts as 80 columns, as
            # Python 3.11 and later do it themselves; earlier versions answer 0.
            width = shutil.get_terminal_size((80, 24)).columns or 80
            filled = percent * 20 // 100
            bar = f"[{'#' * filled}{'.' * (20 - filled)}] {percent:3d}% {message}"
            self.stream.write("\r\033[2K" + bar[: max(width - 1, 0)])
            self.drawn = True
        elif self.lines:
            self.stream.write(f"[{percent:3d}%] {message}\n")
        else:
            return
        self.stream.flush()

    def close(self) -> None:
        """Clears the bar so that what follows starts on a clean line."""
        if self.drawn:
            self.stream.write("\r\033[2K")
            self.stream.flush()
            self.drawn = False


# The pipeline reports its own stages up to the submission (60 %); what follows is the job on
# the server, shown in the rest of the bar.
SUBMITTED = 60
# A progress line stays a line: the server's words are cut to this many characters.
TEXT_LIMIT = 120

# Members of a job's status or event that say, in words, what it is doing and how far it is.
_TEXT_MEMBERS = ("message", "stage", "step", "detail", "info", "agent_info", "description")
_PERCENT_MEMBERS = ("progress", "percent", "percentage", "pct")


def _as_percent(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    if 0 < value < 1 and isinstance(value, float):
        value *= 100  # a fraction
    return max(0, min(100, int(value)))


def _job_words(value):
    """(status, text, percent) of what the server sent, each None when it did not say."""
    if isinstance(value, str):
        return None, value, None
    if not isinstance(value, dict):
        return None, None if value is None else str(value), None
    status = value.get("status") if isinstance(value.get("status"), str) else None
    text = next((value[name] for name in _TEXT_MEMBERS
                 if isinstance(value.get(name), str) and value[name].strip()), None)
    percent = next((p for p in (_as_percent(value.get(name)) for name in _PERCENT_MEMBERS)
                    if p is not None), None)
    if text is None:
        nested = next((value[name] for name in _TEXT_MEMBERS
                       if isinstance(value.get(name), dict)), None)
        if nested is not None:
            inner_status, text, inner_percent = _job_words(nested)
            status = status or inner_status
            percent = percent if percent is not None else inner_percent
    return status, text, percent


def describe_job_report(message: str):
    """(status, text, server percent) of one report of the job: "Status: running" from a poll,
    the JSON text of the job's info or of a stream event."""
    if message.startswith("Status: "):
        return message[len("Status: "):], None, None
    import json

    try:
        value = json.loads(message)
    except ValueError:
        return None, message, None
    return _job_words(value)


def _from_the_job(message: str) -> bool:
    """A poll's status or a stream's event, not one of the pipeline's own stage texts."""
    return message.startswith(("{", "[", '"', "Status: "))


def job_line(status, text, percent) -> str:
    words = "job"
    if status:
        words += f" {status}"
    if text:
        text = " ".join(text.split())
        words += f": {text[:TEXT_LIMIT - 3] + '...' if len(text) > TEXT_LIMIT else text}"
    if percent is not None:
        words += f" ({percent}% on the server)"
    return words


class JobProgress:
    """The callback handed to generate_test and run_audit. Its bar only moves forward: the
    pipeline's stages first, then the job on the server with its status and progress in
    words. The module discards whatever the callback raises, so a Ctrl-C that lands inside it
    is remembered here and raised once the call returns, instead of being lost."""

    def __init__(self, progress: Progress):
        self.progress = progress
        self.interrupted = False
        self.percent = 0
        self.submitted = False
        self.last = None

    def __call__(self, message, percent):
        try:
            self._report(str(message), int(percent))
        except KeyboardInterrupt:
            self.interrupted = True

    def _report(self, message: str, percent: int) -> None:
        if not self.submitted and percent <= SUBMITTED and not _from_the_job(message):
            shown_percent, line = percent, message
            self.submitted = percent >= SUBMITTED
        else:
            self.submitted = True
            status, text, server = describe_job_report(message)
            share = server if server is not None else percent
            if status == "completed":
                share = 100
            shown_percent = SUBMITTED + (100 - SUBMITTED) * max(0, min(100, share)) // 100
            line = job_line(status, text, server)
        self._show(shown_percent, line)

    def _show(self, percent: int, line: str) -> None:
        self.percent = max(self.percent, percent)
        if (self.percent, line) != self.last:
            self.last = (self.percent, line)
            self.progress.update(self.percent, line)

    def finish(self) -> None:
        """The job has returned its result: the bar ends at 100 %."""
        if self.percent < 100 and not self.interrupted:
            self._show(100, "job completed")
        self.progress.close()
        if self.interrupted:
            raise KeyboardInterrupt
