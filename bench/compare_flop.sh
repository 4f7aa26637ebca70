#!/bin/bash
# Compares two builds on the flop spots: the time to 0.3% of the pot on every processor
# and the peak resident memory, in rounds that alternate the two builds (so that the
# machine's load falls on both alike), with medians and the ratio of the new to the old.
#
# Usage: bench/compare_flop.sh OLD_SOLVER_BENCH NEW_SOLVER_BENCH [ROUNDS [SPOT ...]]
#   e.g. bench/compare_flop.sh build-main/bench/solver_bench_avx512 build/bench/solver_bench_avx512 3
# SPOT: flop-td9d6h.txt (the benchmark spot, 192 lines) and flop-td9d6h-large.txt (765
# lines) by default. Extra setting commands go in SOLVER_SETTINGS, separated by ";", e.g.
# SOLVER_SETTINGS="set_compression medium" (each command is one argument of the benchmark).
# Each solve stops at an iteration cap past the spot's 0.3% (140 and about 300 iterations).
set -euo pipefail
old=$1 new=$2 rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
spots=("$@")
[ ${#spots[@]} -gt 0 ] || spots=(flop-td9d6h.txt flop-td9d6h-large.txt)
IFS=";" read -r -a settings <<< "${SOLVER_SETTINGS:-}"

cap_of() { case "$1" in *large*) echo 450 ;; *) echo 150 ;; esac; }

# Prints "SECONDS MB" of one solve: its time to 0.3% and its peak resident size.
solve() {
  "$1" "$2" 0 "$(cap_of "$2")" ${settings[@]+"${settings[@]}"} | awk '/^flop/ {
      for (i = 1; i <= NF; ++i) {
        if ($i == "<0.3%:" && $(i + 1) == "it") seconds = $(i + 3)
        if ($i == "RSS") mb = $(i + 1)
      }
    } END { if (seconds == "" || mb == "") exit 1; print seconds, mb }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for spot in "${spots[@]}"; do
  : > "$work/old" && : > "$work/new"
  for ((r = 1; r <= rounds; ++r)); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    # Odd rounds run the old build first, even rounds the new one.
    if ((r % 2)); then o=$(solve "$old" "$spot") n=$(solve "$new" "$spot"); else n=$(solve "$new" "$spot") o=$(solve "$old" "$spot"); fi
    echo "$spot round $r (load $load): old $o  new $n  (seconds to 0.3%, peak MB)"
    echo "$o" >> "$work/old"
    echo "$n" >> "$work/new"
  done
  os=$(cut -d' ' -f1 "$work/old" | median) om=$(cut -d' ' -f2 "$work/old" | median)
  ns=$(cut -d' ' -f1 "$work/new" | median) nm=$(cut -d' ' -f2 "$work/new" | median)
  awk -v spot="$spot" -v os="$os" -v ns="$ns" -v om="$om" -v nm="$nm" 'BEGIN {
    printf "%s medians: old %.2f s %.1f MB, new %.2f s %.1f MB: time %.3fx, memory %.3fx the old\n", spot, os, om, ns, nm, ns / os, nm / om }'
done
