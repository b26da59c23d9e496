#!/usr/bin/env bash
# Cross-builds the Windows programs (the shell, its demo reader core, the
# fixture core and the tests) into build-windows/ (or
# $WRENFOLD_WINDOWS_BUILD_DIR), installing what is missing first. Arguments
# go to the build step (for example --target wrenfold-reader). The
# configuration is the preset "windows"; this adds what is found at run
# time: the libraries' prefixes, the WebView2 SDK and the Wine prefix
# ($WRENFOLD_WINEPREFIX when set, so that two clones can test at once).
# $CMAKE_BUILD_TYPE, when set, overrides the preset's build type.
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_WINDOWS_BUILD_DIR:-$root/build-windows}
prefixes=$("$root/tools/install-windows-deps.sh")
cache=$("$root/tools/windows-cache-dir.sh")
webview2_sdk=$("$root/tools/install-webview2-sdk.sh")
wine_version=$(/usr/lib/wine/wine64 --version | tr -c 'A-Za-z0-9.\n-' '_')
cmake -S "$root" --preset windows -B "$build" ${CMAKE_BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE"} \
  -DWRENFOLD_WINDOWS_PREFIX="$prefixes" -DWRENFOLD_WINEPREFIX="${WRENFOLD_WINEPREFIX:-$cache/wine-prefix-$wine_version}" \
  -DWRENFOLD_WEBVIEW2_SDK="$webview2_sdk" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
