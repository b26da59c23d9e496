#!/usr/bin/env bash
# Builds the Windows program's installers after tools/build-windows.sh:
#   build-windows/wrenfold-reader-<version>-x64-setup.exe   NSIS (makensis)
#   build-windows/wrenfold-reader-<version>-x64.msi         MSI (wixl)
# Installs makensis and wixl first when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENFOLD_WINDOWS_BUILD_DIR:-$root/build-windows}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no Windows build in $build: run tools/build-windows.sh first" >&2
  exit 1
fi

missing=()
for p in nsis wixl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Configure again so that CMake finds the tools just installed.
cmake "$build" >/dev/null
cmake --build "$build" -j 2 --target installers
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
ls -l "$build/wrenfold-reader-$version-x64-setup.exe" "$build/wrenfold-reader-$version-x64.msi"
