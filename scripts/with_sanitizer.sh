#!/usr/bin/env bash
# Runs a command whose interpreter loads the sanitized module of SANITIZE_BUILD_DIR (default
# build/sanitize, as scripts/sanitize.sh builds it). The interpreter is not instrumented, so the
# sanitizer runtime is preloaded into it, and Python's own allocator is bypassed so that
# AddressSanitizer sees every allocation.
#
# Inside the interpreter, leak checking stays off: CPython keeps interned strings, type objects
# and module state alive until exit on purpose, and reports of those would bury ours.
# Everything else (overflows, use after free, double free, undefined behaviour) ends the process.
# OSTREL_SANITIZED tells the memory-bound tests that the sanitizer allocator adds its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-build/sanitize}
case $build in /*) ;; *) build=$root/$build ;; esac

asan_runtime=$(g++ -print-file-name=libasan.so)
ubsan_runtime=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan_runtime $ubsan_runtime"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONMALLOC=malloc PYTHONPATH="$build" OSTREL_SANITIZED=1
exec "$@"
