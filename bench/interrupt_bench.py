"""How soon Ctrl-C ends each kind of long native call: the latency between SIGINT and the
KeyboardInterrupt that the call raises. Goal: at most 0.2 s for every kind.

The project is five copies of the interpreter's standard library in one git repository (the
target file committed, for the impact audit); clones run on test_decimal.py, on a file of
20,000 equal lines (pairs by the hundred million, one finding per distance) and on a class of
2,000 similar methods (nearly two million findings: the dropping of inner runs, the merge and
the writing of a large document); dead code and the outline on eight copies of _pydecimal.py in
one file. With --clones only the clone calls run (no project is built).

Each kind runs in a child process of its own: once to its end (its duration D), then three times
interrupted, by a thread of the child that sends SIGINT to its own process at a quarter, half and
three quarters of D. The main thread notes when the exception arrives; time.monotonic() on both
sides. "ran out" marks a run whose call ended before the signal came (then nothing is measured).

    PYTHONPATH=build/dev python3 bench/interrupt_bench.py [--clones]
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_common import copy_stdlib  # noqa: E402
from clones_scale import similar_methods  # noqa: E402

GOAL = 0.2
FRACTIONS = (0.25, 0.5, 0.75)

CHILD = r"""
import json, os, signal, sys, threading, time
import ostrel_utils

function, args, fractions = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
call = getattr(ostrel_utils, function)

start = time.monotonic()
try:
    call(*args)
except Exception:
    pass  # generate_test ends at its submission: nothing listens at the address
duration = time.monotonic() - start

latencies = []
for fraction in fractions:
    sent = []

    def interrupt():
        time.sleep(duration * fraction)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=interrupt)
    thread.start()
    returned = False
    try:
        try:
            call(*args)
        except KeyboardInterrupt:
            raise
        except Exception:
            pass
        returned = True
        thread.join()  # the call ended first: the signal comes after it
        time.sleep(0.05)
    except KeyboardInterrupt:
        arrived = time.monotonic()
        thread.join()
        latencies.append(None if returned or not sent else arrived - sent[0])
        continue
    latencies.append(None)
print(json.dumps({"duration": duration, "latencies": latencies}))
"""


def run_child(function, args, cwd):
    env = dict(os.environ)
    import ostrel_utils

    # The folder that holds the package.
    here = os.path.dirname(os.path.dirname(os.path.abspath(ostrel_utils.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    done = subprocess.run(
        [sys.executable, "-c", CHILD, function, json.dumps(args), json.dumps(FRACTIONS)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=600,
    )
    if done.returncode != 0:
        raise RuntimeError(f"{function}: {done.stderr.strip()[-400:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def clone_files(work):
    repetitive = work / "repeated.py"
    repetitive.write_text("def f(a):\n" + "    a = a + 1\n" * 20000)
    similar = work / "similar.py"
    similar.write_text(similar_methods(2000))
    return repetitive, similar


def clone_kinds(work, repetitive, similar):
    test_decimal = pathlib.Path(sysconfig.get_paths()["stdlib"]) / "test" / "test_decimal.py"
    return [
        ("analyze_clones", [str(test_decimal.parent), str(test_decimal), "all"]),
        ("analyze_clones", [str(work), str(repetitive), "1"]),
        ("analyze_clones", [str(work), str(repetitive), "all"]),
        ("analyze_clones", [str(work), str(similar), "all"]),
    ]


def build(work):
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    project = work / "project"
    project.mkdir()
    for i in range(5):
        copy_stdlib(project / f"copy{i}")
    target = project / "copy0" / "json" / "decoder.py"
    git = {**os.environ, "GIT_AUTHOR_NAME": "b", "GIT_AUTHOR_EMAIL": "b@b",
           "GIT_COMMITTER_NAME": "b", "GIT_COMMITTER_EMAIL": "b@b"}
    for command in (["init", "-q"], ["add", str(target)], ["commit", "-q", "-m", "target"]):
        subprocess.run(["git", *command], cwd=project, env=git, check=True)
    big = work / "big_module.py"
    big.write_text((stdlib / "_pydecimal.py").read_text() * 8)
    return project, target, big


def all_kinds(project, target, big, clones):
    method = [str(target), "decode", "JSONDecoder"]
    config = json.dumps({"api_url": "http://127.0.0.1:9", "api_key": "k"})
    no_literal = r"[xz]{3}\d{2}"
    return [
        ("get_context", method),
        ("get_call_sites", method),
        ("get_symbolic_trace", method),
        ("get_impact_audit", method),
        ("generate_test", [*method, "unit", config]),
        ("rg_search", [str(project), r"(?m)\bdecode\s*\(", None]),
        ("rg_search", [str(project), no_literal, None]),
        ("rg_search_files", [str(project), no_literal, None]),
        ("list_deadcode_files", [str(project)]),
        *clones,
        ("analyze_dead_code", [str(big)]),
        ("get_file_outline", [str(big)]),
    ]


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="interrupt_bench_"))
    try:
        clones = clone_kinds(work, *clone_files(work))
        if "--clones" in sys.argv:
            project, kinds = work, clones
        else:
            project, target, big = build(work)
            kinds = all_kinds(project, target, big, clones)
        print(f"{'call':<58} {'D (s)':>7}  latency at D/4, D/2, 3D/4 (s)   max   goal {GOAL}")
        worst = 0.0
        for function, args in kinds:
            shown = ", ".join(pathlib.Path(a).name if isinstance(a, str) and "/" in a else repr(a)
                              for a in args[:3] if a is not None)
            result = run_child(function, args, project)
            measured = [x for x in result["latencies"] if x is not None]
            cells = ["ran out" if x is None else f"{x:.3f}" for x in result["latencies"]]
            top = max(measured) if measured else float("nan")
            worst = max(worst, top) if measured else worst
            label = f"{function}({shown})"[:58]
            print(f"{label:<58} {result['duration']:7.3f}  {', '.join(cells):<30} {top:5.3f}  "
                  f"{'ok' if measured and top <= GOAL else 'OVER' if measured else '-'}")
        print(f"worst latency: {worst:.3f} s (goal {GOAL} s)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
