#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libc++, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ (or
# $WRENFOLD_FUZZ_BUILD_DIR) and runs each for the given number of seconds
# (default 60), starting from its seed corpus in fuzz/corpus/<target>/.
# Inputs the fuzzer adds go to build-fuzz/corpus/<target>/, never into the
# tree; an input that fails is saved as build-fuzz/findings/<target>-crash-...
# The build is the preset "fuzz".
# Usage: tools/fuzz.sh [seconds] [target ...]
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true

"$root/tools/install-deps.sh" fuzz
# A build folder configured from fuzz/ itself, as it was before the preset,
# is configured afresh from the top.
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake -S "$root" --preset fuzz -B "$build" "${fresh[@]}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/*_fuzz.cc; do targets+=("$(basename "$source" .cc)"); done
fi

# Readable stack traces in the reports.
for symbolizer in llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14; do
  if command -v "$symbolizer" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")
    break
  fi
done

mkdir -p "$build/findings"
passed=0
failed=0
for target in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/${target%_fuzz}"
  work="$build/corpus/${target%_fuzz}"
  mkdir -p "$work"
  echo "fuzzing $target for ${seconds} s"
  if "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$target-" "$work" "$seeds" >"$build/$target.log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$build/$target.log" | tr '\n' ' '
    echo
    passed=$((passed + 1))
  else
    tail -n 40 "$build/$target.log"
    echo "$target FAILED (full log: $build/$target.log)"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
