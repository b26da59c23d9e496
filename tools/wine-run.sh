#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM ARGS...: runs a Windows program under Wine in
# the Wine prefix PREFIX, quietly. The Windows build's tests run through it.
#
# The program's output goes through a file, not straight to our standard
# output: a process the program starts under Wine (a detached installer, a
# grandchild) is given the program's standard handles as its own, and if
# one of them were the test runner's pipe, the runner would wait for that
# process to end, long after the test itself ended.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$output"' EXIT
status=0
/usr/lib/wine/wine64 "$@" >"$output" 2>&1 || status=$?
cat "$output"
exit "$status"
