#!/usr/bin/env bash
# Prints (and creates) the folder that keeps what the Windows build reuses
# between runs: cross-built libraries and the Wine prefix. It lies outside
# the clone: $WRENFOLD_WINDOWS_CACHE, else /var/cache/wrenfold-windows when
# it can be written, else ${XDG_CACHE_HOME:-~/.cache}/wrenfold-windows.
. "$(dirname "$0")/common.sh"
if [ -n "${WRENFOLD_WINDOWS_CACHE:-}" ]; then
  mkdir -p "$WRENFOLD_WINDOWS_CACHE"
  echo "$WRENFOLD_WINDOWS_CACHE"
else
  cache_folder wrenfold-windows
fi
