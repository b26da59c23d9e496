#!/usr/bin/env bash
# A key rotation as the installed copies live it, in the real shell under X:
# installs 0.4.9 (trusts key A) with its per-user installer into a
# temporary home and serves the release command's dist/ over HTTPS on
# 127.0.0.1.
# - Served 0.5.1 (its manifest and packages signed with key B), the
#   start-up update check of 0.4.9 refuses its manifest as signed by a key
#   it does not trust, before reading it, and 0.4.9 goes on running.
# - Served 0.5.0 (trusts A and B, signed with A), 0.4.9 hands over to the
#   0.5.0 installer; while it does, 0.5.1 is served, and the relaunched
#   0.5.0's own start-up check hands over to the 0.5.1 installer.
# Then checks the installed files (0.5.1), the data folder and the
# relaunched shell (each version shown by the demo core's page, the
# arguments it was started with, kept through both updates). Ends with the
# uninstaller.
#   update_e2e_test.sh <work folder of make_test_releases.sh> <port>
set -euo pipefail
work=$1 port=$2
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (DISPLAY is unset)"; exit 77; }
arch=$(uname -m)
old="$work/dist-0.4.9" rotating="$work/dist-0.5.0" new="$work/dist-0.5.1"
. "$(dirname "$0")/../support/update_e2e.sh"

t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-release-e2e.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Shells and cores started from the temporary home.
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in "$t"/*) p=${exe#/proc/}; kill -9 "${p%/exe}" 2>/dev/null || true ;; esac
  done
  rm -rf "$t"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$log" ] && { echo "--- core log"; cat "$log"; } >&2; exit 1; }

export HOME="$t/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME LOCALAPPDATA
export XDG_RUNTIME_DIR="$t/run" TMPDIR="$t/tmp"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
app="$HOME/.local/lib/wrenfold-reader"
data="$HOME/.local/share/WrenfoldReaderDesktopSpike"
log="$data/logs/core.log"

# --- install 0.4.9 --------------------------------------------------------
"$old/wrenfold-reader-0.4.9-linux-$arch.run" /S || fail "the 0.4.9 installer failed"
for f in "$app/wrenfold-reader" "$app/core/wrenfold-reader-core" "$app/uninstall"; do
  [ -x "$f" ] || fail "$f was not installed"
done
[ -f "$app/libwrenfold-updater.so" ] || fail "the shell's updater module was not installed"
[ "$(readlink "$HOME/.local/bin/wrenfold-reader")" = "$app/wrenfold-reader" ] || fail "no link in ~/.local/bin"
desktop="$HOME/.local/share/applications/com.harlowmede.wrenfoldreader.desktop"
desktop-file-validate "$desktop" || fail "the installed desktop entry is not valid"
grep -qx "Exec=\"$app/wrenfold-reader\"" "$desktop" || fail "the desktop entry does not run the installed shell"
for size in 16 48 256; do
  [ -f "$HOME/.local/share/icons/hicolor/${size}x${size}/apps/com.harlowmede.wrenfoldreader.png" ] || fail "no $size px icon"
done
grep -q 'version="0.4.9"' "$HOME/.local/share/metainfo/com.harlowmede.wrenfoldreader.metainfo.xml" || fail "metainfo"
# The user's data, which an update must keep.
mkdir -p "$data"
echo "reader data" > "$data/keep.txt"

# --- serve 0.5.1 -------------------------------------------------------------
# The server serves whatever release $t/served points to.
ln -sfn "$new" "$t/served"
serve_releases "$t/served" "$port" "$t/server.log" || { cat "$t/server.log"; fail "the update server did not start on port $port"; }
pids+=($server)

# Counts from the line after the last one that has this text.
count_after() { from=$(( $(grep -nF -- "$1" "$log" | tail -n 1 | cut -d: -f1) + 1 )); }
# Processes that run a program of the installed copy.
running_from_app() {
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in "$app"/*) p=${exe#/proc/}; echo "${p%/exe}" ;; esac
  done
}
none_from_app() { [ -z "$(running_from_app)" ]; }

# --- the installed 0.4.9 refuses 0.5.1, which is signed with a key it does not trust
VOZUZIZ_EDORI_AUTO_UPDATE=1 "$HOME/.local/bin/wrenfold-reader" &
shell=$!
pids+=($shell)
wait_for 60 log_has "demo core: shell version 0.4.9" || fail "the 0.4.9 shell did not show the reader page"
wait_for 120 log_has "auto update check failed: " || fail "the 0.4.9 shell's update check did not end"
untrusted="auto update check failed: the update information is signed by a key this installation does not trust"
log_has "$untrusted" || fail "0.4.9 did not refuse 0.5.1's manifest: $untrusted"
log_has "stopping core for install" && fail "0.4.9 handed over to 0.5.1"
kill -0 "$shell" 2>/dev/null || fail "the 0.4.9 shell ended after refusing the update"
grep -q 'version="0.4.9"' "$HOME/.local/share/metainfo/com.harlowmede.wrenfoldreader.metainfo.xml" \
  || fail "0.4.9 is no longer installed after refusing 0.5.1"
kill "$shell"
wait_for 30 none_from_app || fail "the 0.4.9 shell and its core did not end: $(running_from_app)"
wait "$shell" || true

# --- the installed 0.4.9 finds 0.5.0 and hands over; 0.5.0 finds 0.5.1 --------
ln -sfn "$rotating" "$t/served"
start_log_here
VOZUZIZ_EDORI_AUTO_UPDATE=1 "$HOME/.local/bin/wrenfold-reader" --flag "a b/c" &
shell=$!
pids+=($shell)
wait_for 60 log_has "demo core: shell version 0.4.9" || fail "the 0.4.9 shell did not show the reader page"
wait_for 120 log_has "stopping core for install" || fail "no update was handed over"
# 0.4.9 has its package. The relaunched 0.5.0 checks for updates as it
# starts (the variable is passed on through the installer): it finds 0.5.1.
ln -sfn "$new" "$t/served"
count_after "stopping core for install"
wait_for 60 bash -c "! kill -0 $shell 2>/dev/null" || fail "the 0.4.9 shell did not end after the hand-over"
wait "$shell" || fail "the 0.4.9 shell ended with $?"
wait_for 120 log_has "demo core: shell version 0.5.0" || fail "the relaunched shell did not answer app_version 0.5.0"
wait_for 120 log_has "stopping core for install" || fail "0.5.0 did not hand over to 0.5.1"
count_after "stopping core for install"

# The relaunched shell: the installed program, running with the arguments.
relaunched() {
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$app/wrenfold-reader" ] || continue
    p=${exe#/proc/}; echo "${p%/exe}"; return 0
  done
  return 1
}
wait_for 120 log_has "demo core: shell version 0.5.1" || fail "the relaunched shell did not answer app_version 0.5.1"
pid=$(relaunched) || fail "no shell runs from $app"
pids+=($pid)
args=$(tr '\0' '\n' < "/proc/$pid/cmdline" | tail -n +2)
[ "$args" = $'--flag\na b/c' ] || fail "the relaunched shell got the arguments: $(printf '%q ' $args)"

# --- installed files are 0.5.1, data kept -------------------------------------
payload="$t/payload"
mkdir -p "$payload"
installer="$new/wrenfold-reader-0.5.1-linux-$arch.run"
skip=$(awk '/^__WRENFOLD_PAYLOAD_BELOW__$/ { print NR + 1; exit }' "$installer")
tail -n +"$skip" "$installer" | tar -xzf - -C "$payload"
for f in wrenfold-reader libwrenfold-updater.so core/wrenfold-reader-core; do
  cmp -s "$payload/lib/wrenfold-reader/$f" "$app/$f" || fail "$f is not the 0.5.1 file"
done
grep -q 'version="0.5.1"' "$HOME/.local/share/metainfo/com.harlowmede.wrenfoldreader.metainfo.xml" \
  || fail "the metainfo is not 0.5.1"
[ "$(cat "$data/keep.txt")" = "reader data" ] || fail "the data folder did not survive the updates"
from=1
log_has "demo core: shell version 0.4.9" && log_has "demo core: shell version 0.5.0" \
  || fail "the core log of 0.4.9 and 0.5.0 was lost"
ls -A "$HOME/.local/lib" | grep -qv '^wrenfold-reader$' && fail "leftovers beside the program: $(ls -A "$HOME/.local/lib")"

# --- uninstall: program gone, data kept ----------------------------------------
kill "$pid"
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the relaunched shell did not end"
"$app/uninstall" /S || fail "the uninstaller failed"
[ ! -e "$app" ] || fail "the program folder is still there"
[ ! -L "$HOME/.local/bin/wrenfold-reader" ] || fail "the link is still there"
[ ! -e "$desktop" ] || fail "the desktop entry is still there"
[ -f "$data/keep.txt" ] || fail "the uninstaller removed the data folder"
echo "PASS: 0.4.9 installed, refused 0.5.1 (key B), updated to 0.5.0 (keys A and B) and on to 0.5.1 through the" \
  "update server, relaunched with its arguments, uninstalled"
