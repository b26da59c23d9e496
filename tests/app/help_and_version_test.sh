#!/usr/bin/env bash
# help_and_version_test.sh <program> <version>
# Each case runs the program with no display and with empty folders for its
# data, its single-instance socket and the home folder: it must print what
# was asked on standard output, nothing on standard error, end with 0 at
# once, and leave every folder empty.
set -euo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$label]: $*" >&2; failures=$((failures + 1)); }

usage_start="Usage: wrenfold-reader [--wait-for-pid PID]"
version_line="wrenfold-reader $version"
# arguments | standard output's first line | a line it must hold, or "="
# when the first line is all it holds
cases=(
  "--help|$usage_start|  --version           print the version and exit"
  "--version|$version_line|="
  "--help --version|$usage_start|  --help              print this help and exit"
  "--version --help|$version_line|="
  "--wait-for-pid 1 --version|$version_line|="
  "reader.pdf --help|$usage_start|  --wait-for-pid PID  wait up to 20 seconds for process PID to end before starting"
)

for row in "${cases[@]}"; do
  IFS='|' read -r arguments first line <<<"$row"
  label=$arguments
  home=$work/home data=$work/data runtime=$work/runtime
  rm -rf "$home" "$data" "$runtime"
  mkdir -m 700 "$home" "$data" "$runtime"
  read -ra argv <<<"$arguments"
  code=0
  # Process 1 never ends: a start that went on to the restart hand-off
  # would take 20 s, past the time limit.
  env -u DISPLAY -u WAYLAND_DISPLAY -u LOCALAPPDATA HOME="$home" XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$runtime" \
    timeout 10 "$program" "${argv[@]}" >"$work/out" 2>"$work/err" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code"
  [ "$(head -n 1 "$work/out")" = "$first" ] || fail "first line: $(head -n 1 "$work/out")"
  if [ "$line" = "=" ]; then
    [ "$(cat "$work/out")" = "$first" ] || fail "more than one line: $(cat "$work/out")"
  else
    grep -qxF -- "$line" "$work/out" || fail "no line '$line' in: $(cat "$work/out")"
  fi
  [ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
  for folder in "$home" "$data" "$runtime"; do
    [ -z "$(ls -A "$folder")" ] || fail "$folder holds: $(ls -A "$folder")"
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "--help and --version hold (${#cases[@]} cases)"
