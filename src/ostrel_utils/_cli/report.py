"""What a command found, and how it is shown: one `path:line:col: kind message` line per item,
sorted, then a summary line; or the function's own JSON document with --json."""

import os
import sys
from dataclasses import dataclass, field
from typing import List, Optional

# Colours by how much an item matters; the kinds of every command map onto these.
_RED, _YELLOW, _CYAN, _BOLD, _RESET = "\033[31m", "\033[33m", "\033[36m", "\033[1m", "\033[0m"
_SEVERITY_COLOUR = {"error": _RED, "warning": _YELLOW, "info": _CYAN}


def wants_colour(stream) -> bool:
    """Colour only on a terminal, and never when NO_COLOR holds a value (no-color.org)."""
    if os.environ.get("NO_COLOR"):
        return False
    isatty = getattr(stream, "isatty", None)
    return bool(isatty and isatty())


def display_path(path: str) -> str:
    """A path as a reader expects it in a listing: relative to the current directory when it
    lies inside it, without a leading './'."""
    if os.path.isabs(path):
        try:
            relative = os.path.relpath(path)
        except ValueError:
            return path
        return path if relative.startswith("..") else relative
    while path.startswith("./"):
        path = path[2:]
    return path


@dataclass
class Item:
    """One line of human output: a location, a kind and a message."""

    path: str
    line: int
    col: int
    kind: str
    message: str
    severity: str = "info"  # "error", "warning" or "info": the colour only

    def sort_key(self):
        return (self.path, self.line, self.col)

    def render(self, colour: bool) -> str:
        where = f"{self.path}:{self.line}:{self.col}:"
        if not colour:
            return f"{where} {self.kind} {self.message}"
        kind_colour = _SEVERITY_COLOUR.get(self.severity, "")
        return f"{_BOLD}{where}{_RESET} {kind_colour}{self.kind}{_RESET} {self.message}"


@dataclass
class Outcome:
    """A command's result. `document` is what --json prints (the function's own JSON text);
    `items` and `summary` the human form, `text` free text shown instead of items (a response
    body). `findings` tells whether the items are problems (exit status 1) or a listing."""

    document: str
    items: List[Item] = field(default_factory=list)
    summary: Optional[str] = None
    text: Optional[str] = None
    findings: bool = False
    keep_order: bool = False
    exit_status: Optional[int] = None

    @property
    def status(self) -> int:
        if self.exit_status is not None:
            return self.exit_status
        return 1 if self.findings and self.items else 0


def show(outcome: Outcome, as_json: bool, stream=None) -> int:
    """Writes the outcome and returns the exit status."""
    stream = stream or sys.stdout
    if as_json:
        stream.write(outcome.document)
        if not outcome.document.endswith("\n"):
            stream.write("\n")
        stream.flush()
        return outcome.status
    colour = wants_colour(stream)
    items = outcome.items if outcome.keep_order else sorted(outcome.items, key=Item.sort_key)
    for item in items:
        stream.write(item.render(colour) + "\n")
    if outcome.text is not None:
        stream.write(outcome.text if outcome.text.endswith("\n") else outcome.text + "\n")
    if outcome.summary:
        stream.write((f"{_BOLD}{outcome.summary}{_RESET}" if colour else outcome.summary) + "\n")
    stream.flush()
    return outcome.status


def plural(count: int, word: str, many: Optional[str] = None) -> str:
    return f"{count} {word if count == 1 else (many or word + 's')}"
