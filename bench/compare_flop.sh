#!/bin/bash
# Compares two builds on the flop spot: the time to 0.3% of the pot on every processor
# and the peak resident memory, in rounds that alternate the two builds (so that the
# machine's load falls on both alike), with medians and the ratio of the new to the old.
#
# Usage: bench/compare_flop.sh OLD_SOLVER_BENCH NEW_SOLVER_BENCH [ROUNDS]
#   e.g. bench/compare_flop.sh build-main/bench/solver_bench_avx512 build/bench/solver_bench_avx512 3
# Each solve stops at 150 iterations: past the benchmark spot's 0.3% (140 iterations).
set -euo pipefail
old=$1 new=$2 rounds=${3:-3}
cap=150

# Prints "SECONDS MB" of one solve: its time to 0.3% and its peak resident size.
solve() {
  "$1" flop-td9d6h.txt 0 "$cap" | awk '/^flop/ {
      for (i = 1; i <= NF; ++i) {
        if ($i == "<0.3%:" && $(i + 1) == "it") seconds = $(i + 3)
        if ($i == "RSS") mb = $(i + 1)
      }
    } END { if (seconds == "" || mb == "") exit 1; print seconds, mb }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: > /tmp/compare_flop_old.$$
: > /tmp/compare_flop_new.$$
trap 'rm -f /tmp/compare_flop_old.$$ /tmp/compare_flop_new.$$' EXIT
for ((r = 1; r <= rounds; ++r)); do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  o=$(solve "$old") n=$(solve "$new")
  echo "round $r (load $load): old $o  new $n  (seconds to 0.3%, peak MB)"
  echo "$o" >> /tmp/compare_flop_old.$$
  echo "$n" >> /tmp/compare_flop_new.$$
done
os=$(cut -d' ' -f1 /tmp/compare_flop_old.$$ | median) om=$(cut -d' ' -f2 /tmp/compare_flop_old.$$ | median)
ns=$(cut -d' ' -f1 /tmp/compare_flop_new.$$ | median) nm=$(cut -d' ' -f2 /tmp/compare_flop_new.$$ | median)
awk -v os="$os" -v ns="$ns" -v om="$om" -v nm="$nm" 'BEGIN {
  printf "medians: old %.2f s %.1f MB, new %.2f s %.1f MB: time %.3fx, memory %.3fx the old\n", os, om, ns, nm, ns / os, nm / om }'
