#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build's unit and end-to-end
# tests, then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/setup.sh

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DSKARVEL_SANITIZE=ON -DSKARVEL_AVX512=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target unit_tests
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -E '^(e2e|startup)_'
fi

echo "== release build: unit, instruction-set and end-to-end tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900
