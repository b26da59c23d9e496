#!/usr/bin/env bash
# Configures (preset "default") and builds into build/ (or
# $WRENFOLD_BUILD_DIR): everything (the shell, the demo reader core, the
# tests and the benchmarks), or only the targets named in
# $WRENFOLD_BUILD_TARGETS (space-separated). Extra arguments go to the
# configure step; $CMAKE_BUILD_TYPE, when set, overrides the preset's.
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_BUILD_DIR:-$root/build}
cmake -S "$root" --preset default -B "$build" ${CMAKE_BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE"} \
  "${launcher[@]}" "$@" >/dev/null
targets=()
for target in ${WRENFOLD_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
