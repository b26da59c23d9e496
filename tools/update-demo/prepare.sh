#!/usr/bin/env bash
# Prepares the update demo in a folder (default build/update-demo): a CA and
# a server certificate for 127.0.0.1, a minisign key pair, a signed "next
# version" package whose installer is a script, and the manifest.
#   tools/update-demo/prepare.sh [folder] [port]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
demo=$(mkdir -p "${1:-$root/build/update-demo}" && cd "${1:-$root/build/update-demo}" && pwd)
port=${2:-8443}
cd "$demo"
mkdir -p www/desktop www/packages pkg

[ -f ca.pem ] || "$root/tools/make-loopback-pki.sh" "$demo" "Wrenfold Update Demo CA"
[ -f release.key ] || minisign -G -W -p release.pub -s release.key >/dev/null

# The "installer" of version 0.5.0: records what it was given, then starts
# the shell again with the arguments it was handed after /ARGS.
cat > pkg/setup.exe <<SCRIPT
#!/bin/sh
log="$demo/installer.log"
echo "\$(date -Is) installer started with: \$*" >> "\$log"
while [ \$# -gt 0 ] && [ "\$1" != "/ARGS" ]; do shift; done
[ \$# -gt 0 ] && shift
echo "\$(date -Is) installing 0.5.0 (demo: nothing to copy), starting the shell again" >> "\$log"
sleep 1
exec "$root/build-update-demo/wrenfold-reader" "\$@"
SCRIPT
chmod +x pkg/setup.exe
rm -f www/packages/wrenfold-reader-0.5.0.zip
(cd pkg && zip -q ../www/packages/wrenfold-reader-0.5.0.zip setup.exe)
minisign -S -s release.key -m www/packages/wrenfold-reader-0.5.0.zip -t "version:0.5.0" >/dev/null

signature=$(base64 -w0 www/packages/wrenfold-reader-0.5.0.zip.minisig)
arch=$(uname -m)
cat > www/desktop/latest.json <<JSON
{
  "version": "0.5.0",
  "notes": "演示更新：新版本 0.5.0",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-$arch": {
      "url": "https://127.0.0.1:$port/packages/wrenfold-reader-0.5.0.zip",
      "signature": "$signature"
    }
  }
}
JSON
# The manifest's own signature, fresh for 14 days.
"$root/tools/release/sign-manifest.sh" www/desktop/latest.json release.key 14 release.pub >/dev/null
base64 -w0 release.pub > release.pub.b64
echo "Prepared $demo"
echo "Build a shell pointed at it:"
echo "  cmake -S $root -B $root/build-update-demo -DWRENFOLD_BUILD_TESTS=OFF -DWRENFOLD_BUILD_BENCH=OFF \\"
echo "    -DWRENFOLD_UPDATE_ENDPOINT=https://127.0.0.1:$port/desktop/latest.json \\"
echo "    -DWRENFOLD_UPDATE_PUBKEY=\$(cat $demo/release.pub.b64) -DWRENFOLD_UPDATE_CA_FILE=$demo/ca.pem"
echo "  cmake --build $root/build-update-demo -j"
