"""The main job on the bundled example project: generate_test for Cart.total in shop/cart.py.

The backend here is a LOCAL STAND-IN, not the real service: a small HTTP server on 127.0.0.1
that this script starts and stops (the same kind of server the tests use). It takes the
submitted job, answers with a made-up result that describes what it received, and writes no
test. Nothing leaves the machine.

Run from the example project's root, examples/shop (`make demo` does).
"""

import json
import pathlib
import sys
import textwrap
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import ostrel_utils  # noqa: E402
from backend import SUBMIT_PATH, Backend, Reply, status_path  # noqa: E402

JOB_ID = 1
TARGET = ("shop/cart.py", "total", "Cart")


class StandIn:
    """The stand-in's two answers: the submission gets a job id, the job's status is
    "completed" at once with a result made from the payload it was sent."""

    def __init__(self):
        self.payload = None
        self.sizes = None

    def accept(self, request):
        text = zlib.decompress(request.body)
        self.payload = json.loads(text)
        self.sizes = (len(text), len(request.body))
        return Reply(200, {"job_id": JOB_ID, "status": "queued"})

    def finish(self, request):
        p = self.payload
        lines = p["method_source_code"].count("\n") + 1
        result = {
            "backend": "local stand-in (no test was generated)",
            "received": f"{p['class_name']}.{p['method_name']}, {lines} lines from "
                        f"{p['file_path']} line {p['method_start_line']}",
        }
        return Reply(200, {"status": "completed", "agent_info": "stand-in: job done",
                           "result": result})


def show_progress(message, percent):
    print(f"  [{percent:3d}%] {message}", flush=True)


def summary(standin, result):
    p = standin.payload
    raw, compressed = standin.sizes
    context = p.get("additional_context") or {}
    failed = sorted(name for name, value in context.items() if value is None)
    trace = p["trace_v2"]
    print("\nSubmitted payload:")
    print(f"  size            {raw} bytes of JSON, {compressed} bytes deflate-compressed")
    members = textwrap.fill(", ".join(p), width=96, initial_indent=" " * 18,
                            subsequent_indent=" " * 18)
    print(f"  members         {len(p)}:\n{members}")
    print(f"  method          {p['class_name']}.{p['method_name']} at line "
          f"{p['method_start_line']} of {p['file_path']}")
    print(f"  tree            {len(p['ast']['body'])} top-level statements")
    print(f"  test examples   {', '.join(e['path'] for e in p['test_examples']) or 'none'}")
    print(f"  context         {len(context)} analyzers, failed: {', '.join(failed) or 'none'}")
    print(f"  trace_v2        {len(trace['events'])} events, {len(trace['callers'])} callers")
    print(f"  machine         {p['machine_info'].get('machine_os')} "
          f"{p['machine_info'].get('machine_os_arch')}, Python {p['metadata']['python_version']}")
    print(f"  config          {json.dumps(p['config'])}")
    print(f"\nResult from the stand-in: {result}")


def main():
    standin = StandIn()
    server = Backend()
    try:
        server.route(SUBMIT_PATH, standin.accept, method="POST")
        server.route(status_path(JOB_ID), standin.finish)
        print(f"Backend: a LOCAL STAND-IN at {server.url} (not the real service)")
        print(f"generate_test on {TARGET[2]}.{TARGET[1]} in {TARGET[0]}:")
        config = json.dumps({"api_key": "demo-key", "api_url": server.url})
        try:
            result = ostrel_utils.generate_test(*TARGET, "unit", config, show_progress)
        except Exception as exc:  # the demo reports any failure and stops its server
            print(f"\ngenerate_test failed: {type(exc).__name__}: {exc}")
            return 1
        summary(standin, result)
        return 0
    finally:
        server.stop()
        print("Stand-in backend stopped.")


if __name__ == "__main__":
    sys.exit(main())
