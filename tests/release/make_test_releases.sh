#!/usr/bin/env bash
# Makes the two test releases with the release command: a minisign key pair
# and a loopback CA (made once and kept), then dist-0.4.9/ and dist-0.5.0/,
# both built to ask https://127.0.0.1:<port>/latest.json and to trust the CA.
#   make_test_releases.sh <work folder> <port>
set -euo pipefail
work=$1 port=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/pki"
cd "$work/pki"
[ -f ca.pem ] && [ -f server.pem ] || "$root/tools/make-loopback-pki.sh" . "Wrenfold Release Test CA" 3650
[ -f release.key ] || minisign -G -W -p release.pub -s release.key >/dev/null
for version in 0.4.9 0.5.0; do
  SECONDS=0
  rm -rf "$work/dist-$version.partial"
  "$root/tools/release.sh" --version "$version" \
    --secret-key "$work/pki/release.key" --public-key "$work/pki/release.pub" \
    --base-url "https://127.0.0.1:$port/" --endpoint "https://127.0.0.1:$port/latest.json" \
    --notes "测试版本 $version" --ca-file "$work/pki/ca.pem" \
    --build-dir "$work/build-release" --dist "$work/dist-$version.partial"
  rm -rf "$work/dist-$version"
  mv "$work/dist-$version.partial" "$work/dist-$version"
  echo "release $version took ${SECONDS} s"
done
