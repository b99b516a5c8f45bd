"""Speed of the local audits, measured in one run.

1. analyze_dead_code over the ten largest standard-library files, against
   - the interpreter's parse of the same file (read, ast.parse): the part of the call the
     native code cannot avoid;
   - get_file_outline on the same file: the whole bridge (parse and native conversion of the
     tree), plus a walk that costs next to nothing;
   - vulture (fresh Vulture per file, scavenge + get_unused_code) on the same file.
2. analyze_clones(level="all") on generated 3,000-line files in which a 40-line block repeats
   20 times (back to back, and spread between other code), plus smaller repeat counts to show
   that the time follows the number of findings.

Every figure is the best of a few repetitions. Usage:
    PYTHONPATH=build/dev python3 bench/audits_bench.py
"""

import ast
import json
import pathlib
import random
import tempfile
import time

import ostrel_utils
import vulture
from bench_common import largest_stdlib_files

REPEATS = 7


def best(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def python_bridge(path):
    text = pathlib.Path(path).read_text(encoding="utf-8")
    return ast.parse(text)


def run_vulture(path):
    v = vulture.Vulture()
    v.scavenge([path])
    return list(v.get_unused_code())


def dead_code_section():
    files = [str(path) for path in largest_stdlib_files()]
    measured = {
        "dead_code": lambda path: ostrel_utils.analyze_dead_code(path),
        "bridge": python_bridge,
        "outline": lambda path: ostrel_utils.get_file_outline(path),
        "vulture": run_vulture,
    }
    totals = dict.fromkeys(measured, 0.0)
    print("analyze_dead_code on the ten largest standard-library files (best of %d, interleaved)" % REPEATS)
    print(f"{'file':<28}{'lines':>7}{'issues':>8}{'dead_code':>11}{'bridge':>9}{'outline':>9}{'vulture':>9}")
    for path in files:
        lines = pathlib.Path(path).read_text(encoding="utf-8").count("\n")
        issues = len(json.loads(ostrel_utils.analyze_dead_code(path))["issues"])
        # Rounds alternate the contenders, so a busy moment of a shared machine hits all alike.
        t = dict.fromkeys(measured, float("inf"))
        for _ in range(REPEATS):
            for key, fn in measured.items():
                start = time.perf_counter()
                fn(path)
                t[key] = min(t[key], time.perf_counter() - start)
        for key, value in t.items():
            totals[key] += value
        name = pathlib.Path(path).name
        print(
            f"{name:<28}{lines:>7}{issues:>8}{t['dead_code'] * 1e3:>9.1f}ms{t['bridge'] * 1e3:>7.1f}ms"
            f"{t['outline'] * 1e3:>7.1f}ms{t['vulture'] * 1e3:>7.1f}ms"
        )
    print(
        f"total: dead_code {totals['dead_code']:.3f} s, Python bridge {totals['bridge']:.3f} s, "
        f"outline {totals['outline']:.3f} s, vulture {totals['vulture']:.3f} s"
    )
    print(f"ratio analyze_dead_code / Python bridge steps: {totals['dead_code'] / totals['bridge']:.3f}")
    print(f"ratio analyze_dead_code / get_file_outline (whole bridge): {totals['dead_code'] / totals['outline']:.3f}")
    print(f"ratio analyze_dead_code / vulture: {totals['dead_code'] / totals['vulture']:.3f}")


# ---- clones at scale -----------------------------------------------------------------------


def repeated_block():
    """A 40-line function whose lines all differ from each other."""
    lines = ["def process_batch(records, limit, registry):", "    total = 0", "    seen = set()"]
    for step in range(1, 8):
        lines += [
            f"    for record_{step} in records[{step}:limit]:",
            f"        if record_{step}.key in seen:",
            f"            continue",
            f"        seen.add(record_{step}.key)",
            f"        total += registry.weight(record_{step}, {step})",
        ]
    lines += ["    registry.flush(total)", "    return total"]
    assert len(lines) == 40
    return lines


def filler(rng, count, tag):
    """`count` lines of whole functions with unique names and numbers and mixed statement
    kinds, padded with unique assignments."""
    lines = []
    index = 0
    while True:
        index += 1
        body = [f"def helper_{tag}_{index}(arg_{index}):"]
        for j in range(rng.randint(3, 9)):
            n = rng.randint(0, 10**6)
            body += rng.choice(
                [
                    [f"    value_{j} = arg_{index} * {n}"],
                    [f"    log_event('{tag}-{index}-{j}', {n})"],
                    [f"    if arg_{index} > {n}:", f"        arg_{index} -= {n}"],
                    [f"    items_{j} = [x + {n} for x in range(arg_{index})]"],
                    [f"    for k in range({n % 7 + 1}):", f"        arg_{index} += k * {n}"],
                ]
            )
        body.append(f"    return arg_{index}")
        if len(lines) + len(body) > count:
            break
        lines += body
    lines += [f"pad_{tag}_{i} = {rng.randint(0, 10**9)}" for i in range(count - len(lines))]
    return lines


def scale_file(copies, total_lines, spread, seed=7):
    rng = random.Random(seed)
    block = repeated_block()
    other = total_lines - copies * len(block)
    if not spread:
        lines = filler(rng, other, "f") + block * copies
    else:
        lines = []
        gaps = [other // copies] * copies
        gaps[-1] += other - sum(gaps)
        for copy, gap in enumerate(gaps):
            lines += block + filler(rng, gap, f"g{copy}")
    text = "\n".join(lines) + "\n"
    ast.parse(text)
    return text


SCALE_CASES = [
    (5, False), (10, False), (20, False),
    (5, True), (10, True), (20, True),
    (75, False),  # the block alone: every match runs on to the end of the file
]


def clones_section():
    print()
    print('analyze_clones(level="all") on generated 3,000-line files with a 40-line block repeated')
    with tempfile.TemporaryDirectory() as tmp:
        for copies, spread in SCALE_CASES:
            text = scale_file(copies, 3000, spread)
            path = pathlib.Path(tmp) / f"scale_{copies}_{spread}.py"
            path.write_text(text, encoding="utf-8")
            found = json.loads(ostrel_utils.analyze_clones(tmp, str(path), "all"))
            by_algo = {a: sum(1 for f in found if f["algo"] == a) for a in ("token", "structural", "fuzzy")}
            seconds = best(lambda: ostrel_utils.analyze_clones(tmp, str(path), "all"), repeats=3)
            layout = "spread out" if spread else "back to back"
            print(
                f"{copies:>2} copies {layout:<12}: {seconds:.3f} s, {len(found)} findings "
                f"{json.dumps(by_algo)}, {seconds / max(len(found), 1) * 1e6:.1f} us per finding"
            )


if __name__ == "__main__":
    dead_code_section()
    clones_section()
