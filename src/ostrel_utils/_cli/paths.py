"""The one form every path takes in what the command line prints: relative to the project root
(the working directory, or -C DIR) when it lies inside it, without a leading './'; absolute
otherwise. In human output a name with control characters, quotes or backslashes, or bytes that
are not UTF-8, is quoted and escaped the way git quotes such names ("a\\nb.py"), so that one
record stays on one line."""

import os

_ESCAPES = {"\n": "\\n", "\t": "\\t", "\r": "\\r", '"': '\\"', "\\": "\\\\"}


def relative(path: str) -> str:
    """The path in the one form of the output."""
    if os.path.isabs(path):
        try:
            inside = os.path.relpath(path)
        except ValueError:
            return path
        if inside == ".." or inside.startswith("../"):
            return path
        return inside
    while path.startswith("./"):
        path = path[2:].lstrip("/")
    return path or "."


def _needs_quoting(char: str) -> bool:
    code = ord(char)
    return (code < 0x20 or 0x7F <= code <= 0x9F or char in '"\\'
            or 0xDC80 <= code <= 0xDCFF)  # an undecodable byte (os.fsdecode's escape)


def quoted(path: str) -> str:
    """The path as a reader sees it on one line: unchanged when it holds only ordinary
    characters, otherwise in double quotes with C-style escapes."""
    if not any(_needs_quoting(char) for char in path):
        return path
    out = []
    for char in path:
        code = ord(char)
        if char in _ESCAPES:
            out.append(_ESCAPES[char])
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02x}")
        elif _needs_quoting(char):
            out.append(f"\\x{code:02x}")
        else:
            out.append(char)
    return '"' + "".join(out) + '"'


def shown(path: str) -> str:
    """The path as human output and messages show it."""
    return quoted(relative(path))


# Members that hold a path of the project in the module's documents (call sites, matches,
# audit records, the analyzers of the context, trace_v2's "caller_file" and the like).
_PATH_KEYS = frozenset({"file", "file_path", "path", "filepath"})
_PATH_LIST_KEYS = frozenset({"files", "related_files", "existing_tests", "test_files"})


def _rewrite(value, key=None):
    if isinstance(value, dict):
        return {name: _rewrite(member, name) for name, member in value.items()}
    if isinstance(value, list):
        if key in _PATH_LIST_KEYS:
            return [relative(item) if isinstance(item, str) else _rewrite(item)
                    for item in value]
        return [_rewrite(item) for item in value]
    if _names_a_path(key) and isinstance(value, str) and _looks_like_path(value):
        return relative(value)
    return value


def _names_a_path(key) -> bool:
    return isinstance(key, str) and (key in _PATH_KEYS or key.endswith("_file"))


def _looks_like_path(text: str) -> bool:
    return bool(text) and "\n" not in text and (os.path.isabs(text) or text.startswith("./"))


def in_one_form(document):
    """A parsed document with its paths in the one form (a new value; the argument is kept)."""
    return _rewrite(document)


def paths_in_one_form(paths):
    return [relative(path) for path in paths]
