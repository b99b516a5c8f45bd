"""The commands over a project: dead-code, search, files."""

import json
import os

from .. import _native
from .progress import Progress
from .report import Item, Outcome, display_path, plural
from .source import InputError, SourceLines, one_line, require_directory


def _dead_code_files(paths):
    """The files to audit: a file as given, a directory through the dead-code file listing
    (ignore-aware, without virtual environments, caches and build folders)."""
    files, project = [], False
    for path in paths:
        if os.path.isdir(path):
            files += json.loads(_native.list_deadcode_files(path))
            project = True
        elif os.path.exists(path):
            files.append(path)
        else:
            raise InputError(f"{path}: no such file or directory")
    return files, project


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


def dead_code(args) -> Outcome:
    files, project = _dead_code_files(args.paths)
    progress = Progress(lines_when_not_a_tty=False)
    documents, items, lines = {}, [], SourceLines()
    try:
        for index, path in enumerate(files):
            if project:
                progress.update(index * 100 // max(len(files), 1), display_path(path))
            shown = display_path(path)
            try:
                document = _native.analyze_dead_code(path)
            except (RuntimeError, ValueError) as exc:
                # One file that cannot be read or parsed does not stop the audit of the others;
                # it is reported like a finding, as linters report a syntax error.
                items.append(Item(shown, 1, 1, "error", one_line(exc), "error"))
                documents[path] = {"error": one_line(exc)}
                continue
            documents[path] = document
            for issue in json.loads(document)["issues"]:
                column = lines.column_of_word(path, issue["line"], _snippet_word(issue))
                items.append(Item(shown, issue["line"], column, issue["type"], issue["message"],
                                  "warning"))
    finally:
        progress.close()
    if len(args.paths) == 1 and not project and isinstance(documents.get(files[0]), str):
        document = documents[files[0]]
    else:
        # Several files: one object of each file's own document, keyed by its path.
        document = json.dumps(
            {path: json.loads(value) if isinstance(value, str) else value
             for path, value in documents.items()},
            ensure_ascii=False, separators=(",", ":"))
    findings_files = len({item.path for item in items})
    summary = (f"{plural(len(items), 'finding')} in {plural(findings_files, 'file')} "
               f"({plural(len(files), 'file')} checked)")
    return Outcome(document, items, summary, findings=True)


def _search_root(args):
    return require_directory(args.root) if args.root else "."


def _pattern_error(pattern, exc):
    return InputError(f"invalid pattern '{pattern}': {one_line(exc)}")


def search(args) -> Outcome:
    root = _search_root(args)
    try:
        matches = _native.rg_search(root, args.pattern, args.glob)
    except RuntimeError as exc:
        raise _pattern_error(args.pattern, exc) from None
    lines, items = SourceLines(), []
    for match in matches:
        column = lines.column_of_pattern(match["file"], match["line"], args.pattern)
        items.append(Item(display_path(match["file"]), match["line"], column, "match",
                          match["content"].strip()))
    document = json.dumps(matches, ensure_ascii=False, separators=(",", ":"))
    files = len({match["file"] for match in matches})
    return Outcome(document, items, f"{plural(len(items), 'match', 'matches')} in "
                                    f"{plural(files, 'file')}")


def files(args) -> Outcome:
    root = _search_root(args)
    try:
        paths = _native.rg_search_files(root, args.pattern, args.glob)
    except RuntimeError as exc:
        raise _pattern_error(args.pattern, exc) from None
    document = json.dumps(paths, ensure_ascii=False, separators=(",", ":"))
    text = "".join(display_path(path) + "\n" for path in sorted(paths))
    return Outcome(document, text=text if paths else None,
                   summary=f"{plural(len(paths), 'file')} match")
