#!/usr/bin/env bash
# Makes, at build time, what a test build of the shell is compiled with: a
# CA and a server certificate for 127.0.0.1, a minisign key pair, and the
# generated update_build_settings.h naming the test endpoint.
#   make_test_update_settings.sh <out folder> <port>
set -euo pipefail
out=$1
port=$2
mkdir -p "$out"
cd "$out"
rm -f ca.key ca.pem server.key server.csr server.pem minisign.key minisign.pub
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Wrenfold Update Test CA" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile server.ext -out server.pem 2>/dev/null
minisign -G -W -p minisign.pub -s minisign.key >/dev/null
pubkey=$(base64 -w0 minisign.pub)
ca=$(sed 's/\\/\\\\/g; s/"/\\"/g' ca.pem | awk '{printf "%s\\n", $0}')
cat > update_build_settings.h <<HEADER
// Generated for the update test build of the shell.
#pragma once

namespace wrenfold::build {

inline constexpr const char* kUpdateEndpoints[] = {
    "https://127.0.0.1:${port}/desktop/{{target}}/{{arch}}/latest.json?current={{current_version}}", nullptr};
inline constexpr const char* kUpdatePubkey = "${pubkey}";
inline constexpr const char* kUpdateCaPem = "${ca}";

}  // namespace wrenfold::build
HEADER
