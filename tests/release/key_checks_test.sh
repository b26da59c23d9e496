#!/usr/bin/env bash
# The release command's checks, which refuse before anything is built or
# written: a release signed with a key the installed copies do not trust
# (0.5.1 signed with B while the installed 0.4.9 trusts only A), a release
# that does not list its own signing key, key lists a build would refuse,
# reader cores of the wrong platform or architecture, and a code-signing
# certificate that is incomplete or does not open. Keys made by minisign,
# the certificate by openssl; no build runs.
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

# --- the reader cores ------------------------------------------------------------
# Programs of both platforms, by their headers: the machine's own program,
# PE headers as a linker writes them (a program, a library, a 32-bit one),
# a 32-bit and an AArch64 ELF header.
# pe <file> <machine> <characteristics> <optional header magic>: an MZ stub
# pointing at a PE header at 0x40 (the rest of the header left zero).
le16() { printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $(($1 >> 8)))"; }
pe() {
  { printf 'MZ'; head -c 58 /dev/zero; printf '\100\000\000\000'; printf 'PE\000\000'
    le16 "$2"; head -c 16 /dev/zero; le16 "$3"; le16 "$4"; head -c 422 /dev/zero; } > "$1"
}
cp /bin/true linux-core
pe windows-core.exe 0x8664 0x0022 0x20b
pe windows-library.dll 0x8664 0x2022 0x20b
pe windows32-core.exe 0x14c 0x0102 0x10b
{ head -c 4 linux-core; printf '\001'; tail -c +6 linux-core; } > elf32-core
{ head -c 18 linux-core; printf '\267\000'; tail -c +21 linux-core; } > aarch64-core   # EM_AARCH64 = 183
printf '#!/bin/sh\nexit 0\n' > script-core
cp linux-core not-executable-core
chmod 755 elf32-core aarch64-core script-core
chmod 644 not-executable-core
keys=(--public-key a.pub --secret-key a.key)
while IFS='|' read -r what option file expected; do
  refuses "$what" "$expected" "${keys[@]}" "$option" "$file"
done <<TABLE
a Windows program as the Linux core|--core|windows-core.exe|--core must be a Linux x86-64 program
a shell script as the Linux core|--core|script-core|--core must be a Linux x86-64 program
a 32-bit ELF as the Linux core|--core|elf32-core|--core must be a Linux x86-64 program
an AArch64 ELF as the Linux core|--core|aarch64-core|--core must be a Linux x86-64 program
a Linux core without its execute bit|--core|not-executable-core|--core must be a Linux x86-64 program
a missing Linux core|--core|missing-core|--core must be a Linux x86-64 program
a Linux program as the Windows core|--windows-core|linux-core|--windows-core must be a Windows x64 program (.exe)
a Windows library as the Windows core|--windows-core|windows-library.dll|--windows-core must be a Windows x64 program (.exe)
a 32-bit Windows program as the Windows core|--windows-core|windows32-core.exe|--windows-core must be a Windows x64 program (.exe)
TABLE
# What the header check says about them.
for f in elf32-core aarch64-core windows-core.exe; do
  "$root/tools/release/check-executable.sh" linux-x86_64 "$f" 2>> checker.out && fail "$f passed as a Linux program"
done
for f in windows-library.dll windows32-core.exe; do
  "$root/tools/release/check-executable.sh" windows-x86_64 "$f" 2>> checker.out && fail "$f passed as a Windows x64 program"
done
for reason in 'a 32-bit ELF file' 'ELF for machine 183, not x86-64 (62)' 'no ELF header' 'a DLL' \
              'PE for machine 0x14c, not x86-64 (0x8664)'; do
  grep -qF "$reason" checker.out || { cat checker.out; fail "the header check did not say: $reason"; }
done
"$root/tools/release/check-executable.sh" linux-x86_64 linux-core || fail "a Linux x86-64 program was refused"
"$root/tools/release/check-executable.sh" windows-x86_64 windows-core.exe || fail "a Windows x64 program was refused"

# --- the code-signing certificate -------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.pem -days 2 -subj "/CN=Test Publisher" \
  -addext extendedKeyUsage=codeSigning 2>/dev/null
printf 'right password\n' > right.pass
printf 'wrong password\n' > wrong.pass
openssl pkcs12 -export -out sign.p12 -inkey sign.key -in sign.pem -passout file:right.pass
refuses "a certificate without its password file" \
  "signing takes both --sign-pkcs12 and --sign-password-file (an empty file for no password)" \
  "${keys[@]}" --sign-pkcs12 sign.p12
refuses "a password file without a certificate" \
  "signing takes both --sign-pkcs12 and --sign-password-file (an empty file for no password)" \
  "${keys[@]}" --sign-password-file right.pass
refuses "the wrong password" \
  "cannot open the code-signing certificate $t/sign.p12 with the password in $t/wrong.pass" \
  "${keys[@]}" --sign-pkcs12 sign.p12 --sign-password-file wrong.pass
refuses "a time stamp without a certificate" \
  "--timestamp-url stamps signatures: give --sign-pkcs12 and --sign-password-file too" \
  "${keys[@]}" --timestamp-url http://127.0.0.1:9/
refuses "a time-stamp URL that is not one" \
  "the time-stamp URL must be an http or https URL: file:///etc/passwd" \
  "${keys[@]}" --sign-pkcs12 sign.p12 --sign-password-file right.pass --timestamp-url file:///etc/passwd
echo "$refused passed, 0 failed"
