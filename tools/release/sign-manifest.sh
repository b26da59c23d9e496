#!/usr/bin/env bash
# sign-manifest.sh <manifest> <secret key> <days valid> [<public key>]
# Signs the manifest (latest.json) with minisign into <manifest>.minisig,
# over its exact bytes, with the trusted comment
#   wrenfold-manifest issued=<now> expires=<now + days>
# (times in UTC, RFC 3339; 0 days: expires=never). With <public key>,
# checks the new signature with it. The manifest itself is not touched: a
# shell that does not know the signature reads it as before.
. "$(dirname "$0")/../common.sh"
[ $# -ge 3 ] && [ $# -le 4 ] || die "usage: sign-manifest.sh <manifest> <secret key> <days valid> [<public key>]"
manifest=$1 secret_key=$2 days=$3 public_key=${4:-}
[ -f "$manifest" ] || die "no manifest at $manifest"
[[ "$days" =~ ^[0-9]+$ ]] && [ "$days" -le 3650 ] || die "the days a manifest holds must be 0 (no expiry) to 3650, not '$days'"

now=$(date -u +%s)
issued=$(date -u -d "@$now" +%Y-%m-%dT%H:%M:%SZ)
if [ "$days" -eq 0 ]; then
  expires=never
else
  expires=$(date -u -d "@$((now + days * 86400))" +%Y-%m-%dT%H:%M:%SZ)
fi
signature="$manifest.minisig"
rm -f "$signature.new"
minisign -S -s "$secret_key" -m "$manifest" -x "$signature.new" \
  -t "wrenfold-manifest issued=$issued expires=$expires" >/dev/null || die "signing $manifest failed"
if [ -n "$public_key" ]; then
  minisign -V -q -p "$public_key" -m "$manifest" -x "$signature.new" >/dev/null \
    || die "the signature of $manifest does not verify with $public_key"
fi
# In place at once: a server never serves half a signature.
mv -f "$signature.new" "$signature"
echo "signed $manifest: issued $issued, expires $expires"
