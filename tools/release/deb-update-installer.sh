#!/bin/sh
# Wrenfold Reader @VERSION@: the update installer of the Debian package. It
# comes in the update ZIP beside @DEB_FILE@ and takes the switches the shell
# hands over:
#
#   ./wrenfold-reader-@VERSION@-deb-update.run [/S] [/P] [/UPDATE] [/R] [/ARGS <arguments of the shell>]
#
# Waits (up to 60 s) for the shell of the user who runs this to end (other
# users' sessions on the machine are theirs: the package manager replaces
# the files under them as under any running program), installs the
# package through the package manager (as root directly, otherwise through
# the system's privilege prompt, pkexec), waiting up to 15 minutes for a
# package manager that is busy, and with /R starts the shell again as the
# user who ran this, with the arguments after /ARGS.
set -eu
umask 022

version='@VERSION@'
deb_file='@DEB_FILE@'
deb_sha256='@DEB_SHA256@'
program=/usr/bin/wrenfold-reader
# The installed shell's program, as a running shell's /proc/<pid>/exe names
# it; the tests point it at a stand-in.
installed=${WRENFOLD_INSTALLED_SHELL:-/usr/lib/wrenfold-reader/wrenfold-reader}
wait_seconds=60
# How long the package manager waits for another one to release its lock,
# as the install scripts do.
lock_timeout=900

silent=0 relaunch=0
while [ $# -gt 0 ]; do
  case "$1" in
    /S) silent=1 ;;
    /P|/UPDATE) ;;
    /R) relaunch=1 ;;
    /D=*) echo "软件包安装的位置是固定的，忽略 $1" >&2 ;;
    /ARGS) shift; break ;;
    -h|--help|/\?) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "安装程序不认识参数：$1" >&2; exit 2 ;;
  esac
  shift
done

say() { [ "$silent" = 1 ] || printf '%s\n' "$*"; }
die() { printf '更新失败：%s\n' "$*" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd -P)
deb="$here/$deb_file"
[ -f "$deb" ] || die "缺少 $deb_file"
actual=$(sha256sum "$deb" | cut -d' ' -f1)
[ "$actual" = "$deb_sha256" ] || die "$deb_file 已损坏（校验和不符）"

# A shell of this user runs: a process of this user's whose program is the
# installed shell (one look through /proc).
uid=$(id -u)
running_shell() {
  [ -n "$(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -user "$uid" \
            \( -lname "$installed" -o -lname "$installed (deleted)" \) -print -quit 2>/dev/null)" ]
}
waited=0
while running_shell; do
  if [ "$waited" = 0 ]; then say "等待 Wrenfold 阅读器退出…"; fi
  [ "$waited" -lt $((wait_seconds * 5)) ] || die "Wrenfold 阅读器仍在运行，请关闭后重试"
  sleep 0.2
  waited=$((waited + 1))
done

# Only the package manager runs as root; this script, and the shell it
# starts again, stay with the user.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  else
    pkexec=$(command -v pkexec) || die "需要管理员权限，但找不到 pkexec"
    "$pkexec" "$@"
  fi
}

say "正在安装 Wrenfold 阅读器 $version"
# apt resolves dependencies the new version may have added; dpkg alone is
# the fallback.
if apt=$(command -v apt-get); then
  as_root "$apt" -o DPkg::Lock::Timeout="$lock_timeout" install -y --no-install-recommends "$deb" \
    || die "软件包未能安装"
else
  dpkg=$(command -v dpkg) || die "找不到 dpkg"
  as_root "$dpkg" -i "$deb" || die "软件包未能安装"
fi
say "Wrenfold 阅读器 $version 已安装"

if [ "$relaunch" = 1 ]; then
  say "正在重新启动 Wrenfold 阅读器"
  cd /
  setsid -f "$program" "$@" </dev/null >/dev/null 2>&1
fi
exit 0
