"""The local part of generate_test against get_context of the same method, with a copy of the
standard library as the project root and a local backend that answers at once (the submission
gets a job id, the first status request says "completed"). The backend of the timed calls runs
in a process of its own, as a real one does: inside this process its threads would wait for the
interpreter lock that the measured calls hold, and that wait is not the module's.

Prints, from one run:
  - for a few methods (the largest file of the 100-method sample among them): the best time of
    generate_test and of get_context over several rounds, the two taking turns within a round so
    that the machine's load (other builds share it) touches both alike, and their ratio, whose
    goal is at most 1.2;
  - the payload submitted for the largest file of the sample: its size as JSON text and after
    the deflate compression of the submission.
Usage: PYTHONPATH=build/dev python3 bench/pipeline_bench.py [--rounds N]
"""

import argparse
import json
import multiprocessing
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import ostrel_utils  # noqa: E402
from bench_common import best_of_rounds  # noqa: E402
from backend import Backend, serve_job, submitted_payloads  # noqa: E402
from stdlib_methods import copy_stdlib, sample_methods  # noqa: E402

FIXED_TARGETS = [("json/encoder.py", "encode", "JSONEncoder"), ("textwrap.py", "dedent", None)]


def serve_in_child(connection):
    backend = Backend()
    try:
        serve_job(backend, "ok")
        connection.send(backend.url)
        connection.recv()  # until the bench is done
    finally:
        backend.stop()


class ChildBackend:
    """The stand-in backend scripted with one finished job, in a forked process."""

    def __enter__(self):
        self.connection, child = multiprocessing.Pipe()
        self.process = multiprocessing.get_context("fork").Process(
            target=serve_in_child, args=(child,), daemon=True
        )
        self.process.start()
        return self.connection.recv()

    def __exit__(self, *exc):
        self.connection.send("stop")
        self.process.join(10)


class Quiet:
    """Sends file descriptor 2 (the analyzers' failure lines) to /dev/null for the block."""

    def __enter__(self):
        sys.stderr.flush()
        self.saved = os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        os.close(null)

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)


def timed_rows(rounds, targets, config):
    rows = []
    with Quiet():
        for file_path, method, cls in targets:
            gen, ctx = best_of_rounds(
                rounds,
                lambda: ostrel_utils.generate_test(file_path, method, cls, "unit", config),
                lambda: ostrel_utils.get_context(file_path, method, cls),
            )
            rows.append((f"{file_path} {cls + '.' if cls else ''}{method}", gen, ctx))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        root = copy_stdlib(pathlib.Path(tmp) / "lib")
        os.chdir(root)
        sample = sample_methods(root)
        largest = max(sample, key=lambda t: (root / t[0]).stat().st_size)
        # Forked before this process starts any thread of its own.
        with ChildBackend() as url:
            timed_config = json.dumps({"api_key": "bench", "api_url": url})
            rows = timed_rows(args.rounds, [largest] + FIXED_TARGETS, timed_config)
        # The payload is read back from a backend in this process, which records what it gets.
        backend = Backend()
        try:
            serve_job(backend, "ok")
            config = json.dumps({"api_key": "bench", "api_url": backend.url})
            print(f"best of {args.rounds} rounds, generate_test and get_context taking turns")
            print(f"{'target':48} {'generate_test':>13} {'get_context':>12} {'ratio':>6}")
            for name, gen, ctx in rows:
                print(f"{name:48} {gen * 1000:10.1f} ms {ctx * 1000:9.1f} ms {gen / ctx:6.2f}")

            backend.requests.clear()
            with Quiet():
                ostrel_utils.generate_test(largest[0], largest[1], largest[2], "unit", config)
            (text,) = submitted_payloads(backend)
            compressed = len(backend.requests[0].body)
            raw = len(text.encode("utf-8"))
            size = (root / largest[0]).stat().st_size
            print(f"\npayload for the largest file of the sample, {largest[0]} ({size} bytes):")
            print(f"  {raw} bytes as JSON text, {compressed} bytes compressed "
                  f"({compressed / raw:.1%})")
        finally:
            backend.stop()


if __name__ == "__main__":
    main()
