#!/usr/bin/env bash
# The Windows leg of the test command: cross-builds the Windows programs
# (tools/build-windows.sh) and runs their tests under Wine, in a Wine prefix
# of their own kept in the Windows cache. Arguments go to ctest.
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_WINDOWS_BUILD_DIR:-$root/build-windows}
# Some tests show windows (the program's messages, the installers' progress
# under Wine's X11 driver): run under a display, Xvfb when there is none.
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tools/with-display.sh" "$0" "$@"
fi
"$root/tools/build-windows.sh"

export WINEPREFIX
WINEPREFIX=$(sed -n 's/^WRENFOLD_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
mkdir -p "$WINEPREFIX"

# One Wine server for all test programs, kept alive between them (it ends
# by itself two minutes after the last one), and the prefix set up once.
(
  flock 9
  # (A server still running from an earlier run refuses to start again
  # with exit code 2; that one serves.)
  "$wineserver" -p120 || [ $? = 2 ]
  if [ ! -f "$WINEPREFIX/.wrenfold-initialised" ]; then
    echo "test-windows: setting up the Wine prefix $WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
    touch "$WINEPREFIX/.wrenfold-initialised"
  else
    "$wine" wineboot >/dev/null 2>&1
  fi
) 9>"$WINEPREFIX.lock"

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
