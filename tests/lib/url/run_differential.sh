#!/bin/sh
# Compares url_probe with Node's URL on the corpus; exits 77 (skipped) when
# Node is not installed.
# Usage: run_differential.sh NODE PROBE CORPUS
node_bin=$1
if [ -z "$node_bin" ] || ! [ -x "$node_bin" ]; then
  node_bin=$(command -v node 2>/dev/null)
fi
if [ -z "$node_bin" ]; then
  echo "SKIPPED: node is not installed, so the URL parser cannot be compared with Node's URL"
  exit 77
fi
exec "$node_bin" "${0%/*}/differential.mjs" "$2" "$3"
