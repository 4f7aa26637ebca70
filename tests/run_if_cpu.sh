#!/usr/bin/env bash
# run_if_cpu.sh FLAG COMMAND...: runs COMMAND when the processor reports FLAG
# (as named in /proc/cpuinfo), else says why and exits 77 (skipped).
flag="$1"; shift
if ! grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -qx "$flag"; then
  echo "SKIPPED: this processor lacks $flag"
  exit 77
fi
exec "$@"
