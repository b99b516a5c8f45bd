"""The backend client's bounded reads, measured against a local server.

Prints, from one run:
  - poll_job reading a completed job whose result is about 200 MB: the peak memory of the
    calling process (ru_maxrss of a child that does only this) above its level before the call,
    against the size of the result; the goal is at most 4 times. Three shapes of result: one
    long string, a list of 1 KB strings, a list of small records.
  - stream_job reading one event line of 256 MiB (just under the cap) against ping reading the
    same bytes as a plain body: the time of each (best of several rounds, taking turns) and
    their ratio, whose goal is at most 2 (the line is scanned once, not once per read), in
    elapsed and in processor time of the calling process. The same at 64 and 128 MiB shows the
    growth is linear.
The server runs in this process; every measured call runs in a child of its own.
Usage: python3 bench/http_limits_bench.py   (with the module importable; about 3 GB of memory)
"""

import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import ostrel_utils as ou  # noqa: E402
from backend import Backend, Reply, Stream  # noqa: E402

ROUNDS = 3
KEY = "bench-key"
STATUS = "/cli/ostrel_python/content_responses/1"
STREAM = STATUS + "/stream"

# The peak is the high-water mark of the child's own resident set (VmHWM), reset before the
# call: ru_maxrss would carry this process's peak across fork and exec.
CHILD = r"""
import json, sys, time
import ostrel_utils as ou

def kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))

name, args = json.loads(sys.argv[1])
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
before = kib("VmRSS")
start, cpu = time.perf_counter(), time.process_time()
value = getattr(ou, name)(*args)
spent, cpu = time.perf_counter() - start, time.process_time() - cpu
print(json.dumps({"seconds": spent, "cpu": cpu, "before_kib": before, "peak_kib": kib("VmHWM"),
                  "length": len(value)}))
"""


def in_child(name, *args):
    env = dict(os.environ)
    # The folder the package is imported from (the package's own folder holds __init__.py).
    module_dir = str(pathlib.Path(ou.__file__).resolve().parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps([name, list(args)])],
                          env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def results_of_about(size):
    """Three results of about `size` bytes of JSON text each."""
    yield "one string", "s" * size
    yield "1 KB strings", ["k" * 1000] * (size // 1003)
    yield "small records", [{"line": i, "text": "t" * 80, "ok": True} for i in range(size // 110)]


def poll_memory(server):
    print("poll_job, peak memory above the level before the call, against the result's size")
    for shape, result in results_of_about(200_000_000):
        text = json.dumps({"status": "completed", "result": result}, separators=(",", ":"))
        size = len(json.dumps(result, separators=(",", ":")))
        server.route(STATUS, Reply(200, text.encode()))
        out = in_child("poll_job", server.url, KEY, 1)
        assert out["length"] == size, (out["length"], size)
        grown = (out["peak_kib"] - out["before_kib"]) * 1024
        print(f"  {shape:14s} result {size / 1e6:7.1f} MB  peak +{grown / 1e6:7.1f} MB"
              f"  ratio {grown / size:4.2f}  (goal <= 4)")


def line_against_body(server, mib):
    # The line's text after "data: " is a completed event; the same bytes go out as a body.
    pad = (mib << 20) - 64
    line = b'data: {"status":"completed","result":"' + b"r" * pad + b'"}'
    assert len(line) <= 256 << 20
    server.route(STREAM, Stream([line + b"\n"]))
    server.route("/ping", Stream([line + b"\n"]))
    best = {"stream_job": [float("inf")] * 2, "ping": [float("inf")] * 2}
    for _ in range(ROUNDS):
        for name, args in (("stream_job", (KEY, 1)), ("ping", ())):
            out = in_child(name, server.url, *args)
            best[name] = [min(best[name][0], out["seconds"]), min(best[name][1], out["cpu"])]
    (line_s, line_cpu), (body_s, body_cpu) = best["stream_job"], best["ping"]
    print(f"  {mib:4d} MiB  line {line_s:6.3f} s  body {body_s:6.3f} s"
          f"  ratio {line_s / body_s:4.2f}"
          f"   (processor time: line {line_cpu:5.2f} s  body {body_cpu:5.2f} s  ratio"
          f" {line_cpu / body_cpu:4.2f})  (goal <= 2)")


def main():
    server = Backend()
    try:
        poll_memory(server)
        print(f"stream_job on one event line against ping on the same bytes (best of {ROUNDS})")
        for mib in (64, 128, 256):
            line_against_body(server, mib)
    finally:
        server.stop()
    print(f"machine: {os.cpu_count()} cores, shared with other work while this ran")


if __name__ == "__main__":
    main()
