#!/usr/bin/env bash
# Prints (and creates) the folder that keeps what the Windows build reuses
# between runs: cross-built libraries and the Wine prefix. It lies outside
# the clone: $WRENFOLD_WINDOWS_CACHE, else /var/cache/wrenfold-windows when
# it can be written, else ${XDG_CACHE_HOME:-~/.cache}/wrenfold-windows.
set -euo pipefail
if [ -n "${WRENFOLD_WINDOWS_CACHE:-}" ]; then
  cache=$WRENFOLD_WINDOWS_CACHE
elif mkdir -p /var/cache/wrenfold-windows 2>/dev/null && [ -w /var/cache/wrenfold-windows ]; then
  cache=/var/cache/wrenfold-windows
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/wrenfold-windows
fi
mkdir -p "$cache"
echo "$cache"
