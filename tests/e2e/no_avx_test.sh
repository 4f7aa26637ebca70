#!/usr/bin/env bash
# no_avx_test.sh PROGRAM CPU_MODEL EXPECTED_LINE
# Runs PROGRAM on an emulated processor that lacks instruction sets the program
# needs: it must print exactly EXPECTED_LINE and end with status 1, never fault on
# an instruction it may not use yet.
set -u
prog="$1"; cpu="$2"; expected="$3"
qemu=/usr/bin/qemu-x86_64
if [ ! -x "$qemu" ]; then
  echo "SKIPPED: $qemu is not installed (package qemu-user)"
  exit 77
fi
actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
"$qemu" -cpu "$cpu" "$prog" < /dev/null > "$actual" 2>/dev/null
status=$?
if ! diff <(printf '%s\n' "$expected") "$actual"; then
  echo "unexpected output on $cpu"; exit 1
fi
if [ "$status" != 1 ]; then
  echo "exit status $status on $cpu, expected 1"; exit 1
fi
echo "refused on $cpu as expected"
