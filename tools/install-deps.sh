#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test, and
# for the tests two npm folders from the npm registry, each into a cache
# outside the clone where tests/page finds it: the TypeScript compiler
# (tools/typescript/) and the browser checks' driver and accessibility
# checker (tools/browser-checks/: playwright-core and axe-core, which drive
# Debian's Chromium; no browser is downloaded).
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
      osslsigncode msitools p7zip-full nsis wixl xdg-utils
      chromium)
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

# install_npm_folder <folder below tools/> <cache name> <file it must have>:
# the packages that folder's package-lock.json pins, installed with `npm ci`
# into the cache folder and reinstalled only when the pin changes.
install_npm_folder() {
  command -v npm >/dev/null || install_missing npm
  local pins=$root/tools/$1 folder
  folder=$(cache_folder "$2")
  if cmp -s "$pins/package-lock.json" "$folder/package-lock.json" &&
     [ -f "$folder/node_modules/$3" ]; then
    return
  fi
  log "installing tools/$1 into $folder"
  cp "$pins/package.json" "$pins/package-lock.json" "$folder/"
  (cd "$folder" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >&2)
}
case "${1:-all}" in
  build|run|fuzz) ;;
  *) install_npm_folder typescript wrenfold-typescript typescript/bin/tsc
     install_npm_folder browser-checks wrenfold-browser-checks playwright-core/package.json ;;
esac
