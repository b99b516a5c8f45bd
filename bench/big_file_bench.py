"""The analyses of one big generated module against the interpreter's own ast.parse of it, in time
and in peak memory, and how soon Ctrl-C ends a call once that parse has returned.

The modules are copies of the standard library's _pydecimal.py one after the other, to about
15.5 MB and 1.5 MB (--sizes in MB). Each figure comes from a child process of its own (a fresh
interpreter, the module imported, the file's text in the page cache): the call's time and its
peak memory (VmHWM) above the child's before the call; ast.parse is measured the same way. The
contenders take turns within each round; get_call_sites looks for the calls of a method
of a small module beside it, which the big module makes; figures are medians of the rounds, ratios from this one
run. Goals: get_file_outline, analyze_dead_code and get_call_sites at most 1.5 times ast.parse in
time and 1.3 in peak memory; get_context at most 2.5 and 1.5.

Latency: the child replaces ast.parse by one that notes when the parse returned and sends SIGINT
to its own process; the figure is from that moment to the KeyboardInterrupt the call raises
(goal: at most 0.2 s).

Usage: PYTHONPATH=build/dev python3 bench/big_file_bench.py [--sizes 1.5 15.5] [--rounds N]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

GOALS = {"get_file_outline": (1.5, 1.3), "analyze_dead_code": (1.5, 1.3),
         "get_call_sites": (1.5, 1.3), "get_context": (2.5, 1.5)}
LATENCY_GOAL = 0.2

CHILD = r"""
import ast, json, os, signal, sys, time
import ostrel_utils

what, path, interrupt = sys.argv[1], sys.argv[2], sys.argv[3] == "1"

def high_water_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])

text = open(path, encoding="utf-8").read()
calls = {
    "ast.parse": lambda: ast.parse(text),
    "get_file_outline": lambda: ostrel_utils.get_file_outline(path),
    "analyze_dead_code": lambda: ostrel_utils.analyze_dead_code(path),
    # The target is a small module's: the big one holds its calls (self._fix(...)).
    "get_call_sites": lambda: ostrel_utils.get_call_sites(
        os.path.join(os.path.dirname(path), "shim.py"), "_fix", "Decimal"),
    "get_context": lambda: ostrel_utils.get_context(path, "_fix", "Decimal"),
}
returned = []
if interrupt:
    parse = ast.parse
    def parse_then_signal(*args, **kwargs):
        tree = parse(*args, **kwargs)
        returned.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
        return tree
    ast.parse = parse_then_signal
before = high_water_kb()
start = time.monotonic()
try:
    calls[what]()
    latency = None
except KeyboardInterrupt:
    latency = time.monotonic() - returned[0] if returned else None
seconds = time.monotonic() - start
print(json.dumps({"seconds": seconds, "peak_mb": (high_water_kb() - before) / 1024,
                  "latency": latency}))
"""


def module_of(size_mb, folder):
    source = (Path(sysconfig.get_paths()["stdlib"]) / "_pydecimal.py").read_text(encoding="utf-8")
    copies = max(1, round(size_mb * 1e6 / len(source.encode())))
    path = folder / f"big_{size_mb:g}mb.py"
    path.write_text(source * copies, encoding="utf-8")
    (folder / "shim.py").write_text("class Decimal:\n    def _fix(self, context):\n"
                                    "        return self\n")
    return path


def child(what, path, interrupt=False):
    import ostrel_utils
    here = os.path.dirname(os.path.dirname(os.path.abspath(ostrel_utils.__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", CHILD, what, str(path), "1" if interrupt else "0"],
                          cwd=path.parent, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{what}: {done.stderr.strip()[-400:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=float, nargs="+", default=[1.5, 15.5])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", nargs="+", default=list(GOALS))
    args = parser.parse_args()
    print(f"CPython {sys.version.split()[0]}; median of {args.rounds} rounds, each call in a "
          f"child of its own")
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            folder = Path(tmp) / f"s{size:g}"
            folder.mkdir()
            path = module_of(size, folder)
            names = ["ast.parse", *args.calls]
            runs = {name: [] for name in names}
            for _ in range(args.rounds):
                for name in names:
                    runs[name].append(child(name, path))
            med = {name: (statistics.median(r["seconds"] for r in runs[name]),
                          statistics.median(r["peak_mb"] for r in runs[name])) for name in names}
            parse_s, parse_mb = med["ast.parse"]
            print(f"{path.name} ({path.stat().st_size / 1e6:.1f} MB): ast.parse "
                  f"{parse_s:.2f} s, {parse_mb:.0f} MB")
            print(f"  {'call':<18} {'s':>8} {'MB':>7} {'time/parse':>11} {'memory/parse':>13} "
                  f"{'goals':>10}  latency after the parse (s)")
            for name in args.calls:
                seconds, mb = med[name]
                latency = child(name, path, interrupt=True)["latency"]
                goal_t, goal_m = GOALS[name]
                shown = "none (the call ended)" if latency is None else f"{latency:.3f}"
                print(f"  {name:<18} {seconds:8.2f} {mb:7.0f} {seconds / parse_s:11.2f} "
                      f"{mb / parse_mb:13.2f} {goal_t:>4}/{goal_m:<4}  {shown} "
                      f"(goal {LATENCY_GOAL})")


if __name__ == "__main__":
    main()
