#!/usr/bin/env bash
# The uninstallers under Wine, with the installers the build makes: each
# removes the program's files, its folder, the Start-menu shortcut and the
# uninstall entry, and leaves the user's data folder. While the shell runs
# (on the engine double, with its reader core) each waits for it to end, up
# to 60 s, as the installers do, and then gives up, leaving everything in
# place: the NSIS uninstaller with exit code 3, msiexec with 1603.
#   uninstall_test.sh <case> <Wine prefix> <process_probe.exe> <engine double DLL> <NSIS installer> <MSI>
# Cases, each for nsis (the uninstaller the uninstall entry names) and msi
# (msiexec /x):
#   nsis, msi                   no shell running: everything is removed
#   nsis-waits, msi-waits       the uninstaller waits while the shell runs,
#                               and removes everything once the user has
#                               closed it
#   nsis-refuses, msi-refuses   the shell keeps running: the uninstaller
#                               gives up after 60 s
set -euo pipefail
case=$1 prefix=$2 probe=$3 double=$4 nsis=$5 msi=$6
. "$(dirname "$0")/wine_env.sh"
product_key=com.harlowmede.wrenfoldreader
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-windows-uninstall.XXXXXX")
shell='' uninstaller=''
cleanup() {
  [ -z "$shell" ] || kill "$shell" 2>/dev/null || true
  [ -z "$uninstaller" ] || kill "$uninstaller" 2>/dev/null || true
  remove_install
  rm -f "$data/uninstall-test.txt"
  rm -rf "$t"
}
trap cleanup EXIT

kind=${case%%-*}
remove_install
case $case in
  nsis*) "$wine" "$nsis" /S || fail "the NSIS installer failed" ;;
  msi*) "$wine" msiexec /i "$msi" /qn || fail "the MSI installer failed" ;;
esac
[ -f "$app/wrenfold-reader.exe" ] || fail "the shell was not installed in $app"
[ -f "$start_menu/Wrenfold Reader.lnk" ] || fail "no Start-menu shortcut"
case $case in
  nsis*) uninstall_key_exists "$product_key" || fail "no uninstall entry" ;;
  msi*) code=$(msi_product); [ -n "$code" ] || fail "no uninstall entry for the MSI" ;;
esac
mkdir -p "$data"
echo "the user's data" > "$data/uninstall-test.txt"
start_log_here

# Starts the installed shell on the engine double; waits for its reader page.
start_shell() {
  cp "$double" "$app/WebView2Loader.dll"
  "$wine" "$shell_windows" > "$t/shell.out" 2>&1 &
  shell=$!
  wait_for 120 log_has "window shown" || fail "the shell did not show the reader page"
}
everything_removed() {
  local f
  for f in wrenfold-reader.exe WebView2Loader.dll core; do
    [ ! -e "$app/$f" ] || fail "the uninstaller left $f"
  done
  [ ! -e "$start_menu/Wrenfold Reader.lnk" ] || fail "the uninstaller left the Start-menu shortcut"
  case $case in
    nsis*) ! uninstall_key_exists "$product_key" || fail "the uninstaller left the uninstall entry" ;;
    msi*) [ -z "$(msi_product)" ] || fail "the uninstaller left the uninstall entry" ;;
  esac
  [ "$(cat "$data/uninstall-test.txt" 2>/dev/null)" = "the user's data" ] || fail "the uninstaller removed the data"
  [ -f "$log" ] || fail "the uninstaller removed the core log"
}
app_gone() { [ ! -e "$app" ]; }

case $case in
  nsis)
    # As the uninstall entry runs it: the uninstaller copies itself to the
    # temporary folder, starts the copy and ends; the copy removes the rest.
    "$wine" "$app_windows\\uninstall.exe" /S || fail "the uninstaller failed"
    wait_for 120 app_gone || fail "the program folder is still there: $(ls -A "$app")"
    everything_removed
    ;;
  msi)
    "$wine" msiexec /x "$code" /qn || fail "msiexec /x failed"
    everything_removed
    [ ! -e "$app" ] || fail "the program folder is still there: $(ls -A "$app")"
    ;;
  *-waits|*-refuses)
    start_shell
    # Through the probe, which says the whole exit code (Wine hands Linux
    # only its low 8 bits).
    if [ $kind = nsis ]; then
      # Run in place, so that its exit code is the one waited for.
      "$wine" "$probe" run "\"$app_windows\\uninstall.exe\" /S _?=$app_windows" > "$t/uninstaller.out" &
      gave_up=3
    else
      "$wine" "$probe" run "msiexec.exe /x $code /qn" > "$t/uninstaller.out" &
      gave_up=1603
    fi
    uninstaller=$!
    # The uninstaller's exit code, once the probe has ended.
    exit_code() { sed -n 's/^exit code //p' "$t/uninstaller.out" | tr -d '\r'; }
    # Still waiting while the shell runs.
    if wait_for 3 bash -c "! kill -0 $uninstaller 2>/dev/null"; then
      wait "$uninstaller" || true
      fail "the uninstaller did not wait for the shell (it ended with $(exit_code))"
    fi
    [ -f "$app/wrenfold-reader.exe" ] && [ -f "$app/core/wrenfold-reader-core.exe" ] \
      || fail "the uninstaller removed files while the shell runs"
    if [ "${case#*-}" = waits ]; then
      close_shells || fail "the shell did not end when asked to close"
      wait "$shell" || true
      shell=''
      wait "$uninstaller" || true
      uninstaller=''
      [ "$(exit_code)" = 0 ] || fail "the uninstaller ended with $(exit_code)"
      everything_removed
    else
      wait "$uninstaller" || true
      uninstaller=''
      [ "$(exit_code)" = $gave_up ] || fail "the uninstaller ended with $(exit_code) instead of giving up with $gave_up"
      kill -0 "$shell" 2>/dev/null || fail "the shell ended"
      for f in wrenfold-reader.exe WebView2Loader.dll core/wrenfold-reader-core.exe; do
        [ -f "$app/$f" ] || fail "the uninstaller removed $f although it gave up"
      done
      [ -f "$start_menu/Wrenfold Reader.lnk" ] || fail "the uninstaller removed the shortcut although it gave up"
      if [ $kind = nsis ]; then
        uninstall_key_exists "$product_key" || fail "the uninstaller removed the uninstall entry although it gave up"
      else
        [ "$(msi_product)" = "$code" ] || fail "the uninstaller removed the uninstall entry although it gave up"
      fi
    fi
    ;;
esac
echo "PASS: $case"
