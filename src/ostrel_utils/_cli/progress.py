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


class JobProgress:
    """The callback handed to generate_test and run_audit. The module discards whatever the
    callback raises, so a Ctrl-C that lands inside it is remembered here and raised once the
    call returns, instead of being lost."""

    def __init__(self, progress: Progress):
        self.progress = progress
        self.interrupted = False

    def __call__(self, message, percent):
        try:
            self.progress.update(percent, str(message))
        except KeyboardInterrupt:
            self.interrupted = True

    def finish(self) -> None:
        self.progress.close()
        if self.interrupted:
            raise KeyboardInterrupt
