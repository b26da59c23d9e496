#!/usr/bin/env bash
# The Windows artefacts of the test releases (make_test_releases.sh):
# - each release has the NSIS installer, the MSI and three signed update
#   ZIPs, and its latest.json lists the five platform keys, each with the
#   URL of its ZIP; each ZIP holds one installer, the one beside it in dist/;
# - the installers' version fields, file names and the version resource of
#   the shells inside follow --version; the NSIS-installed shell is built
#   with the bundle type NSS, the MSI-installed one with MSI;
# - 0.5.0 was given the code-signing certificate: its installers and every
#   program inside them (shell, core, the NSIS uninstaller) verify with
#   osslsigncode against the throw-away CA, and a copy changed after
#   signing does not; 0.4.9 was not: its files carry no signature and its
#   release output said so once.
#   windows_artefacts_test.sh <work folder of make_test_releases.sh>
set -euo pipefail
work=$1
arch=$(uname -m)
ca="$work/pki/codesign-ca.pem"
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-windows-artefacts.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
checks=0
pass() { checks=$((checks + 1)); }

# unpack <version>: the installers of that release unpacked into
# $t/<version>/nsis (7-Zip reads NSIS installers) and $t/<version>/msi.
unpack() {
  local version=$1 dist="$work/dist-$1" out="$t/$1"
  mkdir -p "$out/nsis" "$out/msi"
  7z x -y -o"$out/nsis" "$dist/wrenfold-reader-$version-windows-x86_64-setup.exe" > "$out/7z.log" \
    || { cat "$out/7z.log"; fail "$version: 7-Zip cannot unpack the NSIS installer"; }
  msiextract -C "$out/msi" "$dist/wrenfold-reader-$version-windows-x86_64.msi" > "$out/msiextract.log" \
    || fail "$version: msiextract cannot unpack the MSI"
}
# in_msi <version> <file name>: the one file of that name the MSI holds.
in_msi() {
  local found
  found=$(find "$t/$1/msi" -type f -name "$2")
  [ "$(wc -l <<< "$found")" = 1 ] && [ -n "$found" ] || fail "$1: the MSI holds $2 not once: $found"
  echo "$found"
}
# count_exact <file> <text>: how many of the file's ASCII strings are <text>.
count_exact() { strings -a -n 3 "$1" | grep -cxF "$2" || true; }

for version in 0.4.9 0.5.0 0.5.1; do
  dist="$work/dist-$version"
  name="wrenfold-reader-$version"
  setup="$dist/$name-windows-x86_64-setup.exe" msi="$dist/$name-windows-x86_64.msi"
  [ -f "$setup" ] && [ -f "$msi" ] || fail "$version: the installers are missing: $(ls "$dist")"

  # --- latest.json: five keys, each with its ZIP ------------------------------
  python3 - "$dist/latest.json" "$version" "$arch" <<'PY' || fail "$version: latest.json"
import json, sys
path, version, arch = sys.argv[1:]
manifest = json.load(open(path, encoding="utf-8"))
name = f"wrenfold-reader-{version}"
expected = {
    f"linux-{arch}": f"{name}-linux-{arch}.zip",
    f"linux-{arch}-deb": f"{name}-linux-{arch}-deb.zip",
    "windows-x86_64-nsis": f"{name}-windows-x86_64-nsis.zip",
    "windows-x86_64-msi": f"{name}-windows-x86_64-msi.zip",
    "windows-x86_64": f"{name}-windows-x86_64.zip",
}
platforms = manifest["platforms"]
if sorted(platforms) != sorted(expected):
    sys.exit(f"keys {sorted(platforms)}, expected {sorted(expected)}")
for key, zip_name in expected.items():
    url = platforms[key]["url"]
    if not (url.startswith("https://127.0.0.1:") and url.endswith("/" + zip_name)):
        sys.exit(f"{key}: url {url}")
    if not platforms[key]["signature"]:
        sys.exit(f"{key}: no signature")
if manifest["version"] != version:
    sys.exit(f"version {manifest['version']}")
PY
  pass

  # --- the update ZIPs: one installer each, signed with minisign --------------
  signing_key=a
  [ "$version" != 0.5.1 ] || signing_key=b
  for entry in "nsis:$setup" "msi:$msi" ":$setup"; do
    suffix=${entry%%:*} installer=${entry#*:}
    zip_file="$dist/$name-windows-x86_64${suffix:+-$suffix}.zip"
    minisign -V -q -p "$work/pki/$signing_key.pub" -m "$zip_file" || fail "$zip_file: the signature does not verify"
    listing=$(unzip -Z1 "$zip_file")
    [ "$listing" = "$(basename "$installer")" ] || fail "$zip_file holds: $listing"
    unzip -p "$zip_file" "$(basename "$installer")" | cmp -s - "$installer" \
      || fail "$zip_file: its installer is not the one in dist/"
    pass
  done

  # --- version fields and bundle types --------------------------------------------
  unpack "$version"
  msi_version=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
  [ "$msi_version" = "$version" ] || fail "$version: the MSI's ProductVersion is $msi_version"
  strings -el "$setup" | grep -qxF "$version" || fail "$version: the NSIS installer's version resource lacks $version"
  nsis_shell="$t/$version/nsis/wrenfold-reader.exe" msi_shell=$(in_msi "$version" wrenfold-reader.exe)
  for shell in "$nsis_shell" "$msi_shell"; do
    [ -f "$shell" ] || fail "$version: no shell in $shell"
    strings -el "$shell" | grep -qxF "$version" || fail "$version: the version resource of $shell lacks $version"
    for other in 0.4.9 0.5.0 0.5.1; do
      [ "$other" = "$version" ] || ! strings -el "$shell" | grep -qxF "$other" || fail "$shell names $other"
    done
  done
  # Both shells hold the names of every packaging marker once (the platform
  # key's table); the shell's own marker is there once more, as its build
  # setting.
  [ $(( $(count_exact "$nsis_shell" NSS) - $(count_exact "$msi_shell" NSS) )) = 1 ] \
    && [ $(( $(count_exact "$msi_shell" MSI) - $(count_exact "$nsis_shell" MSI) )) = 1 ] \
    || fail "$version: the NSIS shell is not built with the bundle type NSS and the MSI one with MSI"
  [ -f "$t/$version/nsis/core/wrenfold-reader-core.exe" ] && [ -f "$t/$version/nsis/WebView2Loader.dll" ] \
    && [ -f "$t/$version/nsis/uninstall.exe" ] || fail "$version: the NSIS installer lacks files"
  in_msi "$version" wrenfold-reader-core.exe > /dev/null
  in_msi "$version" WebView2Loader.dll > /dev/null
  pass
done

# --- Authenticode -------------------------------------------------------------------
verifies() { osslsigncode verify -CAfile "$ca" -in "$1" > "$t/verify.log" 2>&1; }
signed=(
  "$work/dist-0.5.0/wrenfold-reader-0.5.0-windows-x86_64-setup.exe"
  "$work/dist-0.5.0/wrenfold-reader-0.5.0-windows-x86_64.msi"
  "$t/0.5.0/nsis/wrenfold-reader.exe"
  "$t/0.5.0/nsis/core/wrenfold-reader-core.exe"
  "$t/0.5.0/nsis/uninstall.exe"
  "$(in_msi 0.5.0 wrenfold-reader.exe)"
  "$(in_msi 0.5.0 wrenfold-reader-core.exe)"
)
for file in "${signed[@]}"; do
  verifies "$file" || { cat "$t/verify.log"; fail "$file does not verify against the code-signing CA"; }
  grep -q 'CN=Wrenfold Test Publisher' "$t/verify.log" || fail "$file is not signed by the test publisher"
  # Changed after signing: a byte at each seventh of the file (an MSI
  # file has unused sectors, so one place alone could miss what is signed).
  changed="$t/changed-$(basename "$file")"
  cp "$file" "$changed"
  size=$(stat -c %s "$changed")
  for k in 1 2 3 4 5 6; do
    at=$((size * k / 7))
    byte=$(od -An -tu1 -j "$at" -N 1 "$changed" | tr -d ' ')
    printf "\\$(printf '%03o' $(( (byte + 1) % 256 )))" | dd of="$changed" bs=1 seek="$at" conv=notrunc status=none
  done
  cmp -s "$file" "$changed" && fail "the copy of $file was not changed"
  ! verifies "$changed" || fail "$(basename "$file") changed after signing still verifies"
  pass
done
for file in "$work/dist-0.4.9/wrenfold-reader-0.4.9-windows-x86_64-setup.exe" \
            "$work/dist-0.4.9/wrenfold-reader-0.4.9-windows-x86_64.msi" "$t/0.4.9/nsis/wrenfold-reader.exe" \
            "$t/0.4.9/nsis/uninstall.exe"; do
  ! osslsigncode extract-signature -in "$file" -out "$t/signature" > /dev/null 2>&1 || fail "$file of 0.4.9 is signed"
done
pass
[ "$(grep -c 'the Windows files are unsigned' "$work/release-0.4.9.log")" = 1 ] \
  || fail "the unsigned release did not say once that its Windows files are unsigned"
! grep -q 'the Windows files are unsigned' "$work/release-0.5.0.log" || fail "the signed release said it was unsigned"
for version in 0.4.9 0.5.0 0.5.1; do
  [ "$(grep -c 'demo reader core' "$work/release-$version.log")" = 1 ] \
    || fail "$version did not say once that it ships the demo reader core"
done
pass
echo "$checks passed, 0 failed"
