#!/usr/bin/env bash
# Sets up and runs every test. The unit, fault-injection and instruction-set tests
# build and run once, under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, AVX2; the fault-injection tests with the leak checker on). The
# release build (build/) adds what that run cannot cover: the instruction-set tests of
# the AVX-512 program and the end-to-end tests of both programs; the benchmarks build
# there too, for AVX2 only, so that they keep compiling. SKIP_SANITIZERS=1 runs the
# unit tests in the release build instead. Last, the fuzz build (build-fuzz/, clang) replays every
# checked-in fuzz corpus and fuzzes each target for a bounded number of executions;
# SKIP_FUZZ=1 leaves it out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

step() { echo "== $1 ($(date +%T))"; }

step "packages and the two programs"
bash scripts/setup.sh

step "release build: tests and benchmarks"
release_targets=(programs isa_tests benchmarks_avx2)
release_labels="e2e|isa"
if [ "${SKIP_SANITIZERS:-0}" = 1 ]; then
  release_targets+=(unit_tests fault_tests)
  release_labels="e2e|isa|unit"
fi
cmake --build build -j "$jobs" --target "${release_targets[@]}"

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  step "sanitizer build: unit tests"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DSKARVEL_SANITIZE=ON -DSKARVEL_AVX512=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target unit_tests fault_tests
  step "unit and instruction-set tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -L '^unit$'
fi

step "release build: instruction-set tests of the AVX-512 program and end-to-end tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900 -L "^($release_labels)\$"
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  step "fuzz build (clang): the corpora replayed, each target fuzzed for a while"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DSKARVEL_AVX512=OFF \
    -DBUILD_TESTING=OFF -DSKARVEL_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets
  FUZZ_JOBS="$jobs" bash tests/fuzz/run_fuzzers.sh build-fuzz
fi
step "done"
