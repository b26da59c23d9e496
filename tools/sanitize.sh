#!/usr/bin/env bash
# The sanitizer legs of the test command:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer over the unit
#                tests (ctest label "unit", the supervision tests included)
#   build-tsan/  ThreadSanitizer over the supervision and update-run tests
#                (labels "supervision" and "update_run"; no GUI test, GLib
#                and GTK are not built for it)
# Each leg builds only what its tests need. Any report fails the test.
# Usage: tools/sanitize.sh [asan|tsan]...   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(asan tsan)

. "$root/tools/compiler-cache.sh"

# configure <folder> <compiler and linker flags>
# Warnings do not stop these builds: the instrumentation makes GCC warn of
# uninitialised values inside the standard library where there are none,
# and the regular build already treats every warning as an error.
configure() {
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENFOLD_BUILD_BENCH=OFF \
    -DWRENFOLD_WARNINGS_AS_ERRORS=OFF "${launcher[@]}" \
    -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" \
    >/dev/null
}

for leg in "${legs[@]}"; do
  case "$leg" in
    asan)
      build=$root/build-asan
      echo "sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer, unit tests, in $build"
      configure "$build" "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
      cmake --build "$build" -j "$(nproc)" --target tests_unit >"$build/build.log" 2>&1 || { tail -n 60 "$build/build.log"; exit 1; }
      (cd "$build" &&
        ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j "$(nproc)" --timeout 600 -L unit)
      ;;
    tsan)
      build=$root/build-tsan
      echo "sanitizers: ThreadSanitizer, supervision and update-run tests, in $build"
      configure "$build" "-fsanitize=thread -fno-omit-frame-pointer"
      cmake --build "$build" -j "$(nproc)" --target tests_supervision tests_update_run >"$build/build.log" 2>&1 ||
        { tail -n 60 "$build/build.log"; exit 1; }
      (cd "$build" &&
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --output-on-failure -j "$(nproc)" --timeout 600 -L "supervision|update_run")
      ;;
    *)
      echo "unknown sanitizer leg: $leg (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
