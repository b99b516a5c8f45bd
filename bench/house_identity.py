"""Writes the documents of a seeded sample of standard-library targets into a folder, so that two
builds can be compared file by file (a restructuring of the code must leave every byte as it was).

For each of the targets (functions and methods drawn with a fixed seed from a copy of the
standard library, committed to git in a project folder): get_context (whose trace_v2 member is
the second trace), get_symbolic_trace, get_call_sites and get_impact_audit of the unchanged file
and of a copy whose definition takes an added first parameter; for each distinct file of the
sample: get_file_outline, analyze_dead_code and analyze_clones. A call that raises writes its
exception's type and text instead. The project folder's path is written as "<project>" so that
two runs in different folders compare.

Usage:
  PYTHONPATH=build/dev python3 bench/house_identity.py OUT [--count 200] [--seed 30]
  python3 bench/house_identity.py --compare OUT_A OUT_B
"""

import argparse
import ast
import filecmp
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from stdlib_methods import copy_stdlib, sample_methods  # noqa: E402

GIT_ENV = {
    "GIT_CONFIG_GLOBAL": os.devnull,
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_AUTHOR_NAME": "house",
    "GIT_AUTHOR_EMAIL": "house@example.invalid",
    "GIT_COMMITTER_NAME": "house",
    "GIT_COMMITTER_EMAIL": "house@example.invalid",
    "GIT_AUTHOR_DATE": "2000-01-01T00:00:00Z",
    "GIT_COMMITTER_DATE": "2000-01-01T00:00:00Z",
}


def committed_project(folder):
    root = copy_stdlib(folder)
    env = {**os.environ, **GIT_ENV}
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "stdlib"]):
        subprocess.run(["git", *args], cwd=root, env=env, check=True)
    os.environ.update(GIT_ENV)  # the impact audit's own git child reads the same settings
    return root


def document(call, *args):
    try:
        return call(*args)
    except Exception as exc:  # the document of a refusal is its exception
        return f"raised {type(exc).__name__}: {exc}"


def with_added_parameter(source, method, cls):
    """The source with the target's definition taking a new first parameter `house_added`."""
    module = ast.parse(source)
    scope = module.body
    if cls is not None:
        scope = next(n.body for n in module.body if isinstance(n, ast.ClassDef) and n.name == cls)
    node = next(n for n in scope
                if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef)) and n.name == method)
    lines = source.splitlines(keepends=True)
    for index in range(node.lineno - 1, len(lines)):
        head = f"def {method}("
        at = lines[index].find(head)
        if at >= 0:
            cut = at + len(head)
            lines[index] = lines[index][:cut] + "house_added, " + lines[index][cut:]
            return "".join(lines)
    return None


def write_documents(out, count, seed):
    import ostrel_utils as o

    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        root = committed_project(pathlib.Path(tmp) / "project")
        os.chdir(root)
        targets = sample_methods(root, count=count, seed=seed)
        written = 0

        def write(name, text):
            nonlocal written
            text = text if isinstance(text, str) else repr(text)
            (out / name).write_text(text.replace(str(root), "<project>"), encoding="utf-8")
            written += 1

        start = time.perf_counter()
        for i, (relative, method, cls) in enumerate(targets):
            stem = f"{i:03d}"
            write(f"{stem}.context.json", document(o.get_context, relative, method, cls))
            write(f"{stem}.symbolic_trace.json",
                  document(o.get_symbolic_trace, relative, method, cls))
            write(f"{stem}.call_sites.json", document(o.get_call_sites, relative, method, cls))
            write(f"{stem}.impact.json", document(o.get_impact_audit, relative, method, cls))
            path = root / relative
            original = path.read_bytes()
            changed = with_added_parameter(original.decode("utf-8"), method, cls)
            if changed is not None:
                path.write_text(changed, encoding="utf-8")
                try:
                    write(f"{stem}.impact_changed.json",
                          document(o.get_impact_audit, relative, method, cls))
                finally:
                    path.write_bytes(original)
        for j, relative in enumerate(sorted({t[0] for t in targets})):
            stem = f"file{j:03d}"
            write(f"{stem}.outline.json", document(o.get_file_outline, relative))
            write(f"{stem}.dead_code.json", document(o.analyze_dead_code, relative))
            write(f"{stem}.clones.json", document(o.analyze_clones, str(root), relative))
        print(f"{written} documents of {len(targets)} targets written to {out} "
              f"({time.perf_counter() - start:.0f} s)")


def compare(a, b):
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    differing = [n for n in names
                 if not (os.path.exists(os.path.join(a, n)) and os.path.exists(os.path.join(b, n))
                         and filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False))]
    for name in differing:
        print("differs:", name)
    print(f"documents {len(names)}, differing {len(differing)}")
    return 1 if differing or not names else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--compare", action="store_true")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seed", type=int, default=30)
    args = parser.parse_args()
    if args.compare:
        return compare(*args.folders)
    write_documents(args.folders[0], args.count, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
