"""Two builds of the module, side by side, over every .py file of the interpreter's standard
library and its site-packages: which files each of get_file_outline, analyze_dead_code and
get_context cannot read (against the files Python itself cannot compile), which targets the
locator now resolves differently (listed for review), and whether the documents of a sample of
other files and targets stayed byte for byte the same.

    python3 bench/source_reading_sweep.py BEFORE_BUILD AFTER_BUILD [--sample N] [--limit N]

Each build runs in a child process of its own (both are the package `ostrel_utils`); the
children's working directory is an empty directory, so that the project searches of
get_context have nothing to read and the sweep measures the reading of the file itself.
"""

import argparse
import ast
import hashlib
import json
import os
import random
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

ABSENT = "__source_reading_sweep_absent__"


def python_files():
    paths = sysconfig.get_paths()
    roots = sorted({paths["stdlib"], paths["purelib"], paths["platlib"]})
    files = set()
    for root in roots:
        files.update(p for p in Path(root).rglob("*.py") if p.is_file() and not p.is_symlink())
    return sorted(files)


def compiles(path):
    try:
        compile(path.read_bytes(), str(path), "exec", dont_inherit=True)
        return True
    except (SyntaxError, ValueError, UnicodeDecodeError, RecursionError, MemoryError):
        return False


def class_paths(module):
    """(dotted class path, class node) of every class reachable through bodies."""
    out = []

    def visit(node, prefix):
        for child in getattr(node, "body", []) or []:
            if isinstance(child, ast.ClassDef):
                name = f"{prefix}.{child.name}" if prefix else child.name
                out.append((name, child))
                visit(child, name)
            elif not isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                visit(child, prefix)

    visit(module, "")
    return out


def is_overload(func):
    return any((isinstance(d, ast.Name) and d.id == "overload")
               or (isinstance(d, ast.Attribute) and d.attr == "overload")
               for d in func.decorator_list)


def _scope_definitions(scope, name):
    out = []
    for child in getattr(scope, "body", []) or []:
        if isinstance(child, FUNCTIONS) and child.name == name:
            out.append(child)
        if not isinstance(child, FUNCTIONS + (ast.ClassDef,)):
            out += _scope_definitions(child, name)
    return out


def _first(node, name):
    """The first function named `name` through bodies, and the scope that defines it."""
    for child in getattr(node, "body", []) or []:
        if isinstance(child, FUNCTIONS) and child.name == name:
            return child, node
        found = _first(child, name)
        if found:
            return found[0], (found[1] if found[1] is not child else child)
    return None


def changes_under_the_new_rules(module, name):
    """Whether the module-scope rule or the overload rule can pick another definition than the
    first one through bodies (what the old locator took), without a class."""
    found = _first(module, name)
    if not found:
        return False
    module_scope = _scope_definitions(module, name)
    if module_scope and module_scope[0] is not found[0]:
        return True
    return is_overload(found[0])


FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef)


def candidate_targets(path):
    """The targets where the locator's rules can differ from the old first-match search: names
    whose first definition is not the module's own or is an overload stub (without a class),
    overloaded methods (with their class), and methods of nested classes by their dotted path.
    The sweep asks both builds; the figures are theirs."""
    try:
        module = ast.parse(path.read_bytes())
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        return []
    names = {n.name for n in ast.walk(module) if isinstance(n, FUNCTIONS)}
    targets = {(name, None) for name in names if changes_under_the_new_rules(module, name)}
    for dotted, cls in class_paths(module):
        for child in cls.body:
            if isinstance(child, FUNCTIONS):
                if is_overload(child):
                    targets.add((child.name, cls.name))
                if "." in dotted:
                    targets.add((child.name, dotted))
    return sorted(targets, key=lambda t: (t[0], t[1] or ""))


def first_function(path):
    try:
        module = ast.parse(path.read_bytes())
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        return None
    for node in module.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            return node.name
    return None


# ---- the child: one build ---------------------------------------------------------------------


def outcome(call):
    try:
        call()
        return None
    except Exception as exc:  # noqa: BLE001 - the message is the measurement
        return f"{type(exc).__name__}: {exc}"


def worker(plan_path, out_path):
    import ostrel_utils as o

    plan = json.loads(Path(plan_path).read_text())
    result = {"reading": {}, "targets": {}, "sample": {}, "nulls": {}}
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)  # the context runner's one line per failed analyzer
    for path in plan["files"]:
        context = {}

        def run_context():
            context.update(json.loads(o.get_context(path, ABSENT)))

        failures = {
            "outline": outcome(lambda: o.get_file_outline(path)),
            "dead_code": outcome(lambda: o.analyze_dead_code(path)),
            "context": outcome(run_context),
        }
        if failures["context"] is None and context.get("file_outline") is None:
            failures["context"] = "file_outline is null"
        result["reading"][path] = failures
    for path, targets in plan["targets"].items():
        source = Path(path).read_text(encoding="utf-8", errors="surrogateescape")
        for method, class_name in targets:
            try:
                located = o.find_method_source(source, method, class_name)
            except Exception as exc:  # noqa: BLE001
                located = f"{type(exc).__name__}: {exc}"
            result["targets"][f"{path}::{class_name or ''}::{method}"] = located
    for path, method, class_name in plan["dotted"]:
        doc = json.loads(o.get_context(path, method, class_name))
        result["nulls"][f"{path}::{class_name}::{method}"] = sorted(k for k, v in doc.items() if v is None)
    for path, method in plan["sample"]:
        docs = [o.get_file_outline(path), o.analyze_dead_code(path),
                o.get_context(path, method), o.get_symbolic_trace(path, method)]
        result["sample"][path] = [hashlib.sha256(d.encode("utf-8", "surrogatepass")).hexdigest()
                                  for d in docs]
    Path(out_path).write_text(json.dumps(result))


# ---- the driver -------------------------------------------------------------------------------


def run_build(build, plan_path, out_path, cwd):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    return subprocess.Popen(
        ["nice", "-n", "10", sys.executable, os.path.abspath(__file__), "--worker", plan_path,
         out_path], cwd=cwd, env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--sample", type=int, default=60)
    parser.add_argument("--limit", type=int, default=0, help="only the first N files (a try)")
    parser.add_argument("--dotted", type=int, default=200)
    args = parser.parse_args()

    files = python_files()
    if args.limit:
        files = files[:args.limit]
    uncompilable = {str(p) for p in files if not compiles(p)}
    targets = {}
    for p in files:
        if str(p) not in uncompilable:
            found = candidate_targets(p)
            if found:
                targets[str(p)] = found
    dotted = [(path, m, c) for path, ts in targets.items() for m, c in ts if c and "." in c]
    rng = random.Random(26)
    dotted = sorted(rng.sample(dotted, min(args.dotted, len(dotted))))
    candidates = [str(p) for p in files if str(p) not in uncompilable and str(p) not in targets]
    sample = []
    for path in rng.sample(candidates, min(len(candidates), args.sample * 3)):
        name = first_function(Path(path))
        if name and len(sample) < args.sample:
            sample.append((path, name))

    with tempfile.TemporaryDirectory() as tmp:
        plan_path = os.path.join(tmp, "plan.json")
        Path(plan_path).write_text(json.dumps({
            "files": [str(p) for p in files], "targets": targets, "dotted": dotted,
            "sample": sample}))
        empty = os.path.join(tmp, "empty")
        os.mkdir(empty)
        outs = [os.path.join(tmp, "before.json"), os.path.join(tmp, "after.json")]
        start = time.perf_counter()
        children = [run_build(b, plan_path, out, empty) for b, out in zip((args.before, args.after), outs)]
        for child in children:
            if child.wait() != 0:
                sys.exit(f"a worker failed ({child.returncode})")
        before, after = (json.loads(Path(out).read_text()) for out in outs)
        elapsed = time.perf_counter() - start

    print(f"{len(files)} files ({len(uncompilable)} that Python cannot compile), "
          f"{elapsed:.0f} s")
    print(f"{'analysis':<10} {'unread before':>14} {'unread after':>13} "
          f"{'after, Python compiles':>23}")
    for kind in ("outline", "dead_code", "context"):
        unread_before = {p for p, f in before["reading"].items() if f[kind]}
        unread_after = {p for p, f in after["reading"].items() if f[kind]}
        readable_but_unread = sorted(unread_after - uncompilable)
        print(f"{kind:<10} {len(unread_before):>14} {len(unread_after):>13} "
              f"{len(readable_but_unread):>23}")
        for path in readable_but_unread:
            print(f"    {path}: {after['reading'][path][kind]}")
    now_read = sorted(p for p in before["reading"]
                      if before["reading"][p]["outline"] and not after["reading"][p]["outline"])
    print(f"files read now that were not: {len(now_read)}")
    for path in now_read:
        print(f"    {path}: was {before['reading'][path]['outline']}")

    changed = sorted(k for k in after["targets"] if after["targets"][k] != before["targets"][k])
    print(f"targets looked at for the locator's rules: {len(after['targets'])}; "
          f"resolved differently: {len(changed)}")
    for key in changed:
        old, new = before["targets"][key], after["targets"][key]
        where = lambda v: v[1] if isinstance(v, list) else v  # noqa: E731
        print(f"    {key}: line {where(old)} -> line {where(new)}")

    # type_hints is null for a definition without annotations: not a failure to find it.
    failing = lambda nulls: [n for n in nulls if n != "type_hints"]  # noqa: E731
    null_before = sum(bool(failing(v)) for v in before["nulls"].values())
    null_after = sum(bool(failing(v)) for v in after["nulls"].values())
    print(f"dotted class targets through get_context: {len(after['nulls'])}; "
          f"with a failed analyzer before {null_before}, after {null_after}")
    for key in sorted(after["nulls"]):
        if failing(before["nulls"][key]) or failing(after["nulls"][key]):
            print(f"    {key}: before {failing(before['nulls'][key])}, "
                  f"after {failing(after['nulls'][key])}")

    differing = sorted(p for p in after["sample"] if after["sample"][p] != before["sample"][p])
    print(f"sample of other files and targets: {len(after['sample'])}; "
          f"documents differing: {len(differing)}")
    for path in differing:
        names = ["outline", "dead_code", "context", "trace"]
        diff = [n for n, a, b in zip(names, before["sample"][path], after["sample"][path]) if a != b]
        print(f"    {path}: {diff}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--worker":
        worker(sys.argv[2], sys.argv[3])
    else:
        main()
