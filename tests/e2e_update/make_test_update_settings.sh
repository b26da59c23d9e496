#!/usr/bin/env bash
# Makes, at build time, what a test build of the shell is compiled with: a
# CA and a server certificate for 127.0.0.1, a minisign key pair, and the
# generated update_build_settings.h naming the test endpoint (the manifest's
# signature required, as in a release).
#   make_test_update_settings.sh <out folder> <port>
set -euo pipefail
out=$1
port=$2
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
mkdir -p "$out"
cd "$out"
rm -f ca.key ca.pem server.key server.csr server.pem minisign.key minisign.pub
"$tools/make-loopback-pki.sh" . "Wrenfold Update Test CA" 3650
minisign -G -W -p minisign.pub -s minisign.key >/dev/null
pubkey=$(base64 -w0 minisign.pub)
ca=$(sed 's/\\/\\\\/g; s/"/\\"/g' ca.pem | awk '{printf "%s\\n", $0}')
cat > update_build_settings.h <<HEADER
// Generated for the update test build of the shell.
#pragma once

namespace wrenfold::build {

inline constexpr const char* kUpdateEndpoints[] = {
    "https://127.0.0.1:${port}/desktop/{{target}}/{{arch}}/latest.json?current={{current_version}}", nullptr};
inline constexpr const char* kUpdatePubkeys[] = {"${pubkey}", nullptr};
inline constexpr const char* kUpdateCaPem = "${ca}";
inline constexpr bool kRequireManifestSignature = true;

}  // namespace wrenfold::build
HEADER
