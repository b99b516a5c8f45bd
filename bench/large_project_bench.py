"""get_context and rg_search on a large project: five copies of the interpreter's standard
library under one root (one git repository), ratios from one run.

Prints, for the targets JSONDecoder.decode (json/decoder.py), TextWrapper.wrap (textwrap.py)
and Decimal.quantize (_pydecimal.py) in the first copy:
  - get_context against one rg_search of the call pattern (?m)\\bNAME\\s*\\( plus one bridge
    parse of the target file (best of rounds, taking turns), goal at most 1.5;
  - the passes over the project that one call makes (the module's private pass counter),
    goal 1, or 2 where a search depends on the results of another;
  - the call's peak memory above the process before it (VmHWM, in a child process per
    target), goal at most 64 MB;
and rg_search of each call pattern against ripgrep with its default threads, goal at most 0.5.
The project is cached under /tmp, so that reruns are quick.
Usage: PYTHONPATH=build/dev python3 bench/large_project_bench.py [--rounds N]
"""

import argparse
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_common import best_of_rounds, copy_stdlib  # noqa: E402

COPIES = 5
TARGETS = [
    ("json/decoder.py", "decode", "JSONDecoder"),
    ("textwrap.py", "wrap", "TextWrapper"),
    ("_pydecimal.py", "quantize", "Decimal"),
]
CONTEXT_GOAL = 1.5
MEMORY_GOAL_MB = 64
RIPGREP_GOAL = 0.5


def project():
    """The five-copies project, built once per interpreter version and kept under /tmp."""
    version = sysconfig.get_python_version()
    root = Path("/tmp") / f"ostrel_large_project_{version}"
    done = Path(f"{root}.built")
    if done.exists():
        return root
    if root.exists():
        subprocess.run(["rm", "-rf", str(root)], check=True)
    root.mkdir()
    for i in range(COPIES):
        copy_stdlib(root / f"copy{i}")
    env = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@localhost",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@localhost")
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "five copies"]):
        subprocess.run(["git", *args], cwd=root, env=env, check=True,
                       stdout=subprocess.DEVNULL)
    done.write_text("")
    return root


def call_pattern(method):
    return rf"(?m)\b{method}\s*\("


CHILD = r"""
import json, os, sys
import ostrel_utils
from ostrel_utils import _bridge

def high_water_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])

os.chdir(sys.argv[1])
file_path, method, class_name = sys.argv[2:5]
ostrel_utils.rg_search(".", "zqxjkwvbnotfound", "*.txt")  # the pool and the module warm
before = high_water_kb()
passes = _bridge.search_passes()
ostrel_utils.get_context(file_path, method, class_name)
print(json.dumps({"before_kb": before, "after_kb": high_water_kb(),
                  "passes": _bridge.search_passes() - passes}))
"""


def call_in_child(root, target):
    """Peak memory (VmHWM) before and after one get_context, and its passes, in a fresh child."""
    import json
    import ostrel_utils
    # The child imports the same module as this process, whatever its directory.
    where = str(Path(ostrel_utils.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([where, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", CHILD, str(root), *target], check=True,
                          stdout=subprocess.PIPE, text=True, env=env)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    import ostrel_utils as o
    from ostrel_utils import _bridge

    root = project()
    os.chdir(root)
    print(f"project: {root} (five copies of the standard library, git initialised)")
    print(f"{'target':<22} {'get_context':>12} {'rg+parse':>10} {'ratio':>6} {'passes':>6} "
          f"{'peak MB':>8}")
    worst_ratio, worst_peak, pass_counts = 0.0, 0.0, []
    for file_name, method, class_name in TARGETS:
        file_path = f"copy0/{file_name}"
        source = Path(file_path).read_text(encoding="utf-8")
        pattern = call_pattern(method)
        context, search, parse = best_of_rounds(
            args.rounds,
            lambda: o.get_context(file_path, method, class_name),
            lambda: o.rg_search(".", pattern, "*.py"),
            lambda: _bridge.bridge(source))
        ratio = context / (search + parse)
        child = call_in_child(root, (file_path, method, class_name))
        peak = (child["after_kb"] - child["before_kb"]) / 1024
        worst_ratio, worst_peak = max(worst_ratio, ratio), max(worst_peak, peak)
        pass_counts.append(child["passes"])
        name = f"{class_name}.{method}"
        print(f"{name:<22} {context * 1000:10.1f}ms {(search + parse) * 1000:8.1f}ms "
              f"{ratio:6.2f} {child['passes']:6d} {peak:8.1f}")
    print(f"get_context / (rg_search + parse): worst {worst_ratio:.2f} (goal <= {CONTEXT_GOAL})")
    print(f"passes per call: {pass_counts} (goal 1, or 2 with a dependent search)")
    print(f"peak memory above the process: worst {worst_peak:.1f} MB (goal <= {MEMORY_GOAL_MB})")

    print(f"{'rg_search pattern':<28} {'ours':>9} {'ripgrep':>9} {'ratio':>6}")
    worst_rg = 0.0
    for _, method, _ in TARGETS:
        pattern = call_pattern(method)
        ours, theirs = best_of_rounds(
            args.rounds,
            lambda: o.rg_search(".", pattern, "*.py"),
            lambda: subprocess.run(["rg", "--no-config", "--hidden", "-n", "-g", "*.py",
                                    pattern, "."], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL))
        worst_rg = max(worst_rg, ours / theirs)
        print(f"{pattern:<28} {ours * 1000:7.1f}ms {theirs * 1000:7.1f}ms {ours / theirs:6.2f}")
    print(f"rg_search / ripgrep: worst {worst_rg:.2f} (goal <= {RIPGREP_GOAL})")


if __name__ == "__main__":
    main()
