#!/usr/bin/env bash
# Cross-builds the Windows programs (the shell, its demo reader core, the
# fixture core and the tests) into build-windows/ (or
# $WRENFOLD_WINDOWS_BUILD_DIR), installing what is missing first. Arguments
# go to the build step (for example --target wrenfold-reader).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENFOLD_WINDOWS_BUILD_DIR:-$root/build-windows}
prefixes=$("$root/tools/install-windows-deps.sh")
cache=$("$root/tools/windows-cache-dir.sh")
webview2_sdk=$("$root/tools/install-webview2-sdk.sh")
wine_version=$(/usr/lib/wine/wine64 --version | tr -c 'A-Za-z0-9.\n-' '_')
. "$root/tools/compiler-cache.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} -DWRENFOLD_BUILD_BENCH=OFF \
  -DWRENFOLD_WINDOWS_PREFIX="$prefixes" -DWRENFOLD_WINEPREFIX="$cache/wine-prefix-$wine_version" \
  -DWRENFOLD_WEBVIEW2_SDK="$webview2_sdk" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
