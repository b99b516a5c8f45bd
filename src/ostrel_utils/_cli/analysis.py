"""The commands over one file or method: outline, context, callers, trace, impact, clones."""

import json
import os

from .. import _native
from .report import Item, Outcome, document_text, plural, value_text
from .source import (InputError, SourceLines, first_column, locate, one_line, read_source,
                     split_target)
from .paths import shown
from .project import warn_long_paths


def _call(path, function, *args):
    """A module call whose failure (unreadable or unparsable file, a limit, ...) is bad input."""
    try:
        return function(*args)
    except (RuntimeError, ValueError, OSError, TypeError) as exc:
        raise InputError(f"{shown(path)}: {one_line(exc)}") from None


def outline(args) -> Outcome:
    path = args.file
    read_source(path)
    document = _call(path, _native.get_file_outline, path)
    lines, items = SourceLines(), []

    def add_function(function, owner):
        kind = "method" if owner else "function"
        name = f"{owner}.{function['name']}" if owner else function["name"]
        prefix = "async " if function.get("is_async") else ""
        message = f"{prefix}{name} (lines {function['line']}-{function['end_line']})"
        column = first_column(lines.line(path, function["line"]))
        items.append(Item(path, function["line"], column, kind, message))

    def add_class(cls, owner):
        name = f"{owner}.{cls['name']}" if owner else cls["name"]
        bases = f"({', '.join(cls['bases'])})" if cls["bases"] else ""
        column = first_column(lines.line(path, cls["line"]))
        message = f"{name}{bases} (lines {cls['line']}-{cls['end_line']})"
        items.append(Item(path, cls["line"], column, "class", message))
        for method in cls["methods"]:
            add_function(method, name)
        for nested in cls["nested_classes"]:
            add_class(nested, name)

    parsed = json.loads(document)
    for cls in parsed["classes"]:
        add_class(cls, None)
    for function in parsed["functions"]:
        add_function(function, None)
    classes = sum(1 for item in items if item.kind == "class")
    summary = f"{plural(classes, 'class', 'classes')}, {plural(len(items) - classes, 'function')}"
    return Outcome(document_text(document), items, summary)


def _describe(value) -> str:
    if value is None:
        # Nothing found, or the analyzer failed (then its error is on standard error).
        return "none"
    if isinstance(value, list):
        return plural(len(value), "entry", "entries")
    if isinstance(value, dict):
        return plural(len(value), "member")
    return one_line(json.dumps(value, ensure_ascii=False))[:80]


def context(args) -> Outcome:
    class_name, method, line = locate(args.file, args.target)
    warn_long_paths(".", False)
    document = _call(args.file, _native.get_context, args.file, method, class_name)
    parsed = json.loads(document)
    column = first_column(SourceLines().line(args.file, line))
    items = [Item(args.file, line, column, "context", f"{name}: {_describe(value)}")
             for name, value in parsed.items()]
    empty = sum(1 for value in parsed.values() if value is None)
    summary = f"{plural(len(parsed), 'analyzer')} on {args.target}, {empty} with nothing (null)"
    return Outcome(document_text(document), items, summary, keep_order=True)


def _call_site_items(sites, method, lines, kind="call", note=""):
    items = []
    for site in sites if isinstance(sites, list) else []:
        path = site["file"]
        column = lines.column_of_word(path, site["line"], method)
        items.append(Item(path, site["line"], column, kind, note + one_line(site["content"])))
    return items


def callers(args) -> Outcome:
    class_name, method, _ = locate(args.file, args.target)
    warn_long_paths(".", False)  # the call sites are searched in the whole project
    document = _call(args.file, _native.get_call_sites, args.file, method, class_name)
    items = _call_site_items(json.loads(document), method, SourceLines())
    return Outcome(document_text(document), items,
                   f"{plural(len(items), 'call site')} of {args.target}")


def trace(args) -> Outcome:
    class_name, method, _ = locate(args.file, args.target)
    if args.v2:
        return _trace_v2(args, method, class_name)
    document = _call(args.file, _native.get_symbolic_trace, args.file, method, class_name)
    parsed = json.loads(document)
    lines, items = SourceLines(), []
    for event in parsed["timeline"]:
        column = first_column(lines.line(args.file, event["line"]))
        items.append(Item(args.file, event["line"], column, event["action"].lower(),
                          f"{one_line(event['code'])} [{event['source']}]"))
    failed = sorted(parsed.get("errors") or {})
    summary = f"{plural(len(items), 'event')} in {args.target}"
    if failed:
        summary += f"; analyses that failed: {', '.join(failed)}"
    return Outcome(document_text(document), items, summary, keep_order=True)


_FINDING_SEVERITY = {"critical": "error", "high": "error", "medium": "warning"}


def _trace_v2(args, method, class_name) -> Outcome:
    """trace_v2 is the context document's member: the context is gathered and that member
    shown."""
    context_text = _call(args.file, _native.get_context, args.file, method, class_name)
    member = json.loads(context_text).get("trace_v2")
    if member is None:
        raise InputError(f"{shown(args.file)}: the trace_v2 analysis failed (see above)")
    lines, items = SourceLines(), []
    for finding in member.get("findings", []):
        severity = str(finding.get("severity", "")).lower()
        column = first_column(lines.line(args.file, finding["line"]))
        items.append(Item(args.file, finding["line"], column, finding["kind"],
                          f"{one_line(finding['message'])} [{severity}]",
                          _FINDING_SEVERITY.get(severity, "info")))
    summary = (f"{plural(len(items), 'finding')} in {args.target} "
               f"({plural(len(member.get('events', [])), 'event')}, "
               f"{plural(len(member.get('callers', [])), 'caller')})")
    return Outcome(value_text(member), items, summary, findings=True)


# ----- impact -----

def _code(value) -> str:
    return "(none)" if value is None else str(value)


def _added_removed(record) -> str:
    added = [f"+{item}" for item in record.get("added") or []]
    removed = [f"-{item}" for item in record.get("removed") or []]
    return ", ".join(added + removed)


def _entry_detail(entry) -> str:
    """One entry of a change's "changes": which parameter or variable, and from what to what."""
    if "var" in entry:
        label = f"variable {entry['var']}"
    else:
        label = f"parameter {entry.get('param')}"
    if "from" in entry or "to" in entry:
        return f"{label}: {_code(entry.get('from'))} -> {_code(entry.get('to'))}"
    if "default" in entry:
        return f"{label}: default {_code(entry['default'])}"
    if "added" in entry or "removed" in entry:
        return f"{label}: {_added_removed(entry)}"
    return label


def change_detail(change) -> str:
    """What a change record changed, from its own members."""
    parts = [_entry_detail(entry) for entry in change.get("changes") or []
             if isinstance(entry, dict)]
    parts += [f"{rename.get('from')} -> {rename.get('to')} (position {rename.get('position')})"
              for rename in change.get("renames") or []]
    if "old_order" in change or "new_order" in change:
        parts.append(f"({', '.join(change.get('old_order') or [])}) -> "
                     f"({', '.join(change.get('new_order') or [])})")
    if change.get("added") or change.get("removed"):
        parts.append(_added_removed(change))
    if "from" in change and "to" in change:
        parts.append(f"{_code(change['from'])} -> {_code(change['to'])}")
    return "; ".join(part for part in parts if part)


def _change_item(change, path, line, column) -> Item:
    message = str(change.get("message", ""))
    detail = change_detail(change)
    if detail:
        message = f"{message.rstrip('.')}: {detail}"
    severity = "error" if change.get("severity") == "breaking" else "info"
    return Item(path, line, column, change.get("severity", "info"),
                f"{change.get('type')}: {one_line(message)}", severity)


_VERDICT_SEVERITY = {"breaks": "error", "may_break": "warning", "fine": "info"}


def _verdict_items(verdicts, sites, method, lines):
    """A line per caller: a caller that is fine shows its call, as a call site does; one that
    breaks or may break shows its verdict and why."""
    calls = {(site.get("file"), site.get("line")): site.get("content", "")
             for site in sites if isinstance(site, dict)} if isinstance(sites, list) else {}
    items = []
    for verdict in verdicts:
        path, line = verdict.get("file", ""), verdict.get("line", 1)
        word = verdict.get("verdict")
        if word == "fine" and (path, line) in calls:
            message = one_line(calls[(path, line)])
        else:
            message = f"{word}: {one_line(verdict.get('reason', ''))}"
        items.append(Item(path, line, lines.column_of_word(path, line, method), "caller",
                          message, _VERDICT_SEVERITY.get(word, "info")))
    return items


def _impact_report(path, method, class_name):
    """The audit's document and the method's first line in the working copy (1 when the
    method, or its file, is gone)."""
    if not os.path.lexists(path):
        # A file gone from the working copy may hold a removed method: the audit compares it
        # with the last commit. Anything else about a missing file is the user's typo.
        try:
            return _native.get_impact_audit(path, method, class_name), 1
        except (RuntimeError, ValueError, OSError, TypeError):
            raise InputError(f"{shown(path)}: cannot read: no such file") from None
    # The method may be gone from the file (the audit reports it removed): only the file
    # has to be readable source.
    source = read_source(path)
    document = _call(path, _native.get_impact_audit, path, method, class_name)
    found = _call(path, _native.find_method_source, source, method, class_name)
    return document, found[1] if found else 1


def impact(args) -> Outcome:
    path = args.file
    class_name, method = split_target(args.target)
    document, line = _impact_report(path, method, class_name)
    warn_long_paths(".", False)
    report = json.loads(document)
    lines = SourceLines()
    column = first_column(lines.line(path, line))
    items = [_change_item(change, path, line, column) for change in report.get("diffs", [])]
    sites = report.get("impacted_files")
    if isinstance(report.get("caller_verdicts"), list):
        items += _verdict_items(report["caller_verdicts"], sites, method, lines)
    else:
        note = ("will break: " if report.get("will_break") else
                "may break: " if report.get("maybe_break") else "")
        items += _call_site_items(sites, method, lines, "caller", note)
    status = report.get("status")
    counts = [plural(len(report.get("breaking_changes", [])), "breaking change"),
              plural(len(report.get("informational_changes", [])), "informational change"),
              plural(len(sites) if isinstance(sites, list) else 0, "call site")]
    reasons = report.get("will_break_reasons", []) + report.get("maybe_break_reasons", [])
    summary = f"{status}: {', '.join(counts)}"
    if reasons:
        summary += "; " + "; ".join(one_line(reason) for reason in reasons)
    # A breaking or risky change is a finding even when no caller line is shown.
    return Outcome(document_text(document), items, summary,
                   exit_status=1 if status in ("breaking", "warning") else 0)


def clones(args) -> Outcome:
    path = args.file
    read_source(path)
    document = _call(path, _native.analyze_clones, ".", path, args.level)
    items = []
    for pair in json.loads(document):
        message = (f"lines {pair['start2']}-{pair['end2']} repeat lines "
                   f"{pair['start1']}-{pair['end1']} ({pair['algo']}, "
                   f"{plural(pair['line_count'], 'line')}, score {pair['complexity_score']})")
        items.append(Item(path, pair["start2"], 1, "clone", message, "warning"))
    return Outcome(document_text(document), items,
                   f"{plural(len(items), 'clone')} in {shown(path)}", findings=True)
