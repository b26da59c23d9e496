#!/usr/bin/env bash
# The Windows libraries' build sequence, with stand-in build functions and
# sources: one library's build may change directory, set variables or fail
# half-way; the next library still builds from a working folder that exists,
# and a failed one leaves no prefix behind and names its log.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/install-windows-deps.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

# The script's top level only defines: it needs nothing that main sets (a
# run as a program starts with no cache folder known).
out=$(env -u cache bash -c '. "$1"' defines "$script" 2>&1) || fail "sourcing the script failed: $out"

cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
# shellcheck source=../../tools/install-windows-deps.sh
. "$script"
set +e

# Stand-ins for apt: every package is its own source at version 1.0, and a
# source folder is an empty folder in the cache's work area.
source_of() { echo "$1 1.0"; }
fetch_source() {
  local work=$cache/work/$1-$2
  rm -rf "$work" && mkdir -p "$work/$1-src" && echo "$work/$1-src"
}

# Goes into its source folder (removed once it is built) and sets a variable.
build_wanders() { cd "$1" && touch built && mkdir -p "$2" && export WANDERED=1; }
# Needs a working folder that exists, as CMake does, and a clean environment.
build_strict() {
  /bin/pwd >/dev/null || return 1
  [ -z "${WANDERED:-}" ] || { echo "a variable leaked from the previous build"; return 1; }
  mkdir -p "$2" && touch "$2/strict"
}
build_fails() { mkdir -p "$2/lib" && touch "$2/lib/half.a" && echo "compiler says no" && return 1; }

mkdir -p "$cache/work"
cd "$cache/work"
# build_library ends the script on a failure: each sequence runs in a subshell.
if ! out=$( (build_library first first build_wanders && build_library second second build_strict &&
             echo "prefixes: ${#prefixes[@]}" && echo "cwd: $(pwd)") 2>&1 ); then
  fail "the build after one that changed directory failed: $out"
fi
[ -f "$cache/second-1.0/strict" ] && [ -f "$cache/second-1.0/.complete" ] ||
  fail "the second library is not complete"
grep -qx "cwd: $cache/work" <<<"$out" || fail "a build changed the script's working folder: $out"
grep -qx "prefixes: 2" <<<"$out" || fail "expected two prefixes: $out"

out=$( (build_library broken broken build_fails) 2>&1 ) && fail "a failed build was reported as success"
[ ! -e "$cache/broken-1.0" ] || fail "a failed build left its prefix behind"
grep -q "building broken 1.0 failed; its log: $cache/work/broken-1.0.log" <<<"$out" ||
  fail "the failure does not name the library and its log: $out"
grep -q "compiler says no" <<<"$out" || fail "the failure does not show the log's end: $out"

# A complete prefix is reused as it is.
(build_library first first build_fails) 2>/dev/null || fail "a complete library was built again"
echo "the build sequence holds"
