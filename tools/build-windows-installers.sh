#!/usr/bin/env bash
# Builds the Windows program's installers after tools/build-windows.sh:
#   build-windows/wrenfold-reader-<version>-x64-setup.exe   NSIS (makensis)
#   build-windows/wrenfold-reader-<version>-x64.msi         MSI (wixl)
# Installs makensis and wixl first when they are missing.
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_WINDOWS_BUILD_DIR:-$root/build-windows}
[ -f "$build/CMakeCache.txt" ] || die "no Windows build in $build: run tools/build-windows.sh first"

install_missing nsis wixl

# Configure again (preset "windows", with the settings the build folder
# already holds) so that CMake finds the tools just installed.
cmake -S "$root" --preset windows -B "$build" ${CMAKE_BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE"} >/dev/null
cmake --build "$build" -j 2 --target installers
version=$(sed -n 's/^WRENFOLD_VERSION:STRING=//p' "$build/CMakeCache.txt")
ls -l "$build/wrenfold-reader-$version-x64-setup.exe" "$build/wrenfold-reader-$version-x64.msi"
