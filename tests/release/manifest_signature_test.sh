#!/usr/bin/env bash
# The manifest's signature as the release command writes and refreshes it:
# minisign verifies it over latest.json's unchanged bytes, and its trusted
# comment says when it was issued (now) and until when it holds; a refresh
# signs the same manifest anew; a bad number of days changes nothing. Keys
# made by minisign; no build runs.
#   manifest_signature_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-manifest-signature-test.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$t"
minisign -G -W -p online.pub -s online.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
mkdir dist
printf '{"version":"0.5.0","notes":"新版本","platforms":{}}\n' > dist/latest.json
before=$(sha256sum dist/latest.json)

# refresh <days>: re-signs dist/latest.json; prints the trusted comment.
refresh() {
  "$root/tools/release.sh" --refresh-manifest dist --secret-key online.key --manifest-valid-days "$1" > "$t/out" 2>&1 \
    || { cat "$t/out"; fail "refreshing with $1 days failed"; }
  minisign -V -p online.pub -m dist/latest.json > "$t/verified" 2>&1 || { cat "$t/verified"; fail "minisign -V refused"; }
  sed -n 's/^Trusted comment: //p' "$t/verified"
}
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }

start=$(date -u +%s)
comment=$(refresh 3)
end=$(date -u +%s)
[[ "$comment" =~ ^wrenfold-manifest\ issued=([^ ]+)\ expires=([^ ]+)$ ]] || fail "unexpected trusted comment: $comment"
issued=$(date -u -d "${BASH_REMATCH[1]}" +%s) expires=$(date -u -d "${BASH_REMATCH[2]}" +%s)
[ "$issued" -ge "$start" ] && [ "$issued" -le "$end" ] || fail "issued $(iso "$issued") is not the signing time"
[ $((expires - issued)) -eq $((3 * 86400)) ] || fail "expires $(iso "$expires") is not three days after issue"
[ "$(sha256sum dist/latest.json)" = "$before" ] || fail "the manifest's bytes changed"
minisign -V -p other.pub -m dist/latest.json >/dev/null 2>&1 && fail "another key's public key verified the signature"

comment=$(refresh 0)
[[ "$comment" =~ ^wrenfold-manifest\ issued=[^\ ]+\ expires=never$ ]] || fail "0 days is not 'never': $comment"

cp dist/latest.json.minisig kept.minisig
for days in x -1 3651 ''; do
  if "$root/tools/release.sh" --refresh-manifest dist --secret-key online.key --manifest-valid-days "$days" \
      > "$t/out" 2>&1; then
    fail "--manifest-valid-days '$days' was taken"
  fi
  cmp -s kept.minisig dist/latest.json.minisig || fail "a refused refresh ('$days') changed the signature"
done
# A refresh of a publisher who asked for no signature is a contradiction.
if "$root/tools/release.sh" --refresh-manifest dist --secret-key online.key --unsigned-manifest > "$t/out" 2>&1; then
  fail "--refresh-manifest with --unsigned-manifest was taken"
fi
grep -q -- "--unsigned-manifest says not to" "$t/out" || { cat "$t/out"; fail "no reason given"; }
cmp -s kept.minisig dist/latest.json.minisig || fail "a refused refresh changed the signature"
echo "manifest signature: written, refreshed and refused as expected"
