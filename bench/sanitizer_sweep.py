"""Every function that takes a source file, over every standard-library file, under the
sanitizer build: the outline, dead code, clones, and for the first method of each class its
context, symbolic trace, call sites and source. Files go to child interpreters in chunks (run
through scripts/with_sanitizer.sh), so that a crash names its file and the sweep goes on after
it. Prints the counts: files, calls, calls that raised (a Python exception is an answer, not a
fault), crashes and sanitizer reports.

The children run in an empty directory, which is the project root of the context analyzers:
their project-wide searches find nothing there, so the sweep stays affordable under the
sanitizer; everything read from the file itself is exercised.

Usage: python3 bench/sanitizer_sweep.py [--start N] [--limit N] [--chunk N] [--jobs N] [--log DIR]
(build the sanitizer build first: scripts/sanitize.sh, or cmake with -DOSTREL_SANITIZE=ON into
build/sanitize). Slow: minutes per hundred files on a small machine.
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import sysconfig
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
WRAPPER = ROOT / "scripts" / "with_sanitizer.sh"

# The child: for each file, "begin" before any call (so a crash names the file), then one
# "done" line with its counts.
CHILD = r"""
import ast, json, sys
import ostrel_utils as ou

def first_methods(path):
    try:
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read())
    except Exception:
        return []
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    found.append((node.name, item.name))
                    break
    return found

for path in json.loads(sys.argv[1]):
    print(json.dumps({"begin": path}), flush=True)
    calls = raised = 0
    def call(fn, *args):
        global calls, raised
        calls += 1
        try:
            fn(*args)
        except Exception:
            raised += 1
    call(ou.get_file_outline, path)
    call(ou.analyze_dead_code, path)
    call(ou.analyze_clones, ".", path)
    try:
        with open(path, encoding="utf-8") as f:
            source = f.read()
    except Exception:
        source = None
    for class_name, method in first_methods(path):
        call(ou.get_context, path, method, class_name)
        call(ou.get_symbolic_trace, path, method, class_name)
        call(ou.get_call_sites, path, method, class_name)
        if source is not None:
            call(ou.find_method_source, source, method, class_name)
    print(json.dumps({"done": path, "calls": calls, "raised": raised}), flush=True)
"""

REPORT_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                "UndefinedBehaviorSanitizer")


def stdlib_files():
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    return sorted(
        str(p) for p in root.rglob("*.py") if p.is_file() and "site-packages" not in p.parts
    )


def run_chunk(paths, workdir, timeout):
    """Runs the child on `paths`; returns (finished records, the file it stopped in or None,
    exit code, standard error)."""
    done = subprocess.run(
        [str(WRAPPER), sys.executable, "-c", CHILD, json.dumps(paths)],
        cwd=workdir, capture_output=True, text=True, timeout=timeout,
    )
    finished, current = [], None
    for line in done.stdout.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if "begin" in record:
            current = record["begin"]
        elif "done" in record:
            finished.append(record)
            current = None
    return finished, current, done.returncode, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--start", type=int, default=0,
                        help="skip the first N files (to share a sweep between processes)")
    parser.add_argument("--limit", type=int, default=0, help="only the first N files")
    parser.add_argument("--chunk", type=int, default=25, help="files per child interpreter")
    parser.add_argument("--timeout", type=int, default=3600, help="seconds per chunk")
    parser.add_argument("--jobs", type=int, default=1, help="child interpreters at once")
    parser.add_argument("--log", default="", help="directory for the standard error of faults")
    args = parser.parse_args()
    if not (ROOT / "build" / "sanitize").is_dir() and "SANITIZE_BUILD_DIR" not in os.environ:
        sys.exit("no sanitizer build: run scripts/sanitize.sh first")

    files = stdlib_files()[args.start:]
    if args.limit:
        files = files[: args.limit]
    log = pathlib.Path(args.log) if args.log else None
    if log:
        log.mkdir(parents=True, exist_ok=True)

    counts = {"files": 0, "calls": 0, "raised": 0, "crashes": 0, "reports": 0}
    crashed = []
    start = time.perf_counter()
    def attempt(chunk, workdir):
        try:
            return chunk, run_chunk(chunk, workdir, args.timeout)
        except subprocess.TimeoutExpired:
            return chunk, ([], chunk[0], "timeout", "")

    with tempfile.TemporaryDirectory() as workdir, \
            concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        pending = list(files)
        running = set()
        while pending or running:
            while pending and len(running) < max(1, args.jobs):
                chunk, pending = pending[: args.chunk], pending[args.chunk:]
                running.add(pool.submit(attempt, chunk, workdir))
            done, running = concurrent.futures.wait(
                running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                chunk, (finished, stopped_in, code, stderr) = future.result()
                for record in finished:
                    counts["files"] += 1
                    counts["calls"] += record["calls"]
                    counts["raised"] += record["raised"]
                reports = sum(stderr.count(mark) for mark in REPORT_MARKS)
                counts["reports"] += reports
                if code != 0 or reports:
                    counts["crashes"] += code != 0
                    culprit = stopped_in or (chunk[len(finished)] if len(finished) < len(chunk)
                                             else chunk[-1])
                    crashed.append((culprit, code))
                    if log:
                        name = pathlib.Path(culprit).name + f".{len(crashed)}.stderr"
                        (log / name).write_text(stderr)
                    # Go on after the file that failed, with the rest of its chunk.
                    if culprit in chunk:
                        counts["files"] += 1
                        pending = chunk[chunk.index(culprit) + 1:] + pending
                elapsed = time.perf_counter() - start
                print(f"[{elapsed:7.0f}s] files {counts['files']}/{len(files)}, calls "
                      f"{counts['calls']}, raised {counts['raised']}, crashes "
                      f"{counts['crashes']}, reports {counts['reports']}", flush=True)

    print(json.dumps(counts))
    for path, code in crashed:
        print(f"fault in {path} (exit {code})")


if __name__ == "__main__":
    main()
