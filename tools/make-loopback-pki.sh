#!/usr/bin/env bash
# Makes a CA (ca.pem, ca.key) and a server certificate for 127.0.0.1 signed
# by it (server.pem, server.key) in a folder, for HTTPS servers on loopback;
# with --leaf, one more server certificate signed by the folder's CA.
#   tools/make-loopback-pki.sh <folder> <CA name> [days]
#   tools/make-loopback-pki.sh --leaf <folder> <name> <subjectAltName> [<not before> <not after>]
# --leaf writes <name>.pem and <name>.key. The subjectAltName is in
# openssl's form ("DNS:127.0.0.1,IP:127.0.0.1"; its first name is also the
# subject's common name). The dates are YYYYMMDDHHMMSSZ and may both lie in
# the past (an expired certificate); without them the certificate is valid
# for 825 days from now.
set -euo pipefail
if [ "$1" = --leaf ]; then
  folder=$2 name=$3 san=$4 not_before=${5:-} not_after=${6:-}
  cd "$folder"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  common_name=${san%%,*}
  common_name=${common_name#*:}
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$common_name" -keyout "$name.key" -out "$work/leaf.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$san" > "$work/leaf.ext"
  if [ -z "$not_before" ]; then
    openssl x509 -req -in "$work/leaf.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
      -extfile "$work/leaf.ext" -out "$name.pem" 2>/dev/null
  else
    # openssl x509 cannot date a certificate in the past; openssl ca can,
    # with a throw-away database.
    touch "$work/index.txt"
    cat > "$work/ca.cnf" <<CONF
[ca]
default_ca = loopback
[loopback]
database = $work/index.txt
serial = $work/serial
new_certs_dir = $work
certificate = $PWD/ca.pem
private_key = $PWD/ca.key
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
CONF
    openssl rand -hex 16 > "$work/serial"
    openssl ca -batch -config "$work/ca.cnf" -notext -startdate "$not_before" -enddate "$not_after" \
      -extfile "$work/leaf.ext" -in "$work/leaf.csr" -out "$name.pem" 2>"$work/ca.log" || { cat "$work/ca.log" >&2; exit 1; }
  fi
  exit 0
fi
cd "$1"
days=${3:-825}
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "/CN=$2" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
  -extfile server.ext -out server.pem 2>/dev/null
