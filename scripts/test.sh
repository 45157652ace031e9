#!/usr/bin/env bash
# Sets everything up and runs the whole test suite through CTest.
#   scripts/test.sh                 normal build in build/
#   VIGILON_SANITIZE=thread scripts/test.sh   sanitizer build in build-thread/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

sanitize="${VIGILON_SANITIZE:-}"
build_dir="build${sanitize:+-${sanitize//,/-}}"
cmake -S . -B "$build_dir" -G Ninja -DVIGILON_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" --timeout 300
