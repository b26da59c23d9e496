#!/usr/bin/env bash
# Makes a CA (ca.pem, ca.key) and a server certificate for 127.0.0.1 signed
# by it (server.pem, server.key) in a folder, for HTTPS servers on loopback.
#   tools/make-loopback-pki.sh <folder> <CA name> [days]
set -euo pipefail
cd "$1"
days=${3:-825}
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "/CN=$2" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
  -extfile server.ext -out server.pem 2>/dev/null
