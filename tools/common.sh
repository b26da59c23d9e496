# The tools' common start, sourced first by each script:
#   . "$(dirname "$0")/common.sh"
# Strict mode; $root, the top of the tree; log and die, which write to
# standard error with the script's name; install_missing, which installs the
# Debian packages not installed yet; cache_folder, where what the install
# scripts fetch is kept outside the clone; and $launcher, CMake's
# compiler-launcher settings when ccache is installed, for the configure
# step:
#   cmake -S "$root" --preset NAME "${launcher[@]}" ...
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

log() { echo "$(basename "$0" .sh): $*" >&2; }
die() { log "$@"; exit 1; }

# install_missing <package>...: installs those of the Debian packages that
# are not installed yet (nothing when all are), as root or through sudo.
# apt's output goes to standard error.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  log "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
  "${apt[@]}" update -qq >&2
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# cache_folder <name>: prints (and creates) the folder <name> that keeps
# what the install scripts fetch or build, outside the clone so that every
# clone reuses it: /var/cache/<name> when it can be written, else
# ${XDG_CACHE_HOME:-~/.cache}/<name>.
cache_folder() {
  local folder=/var/cache/$1
  if ! { mkdir -p "$folder" 2>/dev/null && [ -w "$folder" ]; }; then
    folder=${XDG_CACHE_HOME:-$HOME/.cache}/$1
    mkdir -p "$folder"
  fi
  echo "$folder"
}

# Paths inside the tree are hashed relative to it and the build folder is
# left out of the hash, so another clone of the tree (CI's) reuses what this
# one compiled.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root
  export CCACHE_NOHASHDIR=1
fi
