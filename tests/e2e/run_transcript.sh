#!/usr/bin/env bash
# run_transcript.sh PROGRAM ISA CASE.cmd
# Feeds CASE.cmd to PROGRAM on standard input, with the arguments of CASE.args
# (one per line) when that file exists, in a fresh scratch directory, and compares
# standard output with CASE.out. In CASE.out, @ISA@ stands for the banner's
# instruction-set word and @BUILD_TIME@ for the build time. When CASE.status
# exists it holds the expected exit status (default 0).
set -u
prog="$1"; isa="$2"; case_file="$3"
base="${case_file%.cmd}"
case "$isa" in
  avx512) isa_word="AVX-512"; build_time="20:03:29" ;;
  *)      isa_word="AVX2";    build_time="20:02:54" ;;
esac
args=()
if [ -f "$base.args" ]; then
  while IFS= read -r line || [ -n "$line" ]; do args+=("$line"); done < "$base.args"
fi
want_status=0
[ -f "$base.status" ] && want_status="$(tr -d '[:space:]' < "$base.status")"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp "$(dirname "$case_file")"/*.txt "$scratch"/ 2>/dev/null || true
expected="$scratch/expected"
sed -e "s/@ISA@/$isa_word/g" -e "s/@BUILD_TIME@/$build_time/g" "$base.out" > "$expected"
(cd "$scratch" && "$prog" "${args[@]}" < "$case_file" > "$scratch/actual" 2> "$scratch/stderr")
status=$?
ok=1
if ! diff -u "$expected" "$scratch/actual"; then ok=0; fi
if [ "$status" != "$want_status" ]; then
  echo "exit status $status, expected $want_status"; ok=0
fi
if [ $ok = 0 ]; then
  echo "--- stderr:"; cat "$scratch/stderr"; exit 1
fi
echo "transcript $(basename "$base") ($isa) matches"
