"""Checks of what the user named (files, methods, patterns) and the source lines that give the
human output its columns."""

import os
import re
from typing import Dict, List, Optional, Tuple

from .. import _native


class InputError(Exception):
    """Bad input from the user: one line on standard error, exit status 2."""


def one_line(text: str) -> str:
    return " ".join(str(text).split())


def split_target(target: str) -> Tuple[Optional[str], str]:
    """'Class.method' -> ('Class', 'method'); 'function' -> (None, 'function'). A nested class
    is named by its own name ('Inner.method'), as the module locates classes by name."""
    class_name, _, method = target.rpartition(".")
    if not method or (class_name == "" and target.startswith(".")):
        raise InputError(f"'{target}' is not a method: give METHOD or CLASS.METHOD")
    return (class_name or None), method


def require_file(path: str) -> str:
    if not os.path.exists(path):
        raise InputError(f"{path}: no such file")
    if os.path.isdir(path):
        raise InputError(f"{path}: is a directory, not a Python file")
    return path


def require_directory(path: str) -> str:
    if not os.path.isdir(path):
        raise InputError(f"{path}: no such directory")
    return path


def read_text(path: str) -> str:
    try:
        with open(path, encoding="utf-8") as handle:
            return handle.read()
    except UnicodeDecodeError:
        raise InputError(f"{path}: not UTF-8 text") from None
    except OSError as exc:
        raise InputError(f"{path}: {exc.strerror or exc}") from None


def locate(path: str, target: str) -> Tuple[Optional[str], str, int]:
    """(class, method, first line) of a method that the file defines; InputError otherwise."""
    class_name, method = split_target(target)
    source = read_text(require_file(path))
    try:
        found = _native.find_method_source(source, method, class_name)
    except (RuntimeError, ValueError) as exc:
        raise InputError(f"{path}: {one_line(exc)}") from None
    if found is None:
        raise InputError(f"{path}: no method '{target}' (see: ostrel-utils outline {path})")
    return class_name, method, found[1]


class SourceLines:
    """The lines of the files named in an output, read once each, to place columns."""

    def __init__(self):
        self._lines: Dict[str, List[str]] = {}

    def line(self, path: str, number: int) -> str:
        if path not in self._lines:
            try:
                with open(path, encoding="utf-8", errors="replace") as handle:
                    self._lines[path] = handle.read().splitlines()
            except OSError:
                self._lines[path] = []
        lines = self._lines[path]
        return lines[number - 1] if 0 < number <= len(lines) else ""

    def column_of_word(self, path: str, number: int, word: str) -> int:
        """1-based column of `word` as a whole word on the line; else of its first non-blank."""
        text = self.line(path, number)
        if word:
            match = re.search(r"(?<!\w)" + re.escape(word) + r"(?!\w)", text)
            if match:
                return match.start() + 1
        return first_column(text)

    def column_of_pattern(self, path: str, number: int, pattern: str) -> int:
        """1-based column of the first match of a search pattern. The module's engine and
        Python's agree on the common syntax; where they do not, the line's first column."""
        text = self.line(path, number)
        try:
            match = re.search(pattern, text)
        except (re.error, OverflowError, RecursionError):
            match = None
        return match.start() + 1 if match else 1


def first_column(text: str) -> int:
    return len(text) - len(text.lstrip()) + 1
