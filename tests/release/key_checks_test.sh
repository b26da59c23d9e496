#!/usr/bin/env bash
# The release command's key checks, which refuse before anything is built or
# written: a release signed with a key the installed copies do not trust
# (0.5.1 signed with B while the installed 0.4.9 trusts only A), a release
# that does not list its own signing key, and key lists a build would
# refuse. Keys made by minisign; no build runs.
#   key_checks_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-release-keys-test.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$t"
for key in a b c d e; do minisign -G -W -p $key.pub -s $key.key >/dev/null; done
id() { sed -n '1s/^untrusted comment: minisign public key //p' "$1.pub"; }
# Key B's public key under key A's id: a public key file that names A's id
# but is not A's key.
{ echo "untrusted comment: minisign public key $(id a)"
  { sed -n 2p a.pub | base64 -d | head -c 10; sed -n 2p b.pub | base64 -d | tail -c 32; } | base64 -w0; echo
} > a-forged.pub
printf 'untrusted comment: one line\n' > broken.pub

refused=0
# refuses <what> <expected message> <key options...>
refuses() {
  local what=$1 expected=$2
  shift 2
  rm -rf "$t/dist" "$t/build"
  if "$root/tools/release.sh" --version 0.5.1 "$@" \
      --base-url https://127.0.0.1:9/ --endpoint https://127.0.0.1:9/latest.json --notes "测试" \
      --build-dir "$t/build" --dist "$t/dist" > "$t/out" 2>&1; then
    fail "$what: the release command went on"
  fi
  grep -qxF -- "release: $expected" "$t/out" || { cat "$t/out"; fail "$what: expected the message: release: $expected"; }
  [ ! -e "$t/dist" ] && [ ! -e "$t/build" ] || fail "$what: something was written before the refusal"
  refused=$((refused + 1))
}

refuses "0.5.1 signed with B, the installed 0.4.9 trusts A" \
  "the installed copies trust key ids $(id a) (--trusted-by), but this release would be signed with key id $(id b): they would refuse it. Sign it with a key they trust and list the new key beside it (README: rotating the update key)" \
  --public-key b.pub --secret-key b.key --trusted-by a.pub
refuses "rotation begun with the new key, installed copies trust the old" \
  "the installed copies trust key ids $(id a) (--trusted-by), but this release would be signed with key id $(id b): they would refuse it. Sign it with a key they trust and list the new key beside it (README: rotating the update key)" \
  --public-key a.pub --public-key b.pub --secret-key b.key --trusted-by a.pub
refuses "installed copies that trust two keys, neither the signing one" \
  "the installed copies trust key ids $(id a), $(id c) (--trusted-by), but this release would be signed with key id $(id b): they would refuse it. Sign it with a key they trust and list the new key beside it (README: rotating the update key)" \
  --public-key b.pub --secret-key b.key --trusted-by a.pub --trusted-by c.pub
refuses "signing key not listed" \
  "the secret key (key id $(id a)) is not one of the keys this release lists (--public-key: key ids $(id b), $(id c)); a release must trust the key it is signed with" \
  --public-key b.pub --public-key c.pub --secret-key a.key
refuses "a listed key with the signing key's id is another key" \
  "$t/a-forged.pub (--public-key) has the signing key's id $(id a) but another key: it is not the secret key's public key" \
  --public-key b.pub --public-key a-forged.pub --secret-key a.key --trusted-by a.pub
refuses "installed copies' key with the signing key's id is another key" \
  "$t/a-forged.pub (--trusted-by) has the signing key's id $(id a) but another key: it is not the secret key's public key" \
  --public-key a.pub --secret-key a.key --trusted-by a-forged.pub
refuses "the same key listed twice" \
  "the keys of --public-key are refused: WRENFOLD_UPDATE_PUBKEY: keys 1 and 2 have the same key id $(id a); list each key once." \
  --public-key a.pub --public-key a.pub --secret-key a.key
refuses "five keys listed" \
  "the keys of --public-key are refused: WRENFOLD_UPDATE_PUBKEY lists 5 keys; at most 4 are allowed (the key in use, its successor during a rotation, a spare). Drop the keys no release signs with any more." \
  --public-key a.pub --public-key b.pub --public-key c.pub --public-key d.pub --public-key e.pub --secret-key a.key
refuses "a broken key among the installed copies' keys" \
  "the keys of --trusted-by are refused: WRENFOLD_UPDATE_PUBKEY: key 2 of 2 is refused: it is not a minisign public key file: its second line is not the base64 of 42 bytes. Each entry is the base64 text of one minisign public key file (base64 -w0 release.pub); entries are separated by ';'." \
  --public-key a.pub --secret-key a.key --trusted-by a.pub --trusted-by broken.pub
refuses "two signing keys" \
  "one --secret-key signs a release; it was given twice" \
  --public-key a.pub --public-key b.pub --secret-key a.key --secret-key b.key
echo "$refused passed, 0 failed"
