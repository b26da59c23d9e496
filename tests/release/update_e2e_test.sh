#!/usr/bin/env bash
# From an installed 0.4.9 to a served 0.5.0, in the real shell under X:
# installs 0.4.9 with its per-user installer into a temporary home, serves
# the release command's dist/ for 0.5.0 over HTTPS on 127.0.0.1, lets the
# start-up update check of the installed shell find 0.5.0 and hand over to
# the 0.5.0 installer, then checks the installed files, the data folder and
# the relaunched shell (version 0.5.0 shown by the demo core's page, the
# arguments it was started with). Ends with the uninstaller.
#   update_e2e_test.sh <work folder of make_test_releases.sh> <port>
set -euo pipefail
work=$1 port=$2
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (DISPLAY is unset)"; exit 77; }
arch=$(uname -m)
old="$work/dist-0.4.9" new="$work/dist-0.5.0"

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
# Polls a condition every 0.1 s for at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local until=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.1
  done
}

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

# --- serve 0.5.0 ------------------------------------------------------------
python3 - "$new" "$work/pki" "$port" > "$t/server.log" 2>&1 <<'PY' &
import functools, http.server, os, ssl, sys
folder, pki, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("serving", flush=True)
    server.serve_forever()
PY
pids+=($!)
wait_for 20 grep -q serving "$t/server.log" || { cat "$t/server.log"; fail "the update server did not start on port $port"; }

# --- the installed 0.4.9 finds 0.5.0 and hands over --------------------------
VOZUZIZ_EDORI_AUTO_UPDATE=1 "$HOME/.local/bin/wrenfold-reader" --flag "a b/c" &
shell=$!
pids+=($shell)
log_has() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }
wait_for 60 log_has "demo core: shell version 0.4.9" || fail "the 0.4.9 shell did not show the reader page"
wait_for 120 log_has "stopping core for install" || fail "no update was handed over"
wait_for 60 bash -c "! kill -0 $shell 2>/dev/null" || fail "the 0.4.9 shell did not end after the hand-over"
wait "$shell" || fail "the 0.4.9 shell ended with $?"

# The relaunched shell: the installed program, running with the arguments.
relaunched() {
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$app/wrenfold-reader" ] || continue
    p=${exe#/proc/}; echo "${p%/exe}"; return 0
  done
  return 1
}
wait_for 120 log_has "demo core: shell version 0.5.0" || fail "the relaunched shell did not answer app_version 0.5.0"
pid=$(relaunched) || fail "no shell runs from $app"
pids+=($pid)
args=$(tr '\0' '\n' < "/proc/$pid/cmdline" | tail -n +2)
[ "$args" = $'--flag\na b/c' ] || fail "the relaunched shell got the arguments: $(printf '%q ' $args)"

# --- installed files are 0.5.0, data kept -------------------------------------
payload="$t/payload"
mkdir -p "$payload"
installer="$new/wrenfold-reader-0.5.0-linux-$arch.run"
skip=$(awk '/^__WRENFOLD_PAYLOAD_BELOW__$/ { print NR + 1; exit }' "$installer")
tail -n +"$skip" "$installer" | tar -xzf - -C "$payload"
for f in wrenfold-reader core/wrenfold-reader-core; do
  cmp -s "$payload/lib/wrenfold-reader/$f" "$app/$f" || fail "$f is not the 0.5.0 file"
done
grep -q 'version="0.5.0"' "$HOME/.local/share/metainfo/com.harlowmede.wrenfoldreader.metainfo.xml" \
  || fail "the metainfo is not 0.5.0"
[ "$(cat "$data/keep.txt")" = "reader data" ] || fail "the data folder did not survive the update"
log_has "demo core: shell version 0.4.9" || fail "the core log of 0.4.9 was lost"
ls -A "$HOME/.local/lib" | grep -qv '^wrenfold-reader$' && fail "leftovers beside the program: $(ls -A "$HOME/.local/lib")"

# --- uninstall: program gone, data kept ----------------------------------------
kill "$pid"
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the relaunched shell did not end"
"$app/uninstall" /S || fail "the uninstaller failed"
[ ! -e "$app" ] || fail "the program folder is still there"
[ ! -L "$HOME/.local/bin/wrenfold-reader" ] || fail "the link is still there"
[ ! -e "$desktop" ] || fail "the desktop entry is still there"
[ -f "$data/keep.txt" ] || fail "the uninstaller removed the data folder"
echo "PASS: 0.4.9 installed, updated to 0.5.0 through the update server, relaunched with its arguments, uninstalled"
