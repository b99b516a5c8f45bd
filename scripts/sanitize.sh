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

# The whole suite inside the interpreter, with the environment of scripts/with_sanitizer.sh.
SANITIZE_BUILD_DIR="$build" ./scripts/with_sanitizer.sh \
  "$python" -m pytest -q -p no:cacheprovider tests "$@"
