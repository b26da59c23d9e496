#!/usr/bin/env bash
# Resident memory of the shell with the reader page shown, beside the
# smallest GTK + WebKitGTK window showing the same page
# (bench/memory/minimal_webview), in interleaved rounds of one run.
#
#   memory_bench.sh <build folder> [rounds]      (needs DISPLAY; default 7 rounds)
#
# Each round starts both programs afresh, one after the other (the order
# swapped every round), each with its own data, cache and runtime folders,
# and measures each once its page has loaded and settled for 2 s: VmRSS of
# the UI process, and the sum over the UI process and the web engine's
# processes it started (WebKitWebProcess, WebKitNetworkProcess; the reader
# core is not counted). Both show the page of one fixture reader core
# started for the run. Prints each round, then per figure the median with
# quartiles and extremes of the per-round ratio (sum) and difference (UI),
# and the load average before and after.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-7}
work=$(mktemp -d)
pids=()
measured=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The page both show: a fixture core of its own for the run (the shell
# starts another one for itself, as it does in use).
mkfifo "$work/core-in"
WF_FIXTURE_IGNORE_EOF=1 "$build/tests/fixtures/fixture_core" < "$work/core-in" > "$work/core-out" 2>/dev/null &
pids+=($!)
exec 3> "$work/core-in"
echo "memory-bench-token" >&3
for _ in $(seq 100); do grep -q '^READY ' "$work/core-out" && break; sleep 0.1; done
url=$(sed -n 's/^READY \(http:[^ ]*\).*/\1/p' "$work/core-out" | head -1)
[ -n "$url" ] || { echo "the fixture core printed no READY line" >&2; exit 1; }

rss_kb() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# "<UI kB> <UI + web engine kB>" of the program `pid`.
measure() {
  local ui sum pid
  ui=$(rss_kb "$1")
  sum=$ui
  for pid in $(descendants "$1"); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      WebKit*) sum=$((sum + $(rss_kb "$pid"))) ;;
    esac
  done
  echo "$ui $sum"
}
wait_for() {  # wait_for <tenths of a second> <command...>
  local limit=$1
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

run_shell() {  # run_shell <round folder>: "<UI> <sum>" into $measured
  local folder=$1/shell pid
  mkdir -p "$folder/app/core" "$folder/run" "$folder/xdg"
  chmod 700 "$folder/run"
  cp "$build/wrenfold-reader" "$folder/app/"
  # The updater's module, as installed beside the shell (not loaded
  # while no update runs).
  if [ -e "$build/libwrenfold-updater.so" ]; then cp "$build/libwrenfold-updater.so" "$folder/app/"; fi
  cp "$build/tests/fixtures/fixture_core" "$folder/app/core/wrenfold-reader-core"
  LOCALAPPDATA="$folder/data" XDG_RUNTIME_DIR="$folder/run" XDG_DATA_HOME="$folder/xdg" \
    XDG_CACHE_HOME="$folder/xdg/cache" WF_FIXTURE_RECORD="$folder/record.jsonl" \
    "$folder/app/wrenfold-reader" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for 600 grep -q '"event":"request"' "$folder/record.jsonl" 2>/dev/null \
    || { echo "the shell did not show the reader page" >&2; exit 1; }
  sleep 2
  measured=$(measure "$pid")
  stop "$pid"
}

run_minimal() {  # run_minimal <round folder>: "<UI> <sum>" into $measured
  local folder=$1/minimal pid
  mkdir -p "$folder/run" "$folder/xdg"
  chmod 700 "$folder/run"
  XDG_RUNTIME_DIR="$folder/run" XDG_DATA_HOME="$folder/xdg" XDG_CACHE_HOME="$folder/xdg/cache" \
    "$build/bench/memory/minimal_webview" "$url" > "$folder/out" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  wait_for 600 grep -q VmRSS "$folder/out" || { echo "the minimal window did not load the page" >&2; exit 1; }
  measured=$(measure "$pid")
  stop "$pid"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%-6s %-9s %10s %10s %10s %10s %8s %9s\n' round first "ours UI" "ours sum" "min UI" "min sum" "sum ×" "UI +kB"
: > "$work/results"
for round in $(seq "$rounds"); do
  mkdir -p "$work/round-$round"
  if [ $((round % 2)) = 1 ]; then
    first=ours
    run_shell "$work/round-$round"
    ours=$measured
    run_minimal "$work/round-$round"
    minimal=$measured
  else
    first=minimal
    run_minimal "$work/round-$round"
    minimal=$measured
    run_shell "$work/round-$round"
    ours=$measured
  fi
  read -r ours_ui ours_sum <<< "$ours"
  read -r min_ui min_sum <<< "$minimal"
  ratio=$(awk -v a="$ours_sum" -v b="$min_sum" 'BEGIN { printf "%.4f", a / b }')
  printf '%-6s %-9s %10s %10s %10s %10s %8s %9s\n' "$round" "$first" "$ours_ui" "$ours_sum" "$min_ui" "$min_sum" \
    "$ratio" "$((ours_ui - min_ui))"
  echo "$ours_ui $ours_sum $min_ui $min_sum" >> "$work/results"
  rm -rf "$work/round-$round"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

stats() {  # stats <awk expression over $1..$4> <printf format>
  awk "{ printf \"%.6f\\n\", $1 }" "$work/results" | sort -g | awk -v fmt="$2" '
    { v[NR] = $1 }
    function at(p) { i = int(p * (NR - 1) + 0.5) + 1; return v[i] }
    END {
      printf fmt " (quartiles " fmt "–" fmt "; " fmt "–" fmt ")\n", at(0.5), at(0.25), at(0.75), v[1], v[NR]
    }'
}
echo
echo "rounds: $rounds; load average before: $load_before, after: $load_after"
echo "UI + web engine, ours / minimal, per round: $(stats '$2 / $4' '%.4f')"
echo "UI process, ours − minimal, per round (kB): $(stats '$1 - $3' '%.0f')"
echo "ours: UI $(stats '$1' '%.0f') kB, UI + web engine $(stats '$2' '%.0f') kB"
echo "minimal: UI $(stats '$3' '%.0f') kB, UI + web engine $(stats '$4' '%.0f') kB"
