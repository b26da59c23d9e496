#!/usr/bin/env bash
# The release command: builds a Release shell for Linux and, cross-compiled,
# for Windows, and writes everything a version ships with into dist/ (or
# --dist):
#
#   tools/release.sh --version 0.5.0 --secret-key release.key --public-key release.pub \
#     [--public-key next.pub ...] [--trusted-by release.pub ...] \
#     --base-url https://updates.example.com/desktop/ \
#     --endpoint https://updates.example.com/desktop/latest.json \
#     --notes "新版本说明" | --notes-file notes.txt \
#     [--core reader-core] [--windows-core reader-core.exe] \
#     [--sign-pkcs12 codesign.p12 --sign-password-file codesign.pass [--timestamp-url URL]] \
#     [--ca-file extra-ca.pem] [--build-dir build-release] [--windows-build-dir DIR] [--dist dist] \
#     [--manifest-valid-days 14 | --unsigned-manifest]
#   tools/release.sh --refresh-manifest dist --secret-key online.key [--manifest-valid-days 14]
#
# Keys: --public-key, once per key (at most 4), names the keys the new
# release trusts for its own updates; --secret-key signs it and must be the
# secret key of one of them. --trusted-by, once per key, names the keys the
# installed copies trust (the previous release's --public-key files): the
# signing key must be one of them, or the installed copies would refuse the
# release. Both are checked before anything is built or written.
#
# The reader core shipped: --core (a Linux x86-64 program) and
# --windows-core (a Windows x64 program), checked before anything is built;
# the demo reader core where one is not given.
#
# Authenticode: with --sign-pkcs12 (the code-signing certificate and its key)
# and --sign-password-file (a file holding its password), the Windows
# programs (shell, core, uninstaller) are signed before they are packed,
# and the two installers after; --timestamp-url adds an RFC 3161 time stamp.
# Without them the Windows files are unsigned.
#
# Outputs (V = version, A = architecture, e.g. x86_64):
#   wrenfold-reader_<deb version>_<deb arch>.deb   the Debian package
#   wrenfold-reader-V-linux-A.run                  the per-user installer
#   wrenfold-reader-V-windows-x86_64-setup.exe     the Windows NSIS installer
#   wrenfold-reader-V-windows-x86_64.msi           the Windows MSI package
#   wrenfold-reader-V-linux-A.zip (+ .minisig)     update package, key linux-A
#   wrenfold-reader-V-linux-A-deb.zip (+ .minisig) update package, key linux-A-deb
#   wrenfold-reader-V-windows-x86_64-nsis.zip (+ .minisig)  key windows-x86_64-nsis
#   wrenfold-reader-V-windows-x86_64-msi.zip (+ .minisig)   key windows-x86_64-msi
#   wrenfold-reader-V-windows-x86_64.zip (+ .minisig)       key windows-x86_64
#   latest.json                                    the manifest for the endpoint
#   latest.json.minisig                            its signature (below)
#
# The manifest's signature: a minisign signature over latest.json's exact
# bytes by --secret-key, whose trusted comment says when it was issued and
# until when it holds: --manifest-valid-days (default 14; 0: no expiry).
# --refresh-manifest DIST re-signs DIST/latest.json as it is, with a new
# issue and expiry time and nothing built: for a scheduled job that keeps
# the published manifest fresh; its --secret-key may be another key the
# releases trust, kept online (docs/releasing.md). --unsigned-manifest, for
# a publisher whose server cannot serve a second file, builds shells that
# read the manifest without its signature (WRENFOLD_MANIFEST_SIGNATURE=off)
# and writes none; the manifest then has no protection against being
# replayed or held back.
#
# The build folders (default build-release/ and build-release-windows/) are
# kept between runs; two releases differ in one generated source file (and
# on Windows the version resource), so a second run compiles almost
# nothing. --ca-file compiles in extra trust anchors: for test releases only.
. "$(dirname "$0")/common.sh"

usage() { awk 'NR > 1 { if (!/^#/) exit; print }' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-2}"; }

version='' secret_key='' base_url='' endpoint='' notes='' notes_file='' ca_file=''
core='' windows_core='' sign_pkcs12='' sign_password_file='' timestamp_url='' win_build=''
public_keys=() trusted_by=() refresh='' manifest_days=14 manifest_signature=required
build="$root/build-release"
dist="$root/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift ;;
    --secret-key) [ -z "$secret_key" ] || die "one --secret-key signs a release; it was given twice"
                  secret_key=$2; shift ;;
    --public-key) public_keys+=("$2"); shift ;;
    --trusted-by) trusted_by+=("$2"); shift ;;
    --base-url) base_url=$2; shift ;;
    --endpoint) endpoint=$2; shift ;;
    --notes) notes=$2; shift ;;
    --notes-file) notes_file=$2; shift ;;
    --ca-file) ca_file=$2; shift ;;
    --core) core=$2; shift ;;
    --windows-core) windows_core=$2; shift ;;
    --sign-pkcs12) sign_pkcs12=$2; shift ;;
    --sign-password-file) sign_password_file=$2; shift ;;
    --timestamp-url) timestamp_url=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --windows-build-dir) win_build=$2; shift ;;
    --dist) dist=$2; shift ;;
    --manifest-valid-days) manifest_days=$2; shift ;;
    --refresh-manifest) refresh=$2; shift ;;
    --unsigned-manifest) manifest_signature=off ;;
    -h|--help) usage 0 ;;
    *) echo "release: unknown option $1" >&2; usage ;;
  esac
  shift
done
if [ -n "$refresh" ]; then
  [ -n "$secret_key" ] || die "--refresh-manifest signs with --secret-key"
  [ "$manifest_signature" = required ] || die "--refresh-manifest signs the manifest; --unsigned-manifest says not to"
  exec "$root/tools/release/sign-manifest.sh" "$refresh/latest.json" "$secret_key" "$manifest_days"
fi
[[ "$manifest_days" =~ ^[0-9]+$ ]] && [ "$manifest_days" -le 3650 ] \
  || die "--manifest-valid-days must be 0 (no expiry) to 3650, not '$manifest_days'"
[ -n "$version" ] && [ -n "$secret_key" ] && [ ${#public_keys[@]} -gt 0 ] && [ -n "$base_url" ] && [ -n "$endpoint" ] \
  || usage
[ -n "$notes" ] || [ -n "$notes_file" ] || die "give the release notes with --notes or --notes-file"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] \
  || die "the version must be a semantic version without a leading v: $version"
[[ "$base_url" == https://* ]] || die "the base URL must be https: $base_url"
[[ "$base_url" == */ ]] || base_url="$base_url/"
for f in "$secret_key" "${public_keys[@]}" "${trusted_by[@]}" ${ca_file:+"$ca_file"} ${notes_file:+"$notes_file"} \
         ${sign_pkcs12:+"$sign_pkcs12"} ${sign_password_file:+"$sign_password_file"}; do
  [ -r "$f" ] || die "cannot read $f"
done
for tool in cmake cpack minisign zip sha256sum base64 od; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/install-deps.sh installs it)"
done
abs() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
secret_key=$(abs "$secret_key")
for i in "${!public_keys[@]}"; do public_keys[i]=$(abs "${public_keys[i]}"); done
for i in "${!trusted_by[@]}"; do trusted_by[i]=$(abs "${trusted_by[i]}"); done
[ -z "$ca_file" ] || ca_file=$(abs "$ca_file")

# --- the reader cores and the code-signing certificate ----------------------------
if [ -n "$core" ]; then
  "$root/tools/release/check-executable.sh" linux-x86_64 "$core" || die "--core must be a Linux x86-64 program"
  core=$(abs "$core")
fi
if [ -n "$windows_core" ]; then
  "$root/tools/release/check-executable.sh" windows-x86_64 "$windows_core" \
    || die "--windows-core must be a Windows x64 program (.exe)"
  windows_core=$(abs "$windows_core")
fi
if [ -n "$sign_pkcs12" ] || [ -n "$sign_password_file" ]; then
  [ -n "$sign_pkcs12" ] && [ -n "$sign_password_file" ] \
    || die "signing takes both --sign-pkcs12 and --sign-password-file (an empty file for no password)"
  sign_pkcs12=$(abs "$sign_pkcs12")
  sign_password_file=$(abs "$sign_password_file")
  install_missing osslsigncode openssl
  # The password opens the certificate's file (openssl reads it from the
  # file too): a wrong one stops here, not after the builds.
  openssl pkcs12 -in "$sign_pkcs12" -passin "file:$sign_password_file" -noout 2>/dev/null \
    || openssl pkcs12 -legacy -in "$sign_pkcs12" -passin "file:$sign_password_file" -noout 2>/dev/null \
    || die "cannot open the code-signing certificate $sign_pkcs12 with the password in $sign_password_file"
  if [ -n "$timestamp_url" ]; then
    [[ "$timestamp_url" =~ ^https?://[^[:space:]]+$ ]] || die "the time-stamp URL must be an http or https URL: $timestamp_url"
  fi
elif [ -n "$timestamp_url" ]; then
  die "--timestamp-url stamps signatures: give --sign-pkcs12 and --sign-password-file too"
fi

# --- the keys, before anything is built or written ------------------------------
# Key ids are read by the build's own check of a key list; a key is the
# same key when its key line (id and Ed25519 key) is the same.
key_b64() { base64 -w0 "$1"; }
key_line() { sed -n 2p "$1" | tr -d '\r'; }
key_ids() {  # key_ids <what> <key files...>: their ids, space-separated
  local what=$1 list='' out
  shift
  for f in "$@"; do list+="${list:+;}$(key_b64 "$f")"; done
  out=$(cmake -DKEYS="$list" -P "$root/tools/release/update-key-ids.cmake") || die "cannot read the keys of $what"
  case "$out" in refused\ *) die "the keys of $what are refused: ${out#refused }" ;; esac
  sed -n 's/^id //p' <<< "$out" | paste -sd ' ' -
}
release_ids=$(key_ids --public-key "${public_keys[@]}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-release-keys.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The public key of the secret key (asks for its password, if it has one).
minisign -R -s "$secret_key" -p "$scratch/signing.pub" >/dev/null || die "cannot read the secret key $secret_key"
signing_id=$(key_ids --secret-key "$scratch/signing.pub")
# listed_file <option> <key files...>: the one that is the signing key, or
# nothing; a file with the signing key's id but another key is refused.
listed_file() {
  local option=$1 f
  shift
  for f in "$@"; do
    if [ "$(key_line "$f")" = "$(key_line "$scratch/signing.pub")" ]; then
      echo "$f"
      return
    fi
    [ "$(key_ids "$option" "$f")" != "$signing_id" ] \
      || die "$f ($option) has the signing key's id $signing_id but another key: it is not the secret key's public key"
  done
}
signing_pub=$(listed_file --public-key "${public_keys[@]}")
[ -n "$signing_pub" ] || die "the secret key (key id $signing_id) is not one of the keys this release lists" \
  "(--public-key: key ids ${release_ids// /, }); a release must trust the key it is signed with"
if [ ${#trusted_by[@]} -gt 0 ]; then
  installed_ids=$(key_ids --trusted-by "${trusted_by[@]}")
  trusted_pub=$(listed_file --trusted-by "${trusted_by[@]}")
  [ -n "$trusted_pub" ] || die "the installed copies trust key ids ${installed_ids// /, } (--trusted-by)," \
      "but this release would be signed with key id $signing_id: they would refuse it. Sign it with a key they" \
      "trust and list the new key beside it (README: rotating the update key)"
  echo "release: the installed copies trust key ids ${installed_ids// /, }; they accept this release"
else
  echo "release: no --trusted-by: not checked that the installed copies accept the signing key"
fi
echo "release: signing with key id $signing_id; this release trusts key ids ${release_ids// /, }"
mkdir -p "$dist" "$build"
dist=$(cd "$dist" && pwd)
build=$(cd "$build" && pwd)
[ -n "$win_build" ] || win_build="$build-windows"
mkdir -p "$win_build"
win_build=$(cd "$win_build" && pwd)
work="$build/release-work"
rm -rf "$work"
mkdir -p "$work"
if [ -n "$notes_file" ]; then cp "$notes_file" "$work/notes.txt"; else printf '%s\n' "$notes" > "$work/notes.txt"; fi

arch=$(uname -m)
name="wrenfold-reader-$version"
started=$(date +%s)
step() { echo "release: [$(( $(date +%s) - started ))s] $*"; }

demo_for=()
[ -n "$core" ] || demo_for+=(Linux)
[ -n "$windows_core" ] || demo_for+=(Windows)
case ${#demo_for[@]} in
  0) echo "release: shipping the publisher's reader cores $core and $windows_core" ;;
  1) echo "release: shipping the demo reader core in the ${demo_for[0]} packages (no ${core:+--windows-core}${windows_core:+--core} given)" ;;
  2) echo "release: shipping the demo reader core (no --core / --windows-core given)" ;;
esac
if [ -n "$sign_pkcs12" ]; then
  echo "release: signing the Windows programs and installers with $sign_pkcs12${timestamp_url:+, time-stamped by $timestamp_url}"
  export WRENFOLD_SIGN_PKCS12="$sign_pkcs12" WRENFOLD_SIGN_PASSWORD_FILE="$sign_password_file"
  export WRENFOLD_TIMESTAMP_URL="$timestamp_url"
else
  echo "release: the Windows files are unsigned (no --sign-pkcs12): Windows will name an unknown publisher"
  unset WRENFOLD_SIGN_PKCS12 WRENFOLD_SIGN_PASSWORD_FILE WRENFOLD_TIMESTAMP_URL
fi

# Each build folder is configured for one packaging at a time: the per-user
# Linux build has no bundle type (update key linux-A), the Debian build
# "DEB" (linux-A-deb); the Windows build "NSS" for the NSIS installer
# (windows-x86_64-nsis), "MSI" for the MSI (windows-x86_64-msi). They differ
# in one generated source file. The presets "release" and "windows-release"
# hold the build type (and on Linux the hardening); this adds the release's
# own settings, the same on both platforms.
pubkey_list=''
for f in "${public_keys[@]}"; do pubkey_list+="${pubkey_list:+;}$(key_b64 "$f")"; done
release_settings=(
  -DWRENFOLD_VERSION="$version"
  -DWRENFOLD_UPDATE_ENDPOINT="$endpoint"
  -DWRENFOLD_UPDATE_PUBKEY="$pubkey_list"
  -DWRENFOLD_UPDATE_CA_FILE="$ca_file"
  -DWRENFOLD_MANIFEST_SIGNATURE="$manifest_signature"
)
configure() {
  cmake -S "$root" --preset release -B "$build" "${launcher[@]}" "${release_settings[@]}" \
    -DWRENFOLD_SHIPPED_CORE="$core" -DWRENFOLD_BUNDLE_TYPE="$1" >/dev/null
}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
compile() {  # compile <build folder> <targets...>
  local folder=$1
  shift
  cmake --build "$folder" -j "$jobs" --target "$@" > "$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; die "the build failed"; }
}
linux_targets=(wrenfold-reader wrenfold-updater wrenfold-navigation-guard)
[ -n "$core" ] || linux_targets+=(wrenfold-reader-core)

# --- the per-user build and its installer ---------------------------------
step "building the Linux shell $version (per-user)"
configure ""
compile "$build" "${linux_targets[@]}" wrenfold-release-manifest
stage="$work/stage"
cmake --install "$build" --component app --prefix "$stage" --strip >/dev/null
"$root/tools/release/make-linux-installer.sh" "$stage" "$version" "$dist/$name-linux-$arch.run"

# --- the Debian build and its package -------------------------------------
step "building the Linux shell $version (Debian package)"
configure DEB
compile "$build" "${linux_targets[@]}"
step "packing the Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) || { tail -n 30 "$work/cpack.log"; die "cpack failed"; }
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || die "cpack made no .deb"
deb_file=$(basename "$deb")
cp "$deb" "$dist/$deb_file"
# Leave the build folder configured for the per-user build, as it starts.
configure ""

# --- the Windows builds and their installers --------------------------------
# The cross build (tools/build-windows.sh's set-up: the libraries' prefixes
# and the WebView2 SDK, installed when missing) with the same settings.
step "preparing the Windows cross build"
install_missing nsis wixl
win_prefixes=$("$root/tools/install-windows-deps.sh")
webview2_sdk=$("$root/tools/install-webview2-sdk.sh")
configure_windows() {
  cmake -S "$root" --preset windows-release -B "$win_build" "${launcher[@]}" "${release_settings[@]}" \
    -DWRENFOLD_WINDOWS_PREFIX="$win_prefixes" -DWRENFOLD_WEBVIEW2_SDK="$webview2_sdk" \
    -DWRENFOLD_BUNDLE_TYPE="$1" >/dev/null
}
windows_targets=(wrenfold-reader)
[ -n "$windows_core" ] || windows_targets+=(wrenfold-reader-core)
win_strip() { "$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$win_build/CMakeCache.txt")" "$@"; }
sign() {  # sign <files...>: Authenticode, when a certificate was given
  [ -n "$sign_pkcs12" ] || return 0
  "$root/tools/release/sign-windows.sh" "$@" || die "signing failed"
}
# A publisher's core that is signed already keeps its own signature.
signed_already() {
  rm -f "$work/extracted.sig"
  osslsigncode extract-signature -in "$1" -out "$work/extracted.sig" >/dev/null 2>&1
}
windows_stage() {  # windows_stage <folder>: what the installers pack, signed
  local folder=$1
  rm -rf "$folder"
  mkdir -p "$folder/core"
  win_strip -o "$folder/wrenfold-reader.exe" "$win_build/wrenfold-reader.exe"
  cp "$win_build/WebView2Loader.dll" "$folder/WebView2Loader.dll"
  if [ -n "$windows_core" ]; then
    cp "$windows_core" "$folder/core/wrenfold-reader-core.exe"
    if [ -n "$sign_pkcs12" ] && signed_already "$folder/core/wrenfold-reader-core.exe"; then
      sign "$folder/wrenfold-reader.exe"
      return
    fi
  else
    win_strip -o "$folder/core/wrenfold-reader-core.exe" "$win_build/core/wrenfold-reader-core.exe"
  fi
  sign "$folder/wrenfold-reader.exe" "$folder/core/wrenfold-reader-core.exe"
}
setup_exe="$name-windows-x86_64-setup.exe"
msi="$name-windows-x86_64.msi"
icon="$root/res/wrenfold-reader.ico"

step "building the Windows shell $version (NSIS installer)"
configure_windows NSS
compile "$win_build" "${windows_targets[@]}"
windows_stage "$work/windows-nsis"
"$root/tools/packaging/windows/make-nsis.sh" "$work/windows-nsis" "$work/$setup_exe" "$version" "$icon" \
  > "$work/makensis.log" 2>&1 || { tail -n 30 "$work/makensis.log"; die "makensis failed"; }
sign "$work/$setup_exe"
cp "$work/$setup_exe" "$dist/$setup_exe"

step "building the Windows shell $version (MSI package)"
configure_windows MSI
compile "$win_build" "${windows_targets[@]}" wrenfold_msi_actions
windows_stage "$work/windows-msi"
cp "$win_build/msi-actions.dll" "$work/msi-actions.dll"
sign "$work/msi-actions.dll"
"$root/tools/packaging/windows/make-msi.sh" "$work/windows-msi" "$work/$msi" "$version" "$icon" "$work/msi-actions.dll" \
  > "$work/wixl.log" 2>&1 || { tail -n 30 "$work/wixl.log"; die "wixl failed"; }
sign "$work/$msi"
cp "$work/$msi" "$dist/$msi"

# --- update packages ---------------------------------------------------------
# One ZIP per platform key, holding the installer the shell's hand-over
# starts at its top level.
platforms=()
package() {  # package <platform key> <zip name> <files...>
  local key=$1 zip_name=$2
  shift 2
  rm -f "$dist/$zip_name" "$dist/$zip_name.minisig"
  zip -q -X -j "$dist/$zip_name" "$@"
  minisign -S -s "$secret_key" -m "$dist/$zip_name" \
    -t "$(printf 'version:%s\tfile:%s' "$version" "$zip_name")" >/dev/null \
    || die "signing $zip_name failed"
  minisign -V -H -q -p "$signing_pub" -m "$dist/$zip_name" >/dev/null \
    || die "the signature of $zip_name does not verify with $signing_pub"
  platforms+=(--platform "$key" "$base_url$zip_name" "$dist/$zip_name")
}

step "making the update packages"
package "linux-$arch" "$name-linux-$arch.zip" "$dist/$name-linux-$arch.run"
deb_run="$work/$name-deb-update.run"
sed -e "s/@VERSION@/$version/g" -e "s/@DEB_FILE@/$deb_file/g" \
    -e "s/@DEB_SHA256@/$(sha256sum "$deb" | cut -d' ' -f1)/" \
    "$root/tools/release/deb-update-installer.sh" > "$deb_run"
chmod 755 "$deb_run"
package "linux-$arch-deb" "$name-linux-$arch-deb.zip" "$deb_run" "$deb"
# The NSIS-installed shell asks for windows-x86_64-nsis, the MSI-installed
# one for windows-x86_64-msi. windows-x86_64 is for a Windows shell that
# names no bundle type: it holds the NSIS installer, which installs per
# user wherever the shell lives without a Windows Installer product to
# replace (docs/releasing.md).
package windows-x86_64-nsis "$name-windows-x86_64-nsis.zip" "$dist/$setup_exe"
package windows-x86_64-msi "$name-windows-x86_64-msi.zip" "$dist/$msi"
package windows-x86_64 "$name-windows-x86_64.zip" "$dist/$setup_exe"

step "writing latest.json"
key_options=()
for f in "${public_keys[@]}"; do key_options+=(--pubkey-file "$f"); done
for f in "${trusted_by[@]}"; do key_options+=(--trusted-by "$f"); done
"$build/tools/release/wrenfold-release-manifest" --version "$version" --notes-file "$work/notes.txt" \
  "${key_options[@]}" --out "$dist/latest.json" "${platforms[@]}"
rm -f "$dist/latest.json.minisig"
if [ "$manifest_signature" = required ]; then
  "$root/tools/release/sign-manifest.sh" "$dist/latest.json" "$secret_key" "$manifest_days" "$signing_pub"
else
  echo "release: latest.json is not signed (--unsigned-manifest): its shells read it without a signature"
fi

step "done: $dist"
(cd "$dist" && ls -l "$name"-* "$deb_file" latest.json* | awk '{ printf "  %10d  %s\n", $5, $9 }')
