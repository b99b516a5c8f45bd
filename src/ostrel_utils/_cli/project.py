"""The commands over a project: dead-code, search, files."""

import json
import os
import sys

from .. import _native
from .paths import relative, shown
from .progress import Progress
from .report import Item, Outcome, document_text, plural, value_text
from .source import (InputError, SourceLines, one_line, read_source, require_directory,
                     why_unreadable)

# What list_deadcode_files leaves out of a project, in its order: virtual environments, caches,
# build output, generated migrations and vendored packages. `dead-code --help` and the README
# list them; --no-default-excludes takes them in.
DEFAULT_EXCLUDES = ("**/venv/**", "**/.venv/**", "**/env/**", "**/.tox/**", "**/.mypy_cache/**",
                    "**/.pytest_cache/**", "**/site-packages/**", "**/.git/**", "**/build/**",
                    "**/dist/**", "**/coverage/**", "**/__pycache__/**", "**/.eggs/**",
                    "**/*.egg-info/**", "**/migrations/**", "**/node_modules/**")

# The longest path the system opens: an entry whose path is longer is not searched.
PATH_LIMIT = 4095


def _excluded_directory(name: str) -> bool:
    return any(name == glob[3:-3] or (glob[3:4] == "*" and name.endswith(glob[4:-3]))
               for glob in DEFAULT_EXCLUDES)


def warn_long_paths(root: str, skip_default_excludes: bool) -> None:
    """One warning line on standard error per entry of the project whose path is too long to
    be opened, so that the search does not leave it out silently. Git's own folder, and the
    default excludes where they apply, are not looked into."""
    pending = [root]
    while pending:
        directory = pending.pop()
        try:
            entries = list(os.scandir(directory))
        except OSError:
            continue
        for entry in entries:
            path = entry.path
            if len(os.fsencode(path)) > PATH_LIMIT:
                sys.stderr.write(f"ostrel-utils: warning: {shown(path)}: not searched: the "
                                 f"path is longer than {PATH_LIMIT:,} bytes\n")
                continue
            try:
                is_directory = entry.is_dir(follow_symlinks=False)
            except OSError:
                continue
            if not is_directory or entry.name == ".git":
                continue
            if skip_default_excludes and _excluded_directory(entry.name):
                continue
            pending.append(path)


def _project_files(root: str, default_excludes: bool):
    """The Python files of a project: the dead-code listing (ignore-aware, without the default
    excludes), and with --no-default-excludes the Python files it left out as well."""
    listed = json.loads(_native.list_deadcode_files(root))
    if default_excludes:
        return listed
    known = set(listed)
    # The plain project search walks the same tree with the same ignore rules and no default
    # excludes; an empty pattern matches every file it can read.
    extra = [path for path in _native.rg_search_files(root, "", "*.py") if path not in known]
    return listed + extra


def _dead_code_files(paths, default_excludes):
    """(files named by the user, files found in projects). A named file must be readable Python
    source; a project's files are audited as far as they can be."""
    named, found = [], []
    for path in paths:
        if os.path.isdir(path):
            warn_long_paths(path, default_excludes)
            found += _project_files(path, default_excludes)
        else:
            read_source(path)
            named.append(path)
    return named, found


# The snippet names what a finding is about; its place on the line gives the column.
def _snippet_word(issue):
    snippet = issue.get("snippet", "")
    if issue.get("type") == "unused_import":
        return snippet[len("import "):].split(".")[0]
    if issue.get("type") == "unused_method":
        return snippet[len("def "):].split("(")[0]
    if issue.get("type") == "unreachable_code":
        return ""
    return snippet


def _unreadable_note(unreadable) -> str:
    listed = "; ".join(f"{shown(path)}: {reason}" for path, reason in sorted(unreadable))
    return f"; {plural(len(unreadable), 'file')} could not be read: {listed}"


def dead_code(args) -> Outcome:
    named, found = _dead_code_files(args.paths, not args.no_default_excludes)
    named_set = set(named)
    files = named + [path for path in found if path not in named_set]
    progress = Progress(lines_when_not_a_tty=False)
    documents, items, lines, unreadable = {}, [], SourceLines(), []
    try:
        for index, path in enumerate(files):
            if found:
                progress.update(index * 100 // max(len(files), 1), shown(path))
            try:
                document = _native.analyze_dead_code(path)
            except (RuntimeError, ValueError, TypeError) as exc:
                if path in named:
                    raise InputError(f"{shown(path)}: {one_line(exc)}") from None
                reason = why_unreadable(path) or one_line(exc)
                unreadable.append((path, reason))
                documents[relative(path)] = {"error": reason}
                continue
            documents[relative(path)] = document
            for issue in json.loads(document)["issues"]:
                column = lines.column_of_word(path, issue["line"], _snippet_word(issue))
                items.append(Item(path, issue["line"], column, issue["type"], issue["message"],
                                  "warning"))
    finally:
        progress.close()
    if len(args.paths) == 1 and not found and named:
        document = document_text(documents[relative(named[0])])
    else:
        # Several files: one object of each file's own document, keyed by its path.
        document = value_text({path: json.loads(value) if isinstance(value, str) else value
                               for path, value in sorted(documents.items())})
    findings_files = len({relative(item.path) for item in items})
    summary = (f"{plural(len(items), 'finding')} in {plural(findings_files, 'file')} "
               f"({plural(len(files), 'file')} checked)")
    if unreadable:
        summary += _unreadable_note(unreadable)
    return Outcome(document, items, summary, findings=True)


def _search_root(args):
    root = require_directory(args.root) if args.root else "."
    warn_long_paths(root, False)
    return root


def _pattern_error(pattern, exc):
    message = one_line(exc)
    if message.startswith("invalid glob "):
        return InputError(message)
    return InputError(f"invalid pattern '{pattern}': {message}")


def search(args) -> Outcome:
    root = _search_root(args)
    try:
        matches = _native.rg_search(root, args.pattern, args.glob)
    except RuntimeError as exc:
        raise _pattern_error(args.pattern, exc) from None
    lines, items = SourceLines(), []
    for match in matches:
        column = lines.column_of_pattern(match["file"], match["line"], args.pattern)
        items.append(Item(match["file"], match["line"], column, "match",
                          match["content"].strip()))
    files = len({match["file"] for match in matches})
    return Outcome(value_text(matches), items,
                   f"{plural(len(items), 'match', 'matches')} in {plural(files, 'file')}")


def files(args) -> Outcome:
    root = _search_root(args)
    try:
        paths = _native.rg_search_files(root, args.pattern, args.glob)
    except RuntimeError as exc:
        raise _pattern_error(args.pattern, exc) from None
    shown_paths = sorted(relative(path) for path in paths)
    text = "".join(shown(path) + "\n" for path in shown_paths)
    return Outcome(value_text([relative(path) for path in paths]), text=text if paths else None,
                   summary=f"{plural(len(paths), 'file')} match")
