#!/usr/bin/env bash
# exit_while_solving_test.sh PROGRAM
# The process ends cleanly while a solver thread is still running: at the end of
# standard input with status 0, and through `exit 3` with status 3. The solver's
# own lines depend on timing, so only the exit status and the command lines before
# `go` are checked.
set -u
prog="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
ones="$(printf ' 1%.0s' $(seq 1326))"
{
  echo "set_range OOP$ones"
  echo "set_range IP$ones"
  echo "set_board Ks7d2c"
  echo "set_pot 0 0 100"
  echo "add_line 0 0"
  echo "add_line 50 150 400"
  echo "add_line 0 50 400"
  echo "build_tree"
  echo "go"
} > "$scratch/solve.txt"

failed=0
# run NAME WANT_STATUS EXTRA_LINES...: the tree lines and go, then the extra lines.
run() {
  local name="$1" want="$2"; shift 2
  (cat "$scratch/solve.txt"; printf '%s\n' "$@") | (cd "$scratch" && "$prog") > "$scratch/out" 2>&1
  local status=$?
  if [ "$status" != "$want" ]; then
    echo "FAILED: $name: exit status $status, expected $want"; failed=1
  fi
  if ! grep -qx "build_tree ok!" "$scratch/out" || ! grep -qx "go ok!" "$scratch/out"; then
    echo "FAILED: $name: the solve did not start"; cat "$scratch/out"; failed=1
  fi
}
for attempt in 1 2 3; do
  run "end of input right after go" 0
  run "end of input while solving" 0 "sleep 300"
  run "exit while solving" 3 "sleep 300" "exit 3"
done
[ "$failed" = 0 ] && echo "exits while solving pass"
exit "$failed"
