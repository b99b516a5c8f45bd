"""Checks of what the user named (files, methods, patterns) and the source lines that give the
human output its columns. A file is read and parsed here before any module call, so that a
file that cannot be analysed is one clear line (and status 2), not a document of nulls."""

import os
from typing import Dict, List, Optional, Tuple

from .. import _native
from .paths import shown


class InputError(Exception):
    """Bad input from the user: one line on standard error, exit status 2."""


def one_line(text) -> str:
    return " ".join(str(text).split())


def split_target(target: str) -> Tuple[Optional[str], str]:
    """'Class.method' -> ('Class', 'method'); 'function' -> (None, 'function'). A nested class
    is named by its own name ('Inner.method'), as the module locates classes by name."""
    class_name, _, method = target.rpartition(".")
    if not method or (class_name == "" and target.startswith(".")):
        raise InputError(f"'{target}' is not a method: give METHOD or CLASS.METHOD")
    return (class_name or None), method


def require_file(path: str) -> str:
    if not os.path.lexists(path):
        raise InputError(f"{shown(path)}: cannot read: no such file")
    if os.path.isdir(path):
        raise InputError(f"{shown(path)}: cannot read: is a directory, not a Python file")
    return path


def require_directory(path: str) -> str:
    if not os.path.isdir(path):
        raise InputError(f"{shown(path)}: no such directory")
    return path


def read_bytes(path: str) -> bytes:
    require_file(path)
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except OSError as exc:
        raise InputError(f"{shown(path)}: cannot read: {(exc.strerror or str(exc)).lower()}") \
            from None


def decode_source(path: str, data: bytes) -> str:
    """The text as the interpreter reads a source file: a byte-order mark or an encoding
    declaration in the first two lines decides, UTF-8 otherwise."""
    nul = data.find(b"\0")
    if nul >= 0:
        raise InputError(f"{shown(path)}: cannot read: a binary file, not Python source "
                         f"(NUL byte at offset {nul})")
    import io
    import tokenize

    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
    except SyntaxError as exc:
        # Bytes that are not UTF-8 in the first lines read as a missing declaration; the
        # decoding below names the byte instead.
        encoding, problem = "utf-8", one_line(exc.msg)
    else:
        problem = None
    try:
        text = data.decode(encoding)
    except UnicodeDecodeError as exc:
        name = "UTF-8" if encoding.startswith("utf-8") else encoding
        raise InputError(f"{shown(path)}: cannot read: not {name} text (byte "
                         f"0x{data[exc.start]:02x} at offset {exc.start})") from None
    if problem:
        raise InputError(f"{shown(path)}: cannot read: {problem}")
    return text


def syntax_error(path: str, text: str) -> Optional[str]:
    """'path:line:col: syntax error: message' when the interpreter cannot parse the text."""
    import ast

    try:
        ast.parse(text, filename=path)
    except SyntaxError as exc:
        where = shown(path)
        if exc.lineno:
            where += f":{exc.lineno}:{exc.offset or 1}"
        return f"{where}: syntax error: {one_line(exc.msg)}"
    except (ValueError, RecursionError, MemoryError) as exc:
        return f"{shown(path)}: cannot be parsed: {one_line(exc)}"
    return None


def read_source(path: str) -> str:
    """The text of a Python file the user named; InputError when it cannot be read, decoded or
    parsed (a syntax error with its line and column)."""
    text = decode_source(path, read_bytes(path))
    problem = syntax_error(path, text)
    if problem:
        raise InputError(problem)
    return text


def why_unreadable(path: str) -> str:
    """Why the module could not analyse a file: the reason in the words of read_source, without
    the path. A file that reads and parses gives an empty text."""
    try:
        read_source(path)
    except InputError as exc:
        reason = str(exc)
        prefix = shown(path)
        if not reason.startswith(prefix):
            return reason
        rest = reason[len(prefix):]
        place, _, message = rest[1:].partition(": syntax error: ")
        if message:
            line, _, column = place.partition(":")
            return f"syntax error at line {line}, column {column}: {message}"
        return rest.lstrip(": ").replace("cannot read: ", "", 1)
    return ""


def locate(path: str, target: str) -> Tuple[Optional[str], str, int]:
    """(class, method, first line) of a method that the file defines; InputError otherwise."""
    class_name, method = split_target(target)
    source = read_source(path)
    try:
        found = _native.find_method_source(source, method, class_name)
    except (RuntimeError, ValueError) as exc:
        raise InputError(f"{shown(path)}: {one_line(exc)}") from None
    if found is None:
        raise InputError(f"{shown(path)}: no method '{target}' "
                         f"(see: ostrel-utils outline {shown(path)})")
    return class_name, method, found[1]


class SourceLines:
    """The lines of the files named in an output, read once each, to place columns."""

    def __init__(self):
        self._lines: Dict[str, List[str]] = {}

    def line(self, path: str, number: int) -> str:
        if path not in self._lines:
            try:
                with open(path, encoding="utf-8", errors="replace", newline="") as handle:
                    self._lines[path] = source_lines(handle.read())
            except OSError:
                self._lines[path] = []
        lines = self._lines[path]
        return lines[number - 1] if 0 < number <= len(lines) else ""

    def column_of_word(self, path: str, number: int, word: str) -> int:
        """1-based column of `word` as a whole word on the line; else of its first non-blank."""
        text = self.line(path, number)
        if word:
            import re

            match = re.search(r"(?<!\w)" + re.escape(word) + r"(?!\w)", text)
            if match:
                return match.start() + 1
        return first_column(text)

    def column_of_pattern(self, path: str, number: int, pattern: str) -> int:
        """1-based column of the first match of a search pattern. The module's engine and
        Python's agree on the common syntax; where they do not, the line's first column."""
        import re

        text = self.line(path, number)
        try:
            match = re.search(pattern, text)
        except (re.error, OverflowError, RecursionError):
            match = None
        return match.start() + 1 if match else 1


def source_lines(text: str) -> List[str]:
    """Lines as the module numbers them: split at line feeds only, a carriage return before
    one dropped, no empty last line after a final line feed."""
    lines = text.lstrip("\ufeff").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def first_column(text: str) -> int:
    return len(text) - len(text.lstrip()) + 1
