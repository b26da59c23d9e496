#!/usr/bin/env bash
# Configures and builds into build/ (or $WRENFOLD_BUILD_DIR): everything
# (the shell, the demo reader core, the tests and the benchmarks), or only the
# targets named in $WRENFOLD_BUILD_TARGETS (space-separated). Extra arguments
# go to the configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENFOLD_BUILD_DIR:-$root/build}
. "$root/tools/compiler-cache.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "$@" >/dev/null
targets=()
for target in ${WRENFOLD_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
