#!/usr/bin/env bash
# The shell's own resident memory once the reader page shows (its web
# engine's processes are separate and not counted), beside a minimal GTK +
# WebKitGTK window showing the same page.
#   memory_bench.sh <build folder>     (needs DISPLAY)
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill $shell 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/app/core" "$work/run"
cp "$build/wrenfold-reader" "$work/app/"
cp "$build/tests/fixtures/fixture_core" "$work/app/core/wrenfold-reader-core"
LOCALAPPDATA="$work/data" XDG_RUNTIME_DIR="$work/run" WF_FIXTURE_RECORD="$work/record.jsonl" \
  "$work/app/wrenfold-reader" & shell=$!
log="$work/data/WrenfoldReaderDesktopSpike/logs/core.log"
for _ in $(seq 300); do
  grep -q '\] window shown$' "$log" 2>/dev/null && break
  sleep 0.1
done
sleep 2
echo "shell with the reader page shown: $(grep VmRSS /proc/$shell/status) ($(grep VmHWM /proc/$shell/status))"
url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$log" | head -1)
"$build/bench/memory/minimal_webview" "${url}"
