"""get_context on a method of one of the largest standard-library files, with a copy of the
standard library as the project root.

Prints, from one run:
  - the total time of get_context (best of several rounds);
  - the cost of one bridge parse of the target file (find_method_source on its text: parse
    plus a trivial lookup) and of one rg_search of the project;
  - the ratio total / (parse + search), whose goal is at most 2;
  - how many bridge parses one call makes (ast.parse calls, counted in this process) and how
    many times it walks the project and opens each file (counted with strace in a child);
  - the distinct files the call parses (the target, the calling files in which the trace
    confirms its callers, the files of called definitions, ...), the time of parsing them
    alone through the bridge (find_method_source on each text, best of several rounds), and
    the ratio total / (those parses + one rg_search), whose goal is at most 1.5;
  - how many times one call runs each of the twenty analyses (entries into each analyzer's
    function, counted with gdb breakpoints in a child): the trace consumes the other analyses
    of the same call, so each must run once.
Usage: python3 bench/context_bench.py   (with the module importable)
"""

import ast
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import ostrel_utils as o
from bench_common import best_of_rounds, copy_stdlib  # noqa: E402

ROUNDS = 5
TARGET = ("_pydecimal.py", "quantize", "Decimal")


def count_parses(target):
    """ast.parse calls made by one get_context call, and how many of them parse the target."""
    parsed = []
    real_parse = ast.parse

    def counting(source, *args, **kwargs):
        parsed.append(source)
        return real_parse(source, *args, **kwargs)

    ast.parse = counting
    try:
        o.get_context(*target)
    finally:
        ast.parse = real_parse
    text = Path(target[0]).read_text(encoding="utf-8")
    return len(parsed), parsed.count(text)


def parsed_sources(target):
    """The distinct source texts that one get_context call hands to ast.parse."""
    seen = []
    real_parse = ast.parse

    def collecting(source, *args, **kwargs):
        if source not in seen:
            seen.append(source)
        return real_parse(source, *args, **kwargs)

    ast.parse = collecting
    try:
        o.get_context(*target)
    finally:
        ast.parse = real_parse
    return seen


def parse_alone(sources):
    """One bridge parse of each text, in a row."""
    for source in sources:
        try:
            o.find_method_source(source, "__no_such_method__")
        except (RuntimeError, ValueError):
            pass


def count_walks_and_reads(root, target):
    """Opens of the project root directory (one per walk of the project) and of each of its
    Python files, seen by strace in a child process running one get_context call. The child
    imports what it needs before it enters the project, so that the interpreter's own imports
    (the project is a copy of the standard library) do not count."""
    work = Path(tempfile.mkdtemp())
    trace = work / "trace.txt"
    code = (
        "import sys; sys.path[:] = [p for p in sys.path if p not in ('', '.')]; "
        "import os, ast, json, ostrel_utils as o; "
        f"assert o.__file__ == {o.__file__!r}; "
        f"os.chdir({str(root)!r}); "
        f"o.get_context({target[0]!r}, {target[1]!r}, {target[2]!r})"
    )
    # The child must load the module this process loaded, wherever it was found.
    paths = [str(Path(o.__file__).parent.parent)] + [os.path.abspath(p) for p in sys.path if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    subprocess.run(
        # One output file per thread (-ff), so that no call is split across lines.
        ["strace", "-ff", "-qq", "-e", "trace=openat", "-o", str(trace), sys.executable, "-c", code],
        cwd=work,
        env=env,
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    opened = collections.Counter()
    lines = []
    for part in work.glob(trace.name + ".*"):
        lines.extend(part.read_text(errors="replace").splitlines())
    for line in lines:
        match = re.search(r'openat\((AT_FDCWD|\d+), "([^"]*)", ([^)]*)\) = \d+', line)
        if match:
            path = match.group(2)
            if not path.startswith("/"):
                path = str(root / path)
            opened[(os.path.normpath(path), "O_DIRECTORY" in match.group(3))] += 1
    shutil.rmtree(work)
    root_walks = (opened[(str(root), True)], opened[(str(root / "test"), True)])
    py_files = {
        path: n
        for (path, is_dir), n in opened.items()
        if not is_dir and path.startswith(str(root) + os.sep) and path.endswith(".py")
    }
    return root_walks, py_files


ANALYZER_SIGNATURE = "(ostrel::CallContext&, ostrel::analyzers::Target const&)"


def analyzer_symbols(module_path):
    """{analyzer name: linkage name} of the twenty analyzer functions of the module."""
    def nm(*flags):
        out = subprocess.run(["nm", "--defined-only", *flags, module_path], check=True, capture_output=True, text=True)
        return out.stdout.splitlines()

    symbols = {}
    for raw, readable in zip(nm(), nm("-C")):
        name = readable.split(" ", 2)[2]
        if not name.endswith(ANALYZER_SIGNATURE):
            continue
        match = re.fullmatch(
            r"ostrel::(?:analyzers::(?:\(anonymous namespace\)::run_)?|trace::)(\w+)(?:\[abi:cxx11\])?\(.*",
            name,
        )
        if match and match.group(1) not in (
            "gather_context", "gather_inputs", "build_trace_v2", "load_target_source"
        ):
            symbols[match.group(1)] = raw.split()[2]
    return symbols


def count_analysis_runs(root, target):
    """Entries into each analyzer function during one get_context call in a child process, from
    the hit counts of one gdb breakpoint per function; None when gdb is not available."""
    if shutil.which("gdb") is None:
        return None
    symbols = analyzer_symbols(o._native.__file__)
    work = Path(tempfile.mkdtemp())
    script = work / "count.gdb"
    lines = ["set pagination off", "set breakpoint pending on", "set confirm off"]
    for linkage in symbols.values():
        lines += [f"break {linkage}", "commands", "silent", "continue", "end"]
    lines += ["run", "info breakpoints"]
    script.write_text("\n".join(lines) + "\n")
    code = (
        "import os, ostrel_utils as o; "
        f"os.chdir({str(root)!r}); "
        f"o.get_context({target[0]!r}, {target[1]!r}, {target[2]!r})"
    )
    paths = [str(Path(o.__file__).parent.parent)] + [os.path.abspath(p) for p in sys.path if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    out = subprocess.run(
        ["gdb", "-q", "-batch", "-nx", "-x", str(script), "--args", sys.executable, "-c", code],
        cwd=work,
        env=env,
        capture_output=True,
        text=True,
    ).stdout
    shutil.rmtree(work)
    # "info breakpoints" lists the breakpoints in creation order, each followed by its hit count.
    hits = []
    for line in out.splitlines():
        if re.match(r"^\d+\s+breakpoint\s", line):
            hits.append(0)
        match = re.search(r"breakpoint already hit (\d+) time", line)
        if match and hits:
            hits[-1] = int(match.group(1))
    if len(hits) != len(symbols):
        return None
    return dict(zip(symbols, hits))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "stdlib"
        copy_stdlib(root)
        files = sum(1 for _ in root.rglob("*.py"))
        os.chdir(root)
        target = TARGET
        text = Path(target[0]).read_text(encoding="utf-8")

        document = json.loads(o.get_context(*target))  # warm the page cache and the imports
        failed = [name for name, value in document.items() if value is None]

        total, parse, search = best_of_rounds(
            ROUNDS,
            lambda: o.get_context(*target),
            lambda: o.find_method_source(text, target[1], target[2]),
            lambda: o.rg_search(str(root), r"\bquantize\s*\(", "*.py"),
        )

        sources = parsed_sources(target)
        total_again, all_parses, search_again = best_of_rounds(
            ROUNDS,
            lambda: o.get_context(*target),
            lambda: parse_alone(sources),
            lambda: o.rg_search(str(root), r"\bquantize\s*\(", "*.py"),
        )

        parses, target_parses = count_parses(target)
        walks, opens = count_walks_and_reads(root, target)
        most_opened = max(opens.values()) if opens else 0
        runs = count_analysis_runs(root, target)

        print(f"project: copy of the standard library, {files} Python files")
        print(f"target: {target[2]}.{target[1]} in {target[0]} ({len(text)} bytes)")
        print(f"null members: {', '.join(failed) or 'none'}")
        print(f"get_context total:            {total * 1000:8.1f} ms")
        print(f"one bridge parse of target:   {parse * 1000:8.1f} ms")
        print(f"one rg_search of the project: {search * 1000:8.1f} ms")
        print(f"ratio total / (parse + search): {total / (parse + search):.2f}  (goal: at most 2)")
        print(f"bridge parses in one call: {parses} (of the target file: {target_parses})")
        print(f"distinct files parsed in one call: {len(sources)}, parsing them alone through the "
              f"bridge: {all_parses * 1000:.1f} ms (get_context in the same rounds: "
              f"{total_again * 1000:.1f} ms, rg_search: {search_again * 1000:.1f} ms)")
        print(f"ratio total / (those parses + search): {total_again / (all_parses + search_again):.2f}"
              f"  (goal: at most 1.5)")
        print(f"walks of the project root in one call: {walks[0]}")
        print(f"opens of the test/ directory: {walks[1]} (the root walk and existing_tests' own)")
        print(f"Python files opened: {len(opens)}, most opens of one file: {most_opened}")
        if runs is None:
            print("analysis runs in one call: not counted (gdb missing or its output not understood)")
        else:
            counts = collections.Counter(runs.values())
            print(f"analyses run in one call: {len(runs)} analyzers, runs per analyzer: "
                  + ", ".join(f"{n} run(s): {k}" for n, k in sorted(counts.items())))
            print("  " + ", ".join(f"{name} {n}" for name, n in sorted(runs.items())))


if __name__ == "__main__":
    main()
