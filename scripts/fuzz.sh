#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for FUZZ_SECONDS (default 1800), niced, one after the other. Each harness grows
# its corpus in fuzz/out/<harness>/corpus from the seeds in fuzz/corpus/<harness>; a finding is
# written to fuzz/out/<harness>/ and named in the summary. FUZZ_HARNESSES picks some ("json_reader
# lines"); the default is every harness.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build/fuzz}
seconds=${FUZZ_SECONDS:-1800}

cxx=${FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  for candidate in clang++-19 clang++; do
    command -v "$candidate" >/dev/null && { cxx=$(command -v "$candidate"); break; }
  done
fi
[ -n "$cxx" ] || { echo "clang not found: run scripts/setup.sh --fuzz" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# -O1: the usual trade for fuzzing, faster to build and barely slower to run than -O2.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER="$cxx" -DOSTREL_FUZZ=ON "${launcher[@]}" \
  -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" >/dev/null
harnesses=${FUZZ_HARNESSES:-$(cd fuzz && ls ./*.cpp | sed 's|^\./||; s|\.cpp$||')}
targets=()
for harness in $harnesses; do targets+=("fuzz_$harness"); done
cmake --build "$build" --target "${targets[@]}"
# Inputs larger than a few kilobytes only slow the search down, except whole trees.
max_len() { [ "$1" = tree_walkers ] && echo 65536 || echo 8192; }

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Reports name functions and lines only with a symbolizer (Debian's llvm package has it).
for symbolizer in "$(dirname "$(readlink -f "$cxx")")/llvm-symbolizer" "$(command -v llvm-symbolizer || true)"; do
  [ -x "$symbolizer" ] && { export ASAN_SYMBOLIZER_PATH=$symbolizer; break; }
done
summary=()
status=0
for harness in $harnesses; do
  out=fuzz/out/$harness
  mkdir -p "$out/corpus"
  dict=()
  [ -f "fuzz/$harness.dict" ] && dict=(-dict="fuzz/$harness.dict")
  log=$out/fuzz.log
  echo "== $harness: ${seconds}s" >&2
  set +e
  nice -n 10 "$build/fuzz_$harness" "$out/corpus" "fuzz/corpus/$harness" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$harness")" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$out/corpus" -type f | wc -l)
  findings=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  [ "$rc" -eq 0 ] || status=1
  summary+=("$(printf '%-16s %8ss %12s execs %8s execs/s %7s corpus files %3s findings (exit %s)' \
    "$harness" "$seconds" "${execs:-?}" "${per_second:-?}" "$corpus" "$findings" "$rc")")
done
printf '%s\n' "${summary[@]}"
exit $status
