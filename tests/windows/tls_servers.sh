#!/usr/bin/env bash
# Runs a Windows test program with the HTTPS servers of the update TLS
# test on 127.0.0.1: one https_folder_server.py per certificate, all
# serving the same file, made once in <work folder>:
#   accepted         the test CA's certificate for 127.0.0.1 (a DNS and an
#                    IP name: curl's host check on Schannel reads DNS names)
#   other_authority  the same names, signed by another CA
#   other_authority_chain  the same, with that CA's certificate sent along
#   wrong_host       the test CA's certificate for other.example
#   expired          the test CA's certificate for 127.0.0.1, expired in 2020
# The program learns them from WRENFOLD_TLS_TEST_PORTS ("name=port,..."),
# WRENFOLD_TLS_TEST_CA (the test CA's PEM file) and WRENFOLD_TLS_TEST_SERVED
# (the served folder), all Linux paths.
#   tls_servers.sh <work folder> <command> [args...]
set -euo pipefail
work=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
pki=$root/tools/make-loopback-pki.sh
mkdir -p "$work"
if [ ! -f "$work/made" ]; then
  rm -rf "$work/trusted" "$work/other" "$work/served"
  mkdir -p "$work/trusted" "$work/other" "$work/served"
  "$pki" "$work/trusted" "Wrenfold TLS Test CA" 3650
  "$pki" --leaf "$work/trusted" accepted "DNS:127.0.0.1,IP:127.0.0.1"
  "$pki" --leaf "$work/trusted" wrong_host "DNS:other.example"
  "$pki" --leaf "$work/trusted" expired "DNS:127.0.0.1,IP:127.0.0.1" 20200101000000Z 20200201000000Z
  "$pki" "$work/other" "Wrenfold Other Test CA" 3650
  "$pki" --leaf "$work/other" other_authority "DNS:127.0.0.1,IP:127.0.0.1"
  cp "$work/other/other_authority.key" "$work/other/other_authority_chain.key"
  cat "$work/other/other_authority.pem" "$work/other/ca.pem" > "$work/other/other_authority_chain.pem"
  head -c 200000 /dev/urandom > "$work/served/payload.bin"
  touch "$work/made"
fi

servers=()
cleanup() { for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
ports=''
for name in accepted wrong_host expired other_authority other_authority_chain; do
  folder=$work/trusted
  [[ $name = other_authority* ]] && folder=$work/other
  log=$work/$name.log
  rm -f "$log"  # (the server's start makes it anew, maybe after the first look below)
  python3 "$root/tests/support/https_folder_server.py" "$work/served" "$folder" 0 "$name" > "$log" 2>&1 &
  servers+=($!)
  port=''
  for _ in $(seq 200); do
    port=$(sed -n 's/^serving \([0-9]*\)$/\1/p' "$log" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "${servers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the $name server did not start: $(cat "$log")" >&2; exit 1; }
  ports+="${ports:+,}$name=$port"
done
export WRENFOLD_TLS_TEST_PORTS=$ports
export WRENFOLD_TLS_TEST_CA=$work/trusted/ca.pem
export WRENFOLD_TLS_TEST_SERVED=$work/served
"$@"
