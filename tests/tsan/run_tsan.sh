#!/usr/bin/env bash
# The tests that run threads, under ThreadSanitizer (a local check, not part of CI):
# the solver thread (go, stop, wait_for_solver, queries and commands while it
# solves), the OpenMP passes at every compression level and on a turn tree of a
# version 9 tree file, river storages' first touch, forgotten streets, the command
# server with clients and notices, worker connections, a master with worker
# programs on loopback (one of them stalled or slowed; lines typed and scripted, a go
# sent on while its solve runs; workers put out of step, sent uploads, their list
# changed, random sequences of lines; busy, stalled and fresh workers; refused worker
# lists; a master in server mode; a plain session set aside while a master visits;
# init_worker from elsewhere than a master's connection), tree files checked at load,
# the soak test.
#
#   tests/tsan/run_tsan.sh [build dir (default build-tsan)]
#
# Built with clang and LLVM's OpenMP runtime, whose tool Archer supplies the
# OpenMP synchronisation to the sanitizer; suppressions.txt holds the runtime's own
# pthread calls only. The programs the tests start are TSan builds too. The scalable
# allocator's aligned calls are preloaded over with the C library's, which the
# sanitizer sees (scalable_allocator_shim.cpp).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-tsan}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSKARVEL_TSAN=ON \
  -DSKARVEL_AVX512=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target unit_tests skarvel_avx2

shim="$build/libscalable_allocator_shim.so"
clang++ -std=c++20 -O1 -shared -fPIC -o "$shim" "$root/tests/tsan/scalable_allocator_shim.cpp"
export LD_PRELOAD="$shim"

archer="$(clang++ -print-resource-dir)/../../libarcher.so"
[ -f "$archer" ] || archer="$(find /usr/lib/llvm-*/lib -name libarcher.so | head -1)"
export OMP_TOOL_LIBRARIES="$archer"
# Allocation-failure tests ask for more than the sanitizer's allocator gives. Every
# process (the tests and the programs they start) writes its reports to a file.
reports="$build/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 allocator_may_return_null=1 log_path=$reports/report suppressions=$root/tests/tsan/suppressions.txt"
suites=(SolverThreadTest CompressionLevelsTest ForgottenStreetsTest ForgottenStreetCommandsTest RemoteSubgamesTest
        CommandServerTest CommandServerStartTest RemoteClientTest FramingTest DistributedSolveTest
        SubtreeBuffersTest RiverStorage AdaptiveRiverStorageTest NodeQueryTest NodeQueryCommandsTest
        WorkerCommandsTest WorkerDataTest TrajectoryTest TreeStatsTest EquityQueryTest SolverReportsTest
        TreeBuildTest TurnTreeFileThreadsTest StalledWorkerTest 'Programs/MasterProcessTest'
        'Programs/ServerProcessTest' 'Programs/SoakTest' 'Programs/QueriesWhileSolvingTest' 'Programs/LineOrderTest'
        TwoWorkerTest 'Drifts/OutOfStepTest' SlowWorkerTest ReceivedTreeFileTest BuiltTreeSettingsTest
        'Changes/WorkerListChangeTest' 'Programs/WorkerDriftTest' BusyWorkerTest 'Settings/FreshWorkerTest'
        'Stops/StalledQueryTest' RiverStrategyOffLoadTest RefusedConnectTest 'Refusals/RefusedListTest'
        'Programs/ServedMasterTest' MasterVisitTest SessionTest 'Sources/WorkerSourcesTest' TreeFileFaultsTest)
filter="$(printf '%s.*:' "${suites[@]}")"
# Start-up output of a program is compared exactly; Archer's advice line comes first there.
filter="${filter%:}:-Programs/ServerProcessTest.PortInUseEndsStartUp/*"
log="$build/tsan.log"
status=0
"$build/tests/unit_tests" --gtest_filter="$filter" > "$log" 2>&1 || status=$?
races=$(cat "$reports"/* 2>/dev/null | grep -c 'WARNING: ThreadSanitizer' || true)
echo "tests passed: $(grep -c '^\[       OK \]' "$log"), failed: $(grep -c '^\[  FAILED  \].*ms)' "$log"), processes: $(ls "$reports" | wc -l) with reports, ThreadSanitizer reports: $races (log: $log, reports: $reports)"
[ "$status" = 0 ] && [ "$races" = 0 ]
