"""Sweep of the method analyzers over the interpreter's standard library.

For every function and method of a deterministic sample of standard-library files (at least
2,000 targets) get_context must return a document whose nine method members are present and
well-formed, agree with Python's own ast on parameters and counts, and never crash. Failure
lines of the nine analyzers on standard error are collected and reported.

The project is a copy of the standard library without site-packages and the test suite (so
that called_functions and type_references find definitions in other files, as in a real
project); get_context runs with it as the current directory.

Every trace_v2 member is checked as well: it has the record's exact shape, its diagnostics
carry the failures the runner reported for the analyses it consumes (with their prefixes), its
events agree in number with those analyses' members of the same document, it passes the
pipeline's validation and reads back to the same bytes (bench/trace_v2_check, built with
-DOSTREL_BENCH=ON), and a second get_context of the same target gives the same member bytes.
The counts of events by kind and of call effects by tier are printed.

Also prints the cost of get_context against one bridge parse of the same file (measured by
get_file_outline, which reads, parses and walks the file once) plus one project search
(rg_search for the method's definition), as a median ratio; and against the parses that the call
really makes (every distinct source it hands to ast.parse: the target, the calling files the
trace confirms its callers in, the files holding called definitions, ...), each timed alone
through the bridge (find_method_source on its text, once per distinct text over the sweep),
plus the same search: median and 90th percentile, with the distinct files parsed per call.

The trace's caller and claim side is totalled: callers by proof kind, findings by kind and
severity, and the targets whose claimability allows high severity.

Run: PYTHONPATH=build/dev python3 bench/method_sweep.py [--targets N] [--seed S] [--checker PATH]
"""

import argparse
import ast
import collections
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
import warnings

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import ostrel_utils  # noqa: E402
from test_method_analyzers import (  # noqa: E402
    METHOD_MEMBERS,
    check_against_ast,
    check_method_members,
    locate,
    locate_in_blocks,
    targets_of,
)
from trace_v2_shape import check_trace_v2  # noqa: E402

# The analyses the trace consumes, in its order, with the prefix of their errors.
TRACE_INPUTS = (
    ("control_flow", "control_flow: "),
    ("variable_flow", "variable_flow: "),
    ("called_functions", "called_functions: "),
    ("return_values", "return_values: "),
    ("variable_types", "variable_types: "),
    ("call_sites", "call_sites: "),
    ("call_sites", "caller_invocations: "),
    ("side_effects", "side_effects: "),
    ("param_shapes", "param_shapes: "),
)


EXCLUDED = ("site-packages", "test", "__pycache__", "lib-dynload", "config-*")


def copy_project(stdlib, destination):
    shutil.copytree(stdlib, destination, ignore=shutil.ignore_patterns(*EXCLUDED), symlinks=True)


def candidate_files(root):
    return sorted(path.relative_to(root) for path in root.rglob("*.py"))


def parse_module(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ast.parse(path.read_text(encoding="utf-8"))
    except (SyntaxError, UnicodeDecodeError, ValueError):
        return None


def expected_not_found(method):
    lines = [f"Analyzer {name} failed: Method not found" for name in ("called_functions", "control_flow")]
    lines += [
        f"Analyzer {name} failed: Method {method} not found"
        for name in ("param_shapes", "return_values", "side_effects")
    ]
    return sorted(lines)


class StderrCapture:
    """Sends file descriptor 2 to a temporary file for the duration of the block."""

    def __enter__(self):
        self.file = tempfile.TemporaryFile(mode="w+b")
        sys.stderr.flush()
        self.saved = os.dup(2)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        sys.stderr.flush()
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.file.seek(0)
        self.text = self.file.read().decode("utf-8", "replace")
        self.file.close()


def member_texts(text):
    """The exact text of each member of get_context's compact top-level object."""
    decoder = json.JSONDecoder()
    members = {}
    i = 1
    while text[i] != "}":
        key, end = decoder.raw_decode(text, i)
        assert text[end] == ":"
        _, i = decoder.raw_decode(text, end + 1)
        members[key] = text[end + 1 : i]
        if text[i] == ",":
            i += 1
    return members


class TraceChecker:
    """The native checker as a child process: one member text in, one verdict out."""

    def __init__(self, path):
        self.process = subprocess.Popen(
            [str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8", bufsize=1
        )

    def check(self, member_text):
        self.process.stdin.write(member_text + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def check_trace(member, doc, failures):
    """Shape, diagnostics and event counts of one trace_v2 member; `failures` maps analyzer
    names to the runner's failure texts of the same call."""
    check_trace_v2(member)
    expected = [prefix + failures[name] for name, prefix in TRACE_INPUTS if name in failures]
    assert member["diagnostics"] == {"mode": "strict", "errors": expected}, member["diagnostics"]
    kinds = collections.Counter(e["kind"] for e in member["events"])
    assert kinds["CALL"] == len(doc["called_functions"] or [])
    blocks = [e for e in doc["control_flow"] or [] if e["type"].lower() != "call"]
    assert kinds["BRANCH"] + kinds["LOOP"] == len(blocks)
    assert kinds["RETURN"] + kinds["THROW"] == len(doc["return_values"] or [])
    assert kinds["ASSIGN"] == sum(len(edges) for edges in (doc["variable_flow"] or {}).values())
    assert [e["id"] for e in member["events"]] == [f"e{i + 1}" for i in range(len(member["events"]))]
    lines = [e["line_start"] for e in member["events"]]
    assert lines == sorted(lines)


class ParseCounter:
    """Collects the sources that ast.parse receives inside the block (the bridge parses through
    the interpreter's own ast.parse)."""

    def __enter__(self):
        self.sources = []
        self.real = ast.parse

        def counting(source, *args, **kwargs):
            self.sources.append(source)
            return self.real(source, *args, **kwargs)

        ast.parse = counting
        return self

    def __exit__(self, *exc):
        ast.parse = self.real


class BridgeParseTimes:
    """The time of one bridge parse of a source text, measured once per distinct text."""

    def __init__(self):
        self.times = {}

    def __call__(self, source):
        if source not in self.times:
            start = time.perf_counter()
            with StderrCapture():
                try:
                    ostrel_utils.find_method_source(source, "__no_such_method__")
                except (RuntimeError, ValueError):
                    pass
            self.times[source] = time.perf_counter() - start
        return self.times[source]


def tally_claims(member, totals):
    for caller in member["callers"]:
        totals["callers"][caller["proof_kind"]] += 1
    for finding in member["findings"]:
        totals["findings"][(finding["kind"], finding["severity"])] += 1
    if member["claimability"]["allow_high_severity"]:
        totals["allow_high"] += 1


def check_trace_member(checker, text, again, doc, stderr, event_kinds, effect_tiers):
    """Everything the sweep demands of one trace_v2 member; a problem text or None."""
    if "Analyzer trace_v2 failed" in stderr:
        return "trace_v2 failed"
    member_text = member_texts(text)["trace_v2"]
    if member_texts(again)["trace_v2"] != member_text:
        return "trace_v2 differs between two runs"
    verdict = checker.check(member_text)
    if verdict != "ok":
        return f"trace_v2 checker: {verdict}"[:300]
    failures = {}
    for line in stderr.splitlines():
        if line.startswith("Analyzer ") and " failed: " in line:
            name, error = line[len("Analyzer "):].split(" failed: ", 1)
            failures[name] = error
    member = doc["trace_v2"]
    try:
        check_trace(member, doc, failures)
    except AssertionError as error:
        return f"trace_v2 check failed: {error!r}"[:300]
    for event in member["events"]:
        event_kinds[event["kind"]] += 1
        if "effects" in event:
            effect_tiers[event["effects"]["tier"]] += 1
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--targets", type=int, default=2000)
    parser.add_argument("--per-file", type=int, default=25, help="at most this many targets per file")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument(
        "--checker",
        default=str(pathlib.Path(ostrel_utils.__file__).resolve().parent.parent / "trace_v2_check"),
        help="the native trace_v2 checker (bench/trace_v2_check.cpp)",
    )
    args = parser.parse_args()
    if not pathlib.Path(args.checker).is_file():
        print(f"no trace_v2 checker at {args.checker}: build it with -DOSTREL_BENCH=ON", file=sys.stderr)
        return 2
    args.checker = str(pathlib.Path(args.checker).resolve())

    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp) / "project"
        copy_project(stdlib, root)
        os.chdir(root)
        return sweep(args, root)


def sweep(args, root):
    files = candidate_files(root)
    random.Random(args.seed).shuffle(files)

    problems = []
    checked = 0
    file_count = 0
    parse_failures = 0
    not_found = 0
    ratios = []
    mine = tuple(f"Analyzer {name} failed: " for name in METHOD_MEMBERS)
    event_kinds = collections.Counter()
    effect_tiers = collections.Counter()
    traces_checked = 0
    claims = {"callers": collections.Counter(), "findings": collections.Counter(), "allow_high": 0}
    parse_time = BridgeParseTimes()
    parse_ratios = []
    files_parsed = []
    checker = TraceChecker(args.checker)
    started = time.perf_counter()
    for path in files:
        if checked >= args.targets:
            break
        module = parse_module(root / path)
        if module is None:
            continue
        targets = targets_of(module)[: args.per_file]
        if not targets:
            continue
        file_count += 1
        outline_start = time.perf_counter()
        with StderrCapture():
            try:
                ostrel_utils.get_file_outline(str(path))
            except RuntimeError:
                pass
        one_parse = time.perf_counter() - outline_start
        for method, class_name in targets:
            with StderrCapture() as capture, ParseCounter() as parses:
                t0 = time.perf_counter()
                text = ostrel_utils.get_context(str(path), method, class_name)
                elapsed = time.perf_counter() - t0
            doc = json.loads(text)
            with StderrCapture():
                again = ostrel_utils.get_context(str(path), method, class_name)
            search_start = time.perf_counter()
            ostrel_utils.rg_search(".", rf"def\s+{method}\s*\(", "*.py")
            one_search = time.perf_counter() - search_start
            ratios.append(elapsed / (one_parse + one_search))
            distinct = set(parses.sources)
            files_parsed.append(len(distinct))
            parse_ratios.append(elapsed / (sum(parse_time(src) for src in distinct) + one_search))
            checked += 1
            where = f"{path}:{class_name + '.' if class_name else ''}{method}"
            failures = sorted(line for line in capture.text.splitlines() if line.startswith(mine))
            trace_problem = check_trace_member(
                checker, text, again, doc, capture.text, event_kinds, effect_tiers
            )
            traces_checked += 1
            if not trace_problem:
                tally_claims(doc["trace_v2"], claims)
            if trace_problem:
                problems.append((where, trace_problem))
                continue
            func = locate(module, method, class_name)
            if func is None:
                # The class name leads to an earlier class of the same name without this method:
                # the "not found" outcomes are defined.
                not_found += 1
                others = [line for line in failures if "exception_handling" not in line]
                if others != expected_not_found(method) or any(
                    doc[name] != {} for name in ("type_references", "variable_flow", "variable_types")
                ):
                    problems.append((where, "unexpected outcome for a method that is not found"))
                continue
            # A bridge failure (for example a tree nested deeper than the reader allows) is a
            # failure the analyzers define; every other failure line is a problem.
            defined = [line for line in failures if "JSON parse error" in line]
            if defined and len(defined) == len(failures):
                parse_failures += 1
                continue
            if failures:
                problems.append((where, failures[0]))
                continue
            try:
                check_method_members(doc)
                check_against_ast(doc, func, locate_in_blocks(module, method, class_name))
            except AssertionError as error:
                problems.append((where, f"check failed: {error!r}"[:300]))

    total = time.perf_counter() - started
    checker.close()
    print(f"files: {file_count}, targets: {checked}, problems: {len(problems)}, "
          f"targets whose file the bridge could not convert: {parse_failures}, "
          f"targets that the class lookup does not reach: {not_found}")
    print(f"sweep time: {total:.1f} s ({1000 * total / max(checked, 1):.1f} ms per get_context)")
    if ratios:
        print(f"get_context / (one bridge parse of the file + one project search): median {statistics.median(ratios):.2f}, "
              f"90th percentile {statistics.quantiles(ratios, n=10)[-1]:.2f}")
    if parse_ratios:
        print(f"distinct files parsed per get_context: median {statistics.median(files_parsed)}, "
              f"max {max(files_parsed)}; get_context / (those parses, each alone through the bridge, "
              f"+ one project search): median {statistics.median(parse_ratios):.2f}, "
              f"90th percentile {statistics.quantiles(parse_ratios, n=10)[-1]:.2f} (goal: at most 1.5)")
    print("callers by proof kind: " + ", ".join(f"{k} {n}" for k, n in sorted(claims["callers"].items())))
    print("findings by kind and severity: "
          + ", ".join(f"{k}/{sev} {n}" for (k, sev), n in sorted(claims["findings"].items())))
    print(f"targets whose claimability allows high severity: {claims['allow_high']} of {traces_checked}")
    print(f"trace_v2 members checked (shape, diagnostics, event counts, validation, read-back, "
          f"two runs byte-identical): {traces_checked}")
    print("events by kind: " + ", ".join(f"{k} {n}" for k, n in sorted(event_kinds.items())))
    print("call effects by tier: " + ", ".join(f"{k} {n}" for k, n in sorted(effect_tiers.items())))
    for where, what in problems[:20]:
        print(f"  {where}: {what}")
    return 1 if problems or checked < args.targets else 0


if __name__ == "__main__":
    sys.exit(main())
