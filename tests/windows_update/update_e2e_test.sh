#!/usr/bin/env bash
# The Windows update end to end under Wine, with the test releases of
# make_test_releases.sh: installs 0.4.9 into the Wine prefix, serves a 0.5.0
# over HTTPS on 127.0.0.1, starts the installed 0.4.9 shell on the engine
# double (its DLL put beside the installed shell) with the start-up update
# check on and arguments to forward, and lets the shell run the update.
#   update_e2e_test.sh <case> <work folder> <port> <Wine prefix> <process_probe.exe> <engine double DLL>
# Cases:
#   nsis       0.4.9 installed with its NSIS installer (/S); 0.5.0 served: the
#              shell downloads and checks it, stops its core, starts the NSIS
#              installer (/P /UPDATE /R /ARGS ...) and ends; the installer
#              replaces the files and starts 0.5.0 with the arguments
#   msi        the same with the MSI packages (msiexec /i ... /passive
#              AUTOLAUNCHAPP=True LAUNCHAPPARGS=...)
#   other-key  0.4.9 (NSIS) served a 0.5.0 whose manifest and packages are
#              signed by a key it does not trust
#   changed    0.4.9 (MSI) served a 0.5.0 whose package changed after signing
#   unsigned, expired, tampered, rolled-back
#              0.4.9 (NSIS) served 0.5.0 with a manifest without its
#              signature; signed, but expired; changed after signing; or
#              issued before the newest one this installation had accepted
# The served manifest is signed as the case asks when the test starts (so
# that kept test releases never grow stale). The refusals leave 0.4.9
# installed and running, with the error text in the core log.
set -euo pipefail
case=$1 work=$2 port=$3 prefix=$4 probe=$5 double=$6
. "$(dirname "$0")/wine_env.sh"
old="$work/dist-0.4.9"
case $case in
  nsis|other-key|unsigned|expired|tampered|rolled-back) kind=nsis ;;
  msi|changed) kind=msi ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
case $case in
  nsis|msi|unsigned|expired|tampered|rolled-back) served="$work/dist-0.5.0" ;;
  other-key) served="$work/dist-0.5.0-other-key" ;;
  changed) served="$work/dist-0.5.0-changed" ;;
esac
installer_of() {  # installer_of <dist> <kind>
  if [ "$2" = nsis ]; then ls "$1"/*-windows-x86_64-setup.exe; else ls "$1"/*-windows-x86_64.msi; fi
}
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-windows-update.XXXXXX")
server=''
shell=''
cleanup() {
  [ -z "$shell" ] || kill "$shell" 2>/dev/null || true
  close_shells || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  remove_install
  # Each case starts with no manifest accepted.
  rm -f "$data/update-manifest-issued"
  rm -rf "$t" "$temp_linux"/"Wrenfold Reader-"*-updater-*
}
trap cleanup EXIT


# --- install 0.4.9 ----------------------------------------------------------
remove_install
rm -rf "$temp_linux"/"Wrenfold Reader-"*-updater-*
if [ $kind = nsis ]; then
  "$wine" "$(installer_of "$old" nsis)" /S || fail "the 0.4.9 NSIS installer failed"
else
  "$wine" msiexec /i "$(installer_of "$old" msi)" /qn || fail "the 0.4.9 MSI installer failed"
fi
[ -f "$app/wrenfold-reader.exe" ] && [ -f "$app/core/wrenfold-reader-core.exe" ] || fail "0.4.9 was not installed in $app"
installed_049="$t/installed-0.4.9"
cp -a "$app" "$installed_049"
# The engine double stands in for the WebView2 Runtime Wine lacks.
cp "$double" "$app/WebView2Loader.dll"
# The user's data, which an update must keep.
mkdir -p "$data"
echo "reader data" > "$data/keep.txt"
rm -f "$data/update-manifest-issued"
start_log_here

# --- serve 0.5.0 ------------------------------------------------------------
# sign_manifest <key> <issued> <expires>: latest.json's signature, times in
# seconds since 1970.
sign_manifest() {
  local iso='+%Y-%m-%dT%H:%M:%SZ'
  minisign -S -s "$work/pki/$1.key" -m "$t/served/latest.json" \
    -t "wrenfold-manifest issued=$(date -u -d "@$2" "$iso") expires=$(date -u -d "@$3" "$iso")" >/dev/null
}
cp -a "$served" "$t/served"
now=$(date -u +%s)
day=86400
case $case in
  unsigned) ;;
  other-key) sign_manifest other $((now - 60)) $((now + 14 * day)) ;;
  expired) sign_manifest release $((now - 20 * day)) $((now - 6 * day)) ;;
  tampered) sign_manifest release $((now - 60)) $((now + 14 * day))
            printf ' ' >> "$t/served/latest.json" ;;
  rolled-back) sign_manifest release $((now - 60)) $((now + 14 * day))
               # This installation has seen one issued an hour from now.
               printf '%s\n' $((now + 3600)) > "$data/update-manifest-issued" ;;
  *) sign_manifest release $((now - 60)) $((now + 14 * day)) ;;
esac
history_before=$(cat "$data/update-manifest-issued" 2>/dev/null || true)
serve_releases "$t/served" "$port" "$t/server.log" \
  || fail "the update server did not start on port $port, the port the test releases ask: $(cat "$t/server.log")"

# --- the installed 0.4.9 with the start-up check -------------------------------
args=(--foo "a b c" x/y)
# msiexec takes the arguments as one property value, LAUNCHAPPARGS="...",
# in which an argument with a space stands in doubled double quotes, as
# Windows Installer documents. Wine's msiexec drops every double quote of
# its command line (each one only turns quoting on or off), so under Wine
# such an argument reaches the relaunched shell split at its spaces: the
# MSI case forwards arguments that need no quotes, one of them not ASCII.
[ $kind = msi ] && args=(--foo 阅读器 x/y)
VOZUZIZ_EDORI_AUTO_UPDATE=1 "$wine" "$shell_windows" "${args[@]}" > "$t/shell.out" 2>&1 &
shell=$!
wait_for 120 log_has "window shown" || fail "the 0.4.9 shell did not show the reader page"
wait_for 60 log_has "auto update check (test hook) starting" || fail "the start-up update check did not start"

if [ $case != nsis ] && [ $case != msi ]; then
  case $case in
    changed) expected="signed update download failed: The signature verification failed" ;;
    other-key) expected="the update information is signed by a key this installation does not trust" ;;
    unsigned) expected="the update information is not signed" ;;
    expired) expected="the update information is out of date" ;;
    tampered) expected="the update information does not match its signature" ;;
    rolled-back)
      expected="the update information is older than the update information this installation has already seen" ;;
  esac
  [ $case = changed ] || expected="auto update check failed: $expected"
  wait_for 180 log_has "auto update check failed: " || fail "the update check did not end"
  log_has "$expected" || fail "0.4.9 did not refuse the update with: $expected"
  [ "$(cat "$data/update-manifest-issued" 2>/dev/null || true)" = "$history_before" ] \
    || [ $case = changed ] || fail "a refused manifest's issue time was kept"
  log_has "stopping core for install" && fail "0.4.9 handed over to the refused package"
  kill -0 "$shell" 2>/dev/null || fail "the 0.4.9 shell ended after refusing the update"
  log_has "exited while the app was running" && fail "the core ended"
  for f in wrenfold-reader.exe core/wrenfold-reader-core.exe; do
    cmp -s "$installed_049/$f" "$app/$f" || fail "$f is no longer 0.4.9's"
  done
  [ "$(cat "$data/keep.txt")" = "reader data" ] || fail "the data folder changed"
  echo "PASS: 0.4.9 ($kind) refused the update ($case) with: $expected; it runs on, installed as it was"
  exit 0
fi

# --- the hand-over ---------------------------------------------------------------
wait_for 180 log_has "update download and signature verification finished; stopping core for install" \
  || fail "no update was handed over"
wait_for 30 log_has "stdin closed for core pid" || fail "the core was not stopped for the install"
wait_for 30 log_has "exited: " || fail "the core did not end for the install"
ext=exe
[ $kind = msi ] && ext=msi
on_disk() { compgen -G "$temp_linux/Wrenfold Reader-0.5.0-updater-*/*.$ext" >/dev/null; }
on_disk || fail "no 0.5.0 installer in the temporary folder"
wait_for 60 bash -c "! kill -0 $shell 2>/dev/null" || fail "the 0.4.9 shell did not end after the hand-over"
code=0
wait "$shell" || code=$?
shell=''
[ $code = 0 ] || fail "the 0.4.9 shell ended with $code after the hand-over"

# --- the relaunched shell -------------------------------------------------------------
relaunched() { shells | grep -q '^pid '; }
wait_for 300 relaunched || fail "no shell was started from $app after the install"
found=$(shells)
echo "$found"
[ "$(grep -c '^pid ' <<< "$found")" = 1 ] || fail "more than one shell runs: $found"
# It runs the installed program, which is 0.5.0 by its version resource and
# by what it says it is.
grep -qx 'version 0.5.0' <<< "$found" || fail "the relaunched shell's version resource is not 0.5.0: $found"
said=$("$wine" "$shell_windows" --version | tr -d '\r')
[ "$said" = "wrenfold-reader 0.5.0" ] || fail "the installed shell says: $said"
[ "$(sed -n 's/^arg //p' <<< "$found")" = "$(printf '%s\n' "${args[@]}")" ] \
  || fail "the relaunched shell got other arguments: $found"

# --- the installed files are 0.5.0's -------------------------------------------------
payload="$t/payload"
mkdir -p "$payload"
if [ $kind = nsis ]; then
  7z x -y -o"$payload" "$(installer_of "$work/dist-0.5.0" nsis)" >/dev/null
else
  (cd "$payload" && msiextract "$(installer_of "$work/dist-0.5.0" msi)" >/dev/null)
fi
for f in wrenfold-reader.exe WebView2Loader.dll core/wrenfold-reader-core.exe; do
  shipped=$(find "$payload" -path "*/$f" -o -path "*/${f##*/}" | grep -F "$f" | head -n 1)
  [ -n "$shipped" ] || fail "no $f in the 0.5.0 installer"
  cmp -s "$shipped" "$app/$f" || fail "$f is not the 0.5.0 file"
done
cmp -s "$installed_049/wrenfold-reader.exe" "$app/wrenfold-reader.exe" && fail "the shell is still 0.4.9's"
[ "$(cat "$data/keep.txt")" = "reader data" ] || fail "the data folder did not survive the update"
from=1
log_has "auto update check (test hook) starting" || fail "the core log of 0.4.9 was lost"
if [ $kind = nsis ]; then
  [ "$(uninstall_value com.harlowmede.wrenfoldreader DisplayVersion)" = 0.5.0 ] \
    || fail "the uninstall entry does not name 0.5.0"
else
  # The upgrade removed 0.4.9's package: one entry, 0.5.0's.
  entries=$(msi_entries)
  [ "$(wc -l <<< "$entries")" = 1 ] || fail "not one MSI package is installed: $entries"
  read -r code root <<< "$entries"
  [ "$(uninstall_value "$code" DisplayVersion "$root")" = 0.5.0 ] || fail "the uninstall entry does not name 0.5.0"
fi
echo "PASS: 0.4.9 ($kind) updated itself to 0.5.0 over HTTPS on 127.0.0.1; the relaunched 0.5.0 runs with" \
  "its arguments; data kept"
