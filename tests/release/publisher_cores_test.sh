#!/usr/bin/env bash
# A release with the publisher's reader cores (--core, --windows-core) in
# the test releases' build folders: small programs of the test's own, the
# Windows one Authenticode-signed by its publisher already. The packages
# ship them byte for byte (the Windows core keeps its own signature while
# the shell is signed with the release's certificate), the release does not
# speak of the demo core, and the Debian package's dependencies are those
# of what it ships: the publisher's core links only the C library, so the
# demo core's HTTP library is no longer among them.
#   publisher_cores_test.sh <work folder of make_test_releases.sh> <port>
set -euo pipefail
work=$1 port=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
pki="$work/pki"
deb_arch=$(dpkg --print-architecture)
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-publisher-cores.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- the publisher's cores ---------------------------------------------------------
printf 'int main(void) { return 0; }\n' > "$t/core.c"
cc -O2 -o "$t/reader-core" "$t/core.c"
x86_64-w64-mingw32-gcc -O2 -o "$t/reader-core.exe" "$t/core.c"
# Its publisher's own certificate: another one issued by the test CA.
openssl req -newkey rsa:2048 -nodes -keyout "$t/publisher.key" -out "$t/publisher.csr" \
  -subj "/CN=Core Publisher" 2>/dev/null
openssl x509 -req -in "$t/publisher.csr" -CA "$pki/codesign-ca.pem" -CAkey "$pki/codesign-ca.key" \
  -CAcreateserial -days 2 -extfile "$pki/codesign.ext" -out "$t/publisher.pem" 2>/dev/null
osslsigncode sign -certs "$t/publisher.pem" -key "$t/publisher.key" -h sha256 \
  -in "$t/reader-core.exe" -out "$t/signed-core.exe" > /dev/null
mv "$t/signed-core.exe" "$t/reader-core.exe"

"$root/tools/release.sh" --version 0.5.2 --public-key "$pki/b.pub" --secret-key "$pki/b.key" \
  --base-url "https://127.0.0.1:$port/" --endpoint "https://127.0.0.1:$port/latest.json" \
  --notes "测试版本 0.5.2" --ca-file "$pki/ca.pem" \
  --core "$t/reader-core" --windows-core "$t/reader-core.exe" \
  --sign-pkcs12 "$pki/codesign.p12" --sign-password-file "$pki/codesign.pass" \
  --build-dir "$work/build-release" --dist "$t/dist" 2>&1 | tee "$t/release.log"
! grep -q 'demo reader core' "$t/release.log" || fail "the release speaks of the demo core"
grep -qF "release: shipping the publisher's reader cores $t/reader-core and $t/reader-core.exe" "$t/release.log" \
  || fail "the release does not name the cores it ships"

# --- the Debian package --------------------------------------------------------------
deb="$t/dist/wrenfold-reader_0.5.2_${deb_arch}.deb"
dpkg-deb -x "$deb" "$t/deb"
cmp -s "$t/reader-core" "$t/deb/usr/lib/wrenfold-reader/core/wrenfold-reader-core" \
  || fail "the .deb does not ship the publisher's core as given"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$depends" != *httplib* ]] || fail "Depends still names the demo core's HTTP library: $depends"
demo_depends=$(dpkg-deb -f "$work/dist-0.5.1/wrenfold-reader_0.5.1_${deb_arch}.deb" Depends)
[[ "$demo_depends" == *httplib* ]] || fail "the demo release's Depends lacks the demo core's HTTP library: $demo_depends"

# --- the per-user installer ----------------------------------------------------------
HOME="$t/home" "$t/dist/wrenfold-reader-0.5.2-linux-$(uname -m).run" /S > /dev/null \
  || fail "the per-user installer failed"
cmp -s "$t/reader-core" "$t/home/.local/lib/wrenfold-reader/core/wrenfold-reader-core" \
  || fail "the per-user installer does not ship the publisher's core as given"

# --- the Windows installers ------------------------------------------------------------
7z x -y -o"$t/nsis" "$t/dist/wrenfold-reader-0.5.2-windows-x86_64-setup.exe" > /dev/null
msiextract -C "$t/msi" "$t/dist/wrenfold-reader-0.5.2-windows-x86_64.msi" > /dev/null
msi_core=$(find "$t/msi" -type f -name wrenfold-reader-core.exe)
for core in "$t/nsis/core/wrenfold-reader-core.exe" "$msi_core"; do
  cmp -s "$t/reader-core.exe" "$core" || fail "$core is not the publisher's core as given"
  osslsigncode verify -CAfile "$pki/codesign-ca.pem" -in "$core" > "$t/verify.log" 2>&1 \
    && grep -q 'CN=Core Publisher' "$t/verify.log" || fail "$core lost its publisher's signature"
done
for shell in "$t/nsis/wrenfold-reader.exe" "$(find "$t/msi" -type f -name wrenfold-reader.exe)"; do
  osslsigncode verify -CAfile "$pki/codesign-ca.pem" -in "$shell" > "$t/verify.log" 2>&1 \
    && grep -q 'CN=Wrenfold Test Publisher' "$t/verify.log" || fail "$shell is not signed by the release"
done
echo "PASS: the publisher's cores are shipped as given, with the dependencies they need"
