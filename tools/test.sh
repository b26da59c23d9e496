#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# (unit, supervision with real child processes, the status page and the
# window in the real web engine under Xvfb, updates against a real HTTPS
# server on 127.0.0.1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENFOLD_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh" all
"$root/tools/build.sh"
cd "$build"
"$root/tools/with-display.sh" ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
