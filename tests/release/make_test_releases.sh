#!/usr/bin/env bash
# Makes the three test releases with the release command, a key rotation
# from key A to key B: two minisign key pairs and a loopback CA (made once
# and kept), then
#   dist-0.4.9/  trusts A,    signed with A
#   dist-0.5.0/  trusts A, B, signed with A (0.4.9's keys given as --trusted-by)
#   dist-0.5.1/  trusts B,    signed with B (0.5.0's keys given as --trusted-by)
# all built to ask https://127.0.0.1:<port>/latest.json and to trust the CA.
#   make_test_releases.sh <work folder> <port>
set -euo pipefail
work=$1 port=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/pki"
cd "$work/pki"
[ -f ca.pem ] && [ -f server.pem ] || "$root/tools/make-loopback-pki.sh" . "Wrenfold Release Test CA" 3650
for key in a b; do
  [ -f $key.key ] || minisign -G -W -p $key.pub -s $key.key >/dev/null
done
pki=$work/pki
release() {  # release <version> <release command's key options...>
  local version=$1
  shift
  SECONDS=0
  rm -rf "$work/dist-$version.partial"
  "$root/tools/release.sh" --version "$version" "$@" \
    --base-url "https://127.0.0.1:$port/" --endpoint "https://127.0.0.1:$port/latest.json" \
    --notes "测试版本 $version" --ca-file "$pki/ca.pem" \
    --build-dir "$work/build-release" --dist "$work/dist-$version.partial"
  rm -rf "$work/dist-$version"
  mv "$work/dist-$version.partial" "$work/dist-$version"
  echo "release $version took ${SECONDS} s"
}
release 0.4.9 --public-key "$pki/a.pub" --secret-key "$pki/a.key"
release 0.5.0 --public-key "$pki/a.pub" --public-key "$pki/b.pub" --secret-key "$pki/a.key" \
  --trusted-by "$pki/a.pub"
release 0.5.1 --public-key "$pki/b.pub" --secret-key "$pki/b.key" \
  --trusted-by "$pki/a.pub" --trusted-by "$pki/b.pub"
