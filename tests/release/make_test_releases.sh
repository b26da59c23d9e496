#!/usr/bin/env bash
# Makes the three test releases with the release command, a key rotation
# from key A to key B: two minisign key pairs, a loopback CA and a
# throw-away code-signing CA with its certificate (made once and kept), then
#   dist-0.4.9/  trusts A,    signed with A, Windows files unsigned
#   dist-0.5.0/  trusts A, B, signed with A (0.4.9's keys given as --trusted-by),
#                Windows files signed with the code-signing certificate
#   dist-0.5.1/  trusts B,    signed with B (0.5.0's keys given as --trusted-by)
# all built to ask https://127.0.0.1:<port>/latest.json and to trust the CA.
# Each release's output is kept as release-<version>.log.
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
# Authenticode: a CA (codesign-ca.pem) and a code-signing certificate it
# issued, with its key in codesign.p12 under the password in codesign.pass.
if ! [ -f codesign.p12 ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout codesign-ca.key -out codesign-ca.pem -days 3650 \
    -subj "/CN=Wrenfold Code Signing Test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout codesign.key -out codesign.csr -subj "/CN=Wrenfold Test Publisher" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > codesign.ext
  openssl x509 -req -in codesign.csr -CA codesign-ca.pem -CAkey codesign-ca.key -CAcreateserial -days 3650 \
    -extfile codesign.ext -out codesign.pem 2>/dev/null
  printf 'test signing password\n' > codesign.pass
  openssl pkcs12 -export -out codesign.p12.partial -inkey codesign.key -in codesign.pem -certfile codesign-ca.pem \
    -passout file:codesign.pass
  mv codesign.p12.partial codesign.p12
fi
pki=$work/pki
release() {  # release <version> <release command's key options...>
  local version=$1
  shift
  SECONDS=0
  rm -rf "$work/dist-$version.partial"
  "$root/tools/release.sh" --version "$version" "$@" \
    --base-url "https://127.0.0.1:$port/" --endpoint "https://127.0.0.1:$port/latest.json" \
    --notes "测试版本 $version" --ca-file "$pki/ca.pem" \
    --build-dir "$work/build-release" --dist "$work/dist-$version.partial" 2>&1 | tee "$work/release-$version.log"
  rm -rf "$work/dist-$version"
  mv "$work/dist-$version.partial" "$work/dist-$version"
  echo "release $version took ${SECONDS} s"
}
release 0.4.9 --public-key "$pki/a.pub" --secret-key "$pki/a.key"
release 0.5.0 --public-key "$pki/a.pub" --public-key "$pki/b.pub" --secret-key "$pki/a.key" \
  --trusted-by "$pki/a.pub" --sign-pkcs12 "$pki/codesign.p12" --sign-password-file "$pki/codesign.pass"
release 0.5.1 --public-key "$pki/b.pub" --secret-key "$pki/b.key" \
  --trusted-by "$pki/a.pub" --trusted-by "$pki/b.pub"
