#!/usr/bin/env bash
# The sanitizer legs of the test command:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer over the unit
#                tests (ctest label "unit", the supervision tests included)
#   build-tsan/  ThreadSanitizer over the supervision and update-run tests
#                and the threaded HTTP and download tests (labels
#                "supervision", "update_run" and "threads"; no GUI test, GLib
#                and GTK are not built for it)
# Each leg builds only what its tests need. Any report fails the test.
# Each leg is a preset of its own (configure, build and test presets "asan"
# and "tsan": the flags, the targets, the test labels and the sanitizers'
# options).
# Usage: tools/sanitize.sh [asan|tsan]...   (default: both)
. "$(dirname "$0")/common.sh"
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(asan tsan)

for leg in "${legs[@]}"; do
  case "$leg" in
    asan) echo "sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer, unit tests, in $root/build-$leg" ;;
    tsan) echo "sanitizers: ThreadSanitizer, supervision, update-run and threaded HTTP tests, in $root/build-$leg" ;;
    *)
      echo "unknown sanitizer leg: $leg (asan or tsan)" >&2
      exit 2
      ;;
  esac
  build=$root/build-$leg
  cmake -S "$root" --preset "$leg" "${launcher[@]}" >/dev/null
  (cd "$root" && cmake --build --preset "$leg" -j "$(nproc)") >"$build/build.log" 2>&1 ||
    { tail -n 60 "$build/build.log"; exit 1; }
  (cd "$root" && ctest --preset "$leg" -j "$(nproc)")
done
