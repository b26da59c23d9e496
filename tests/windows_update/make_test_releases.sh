#!/usr/bin/env bash
# Makes the Windows test releases once per build of the programs: a
# minisign key pair for the releases and one more (the "other key"), a CA
# and a server certificate for 127.0.0.1 (made once and kept), then
#   dist-0.4.9/            the release the test installs
#   dist-0.5.0/            the release it updates to
#   dist-0.5.0-other-key/  0.5.0 with its packages signed by the other key
#   dist-0.5.0-changed/    0.5.0 with each package changed after signing
# all built to ask https://127.0.0.1:<port>/latest.json and to trust the CA.
# Nothing is made again while the stamp (the Windows build's programs and
# the scripts that make a release) is unchanged.
#   make_test_releases.sh <work folder> <port> <Windows build folder>
set -euo pipefail
work=$1 port=$2 windows_build=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/windows_update
mkdir -p "$work/pki"
pki=$work/pki

stamp=$(cat "$windows_build/wrenfold-reader.exe" "$windows_build/core/wrenfold-reader-core.exe" \
  "$root/tools/release.sh" "$root"/tools/packaging/windows/* "$0" | sha256sum | cut -d' ' -f1)
stamp="$stamp $port"
if [ -f "$work/releases.stamp" ] && [ "$(cat "$work/releases.stamp")" = "$stamp" ]; then
  echo "the test releases are up to date ($work)"
  exit 0
fi
rm -f "$work/releases.stamp"

# --- keys and certificates ------------------------------------------------------
(
  cd "$pki"
  if [ ! -f ca.pem ] || [ ! -f server.pem ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Wrenfold Windows Update Test CA" \
      -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
    # curl's host name check on Schannel reads the certificate's DNS names
    # only: 127.0.0.1 stands there as well as an IP address.
    printf 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
      -extfile server.ext -out server.pem 2>/dev/null
  fi
  for key in release other; do
    [ -f $key.key ] || minisign -G -W -p $key.pub -s $key.key >/dev/null
  done
)

. "$here/release_windows.sh"

release() {  # release <version>
  local version=$1
  SECONDS=0
  rm -rf "$work/dist-$version.partial"
  release_windows "$version" "$work/dist-$version.partial"
  rm -rf "$work/dist-$version"
  mv "$work/dist-$version.partial" "$work/dist-$version"
  echo "release $version took ${SECONDS} s"
}
release 0.4.9
release 0.5.0

# --- 0.5.0 as an attacker could serve it ---------------------------------------
# Signed by a key the installed release does not trust.
rm -rf "$work/dist-0.5.0-other-key"
cp -a "$work/dist-0.5.0" "$work/dist-0.5.0-other-key"
(
  cd "$work/dist-0.5.0-other-key"
  for zip in *.zip; do
    comment=$(sed -n 's/^trusted comment: //p' "$zip.minisig")
    minisign -S -s "$pki/other.key" -m "$zip" -t "$comment" >/dev/null
  done
  python3 "$here/resign_manifest.py" latest.json
)
# Changed after signing: one byte of each package, the signatures as made.
rm -rf "$work/dist-0.5.0-changed"
cp -a "$work/dist-0.5.0" "$work/dist-0.5.0-changed"
for zip in "$work/dist-0.5.0-changed"/*.zip; do
  python3 - "$zip" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x01
open(path, "wb").write(data)
PY
done
echo "$stamp" > "$work/releases.stamp"
