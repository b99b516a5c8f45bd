"""get_file_outline against the bare bridge on the ten largest standard-library files.

The bare bridge is what the interpreter does for us: ast.parse + ast2json + json.dumps, called
from Python on the same text. The native reading of the resulting JSON text is timed by
bench/json_read_bench (built here with CMake). Best of several rounds, all in one run.
Usage: python3 bench/outline_bench.py   (with the module importable)
"""

import ast
import json
import os
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import ast2json

import ostrel_utils as o

ROUNDS = 5
REPO = Path(__file__).resolve().parent.parent


def best(fn):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def largest_stdlib_files(count=10):
    root = Path(sysconfig.get_paths()["stdlib"])
    candidates = []
    for path in root.rglob("*.py"):
        if "site-packages" in path.parts:
            continue
        try:
            o.get_file_outline(str(path))  # only files both sides handle
        except RuntimeError:
            continue
        candidates.append((path.stat().st_size, path))
    return [p for _, p in sorted(candidates, reverse=True)[:count]]


def build_reader_bench():
    build = REPO / "build" / "bench"
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja", "-DOSTREL_BENCH=ON",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "json_read_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "json_read_bench"


def main():
    reader = build_reader_bench()
    files = largest_stdlib_files()
    total_bridge = total_outline = total_read = 0.0
    print(f"{'file':32} {'KiB':>6} {'bridge s':>9} {'outline s':>9} {'ratio':>6} {'read s':>8} {'read %':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for path in files:
            text = path.read_text(encoding="utf-8")
            bridge = best(lambda: json.dumps(ast2json.ast2json(ast.parse(text))))
            outline = best(lambda: o.get_file_outline(str(path)))
            dumped = Path(tmp) / "tree.json"
            dumped.write_text(json.dumps(ast2json.ast2json(ast.parse(text))), encoding="utf-8")
            out = subprocess.run([str(reader), str(dumped)], check=True, capture_output=True, text=True)
            read = float(out.stdout.split()[0])
            total_bridge += bridge
            total_outline += outline
            total_read += read
            print(f"{path.name:32} {len(text.encode()) // 1024:6d} {bridge:9.4f} {outline:9.4f} "
                  f"{outline / bridge:6.3f} {read:8.4f} {100 * read / bridge:5.1f}%")
    print(f"total: outline / bridge = {total_outline / total_bridge:.3f} (goal <= 1.1); "
          f"native read / bridge = {100 * total_read / total_bridge:.1f}% (goal < 10%)")


if __name__ == "__main__":
    main()
