"""get_impact_audit on a git copy of the standard library: a seeded sample of 200 methods, each
edited in the working copy with one generated mutation, each audit checked against the rules.

Mutations: add a required parameter, remove one, reorder two, rename one, change a default,
change the return annotation, rename the method (to a close or a distant name), delete it.
Checks for every audit: the mutation's change type is reported (for a renamed method: renamed
or new, as the name similarity decides); the status, the two flags and the reason lists follow
the verdict rules from the reported changes and call sites; no call fails or crashes.
Prints the table of mutation x outcome.
Usage: python3 bench/impact_mutations.py [sample size] [seed]   (with the module importable)
"""

import ast
import collections
import copy
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import ostrel_utils as o

SAMPLE = int(sys.argv[1]) if len(sys.argv) > 1 else 200
SEED = int(sys.argv[2]) if len(sys.argv) > 2 else 13
MUTATIONS = [
    "add_required", "remove_param", "reorder", "rename_param",
    "change_default", "change_return", "rename_method", "delete_method",
]
GIT_ENV = {
    "GIT_AUTHOR_NAME": "bench", "GIT_AUTHOR_EMAIL": "bench@example.com",
    "GIT_COMMITTER_NAME": "bench", "GIT_COMMITTER_EMAIL": "bench@example.com",
    "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull,
}
WILL = {
    "param_added": "Required parameters changed and in-repo call sites exist.",
    "param_removed": "Parameters were removed and in-repo call sites exist.",
    "param_now_required": "Optional parameters became required and in-repo call sites exist.",
    "param_reordered": "Parameter order changed and in-repo call sites may use positional arguments.",
    "param_renamed": "Parameter rename may break keyword-based in-repo call sites.",
    "varargs_removed": "Varargs were removed and in-repo call sites may pass extra args.",
    "kwargs_removed": "Kwargs were removed and in-repo call sites may pass extra keyword args.",
}
MAYBE = {
    "param_added": "New required params; positional call sites may be missing arguments.",
    "param_removed": "Removed params; positional call sites may pass too many arguments.",
    "param_renamed": "Parameter renamed; positional call sites may be mismatched.",
    "param_reordered": "Parameter order changed; positional call sites may be mismatched.",
    "param_default_removed": "Defaults removed; positional call sites may omit required args.",
    "param_default_changed": "Defaults changed; call sites may rely on old defaults.",
    "param_now_required": "Previously optional params are now required; call sites may omit them.",
    "varargs_removed": "Varargs removed; call sites may pass extra args.",
    "kwargs_removed": "Kwargs removed; call sites may pass extra keyword args.",
    "return_type_narrowed": "Return type set narrowed/changed; call sites may rely on old return values.",
    "return_type_changed": "Return type set narrowed/changed; call sites may rely on old return values.",
}
FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef)


# ---- the rules' lookups, written again independently ----------------------------------------


def find_first(node, predicate):
    for child in getattr(node, "body", []) or []:
        if predicate(child):
            return child
        found = find_first(child, predicate)
        if found is not None:
            return found
    return None


def scope_of(module, class_name):
    if class_name is None:
        return module
    return find_first(module, lambda n: isinstance(n, ast.ClassDef) and n.name == class_name)


def defined_functions(scope):
    names = []
    for child in getattr(scope, "body", []) or []:
        if isinstance(child, FUNCTIONS):
            names.append(child.name)
        names.extend(defined_functions(child))
    return names


def similarity(a, b):
    ca, cb = set(a), set(b)
    either = ca | cb
    if not either:
        return 0.0
    return f32(f32(len(ca & cb)) / f32(len(either)))


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# ---- sample and mutations --------------------------------------------------------------------


def positional(node):
    return [a for a in node.args.args if a.arg not in ("self", "cls")]


def candidates(root):
    found = []
    for path in sorted(root.rglob("*.py")):
        try:
            text = path.read_text(encoding="utf-8")
            module = ast.parse(text)
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        lines = text.split("\n")
        class_names = collections.Counter(
            n.name for n in ast.walk(module) if isinstance(n, ast.ClassDef))
        scopes = [(module, None)] + [
            (n, n.name) for n in module.body
            if isinstance(n, ast.ClassDef) and class_names[n.name] == 1]
        for scope, class_name in scopes:
            counts = collections.Counter(defined_functions(scope))
            for node in scope.body:
                if not isinstance(node, FUNCTIONS) or counts[node.name] != 1:
                    continue
                if node.args.posonlyargs or node.body[0].lineno <= node.lineno:
                    continue
                if not re.search(rf"\bdef\s+{re.escape(node.name)}\b", lines[node.lineno - 1]):
                    continue
                # Only what the plan needs: the trees of 2,000 files do not stay in memory.
                found.append((path, class_name, node.lineno, len(positional(node)),
                               len(node.args.defaults)))
    return found


def eligible(kind, candidate):
    _, _, _, params, defaults = candidate
    if kind in ("remove_param", "rename_param"):
        return params >= 1
    if kind == "reorder":
        return params >= 2
    if kind == "change_default":
        return defaults >= 1
    return True


def load(candidate):
    """The candidate's function node and the names defined in its scope."""
    path, class_name, lineno, _, _ = candidate
    module = ast.parse(path.read_text(encoding="utf-8"))
    scope = scope_of(module, class_name)
    node = next(n for n in scope.body if isinstance(n, FUNCTIONS) and n.lineno == lineno)
    return node, set(defined_functions(scope))


def first_line(node):
    return min([node.lineno] + [d.lineno for d in getattr(node, "decorator_list", [])])


def replace_header(text, node, new_node):
    """The function's header lines replaced by the unparsed header of new_node."""
    lines = text.split("\n")
    indent = re.match(r"\s*", lines[node.lineno - 1]).group(0)
    stub = copy.deepcopy(new_node)
    stub.decorator_list = []
    stub.body = [ast.Pass()]
    header = ast.unparse(stub).split("\n")[0]
    body_start = first_line(node.body[0])
    return "\n".join(lines[: node.lineno - 1] + [indent + header] + lines[body_start - 1:])


def mutate(kind, text, node, names, index):
    """(new text, audited method name, expected change type)."""
    new = copy.deepcopy(node)
    args = new.args
    params = [a for a in args.args if a.arg not in ("self", "cls")]
    if kind == "add_required":
        args.args.insert(len(args.args) - len(args.defaults), ast.arg("ostrel_added"))
        return replace_header(text, node, new), node.name, "param_added"
    if kind == "remove_param":
        last = params[-1]
        if args.args.index(last) >= len(args.args) - len(args.defaults):
            args.defaults.pop()
        args.args.remove(last)
        return replace_header(text, node, new), node.name, "param_removed"
    if kind == "reorder":
        i, j = args.args.index(params[0]), args.args.index(params[1])
        args.args[i], args.args[j] = args.args[j], args.args[i]
        return replace_header(text, node, new), node.name, "param_reordered"
    if kind == "rename_param":
        params[0].arg += "_renamed"
        return replace_header(text, node, new), node.name, "param_renamed"
    if kind == "change_default":
        old = ast.unparse(args.defaults[-1])
        args.defaults[-1] = ast.Constant(987654 if old != "987654" else 987655)
        return replace_header(text, node, new), node.name, "param_default_changed"
    if kind == "change_return":
        expected = "return_annotation_changed" if node.returns else "return_annotation_added"
        new.returns = ast.Name("OstrelResult")
        return replace_header(text, node, new), node.name, expected
    lines = text.split("\n")
    if kind == "rename_method":
        # Alternately a close name (one more character) and a distant one.
        new_name = node.name + "2" if index % 2 == 0 else "zzq_fresh"
        while new_name in names:
            new_name += "_"
        line = lines[node.lineno - 1]
        lines[node.lineno - 1] = re.sub(rf"(\bdef\s+){re.escape(node.name)}\b", rf"\g<1>{new_name}", line, count=1)
        expected = "method_renamed" if similarity(node.name, new_name) > f32(0.6) else "new_method"
        return "\n".join(lines), new_name, expected
    # delete_method: the definition gives way to a pass, so that its block stays valid.
    indent = re.match(r"\s*", lines[node.lineno - 1]).group(0)
    start, end = first_line(node), node.end_lineno
    return "\n".join(lines[: start - 1] + [indent + "pass"] + lines[end:]), node.name, "method_removed"


# ---- checks ----------------------------------------------------------------------------------


def verdict_problems(report, expected):
    problems = []
    types = [c["type"] for c in report["diffs"]]
    if expected not in types:
        problems.append(f"expected {expected}, got {types}")
    sites = report["impacted_files"]
    n = len(sites) if isinstance(sites, list) else 0
    if report["old"] is None:  # removed, renamed or new
        [record] = report["diffs"]
        breaking = n > 0 and record["type"] != "new_method"
        want = ("breaking" if breaking else "info")
        if report["status"] != want or record["severity"] != want or report["will_break"] != breaking:
            problems.append(f"special case verdict {report['status']} with {n} call sites")
        return problems
    if report["diffs"] != report["breaking_changes"] + report["informational_changes"]:
        problems.append("diffs are not breaking + informational")
    will, maybe = [], []
    if n > 0:
        for change in report["breaking_changes"]:
            for table, out in ((WILL, will), (MAYBE, maybe)):
                reason = table.get(change["type"])
                if reason and reason not in out:
                    out.append(reason)
    if will:
        want = ("breaking", True, False, will, maybe)
    elif maybe:
        want = ("warning", False, True, [], maybe)
    else:
        want = ("warning" if report["breaking_changes"] else "safe", False, False, [], [])
    got = (report["status"], report["will_break"], report["maybe_break"],
           report["will_break_reasons"], report["maybe_break_reasons"])
    if got != want:
        problems.append(f"verdict {got[:3]} instead of {want[:3]}")
    return problems


def main():
    os.environ.update(GIT_ENV)
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["HOME"] = tmp
        os.environ["TMPDIR"] = str(Path(tmp) / "audit-tmp")
        Path(os.environ["TMPDIR"]).mkdir()
        root = Path(tmp) / "stdlib"
        shutil.copytree(Path(sysconfig.get_paths()["stdlib"]), root,
                        ignore=shutil.ignore_patterns("site-packages", "__pycache__", "*.pyc"),
                        symlinks=True)
        for command in (["init", "-q", "."], ["add", "-A"], ["commit", "-q", "-m", "stdlib"]):
            subprocess.run(["git", *command], cwd=root, check=True, capture_output=True)
        os.chdir(root)

        pool = candidates(root)
        rng = random.Random(SEED)
        rng.shuffle(pool)
        plan, used = [], set()
        for i in range(SAMPLE):
            kind = MUTATIONS[i % len(MUTATIONS)]
            for k, cand in enumerate(pool):
                if k not in used and eligible(kind, cand):
                    used.add(k)
                    plan.append((kind, cand))
                    break

        table = collections.defaultdict(collections.Counter)
        problems = []
        started = time.perf_counter()
        done = collections.Counter()
        for kind, candidate in plan:
            path, class_name = candidate[0], candidate[1]
            node, names = load(candidate)
            index = done[kind]
            done[kind] += 1
            original = path.read_text(encoding="utf-8")
            text, method, expected = mutate(kind, original, node, names, index)
            try:
                ast.parse(text)
            except SyntaxError:
                pass  # a mutation that breaks the file is audited all the same
            path.write_text(text, encoding="utf-8")
            try:
                report = json.loads(o.get_impact_audit(str(path), method, class_name))
            except Exception as exc:  # noqa: BLE001 - every failure is an outcome to report
                table[kind]["error"] += 1
                problems.append((kind, str(path.relative_to(root)), method, f"{type(exc).__name__}: {exc}"))
                continue
            finally:
                path.write_text(original, encoding="utf-8")
            found = verdict_problems(report, expected)
            table[kind][report["status"]] += 1
            table[kind]["rules followed" if not found else "rules broken"] += 1
            if kind == "rename_method":
                table[kind][report["diffs"][0]["type"]] += 1
            for problem in found:
                problems.append((kind, str(path.relative_to(root)), method, problem))
        elapsed = time.perf_counter() - started
        dirty = subprocess.run(["git", "status", "--porcelain"], cwd=root, capture_output=True,
                               text=True).stdout
        leftovers = list(Path(os.environ["TMPDIR"]).iterdir())

    columns = ["audits", "rules followed", "rules broken", "error",
               "safe", "warning", "breaking", "info", "method_renamed", "new_method"]
    print(f"{len(plan)} audits (seed {SEED}) over {len(pool)} candidate methods, {elapsed:.1f} s")
    print(f"{'mutation':16}" + "".join(f"{c:>15}" for c in columns))
    for kind in MUTATIONS:
        row = table[kind]
        row["audits"] = sum(1 for k, _ in plan if k == kind)
        print(f"{kind:16}" + "".join(f"{row[c]:>15}" for c in columns))
    print(f"working tree clean after the run: {not dirty.strip()}; temporary files left: {len(leftovers)}")
    for problem in problems[:20]:
        print("problem:", *problem)
    if problems:
        print(f"{len(problems)} problems")


if __name__ == "__main__":
    main()
