"""analyze_clones on files whose pairs are quadratic in their size: findings, time and memory.

Files:
- generated classes of 1,000 to 6,000 similar methods (the same five-statement shape, one
  statement drawn from three variants, so that a run of equal kinds ends at every method whose
  variant differs and each pair of methods is a finding of its own);
- the same shape with every method alike (runs that go on to the end of the file: few findings,
  many pairs to look at);
- the standard library's largest files.

Each call runs in a child process of its own, which reports the call's time, the size of the
document it returned and the peak of its resident memory (ru_maxrss) above the child's peak
before the call. The tree's part of that peak is measured the same way on a call that only
parses the file (analyze_dead_code, whose document is a few kilobytes), and the ratio printed is

    (peak of the clone call - peak of the parse) / document size      (goal: at most 3)

(shown for documents of a megabyte or more; below that it measures the noise of the peaks).

A call that passes the findings limit prints its error instead of a document; its peak must
stay under 2 GB and its time within seconds.

Usage:
    PYTHONPATH=build/dev python3 bench/clones_scale.py [--quick]
"""

import json
import pathlib
import random
import subprocess
import sys
import tempfile

from bench_common import largest_stdlib_files

MEMORY_CAP = 6 << 30  # a child that does not stay bounded must not take the machine with it

CHILD = r"""
import json, resource, sys, time
import ostrel_utils


function, args = sys.argv[1], json.loads(sys.argv[2])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
try:
    document = getattr(ostrel_utils, function)(*args)
    outcome = {"size": len(document)}
except RuntimeError as error:
    document = ""
    outcome = {"error": str(error)}
outcome["seconds"] = time.perf_counter() - start
outcome["peak"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
# counted after the peak is read: every finding object has one "algo" member
outcome["findings"] = document.count('"algo"')
print(json.dumps(outcome))
"""


def cap_memory():
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


def run_child(function, args):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, function, json.dumps(args)],
        capture_output=True, text=True, preexec_fn=cap_memory, timeout=900,
    )
    if done.returncode != 0:
        return {"error": f"child failed ({done.returncode}): {done.stderr.strip()[-300:]}",
                "seconds": float("nan"), "peak": 0}
    return json.loads(done.stdout.splitlines()[-1])


VARIANTS = ["self.count += 1", "self.log(r)", "v = r"]


def similar_methods(count, alike=False, seed=11):
    rng = random.Random(seed)
    lines = ["class Handlers:"]
    for i in range(count):
        variant = VARIANTS[0] if alike else rng.choice(VARIANTS)
        lines += [
            f"    def m_{i}(self, v):",
            f"        r = self.f(v, {i})",
            "        if r:",
            "            self.g(r)",
            f"        {variant}",
            "        return r",
        ]
    return "\n".join(lines) + "\n"


def mb(size):
    return f"{size / 1e6:9.1f}"


def report(name, path, level, tree_peak):
    found = run_child("analyze_clones", [str(path.parent), str(path), level])
    source = path.stat().st_size
    if "error" in found:
        outcome = found["error"]
        if len(outcome) > 70:
            outcome = outcome[:67] + "..."
        print(f"{name:<26}{level:>4}{source / 1e3:>9.0f}{'-':>10}{found['seconds']:>8.2f}"
              f"{mb(found['peak'])}{'-':>10}{'-':>7}  {outcome}")
        return
    # Below a megabyte of document the ratio is the noise of the parse's own peak.
    ratio = "-"
    if found["size"] >= 1e6:
        ratio = f"{(found['peak'] - tree_peak) / found['size']:.2f}"
    print(f"{name:<26}{level:>4}{source / 1e3:>9.0f}{found['findings']:>10}{found['seconds']:>8.2f}"
          f"{mb(found['peak'])}{mb(found['size'])}{ratio:>7}  tree {tree_peak / 1e6:.1f} MB")


def main():
    quick = "--quick" in sys.argv
    counts = [1000, 2000, 6000] if quick else [1000, 2000, 3000, 4000, 5000, 6000]
    print("analyze_clones, one child process per call; peak = ru_maxrss above the child's peak "
          "before the call")
    print(f"{'file':<26}{'lvl':>4}{'KB':>9}{'findings':>10}{'seconds':>8}{'peak MB':>9}"
          f"{'doc MB':>10}{'ratio':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        cases = []
        for count in counts:
            path = pathlib.Path(tmp) / f"similar_{count}.py"
            path.write_text(similar_methods(count))
            cases.append((f"{count} similar methods", path, ["2", "all"]))
        for count in [1000, 6000]:
            path = pathlib.Path(tmp) / f"alike_{count}.py"
            path.write_text(similar_methods(count, alike=True))
            cases.append((f"{count} alike methods", path, ["2"]))
        for path in largest_stdlib_files(3 if quick else 6):
            cases.append((path.name, path, ["all"]))
        for name, path, levels in cases:
            tree = run_child("analyze_dead_code", [str(path)])
            for level in levels:
                report(name, path, level, tree["peak"])


if __name__ == "__main__":
    main()
