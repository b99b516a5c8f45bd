"""What importing the package costs a fresh interpreter, and what the command line adds: the
median over fresh processes of a bare start, `import ostrel_utils` (the extension with the
libraries it loads) and `python -m ostrel_utils --version`, with their ratios to the bare start.
The package is the one this interpreter imports (PYTHONPATH=build/dev, or an environment where
the wheel is installed).

    python3 bench/import_bench.py [runs]
"""

import pathlib
import statistics
import subprocess
import sys
import time

import ostrel_utils

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 15
# What starting the command line may cost, in bare interpreter starts.
VERSION_BUDGET = 6
CASES = [
    ("bare interpreter", ["-c", "pass"]),
    ("import ostrel_utils", ["-c", "import ostrel_utils"]),
    ("ostrel-utils --version", ["-m", "ostrel_utils", "--version"]),
]


def median_ms(arguments):
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        subprocess.run([sys.executable, *arguments], check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times)


def main():
    print(f"package: {pathlib.Path(ostrel_utils.__file__).parent}")
    print(f"Python {sys.version.split()[0]}, median of {RUNS} fresh processes each")
    results = []
    for name, arguments in CASES:
        # One run first, so that the file cache is warm for every case alike.
        subprocess.run([sys.executable, *arguments], check=True, stdout=subprocess.DEVNULL)
        results.append((name, median_ms(arguments)))
    bare = results[0][1]
    for name, ms in results:
        print(f"{name:<24} {ms:8.1f} ms   x{ms / bare:.2f} of the bare start")
    ratio = results[-1][1] / bare
    verdict = "within" if ratio <= VERSION_BUDGET else "OVER"
    print(f"ostrel-utils --version: x{ratio:.2f} of a bare start, {verdict} the budget of "
          f"x{VERSION_BUDGET}")


if __name__ == "__main__":
    main()
