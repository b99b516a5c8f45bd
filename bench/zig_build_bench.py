"""The Zig-built portable module against this machine's g++ build, on the same inputs in one run.

Two worker processes, one per build (each imports ostrel_utils from its own folder), run the
workloads of outline_bench.py, search_bench.py and context_bench.py when told to and report
the time; the driver alternates the two within each round, so that the machine's load touches
them alike, and prints the best time of each and their ratio (goal: the Zig build within 10 %).

    python3 bench/zig_build_bench.py --gxx build/dev --zig dist/wheels/ostrel_utils-*x86_64*.whl
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

ROUNDS = 9
SEARCHES = [("literal word", "import"), ("call pattern", r"(?m)\bget\s*\("),
            ("no match", "zqxjkwvbnotfound")]
TARGET = ("_pydecimal.py", "quantize", "Decimal")


def worker(tree):
    """Reads a workload name per line, runs it once, answers with the seconds it took."""
    import ostrel_utils as o
    from bench_common import largest_stdlib_files

    files = [str(p) for p in largest_stdlib_files()]
    os.chdir(tree)
    workloads = {
        "outline (10 largest stdlib files)": lambda: [o.get_file_outline(f) for f in files],
        "get_context Decimal.quantize": lambda: o.get_context(*TARGET),
    }
    for label, pattern in SEARCHES:
        workloads[f"rg_search {label}"] = (lambda p=pattern: o.rg_search(tree, p, "*.py"))
    print(json.dumps({"module": o._native.__file__, "workloads": list(workloads)}), flush=True)
    for line in sys.stdin:
        name = line.strip()
        start = time.perf_counter()
        workloads[name]()
        print(time.perf_counter() - start, flush=True)


def module_folder(build, work):
    """A folder whose ostrel_utils is the given build: a build folder, or a wheel unpacked."""
    path = pathlib.Path(build)
    if path.suffix == ".whl":
        target = work / path.stem
        with zipfile.ZipFile(path) as archive:
            archive.extractall(target)
        return target
    return path


class Worker:
    def __init__(self, folder, tree):
        env = dict(os.environ, PYTHONPATH=str(folder))
        self.process = subprocess.Popen([sys.executable, __file__, "--worker", str(tree)],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        hello = json.loads(self.process.stdout.readline())
        self.module, self.workloads = hello["module"], hello["workloads"]

    def run(self, name):
        self.process.stdin.write(name + "\n")
        self.process.stdin.flush()
        return float(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def make_tree(dest):
    from search_bench import build_tree
    build_tree(dest)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--worker":
        return worker(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gxx", default="build/dev", help="the g++ build folder (or wheel)")
    parser.add_argument("--zig", required=True, help="the Zig-built wheel (or folder)")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--only", default="", help="the workloads whose name holds this text")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        tree = work / "stdlib"
        make_tree(tree)
        gxx = Worker(module_folder(args.gxx, work), tree)
        zig = Worker(module_folder(args.zig, work), tree)
        print(f"g++: {gxx.module}\nzig: {zig.module}\nbest of {args.rounds} rounds, "
              f"the two builds taking turns")
        print(f"{'workload':<36} {'g++ ms':>9} {'zig ms':>9} {'zig/g++':>8}")
        worst = 0.0
        try:
            for name in [w for w in gxx.workloads if args.only in w]:
                gxx.run(name), zig.run(name)  # warm the page cache and the imports
                times = {gxx: [], zig: []}
                for round_ in range(args.rounds):
                    order = (gxx, zig) if round_ % 2 == 0 else (zig, gxx)
                    for w in order:
                        times[w].append(w.run(name))
                g, z = min(times[gxx]), min(times[zig])
                worst = max(worst, z / g)
                verdict = "ok" if z / g <= 1.10 else "OVER 10 %"
                print(f"{name:<36} {g * 1e3:9.1f} {z * 1e3:9.1f} {z / g:8.2f}  {verdict}")
        finally:
            gxx.close()
            zig.close()
        print(f"worst zig/g++ ratio {worst:.2f} (goal: at most 1.10)")


if __name__ == "__main__":
    main()
