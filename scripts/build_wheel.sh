#!/usr/bin/env bash
# Builds the abi3 wheel and repairs it into a self-contained manylinux wheel in dist/: auditwheel
# copies the shared libraries the extension needs (re2, oneTBB, libcurl and what they pull in)
# into the wheel and points the extension at them with patchelf, so the wheel needs none of the
# build machine's Debian packages. Needs the tools of `./scripts/setup.sh --wheel`.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
raw=build/wheel-raw

rm -rf "$raw"
mkdir -p "$raw" dist
# ccache, when present, makes a rebuild after a small change quick.
cmake_args=${CMAKE_ARGS:-}
command -v ccache >/dev/null && cmake_args="$cmake_args -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
CMAKE_ARGS="$cmake_args" "$python" -m pip wheel --quiet --disable-pip-version-check \
  --no-build-isolation --no-deps -w "$raw" .

wheel=$(ls "$raw"/ostrel_utils-*.whl)
# No --plat: auditwheel picks the oldest manylinux policy that the libraries' symbols allow.
"$python" -m auditwheel repair --strip -w dist "$wheel"
repaired=$(ls -t dist/ostrel_utils-*manylinux*.whl | head -n 1)
"$python" -m auditwheel show "$repaired"
echo "wheel: $repaired ($(du -k "$repaired" | cut -f1) KiB)"
