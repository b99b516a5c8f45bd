"""Installs the repaired wheel of dist/ into a fresh virtual environment of each CPython 3.9 to
3.13 on this machine (on PATH, or under pyenv's versions folder), with the test extras from
PyPI, and runs the pytest suite there with LD_LIBRARY_PATH empty and no PYTHONPATH, so that
only the wheel provides the module. Prints one row per interpreter.

    python3 scripts/wheel_matrix.py                 # every version found
    python3 scripts/wheel_matrix.py --only 3.12     # one version while iterating
    python3 scripts/wheel_matrix.py -- -x tests/test_cli.py   # arguments for pytest
"""

import argparse
import glob
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
VERSIONS = ["3.9", "3.10", "3.11", "3.12", "3.13"]
PROBE = "import sys; print(sys.executable); print('%d.%d' % sys.version_info[:2])"


def candidates(version):
    """Interpreters that may be CPython `version`: on PATH first, then pyenv's own folders
    (a pyenv shim on PATH answers only for the versions pyenv has selected)."""
    found = []
    on_path = shutil.which(f"python{version}")
    if on_path:
        found.append(on_path)
    pyenv_root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    pattern = os.path.join(pyenv_root, "versions", f"{version}.*", "bin", f"python{version}")
    found += sorted(glob.glob(pattern), reverse=True)
    return found


def find_interpreter(version):
    for candidate in candidates(version):
        try:
            probe = subprocess.run([candidate, "-c", PROBE], capture_output=True, text=True,
                                   timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        lines = probe.stdout.split()
        if probe.returncode == 0 and len(lines) == 2 and lines[1] == version:
            return lines[0]
    return None


def newest_wheel():
    wheels = sorted(ROOT.glob("dist/ostrel_utils-*manylinux*.whl"), key=os.path.getmtime)
    return wheels[-1] if wheels else None


def clean_environment():
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("PYTHONHOME", None)
    env["LD_LIBRARY_PATH"] = ""
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return env


def default_sigint():
    # A script started in the background inherits SIGINT ignored, and Python then never turns
    # it into KeyboardInterrupt: the suite's Ctrl-C tests need the default back.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run(command, env, log, cwd=None, timeout=None):
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=timeout, preexec_fn=default_sigint)
    log.write(f"$ {' '.join(map(str, command))}\n{done.stdout}{done.stderr}\n")
    return done


def pytest_counts(output):
    """The counts of pytest's closing line, e.g. '1200 passed, 3 skipped in 80.1s'."""
    counts = {}
    for line in reversed(output.splitlines()):
        if " in " in line and re.search(r"\d+ (passed|failed|error)", line):
            for number, word in re.findall(r"(\d+) (\w+)", line):
                counts[word.rstrip("s") if word == "errors" else word] = int(number)
            break
    return counts


def import_time_ms(python, env):
    """Median over 5 fresh interpreters of `import ostrel_utils` (the package and its
    extension, with the libraries it carries)."""
    code = ("import time; t = time.perf_counter(); import ostrel_utils; "
            "print((time.perf_counter() - t) * 1000)")
    times = []
    for _ in range(5):
        done = subprocess.run([python, "-c", code], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            return None
        times.append(float(done.stdout))
    return sorted(times)[len(times) // 2]


def check(version, interpreter, wheel, pytest_args, work, log):
    row = {"version": version, "interpreter": interpreter}
    env = clean_environment()
    venv = work / f"venv-{version}"
    if run([interpreter, "-m", "venv", str(venv)], env, log).returncode != 0:
        return dict(row, result="venv failed")
    python = str(venv / "bin" / "python")
    installed = run([python, "-m", "pip", "install", "--quiet", f"{wheel}[test]"], env, log)
    if installed.returncode != 0:
        return dict(row, result="install failed")
    where = run([python, "-c", "import ostrel_utils; print(ostrel_utils._native.__file__)"],
                env, log, cwd=work)
    row["loads_from_venv"] = where.returncode == 0 and where.stdout.startswith(str(venv))
    script = run([str(venv / "bin" / "ostrel-utils"), "--version"], env, log, cwd=work)
    row["console_script"] = script.returncode == 0
    row["import_ms"] = import_time_ms(python, env)
    started = time.monotonic()
    tests = run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", *pytest_args], env, log,
                cwd=ROOT)
    row["seconds"] = time.monotonic() - started
    row["counts"] = pytest_counts(tests.stdout)
    row["result"] = "passed" if tests.returncode == 0 else f"pytest exit {tests.returncode}"
    return row


HEADER = (f"{'CPython':<8} {'result':<16} {'passed':>7} {'failed':>7} {'skipped':>8} "
          f"{'loads from venv':>16} {'ostrel-utils':>13} {'import ms':>10} {'suite s':>8}")


def format_row(row):
    counts = row.get("counts", {})
    ms = row.get("import_ms")
    return (f"{row['version']:<8} {row['result']:<16} {counts.get('passed', '-'):>7} "
            f"{counts.get('failed', 0) + counts.get('error', 0):>7} "
            f"{counts.get('skipped', '-'):>8} {str(row.get('loads_from_venv', '-')):>16} "
            f"{str(row.get('console_script', '-')):>13} "
            f"{'-' if ms is None else f'{ms:.1f}':>10} "
            f"{'-' if 'seconds' not in row else round(row['seconds']):>8}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", action="append", choices=VERSIONS, help="a version to check")
    parser.add_argument("--wheel", help="the wheel (default: the newest manylinux one in dist/)")
    parser.add_argument("--log", default=str(ROOT / "build" / "wheel_matrix.log"))
    parser.add_argument("pytest_args", nargs="*", help="arguments for pytest (default: tests)")
    args = parser.parse_args()
    wheel = pathlib.Path(args.wheel) if args.wheel else newest_wheel()
    if wheel is None or not wheel.exists():
        sys.exit("no repaired wheel in dist/: run make wheel first")
    wheel = wheel.resolve()
    print(f"wheel: {wheel.name} ({wheel.stat().st_size / 1024:.0f} KiB)")
    pytest_args = args.pytest_args or ["tests"]
    rows = []
    pathlib.Path(args.log).parent.mkdir(parents=True, exist_ok=True)
    with open(args.log, "w", buffering=1) as log, tempfile.TemporaryDirectory() as work:
        for version in args.only or VERSIONS:
            interpreter = find_interpreter(version)
            if interpreter is None:
                rows.append({"version": version, "result": "not installed"})
            else:
                print(f"CPython {version}: {interpreter} ...", flush=True)
                rows.append(check(version, interpreter, wheel, pytest_args,
                                  pathlib.Path(work), log))
                print(format_row(rows[-1]), flush=True)
    print(f"\n{HEADER}")
    for row in rows:
        print(format_row(row))
    print(f"log: {args.log}")
    return 0 if all(row["result"] == "passed" for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
