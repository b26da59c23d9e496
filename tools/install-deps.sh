#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test, and
# for the tests the TypeScript compiler (tools/typescript/, from the npm
# registry, into a cache outside the clone; tests/page finds it there).
# Only what is missing is installed; a machine that has it all is left
# untouched. Needs root (or sudo) when a Debian package is missing.
. "$(dirname "$0")/common.sh"

build=(build-essential cmake pkg-config ccache
       libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev
       libsodium-dev nlohmann-json3-dev libzip-dev libidn2-dev
       libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev)
run=(xvfb xauth x11-utils imagemagick fonts-noto-cjk)
# xdg-utils: a desktop's own xdg-open and xdg-email, as on an ordinary
# machine, which the Windows tests' hand-off stand-ins must win over.
test=(minisign openssl nodejs node-semver runit zip unzip procps xdotool openbox
      lintian desktop-file-utils appstream dpkg-dev fakeroot
      osslsigncode msitools p7zip-full nsis wixl xdg-utils)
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

# The TypeScript compiler at the version tools/typescript/ pins, reinstalled
# only when the pin changes.
install_typescript() {
  command -v npm >/dev/null || install_missing npm
  local folder
  folder=$(cache_folder wrenfold-typescript)
  if cmp -s "$root/tools/typescript/package-lock.json" "$folder/package-lock.json" &&
     [ -f "$folder/node_modules/typescript/bin/tsc" ]; then
    return
  fi
  log "installing TypeScript into $folder"
  cp "$root/tools/typescript/package.json" "$root/tools/typescript/package-lock.json" "$folder/"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error >&2)
}
case "${1:-all}" in
  build|run|fuzz) ;;
  *) install_typescript ;;
esac
