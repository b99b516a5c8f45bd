"""The commands over one file or method: outline, context, callers, trace, impact, clones."""

import json

from .. import _native
from .report import Item, Outcome, display_path, plural
from .source import (InputError, SourceLines, first_column, locate, one_line, read_text,
                     require_file, split_target)


def _call(path, function, *args):
    """A module call whose failure (unreadable or unparsable file, ...) is bad input."""
    try:
        return function(*args)
    except (RuntimeError, ValueError, OSError) as exc:
        raise InputError(f"{path}: {one_line(exc)}") from None


def outline(args) -> Outcome:
    path = require_file(args.file)
    document = _call(path, _native.get_file_outline, path)
    lines, shown, items = SourceLines(), display_path(path), []

    def add_function(function, owner):
        kind = "method" if owner else "function"
        name = f"{owner}.{function['name']}" if owner else function["name"]
        prefix = "async " if function.get("is_async") else ""
        message = f"{prefix}{name} (lines {function['line']}-{function['end_line']})"
        column = first_column(lines.line(path, function["line"]))
        items.append(Item(shown, function["line"], column, kind, message))

    def add_class(cls, owner):
        name = f"{owner}.{cls['name']}" if owner else cls["name"]
        bases = f"({', '.join(cls['bases'])})" if cls["bases"] else ""
        column = first_column(lines.line(path, cls["line"]))
        message = f"{name}{bases} (lines {cls['line']}-{cls['end_line']})"
        items.append(Item(shown, cls["line"], column, "class", message))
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
    return Outcome(document, items, summary)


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
    document = _call(args.file, _native.get_context, args.file, method, class_name)
    parsed = json.loads(document)
    shown = display_path(args.file)
    items = [Item(shown, line, 1, "context", f"{name}: {_describe(value)}")
             for name, value in parsed.items()]
    empty = sum(1 for value in parsed.values() if value is None)
    summary = f"{plural(len(parsed), 'analyzer')} on {args.target}, {empty} with nothing (null)"
    return Outcome(document, items, summary, keep_order=True)


def _call_site_items(sites, method, lines, kind="call", note=""):
    items = []
    for site in sites if isinstance(sites, list) else []:
        path = site["file"]
        column = lines.column_of_word(path, site["line"], method)
        items.append(Item(display_path(path), site["line"], column, kind,
                          note + site["content"]))
    return items


def callers(args) -> Outcome:
    class_name, method, _ = locate(args.file, args.target)
    document = _call(args.file, _native.get_call_sites, args.file, method, class_name)
    items = _call_site_items(json.loads(document), method, SourceLines())
    return Outcome(document, items, f"{plural(len(items), 'call site')} of {args.target}")


def trace(args) -> Outcome:
    class_name, method, _ = locate(args.file, args.target)
    if args.v2:
        return _trace_v2(args, method, class_name)
    document = _call(args.file, _native.get_symbolic_trace, args.file, method, class_name)
    parsed = json.loads(document)
    lines, shown = SourceLines(), display_path(args.file)
    items = []
    for event in parsed["timeline"]:
        column = first_column(lines.line(args.file, event["line"]))
        items.append(Item(shown, event["line"], column, event["action"].lower(),
                          f"{one_line(event['code'])} [{event['source']}]"))
    failed = sorted(parsed.get("errors") or {})
    summary = f"{plural(len(items), 'event')} in {args.target}"
    if failed:
        summary += f"; analyses that failed: {', '.join(failed)}"
    return Outcome(document, items, summary, keep_order=True)


_FINDING_SEVERITY = {"critical": "error", "high": "error", "medium": "warning"}


def _trace_v2(args, method, class_name) -> Outcome:
    """trace_v2 is the context document's member: the context is gathered and that member
    shown."""
    context_text = _call(args.file, _native.get_context, args.file, method, class_name)
    member = json.loads(context_text).get("trace_v2")
    document = json.dumps(member, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    if member is None:
        raise InputError(f"{args.file}: the trace_v2 analysis failed (see above)")
    lines, shown, items = SourceLines(), display_path(args.file), []
    for finding in member.get("findings", []):
        severity = str(finding.get("severity", "")).lower()
        column = first_column(lines.line(args.file, finding["line"]))
        items.append(Item(shown, finding["line"], column, finding["kind"],
                          f"{finding['message']} [{severity}]",
                          _FINDING_SEVERITY.get(severity, "info")))
    summary = (f"{plural(len(items), 'finding')} in {args.target} "
               f"({plural(len(member.get('events', [])), 'event')}, "
               f"{plural(len(member.get('callers', [])), 'caller')})")
    return Outcome(document, items, summary, findings=True)


def impact(args) -> Outcome:
    # The method may be gone from the working copy (the audit reports it removed), so it is
    # not required to exist; only the file is.
    path = require_file(args.file)
    class_name, method = split_target(args.target)
    document = _call(path, _native.get_impact_audit, path, method, class_name)
    report = json.loads(document)
    lines, shown = SourceLines(), display_path(path)
    found = _call(path, _native.find_method_source, read_text(path), method, class_name)
    line = found[1] if found else 1
    column = first_column(lines.line(path, line))
    items = []
    for change in report.get("diffs", []):
        severity = "error" if change.get("severity") == "breaking" else "info"
        items.append(Item(shown, line, column, change.get("severity", "info"),
                          f"{change.get('type')}: {change.get('message')}", severity))
    status = report.get("status")
    if report.get("will_break") or report.get("maybe_break"):
        note = "will break: " if report.get("will_break") else "may break: "
        items += _call_site_items(report.get("impacted_files"), method, lines, "caller", note)
    sites = report.get("impacted_files")
    counts = [plural(len(report.get("breaking_changes", [])), "breaking change"),
              plural(len(report.get("informational_changes", [])), "informational change"),
              plural(len(sites) if isinstance(sites, list) else 0, "call site")]
    reasons = report.get("will_break_reasons", []) + report.get("maybe_break_reasons", [])
    summary = f"{status}: {', '.join(counts)}"
    if reasons:
        summary += "; " + "; ".join(reasons)
    # A breaking or risky change is a finding even when no caller line is shown.
    return Outcome(document, items, summary, keep_order=True,
                   exit_status=1 if status in ("breaking", "warning") else 0)


def clones(args) -> Outcome:
    path = require_file(args.file)
    document = _call(path, _native.analyze_clones, ".", path, args.level)
    shown, items = display_path(path), []
    for pair in json.loads(document):
        message = (f"lines {pair['start2']}-{pair['end2']} repeat lines "
                   f"{pair['start1']}-{pair['end1']} ({pair['algo']}, "
                   f"{plural(pair['line_count'], 'line')}, score {pair['complexity_score']})")
        items.append(Item(shown, pair["start2"], 1, "clone", message, "warning"))
    return Outcome(document, items, f"{plural(len(items), 'clone')} in {shown}", findings=True)
