#!/usr/bin/env bash
# Builds the module and the native tests with AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs the native tests and the whole pytest suite against that build. The interpreter is
# not instrumented, so the sanitizer runtime is preloaded into it.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
build=${SANITIZE_BUILD_DIR:-build/sanitize}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON \
  -DOSTREL_NATIVE_TESTS=ON "${launcher[@]}" -DPython_EXECUTABLE="$(command -v "$python")" >/dev/null
cmake --build "$build"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The native tests own every allocation they make: leaks are checked there.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --test-dir "$build" --output-on-failure

# OSTREL_SANITIZED tells the memory-bound tests that the sanitizer allocator adds its own.
# Inside the interpreter, leak checking stays off: CPython keeps interned strings, type objects
# and module state alive until exit on purpose, and reports of those would bury ours.
# Everything else (overflows, use after free, double free, undefined behaviour) ends the run.
asan_runtime=$(g++ -print-file-name=libasan.so)
ubsan_runtime=$(g++ -print-file-name=libubsan.so)
LD_PRELOAD="$asan_runtime $ubsan_runtime" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 \
  PYTHONMALLOC=malloc PYTHONPATH="$build" OSTREL_SANITIZED=1 \
  "$python" -m pytest -q -p no:cacheprovider tests "$@"
