#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test.
# Only packages that are missing are installed; a machine that has them all
# is left untouched. Needs root (or sudo) when something is missing.
. "$(dirname "$0")/common.sh"

build=(build-essential cmake pkg-config ccache
       libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev
       libsodium-dev nlohmann-json3-dev libzip-dev libidn2-dev
       libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev)
run=(xvfb xauth x11-utils imagemagick fonts-noto-cjk)
test=(minisign openssl nodejs node-semver runit zip unzip procps xdotool openbox
      lintian desktop-file-utils appstream dpkg-dev fakeroot)
# The fuzz targets: clang 16 with its libc++ (std::expected) and libFuzzer.
fuzz=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)

want=("${build[@]}")
case "${1:-all}" in
  build) ;;
  run)   want+=("${run[@]}") ;;
  fuzz)  want+=("${fuzz[@]}") ;;
  *)     want+=("${run[@]}" "${test[@]}" "${fuzz[@]}") ;;
esac
install_missing "${want[@]}"
