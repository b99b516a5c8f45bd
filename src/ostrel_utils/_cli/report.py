"""What a command found, and how it is shown: one `path:line:col: kind message` line per item,
sorted, then a summary line; or the function's own JSON document with --json."""

import os
import sys
from dataclasses import dataclass, field
from typing import List, Optional

from .paths import in_one_form, relative, shown

# Colours by how much an item matters; the kinds of every command map onto these.
_RED, _YELLOW, _CYAN, _BOLD, _RESET = "\033[31m", "\033[33m", "\033[36m", "\033[1m", "\033[0m"
_SEVERITY_COLOUR = {"error": _RED, "warning": _YELLOW, "info": _CYAN}


def wants_colour(stream) -> bool:
    """Colour only on a terminal, and never when NO_COLOR holds a value (no-color.org)."""
    if os.environ.get("NO_COLOR"):
        return False
    isatty = getattr(stream, "isatty", None)
    return bool(isatty and isatty())


def document_text(text: str) -> str:
    """A module document as the command line prints it: its paths in the one form of the
    output. The function's own text, byte for byte, when no path changes."""
    import json

    value = json.loads(text)
    rewritten = in_one_form(value)
    if rewritten == value:
        return text
    return _compact(rewritten)


def value_text(value) -> str:
    """A document the command line builds itself, compact, paths in the one form."""
    return _compact(in_one_form(value))


def _compact(value) -> str:
    import json

    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        # A path with bytes that are not UTF-8 holds lone surrogates: only their escapes are
        # valid JSON text.
        return json.dumps(value, separators=(",", ":"))
    return text


def printable(text: str) -> str:
    """A message as one line that cannot steer the terminal: control characters (a source
    line's escape sequences, carriage returns) written as \\xNN."""
    if text.isprintable():
        return text
    return "".join(char if char.isprintable() or char == "\t" else
                   f"\\x{ord(char):02x}" if ord(char) < 0x100 else f"\\u{ord(char):04x}"
                   for char in text)


@dataclass
class Item:
    """One line of human output: a location, a kind and a message."""

    path: str  # as the module named it; shown in the one form of the output
    line: int
    col: int
    kind: str
    message: str
    severity: str = "info"  # "error", "warning" or "info": the colour only

    def sort_key(self):
        return (relative(self.path), self.line, self.col)

    def render(self, colour: bool) -> str:
        where = f"{shown(self.path)}:{self.line}:{self.col}:"
        message = printable(self.message)
        if not colour:
            return f"{where} {self.kind} {message}"
        kind_colour = _SEVERITY_COLOUR.get(self.severity, "")
        return f"{_BOLD}{where}{_RESET} {kind_colour}{self.kind}{_RESET} {message}"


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
