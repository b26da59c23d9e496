# What the Windows update and uninstall tests share (sourced): Wine in the
# test prefix, the user's folders as Linux paths, the installed shell, the
# probe of running programs, polling with an upper bound, and failing with
# the core log.
#   needs: $prefix (the Wine prefix), $probe (process_probe.exe)
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
wine=/usr/lib/wine/wine64
user=$(id -un)
user_windows="C:\\users\\$user"
user_linux="$prefix/drive_c/users/$user"
local_linux="$user_linux/AppData/Local"
app="$local_linux/Programs/Wrenfold Reader"
app_windows="$user_windows\\AppData\\Local\\Programs\\Wrenfold Reader"
shell_windows="$app_windows\\wrenfold-reader.exe"
data="$local_linux/WrenfoldReaderDesktopSpike"
log="$data/logs/core.log"
start_menu="$user_linux/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
temp_linux="$local_linux/Temp"

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$log" ]; then echo "--- core log (from line $from)" >&2; tail -n +"$from" "$log" >&2; fi
  exit 1
}
# Polls a condition every 0.2 s for at most $1 seconds.
wait_for() {
  local limit=$1
  shift
  local until=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}

# The core log from line $from on.
from=1
log_has() { [ -f "$log" ] && tail -n +"$from" "$log" | grep -qF -- "$1"; }
log_lines() { if [ -f "$log" ]; then wc -l < "$log"; else echo 0; fi; }
start_log_here() { from=$(( $(log_lines) + 1 )); }

# The processes running the installed shell: "pid N", "version V" and one
# "arg A" line per argument each (process_probe find).
shells() { "$wine" "$probe" find "$shell_windows" | tr -d '\r'; }
shell_pids() { shells | sed -n 's/^pid //p'; }
no_shell() { [ -z "$(shell_pids)" ]; }
some_shell() { [ -n "$(shell_pids)" ]; }
# Asks every running installed shell to close, then ends those left.
close_shells() {
  local pid
  for pid in $(shell_pids); do "$wine" "$probe" close "$pid" || true; done
  wait_for 30 no_shell && return 0
  for pid in $(shell_pids); do "$wine" "$probe" end "$pid" || true; done
  wait_for 30 no_shell
}

# The uninstall entry's value, or nothing.
uninstall_value() {  # uninstall_value <subkey> <name>
  "$wine" reg query "$uninstall_key\\$1" /v "$2" 2>/dev/null | tr -d '\r' \
    | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
uninstall_key_exists() { "$wine" reg query "$uninstall_key\\$1" >/dev/null 2>&1; }
