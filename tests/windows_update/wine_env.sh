# What the Windows update and uninstall tests share (sourced): Wine in the
# test prefix, the user's folders as Linux paths, the installed shell, the
# probe of running programs, polling with an upper bound, and failing with
# the core log.
#   needs: $prefix (the Wine prefix), $probe (process_probe.exe)
. "$(dirname "${BASH_SOURCE[0]}")/../support/update_e2e.sh"
# A condition here often asks Wine (a process start each time).
poll_interval=0.2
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
# The temporary folder the shell puts an update's installer in.
temp_linux=$("$wine" winepath -u "$("$wine" cmd /c 'echo %TEMP%' | tr -d '\r')" | tr -d '\r')
temp_linux=${temp_linux%/}

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$log" ]; then echo "--- core log (from line $from)" >&2; tail -n +"$from" "$log" >&2; fi
  exit 1
}

# The processes running the installed shell: "pid N", "version V" and one
# "arg A" line per argument each (process_probe find).
shells() { { "$wine" "$probe" find "$shell_windows" || true; } | tr -d '\r'; }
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
uninstall_value() {  # uninstall_value <subkey> <name> [root key]
  { "$wine" reg query "${3:-$uninstall_key}\\$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' \
    | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
uninstall_key_exists() { "$wine" reg query "$uninstall_key\\$1" >/dev/null 2>&1; }
# The installed MSI packages of the program, one a line: "<product code>
# <uninstall key>". Wine's msiexec files the uninstall entry of this
# per-user package under HKEY_LOCAL_MACHINE: both roots are looked at.
msi_entries() {
  local root code
  for root in "$uninstall_key" "HKLM${uninstall_key#HKCU}"; do
    for code in $("$wine" reg query "$root" 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-Fa-f-]*}' || true); do
      if [ "$(uninstall_value "$code" DisplayName "$root" || true)" = "Wrenfold Reader" ]; then
        echo "$code $root"
      fi
    done
  done
}
# The product code of the installed MSI package, or nothing.
msi_product() { msi_entries | head -n 1 | cut -d' ' -f1; }
# Leaves no installed copy: no running shell, the NSIS uninstaller of an
# NSIS install, msiexec /x for an MSI install, then whatever is left.
remove_install() {
  close_shells || true
  if [ -f "$app/uninstall.exe" ]; then "$wine" "$probe" run "\"$app_windows\\uninstall.exe\" /S _?=$app_windows" >/dev/null || true; fi
  local code
  for code in $(msi_entries | cut -d' ' -f1); do "$wine" msiexec /x "$code" /qn || true; done
  "$wine" reg delete "$uninstall_key\\com.harlowmede.wrenfoldreader" /f >/dev/null 2>&1 || true
  rm -rf "$app" "$start_menu/Wrenfold Reader.lnk"
}
