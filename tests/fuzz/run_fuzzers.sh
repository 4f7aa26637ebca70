#!/usr/bin/env bash
# Replays every checked-in corpus, then fuzzes each target for a bounded number of
# executions from a scratch copy of its corpus (what it finds is not kept; a crash,
# leak, timeout or out-of-memory report fails the run and leaves the input in
# $FUZZ_OUT/<target>/). A target's temporary files go to $FUZZ_OUT/<target>/tmp; a
# target that passes leaves only its logs.
#
#   run_fuzzers.sh <fuzz build dir> [scale]
#
# scale multiplies every target's execution count (default 1: a few minutes on two
# cores in all); FUZZ_JOBS targets run at once (default 2); FUZZ_OUT is the work
# directory (default <build dir>/fuzz-out).
set -euo pipefail
build="$(cd "$1" && pwd)/tests/fuzz"
scale="${2:-1}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${FUZZ_OUT:-$build/fuzz-out}"
jobs="${FUZZ_JOBS:-2}"

# target, executions at scale 1, extra options
targets=(
  "command_script 300 -timeout=120 -max_len=4096 -dict=$here/command_words.dict"
  "tree_file 600"
  "worker_payload 1000"
  "codec_round_trip 3000"
  "range_decoder 3000"
  "frame_reader 10000"
  "fast_decoder 60000"
  "fse_decoder 60000"
  "stream_load 40000"
)

run_target() {
  local name="$1" runs="$2"
  shift 2
  local fuzzer="$build/${name}_fuzz" corpus="$here/corpus/$name" work="$out/$name"
  rm -rf "$work" && mkdir -p "$work/scratch" "$work/tmp"
  export TMPDIR="$work/tmp"
  local common=(-timeout=60 -rss_limit_mb=2560 -artifact_prefix="$work/" "$@")
  if ! "$fuzzer" "${common[@]}" -runs=0 "$corpus" > "$work/replay.log" 2>&1; then
    echo "FAILED replay of $name (see $work/replay.log)"; tail -30 "$work/replay.log"; return 1
  fi
  local total=$((runs * scale))
  if ! "$fuzzer" "${common[@]}" -runs="$total" -max_total_time=$((120 * scale)) "$work/scratch" "$corpus" \
      > "$work/fuzz.log" 2>&1; then
    echo "FAILED fuzzing $name (see $work/fuzz.log)"; tail -40 "$work/fuzz.log"; return 1
  fi
  rm -rf "$work/scratch" "$work/tmp"
  echo "$name: $(grep -c . "$corpus"/* /dev/null | wc -l) corpus inputs replayed, $(grep -oE '^#[0-9]+' "$work/fuzz.log" | tail -1 | tr -d '#') executions, $(grep -oE 'cov: [0-9]+' "$work/fuzz.log" | tail -1)"
}
export -f run_target
export build here out scale

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}' || status=1
exit $status
