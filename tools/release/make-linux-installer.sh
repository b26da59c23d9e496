#!/usr/bin/env bash
# Makes the per-user Linux installer: linux-installer.sh with the staged
# program (cmake --install --component app) appended as a gzip-compressed
# tar, owner and times normalised.
#   make-linux-installer.sh <staged prefix> <version> <output .run>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$1 version=$2 out=$3
payload=$(mktemp)
trap 'rm -f "$payload"' EXIT
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - lib share | gzip -9n > "$payload"
sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$(uname -m)/g" \
    -e "s/@PAYLOAD_SHA256@/$(sha256sum "$payload" | cut -d' ' -f1)/" "$here/linux-installer.sh" > "$out.partial"
cat "$payload" >> "$out.partial"
chmod 755 "$out.partial"
mv "$out.partial" "$out"
