#!/usr/bin/env bash
# config_script_test.sh PROGRAM ISA
# skarvel_config.txt beside the executable is found through the executable's own
# path (started through PATH, or through a symbolic link in another directory, from
# another working directory, with a blank in the directory name); it runs after the
# --cmd lines and before the script file, without ok lines unless --verbose.
set -u
prog="$1"; isa="$2"
case "$isa" in
  avx512) banner="Skarvel free (linux) build 1082 AVX-512 (Jan 28 2022, 20:03:29)" ;;
  *)      banner="Skarvel free (linux) build 1082 AVX2 (Jan 28 2022, 20:02:54)" ;;
esac
scratch="$(cd "$(mktemp -d)" && pwd -P)"
trap 'rm -rf "$scratch"' EXIT
bin="$scratch/my bin"
mkdir -p "$bin" "$scratch/links" "$scratch/work"
cp "$prog" "$bin/skarvel"
ln -s "$bin/skarvel" "$scratch/links/skarvel-link"
printf 'is_ready\nbad_in_config\nsolver_time x\n' > "$bin/skarvel_config.txt"
printf 'bad_in_script\n' > "$scratch/work/script.txt"

failed=0
# check NAME EXPECTED COMMAND...: runs COMMAND in the work directory with the line
# is_ready on standard input and compares standard output.
check() {
  local name="$1" expected="$2"; shift 2
  local actual
  actual="$(cd "$scratch/work" && printf 'is_ready\n' | "$@" 2>/dev/null)"
  if [ "$actual" != "$expected" ]; then
    echo "FAILED: $name"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
    failed=1
  fi
}
config_errors="ERROR: Command bad_in_config not recognized
ERROR: solver_time incorrect or missing argument"

check "started through PATH" "$banner
$config_errors
is_ready ok!" env PATH="$bin:$PATH" skarvel

check "started through a symbolic link" "$banner
$config_errors
is_ready ok!" env PATH="$scratch/links:$PATH" skarvel-link

check "verbose keeps ok lines" "$banner
[verbosity 1]
[load_script $bin/skarvel_config.txt]
is_ready ok!
$config_errors
is_ready ok!" env PATH="$bin:$PATH" skarvel --verbose

check "suppressed ok lines stay suppressed" "$banner
$config_errors" env PATH="$bin:$PATH" skarvel --suppressok

check "order of --cmd, configuration script, script file" "$banner
ERROR: solver_time incorrect or missing argument
$config_errors
ERROR: Command bad_in_script not recognized
is_ready ok!" env PATH="$bin:$PATH" skarvel --cmd "solver_time y" script.txt

[ "$failed" = 0 ] && echo "configuration script checks ($isa) pass"
exit "$failed"
