#!/usr/bin/env bash
# make-nsis.sh STAGE_DIR OUT_FILE VERSION ICON_FILE [-DNAME=VALUE...]: builds
# the NSIS installer with makensis from a folder holding wrenfold-reader.exe,
# WebView2Loader.dll and core\. VERSION is the shell's (semantic) version;
# the version fields take its major.minor.patch. The -D options go to
# makensis (PRODUCT_NAME, APP_ID). With $WRENFOLD_SIGN_PKCS12 set (see
# tools/release/sign-windows.sh) the uninstaller the installer writes is
# signed while it is built; the caller signs OUT_FILE itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
out=$(realpath -m "$2")
version=$3
icon=$(realpath "$4")
shift 4
[[ "$version" =~ ^([0-9]+\.[0-9]+\.[0-9]+) ]] || { echo "make-nsis.sh: not a version: $version" >&2; exit 2; }
defines=(-DSTAGE_DIR="$stage" -DOUT_FILE="$out" -DVERSION="$version" -DVERSION_NUMBERS="${BASH_REMATCH[1]}"
         -DICON_FILE="$icon")
if [ -n "${WRENFOLD_SIGN_PKCS12:-}" ]; then
  defines+=(-DSIGN_UNINSTALLER="$(cd "$here/../../release" && pwd)/sign-windows.sh")
fi
exec makensis -WX -V2 "${defines[@]}" "$@" "$here/wrenfold-reader.nsi"
