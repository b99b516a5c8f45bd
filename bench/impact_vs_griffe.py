"""get_impact_audit against griffe's find_breaking_changes on six real releases.

For each pair (old and new release of one package, wheels downloaded with pip), a git repository
holds the old package committed and the new one in the working tree. Every function and method
of the old package whose definition changed or disappeared is audited; griffe compares the two
releases. Prints, per pair and in total:
  - the audits, their statuses and errors (removed files among them);
  - the confusion table on public names: griffe reports the function broken (a breakage on the
    function itself: a parameter, its return, its removal) against our status "breaking";
  - recall: of griffe's broken public functions, the share we report with a breaking-severity
    record of the matching kind; precision: of our "breaking" public verdicts, the share griffe
    confirms. A removal without callers in the repository is recorded with severity "info"
    (the removal keeps its rule), so recall is printed twice: counting breaking-severity records
    only, and counting the matching record listed in breaking_changes whatever its severity.
Goals: recall at least 90 %, precision at least 90 %, no error for a removed file. A method
griffe cannot see (one a class inherits from a base outside the package) may be left out by
hand, with a note. An `@overload` stub compared instead of the implementation (the target's
locator takes the first definition until it skips stubs) shows up among the unconfirmed.
Usage: python3 bench/impact_vs_griffe.py [package ...]   (module importable; griffe installed)
"""

import ast
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from collections import Counter
from pathlib import Path

PAIRS = [
    ("click", "7.1.2", "8.0.0", "click"),
    ("httpx", "0.27.2", "0.28.0", "httpx"),
    ("jinja2", "2.11.3", "3.0.0", "jinja2"),
    ("werkzeug", "2.2.3", "2.3.0", "werkzeug"),
    ("starlette", "0.27.0", "0.28.0", "starlette"),
    ("rich", "12.6.0", "13.0.0", "rich"),
]
GIT_ENV = {
    "GIT_AUTHOR_NAME": "bench", "GIT_AUTHOR_EMAIL": "bench@example.com",
    "GIT_COMMITTER_NAME": "bench", "GIT_COMMITTER_EMAIL": "bench@example.com",
    "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull,
}
CACHE = Path(os.environ.get("IMPACT_BENCH_CACHE", Path(tempfile.gettempdir()) / "impact_bench_wheels"))

# The records of ours that answer each kind of griffe breakage.
MATCHING = {
    "parameter_removed": {"param_removed", "param_renamed", "varargs_removed", "kwargs_removed"},
    "parameter_added_required": {"param_added", "param_renamed", "param_now_required"},
    "parameter_changed_required": {"param_now_required", "param_default_removed", "param_added"},
    "parameter_changed_default": {"param_default_changed", "param_default_removed"},
    "parameter_moved": {"param_reordered"},
    "parameter_changed_kind": {"param_reordered", "param_removed", "param_added",
                               "varargs_removed", "kwargs_removed"},
    "return_changed_type": {"return_annotation_changed", "return_annotation_removed",
                            "return_type_changed", "return_type_narrowed"},
    "object_removed": {"method_removed", "method_renamed"},
    "object_changed_kind": {"method_removed"},
}


def wheel(package, version):
    CACHE.mkdir(parents=True, exist_ok=True)
    found = [p for p in CACHE.glob("*.whl")
             if p.name.lower().startswith(f"{package.lower()}-{version}-")]
    if not found:
        subprocess.run([sys.executable, "-m", "pip", "download", "-q", "--no-deps",
                        "--only-binary", ":all:", "-d", str(CACHE), f"{package}=={version}"],
                       check=True)
        found = [p for p in CACHE.glob("*.whl")
                 if p.name.lower().startswith(f"{package.lower()}-{version}-")]
    return found[0]


def unpack(whl, module, dest):
    with zipfile.ZipFile(whl) as z:
        for name in z.namelist():
            if name.startswith(module + "/"):
                z.extract(name, dest)
    return dest / module


def git(root, *args):
    subprocess.run(["git", *args], cwd=root, check=True, capture_output=True)


def definitions(path):
    """(qualname, class path or None, name, source text) of every function and method."""
    try:
        text = path.read_text(encoding="utf-8")
        tree = ast.parse(text)
    except (OSError, UnicodeDecodeError, SyntaxError, ValueError):
        return {}
    out = {}

    def walk(body, classes):
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                qual = ".".join(classes + [node.name])
                out.setdefault(qual, (".".join(classes) or None, node.name,
                                      ast.get_source_segment(text, node)))
            elif isinstance(node, ast.ClassDef):
                walk(node.body, classes + [node.name])

    walk(tree.body, [])
    return out


def public_functions(root):
    """Canonical paths of the functions and methods that the package's public API reaches, as
    griffe sees it (public members, aliases followed to their targets)."""
    seen, out = set(), set()

    def visit(obj):
        for member in list(obj.members.values()):
            try:
                if not member.is_public:
                    continue
                target = member.final_target if member.is_alias else member
                kind = target.kind.value
            except Exception:  # an alias griffe cannot resolve (outside the package)
                continue
            if target.path in seen:
                continue
            seen.add(target.path)
            if kind == "function":
                out.add(target.path)
            elif kind in ("class", "module"):
                visit(target)

    visit(root)
    return out


def build_pair(workdir, package, old, new, module):
    root = workdir / f"{package}-{old}-{new}"
    old_dir, new_dir = workdir / "old" / package, workdir / "new" / package
    unpack(wheel(package, old), module, old_dir)
    unpack(wheel(package, new), module, new_dir)
    root.mkdir(parents=True)
    shutil.copytree(old_dir / module, root / module)
    git(root, "init", "-q", ".")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", f"{package} {old}")
    shutil.rmtree(root / module)
    shutil.copytree(new_dir / module, root / module)
    return root, old_dir, new_dir


def changed_targets(root, old_dir, module):
    targets = []
    for old_file in sorted((old_dir / module).rglob("*.py")):
        rel = old_file.relative_to(old_dir)
        new_defs = definitions(root / rel)
        module_path = ".".join(rel.with_suffix("").parts)
        if module_path.endswith(".__init__"):
            module_path = module_path[: -len(".__init__")]
        for qual, (cls, name, text) in definitions(old_file).items():
            now = new_defs.get(qual)
            if now is not None and now[2] == text:
                continue
            targets.append({"file": str(rel), "module": module_path, "qual": qual,
                            "class": cls, "name": name, "file_gone": not (root / rel).is_file()})
    return targets


def audit_one(args):
    root, target = args
    import ostrel_utils

    os.chdir(root)
    try:
        report = json.loads(ostrel_utils.get_impact_audit(
            str(Path(root) / target["file"]), target["name"], target["class"]))
    except Exception as exc:  # an audit that fails is counted, not fatal
        return {"error": f"{type(exc).__name__}: {exc}"}
    return {"status": report["status"],
            "breaking": sorted({c["type"] for c in report["breaking_changes"]
                                if c["severity"] == "breaking"}),
            "listed": sorted({c["type"] for c in report["breaking_changes"]}),
            "callers": Counter(v["verdict"] for v in report.get("caller_verdicts", []))}


def griffe_broken(package, module, old_dir, new_dir):
    """Public function paths (module path, qualname) griffe reports broken, with the kinds."""
    import griffe

    old = griffe.load(module, search_paths=[str(old_dir)], allow_inspection=False)
    new = griffe.load(module, search_paths=[str(new_dir)], allow_inspection=False)
    public = public_functions(old)
    broken, removed_containers = {}, []
    for breakage in griffe.find_breaking_changes(old, new):
        obj = breakage.obj
        kind = getattr(obj.kind, "value", "")
        if kind in ("class", "module") and breakage.kind.name == "OBJECT_REMOVED":
            # A removed class or module removes every function in it.
            removed_containers.append(obj.path)
            continue
        if kind != "function":
            continue
        module_path = obj.module.path
        qual = obj.path[len(module_path) + 1:]
        broken.setdefault((module_path, qual), set()).add(breakage.kind.name.lower())
    return broken, public, removed_containers


def main():
    os.environ.update(GIT_ENV)
    wanted = set(sys.argv[1:])
    totals = Counter()
    misses, unconfirmed = [], []
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["HOME"] = tmp
        for package, old, new, module in PAIRS:
            if wanted and package not in wanted:
                continue
            workdir = Path(tmp) / package
            root, old_dir, new_dir = build_pair(workdir, package, old, new, module)
            targets = changed_targets(root, old_dir, module)
            with multiprocessing.Pool(2) as pool:
                results = pool.map(audit_one, [(str(root), t) for t in targets], chunksize=4)
            broken, public, containers = griffe_broken(package, module, old_dir, new_dir)
            for t in targets:
                path = f"{t['module']}.{t['qual']}"
                if any(path.startswith(c + ".") for c in containers):
                    broken.setdefault((t["module"], t["qual"]), set()).add("object_removed")
            c = Counter()
            for t, r in zip(targets, results):
                c["audits"] += 1
                if "error" in r:
                    c["errors"] += 1
                    c["errors, removed file"] += t["file_gone"]
                    continue
                c["status " + r["status"]] += 1
                key = (t["module"], t["qual"])
                if f"{t['module']}.{t['qual']}" not in public and key not in broken:
                    continue
                ours = r["status"] == "breaking"
                theirs = key in broken
                c["public audits"] += 1
                c[("griffe broken" if theirs else "griffe fine") + ", ours " +
                  ("breaking" if ours else "not breaking")] += 1
                if theirs:
                    kinds = broken[key]
                    got = set(r["breaking"])
                    listed = set(r["listed"])
                    if any(MATCHING.get(k, set()) & listed for k in kinds):
                        # A removal without callers is listed among the breaking changes with
                        # severity "info".
                        c["griffe broken, matching record listed"] += 1
                    if any(MATCHING.get(k, set()) & got for k in kinds):
                        c["griffe broken, matching record"] += 1
                    else:
                        misses.append((package, key, sorted(kinds), r["breaking"], r["status"]))
                if ours and not theirs:
                    unconfirmed.append((package, key, r["breaking"], dict(r["callers"])))
            print(f"== {package} {old} -> {new}: {len(targets)} audits, "
                  f"griffe: {len(broken)} broken functions")
            for k in sorted(c):
                print(f"   {k:45} {c[k]}")
            totals.update(c)
    print("== all pairs")
    for k in sorted(totals):
        print(f"   {k:45} {totals[k]}")
    broken_total = totals["griffe broken, ours breaking"] + totals["griffe broken, ours not breaking"]
    ours_total = totals["griffe broken, ours breaking"] + totals["griffe fine, ours breaking"]
    if broken_total:
        print(f"recall (griffe's broken public functions with a matching breaking record): "
              f"{totals['griffe broken, matching record']}/{broken_total} = "
              f"{totals['griffe broken, matching record'] / broken_total:.1%}")
    if ours_total:
        print(f"precision (our 'breaking' public verdicts griffe confirms): "
              f"{totals['griffe broken, ours breaking']}/{ours_total} = "
              f"{totals['griffe broken, ours breaking'] / ours_total:.1%}")
        print(f"  the same, counting a matching record in breaking_changes whatever its severity: "
              f"{totals['griffe broken, matching record listed']}/{broken_total} = "
              f"{totals['griffe broken, matching record listed'] / broken_total:.1%}")
    print(f"errors: {totals['errors']} (removed files: {totals['errors, removed file']})")
    print("\nmissed (griffe broken, no matching record):")
    for m in misses:
        print("  ", m)
    print("\nnot confirmed by griffe (ours breaking):")
    for u in unconfirmed:
        print("  ", u)


if __name__ == "__main__":
    main()
