"""get_context on a real installation: a pinned set of popular pure-Python packages installed
side by side (`pip install --target`, 10,000 or more Python files) as the project root.

For a fixed-seed sample of functions and methods of that project, each target's get_context
is timed against what the call cannot do without: the interpreter's `ast.parse` of every text
the call parses, plus one rg_search of the call pattern (?m)\\bNAME\\s*\\( over the project's
*.py files. The contenders take turns within each round; each figure is the median of the
rounds, and every ratio comes from this one run. Printed:
  - the distribution of get_context / (its parses + one search): median, 90th percentile, max
    (goals: at most 1.3, 2.0 and 4);
  - the slowest ten by that ratio, with the split of a stage-by-stage run of the same call (the
    search plan, the one search pass, each analysis, its own time) and of its parses (the
    bridge's time, ast.parse's share of it, the waits for the interpreter lock while the
    analyses run in parallel);
  - the peak memory of this process above its start (VmHWM).

Which texts a call parses comes from the module's private profile entry
(_bridge.context_profile); a build without it (an older one, for "before" figures) takes the
lists that a run with it saved in the cache (--parses FILE). --save-docs DIR writes each
target's document, --compare DIR checks that each is byte-identical to the one saved there;
--rows FILE keeps each target's figures (ratio, get_context, parses, search, count, target).

Usage: PYTHONPATH=build/dev python3 bench/real_project_bench.py [--rounds N] [--limit N]
"""

import argparse
import ast
import hashlib
import json
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

SEED = 31
SAMPLE = 250
CACHE = Path.home() / ".cache" / "ostrel_real_project"
GOALS = {"median": 1.3, "p90": 2.0, "max": 4.0}
PINS = """
anyio==4.6.0 ansible-core==2.17.5 astroid==3.3.5 attrs==24.2.0 botocore==1.35.36
celery==5.4.0 click==8.1.7 django==5.1.2 docutils==0.21.2 fastapi==0.115.0 flask==3.0.3
h11==0.14.0 httpcore==1.0.6 httpx==0.27.2 hypothesis==6.115.0 idna==3.10 ipython==8.28.0
jedi==0.19.1 jinja2==3.1.4 kubernetes==31.0.0 moto==5.0.16 networkx==3.3 nltk==3.9.1
openpyxl==3.1.5 packaging==24.1 parso==0.8.4 pip==24.2 pluggy==1.5.0 prompt-toolkit==3.0.48
pydantic==2.9.2 pygments==2.18.0 pylint==3.3.1 pytest==8.3.3 requests==2.32.3 rich==13.9.2
setuptools==75.1.0 sphinx==8.0.2 sympy==1.13.3 starlette==0.38.6 tomlkit==0.13.2 twisted==24.7.0
typer==0.12.5 urllib3==2.2.3 werkzeug==3.0.4
""".split()


def project():
    """The installed packages (no dependencies beyond the pins, wheels only), made once."""
    key = hashlib.sha256(" ".join(PINS).encode()).hexdigest()[:12]
    root = CACHE / f"site-{key}"
    done = CACHE / f"site-{key}.done"
    if not done.exists():
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-deps",
                        "--only-binary=:all:", "--no-compile", "--target", str(root), *PINS],
                       check=True)
        done.write_text("")
    return root


def targets(root, count, seed):
    """A fixed-seed sample of (file, name, class or None): the module-level functions and the
    methods of module-level classes of every file Python parses."""
    listing = root.parent / f"{root.name}.targets.json"
    if not listing.exists():
        # In a child: parsing every file would leave this process's peak memory high.
        subprocess.run([sys.executable, __file__, "--list-targets", str(root)], check=True)
    found = [tuple(t) for t in json.loads(listing.read_text())]
    return random.Random(seed).sample(found, count)


def list_targets(root):
    """Writes the listing of every target of the project (see targets)."""
    listing = root.parent / f"{root.name}.targets.json"
    found = []
    for path in sorted(root.rglob("*.py")):
        try:
            tree = ast.parse(path.read_bytes())
        except (SyntaxError, ValueError):
            continue
        rel = str(path.relative_to(root))
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                found.append((rel, node.name, None))
            elif isinstance(node, ast.ClassDef):
                found.extend((rel, item.name, node.name) for item in node.body
                             if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)))
    listing.write_text(json.dumps(found))


def high_water_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def texts_by_digest(root):
    """Project files by the digest of the text the call parses (as Python reads it)."""
    known = {}
    for path in root.rglob("*.py"):
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8-sig")
        except (OSError, UnicodeDecodeError):
            continue
        known[hashlib.sha1(text.encode()).hexdigest()] = str(path.relative_to(root))
    return known


def parse_list(profile, known):
    """The project files (or, for a text that is none, the text itself) the call parsed."""
    parsed = []
    for entry in profile["parses"]:
        digest = hashlib.sha1(entry["text"].encode()).hexdigest()
        parsed.append({"file": known[digest]} if digest in known else {"text": entry["text"]})
    return parsed


def read_parsed(parsed, root):
    return [(root / p["file"]).read_bytes().decode("utf-8-sig") if "file" in p else p["text"]
            for p in parsed]


CLOCK = time.perf_counter


def median_rounds(rounds, *fns):
    """The median time in seconds of each function over `rounds` rounds, taking turns."""
    times = [[] for _ in fns]
    for _ in range(rounds):
        for fn, spent in zip(fns, times):
            start = CLOCK()
            fn()
            spent.append(CLOCK() - start)
    return [statistics.median(spent) for spent in times]


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def split_of(bridge, target, texts):
    """The stage-by-stage run of one target and its parses, as printable lines."""
    file_path, method, class_name = target
    staged = json.loads(bridge.context_profile(file_path, method, class_name))
    parallel = json.loads(bridge.context_profile(file_path, method, class_name, True))
    stages = sorted(staged["stages"], key=lambda s: -s[1])
    shown = ", ".join(f"{name} {secs * 1e3:.0f}" for name, secs in stages[:6] if secs >= 0.0005)
    bridge_time = sum(p["seconds"] for p in staged["parses"])
    parse_time = sum(median_rounds(1, *[lambda t=t: ast.parse(t) for t in texts])) if texts else 0
    waits = sum(p["wait"] for p in parallel["parses"])
    calls = sum(1 for p in staged["parses"] if p["kind"] == "calls")
    return [f"    staged {staged['total'] * 1e3:.0f} ms: {shown}",
            f"    parses {len(staged['parses'])} ({calls} for calls only): bridge "
            f"{bridge_time * 1e3:.0f} ms, of it ast.parse {parse_time * 1e3:.0f} ms; "
            f"lock waits in the parallel run {waits * 1e3:.0f} ms (summed over threads)"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit", type=int, default=SAMPLE, help="only the first N targets")
    parser.add_argument("--parses", type=Path, help="cache of each target's parsed files")
    parser.add_argument("--save-docs", type=Path)
    parser.add_argument("--compare", type=Path)
    parser.add_argument("--rows", type=Path, help="writes each target's figures as they come")
    parser.add_argument("--verbose", action="store_true", help="prints each target's figures")
    parser.add_argument("--clock", choices=["wall", "cpu"], default="wall",
                        help="cpu: the process's processor time (all its threads), for a "
                        "machine that other work loads")
    parser.add_argument("--list-targets", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.list_targets:
        return list_targets(args.list_targets)
    global CLOCK
    CLOCK = time.process_time if args.clock == "cpu" else time.perf_counter

    import ostrel_utils as o
    from ostrel_utils import _bridge

    root = project()
    chosen = targets(root, SAMPLE, SEED)[:args.limit]
    os.chdir(root)
    profiled = hasattr(_bridge, "context_profile")
    cache_file = args.parses or root.parent / f"{root.name}.parses.json"
    cache = json.loads(cache_file.read_text()) if cache_file.exists() else {}
    known = texts_by_digest(root) if profiled else {}
    files = sum(1 for _ in root.rglob("*.py"))
    print(f"CPython {sys.version.split()[0]}; project {root} ({files} Python files, "
          f"{len(PINS)} packages); {len(chosen)} targets (seed {SEED}); median of "
          f"{args.rounds} rounds, {args.clock} time")
    if args.save_docs:
        args.save_docs.mkdir(parents=True, exist_ok=True)
    before_kb = high_water_kb()
    rows, differing = [], []
    for index, target in enumerate(chosen):
        file_path, method, class_name = target
        key = "\0".join([file_path, method, class_name or ""])
        if profiled:
            profile = json.loads(_bridge.context_profile(file_path, method, class_name, True))
            cache[key] = parse_list(profile, known)
        elif key not in cache:
            sys.exit(f"no parse list for {target}: run once with a build that profiles")
        texts = read_parsed(cache[key], root)
        pattern = rf"(?m)\b{method}\s*\("
        document = o.get_context(file_path, method, class_name)
        if args.save_docs:
            (args.save_docs / f"{index:03d}.json").write_text(document)
        if args.compare and (args.compare / f"{index:03d}.json").read_text() != document:
            differing.append(target)
        del document
        context, parses, search = median_rounds(
            args.rounds,
            lambda: o.get_context(file_path, method, class_name),
            lambda: [ast.parse(t) for t in texts],
            lambda: o.rg_search(".", pattern, "*.py"))
        rows.append((context / (parses + search), context, parses, search, len(texts), target))
        if args.rows:
            args.rows.write_text(json.dumps(rows))
        if args.verbose:
            print(f"  {index:3d} {rows[-1][0]:6.2f} {context * 1e3:8.0f} ms  {target}", flush=True)
    if profiled:
        cache_file.write_text(json.dumps(cache))
    ratios = [r[0] for r in rows]
    figures = {"median": statistics.median(ratios), "p90": percentile(ratios, 0.9),
               "max": max(ratios)}
    print("get_context / (its parses + one search): " + ", ".join(
        f"{name} {value:.2f} (goal <= {GOALS[name]})" for name, value in figures.items()))
    contexts = [r[1] for r in rows]
    print(f"get_context itself: median {statistics.median(contexts):.3f} s, 90th percentile "
          f"{percentile(contexts, 0.9):.3f} s, max {max(contexts):.3f} s; sum "
          f"{sum(contexts):.1f} s against {sum(r[2] + r[3] for r in rows):.1f} s")
    print("slowest ten by ratio (times in ms):")
    for ratio, context, parses, search, count, target in sorted(rows, reverse=True)[:10]:
        name = f"{target[2]}.{target[1]}" if target[2] else target[1]
        print(f"  {ratio:6.2f}  {target[0]} {name}: get_context {context * 1e3:.0f}, "
              f"{count} parses {parses * 1e3:.0f}, search {search * 1e3:.0f}")
        if profiled:
            for line in split_of(_bridge, target, read_parsed(cache[
                    "\0".join([target[0], target[1], target[2] or ""])], root)):
                print(line)
    print(f"peak memory of this process above its start: "
          f"{(high_water_kb() - before_kb) / 1024:.0f} MB")
    if args.compare:
        print(f"documents differing from {args.compare}: {len(differing)} of {len(rows)}")
        for target in differing[:20]:
            print(f"  {target}")


if __name__ == "__main__":
    main()
