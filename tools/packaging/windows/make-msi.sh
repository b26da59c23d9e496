#!/usr/bin/env bash
# make-msi.sh STAGE_DIR OUT_FILE VERSION ICON_FILE ACTIONS_DLL: builds the
# MSI package with wixl from a folder holding wrenfold-reader.exe,
# WebView2Loader.dll and core\, with the custom action msi-actions.dll
# (built from msi-actions.cc) in its Binary table. VERSION is the shell's
# (semantic) version; the package's version field takes its
# major.minor.patch (an MSI version is numbers only).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd -P)
out=$(realpath -m "$2")
version=$3
[[ "$version" =~ ^([0-9]+\.[0-9]+\.[0-9]+) ]] || { echo "make-msi.sh: not a version: $version" >&2; exit 2; }
version=${BASH_REMATCH[1]}
icon=$(realpath "$4")
actions=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wixl takes the files' paths relative to the folder it runs in.
cd "$stage"
cp "$icon" "$work/program.ico"
cp "$actions" "$work/msi-actions.dll"
find core -type f | LC_ALL=C sort | wixl-heat --directory-ref CoreDir --component-group CoreFiles \
  --var var.StageDir --win64 -p core/ > "$work/core-files.wxs"
wixl -a x64 -D Win64=yes -D StageDir=core -D Version="$version" -D IconFile="$(realpath --relative-to="$stage" "$work/program.ico")" \
  -D ActionsDll="$(realpath --relative-to="$stage" "$work/msi-actions.dll")" \
  -o "$out" "$here/wrenfold-reader.wxs" "$work/core-files.wxs"
