#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# (unit, supervision with real child processes, the status page and the
# window in the real web engine under Xvfb, updates against a real HTTPS
# server on 127.0.0.1).
# WRENFOLD_FUZZ_SECONDS=N: then run each fuzz target N seconds (tools/fuzz.sh).
# WRENFOLD_SANITIZERS=1: then the sanitizer legs (tools/sanitize.sh).
. "$(dirname "$0")/common.sh"
build=${WRENFOLD_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh" all
"$root/tools/build.sh"
cd "$build"
"$root/tools/with-display.sh" ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"

# Further legs, each behind its option.
if [ -n "${WRENFOLD_FUZZ_SECONDS:-}" ]; then "$root/tools/fuzz.sh" "$WRENFOLD_FUZZ_SECONDS"; fi
if [ "${WRENFOLD_SANITIZERS:-0}" = 1 ]; then "$root/tools/sanitize.sh"; fi
# The Windows leg: the cross-built programs' tests under Wine.
if [ "${WRENFOLD_WINDOWS_TESTS:-1}" != 0 ]; then "$root/tools/test-windows.sh" "$@"; fi
