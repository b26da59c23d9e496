#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts the shell
# with the demo reader core. Without a display it starts the shell under
# Xvfb, waits for the reader page, saves a screenshot and says where.
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh" run
# Only what runs here: the shell and the demo reader core. The test command
# builds the tests and benchmarks.
WRENFOLD_BUILD_TARGETS="wrenfold-reader wrenfold-reader-core" "$root/tools/build.sh"

if [ -n "${DISPLAY:-}" ]; then
  exec "$build/wrenfold-reader" "$@"
fi

if [ -n "${LOCALAPPDATA+set}" ]; then data="$LOCALAPPDATA/WrenfoldReaderDesktopSpike"
else data="${XDG_DATA_HOME:-$HOME/.local/share}/WrenfoldReaderDesktopSpike"; fi
log="$data/logs/core.log"
shot="$build/screenshot.png"
"$root/tools/with-display.sh" bash -c '
  log=$1; shot=$2; shift 2
  before=$( [ -f "$log" ] && wc -l <"$log" || echo 0 )
  "$@" & shell=$!
  for _ in $(seq 300); do
    if [ -f "$log" ] && tail -n +"$((before + 1))" "$log" | grep -q "\] window shown$"; then
      sleep 2
      import -window root "$shot"
      echo "The reader page is showing; screenshot saved to $shot"
      break
    fi
    kill -0 $shell 2>/dev/null || { echo "the shell ended early; see $log"; exit 1; }
    sleep 0.2
  done
  [ -f "$shot" ] || echo "the reader page did not show within 60 s; see $log"
  kill -TERM $shell; wait $shell || true
' run "$log" "$shot" "$build/wrenfold-reader" "$@"
