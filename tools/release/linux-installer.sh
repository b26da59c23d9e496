#!/bin/sh
# Wrenfold Reader @VERSION@: per-user installer for Linux. One file: this
# script followed by a gzip-compressed tar of the program. Needs no root.
#
#   ./wrenfold-reader-@VERSION@-linux-@ARCH@.run [/S] [/P] [/D=<folder>]
#   ./wrenfold-reader-@VERSION@-linux-@ARCH@.run /P /UPDATE /R /ARGS <arguments of the shell>
#
#   /S          silent: no output besides errors
#   /P          passive: progress lines only (the default when no terminal)
#   /D=<folder> install into <folder> (absolute); default: where Wrenfold
#               Reader is installed already, else ~/.local/lib/wrenfold-reader
#   /UPDATE     an update handed over by the running shell
#   /R          start the shell again once installed
#   /ARGS ...   every argument after it goes to the restarted shell
#
# Installs the program into the folder, a link ~/.local/bin/wrenfold-reader,
# the desktop entry, the AppStream metainfo and the icons under
# ${XDG_DATA_HOME:-~/.local/share}, and the uninstaller <folder>/uninstall.
# A running Wrenfold Reader from that folder is waited for (up to 60 s)
# before any file is replaced. The user's data folder is never touched.
set -eu
umask 022

version='@VERSION@'
payload_sha256='@PAYLOAD_SHA256@'
app_id='com.harlowmede.wrenfoldreader'
program='wrenfold-reader'
marker='.wrenfold-reader-install'
wait_seconds=60

silent=0 relaunch=0 folder=''
while [ $# -gt 0 ]; do
  case "$1" in
    /S) silent=1 ;;
    /P) ;;
    /UPDATE) ;;  # updates and first installs take the same steps
    /R) relaunch=1 ;;
    /D=*) folder=${1#/D=} ;;
    /ARGS) shift; break ;;
    -h|--help|/\?) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "安装程序不认识参数：$1（/? 显示用法）" >&2; exit 2 ;;
  esac
  shift
done

say() { [ "$silent" = 1 ] || printf '%s\n' "$*"; }
die() { printf '安装失败：%s\n' "$*" >&2; exit 1; }

[ -n "${HOME:-}" ] || die "HOME 未设置"
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
case "$data_home" in /*) ;; *) data_home=$HOME/.local/share ;; esac
bin_home=$HOME/.local/bin

# Where an earlier install is: the folder the link in ~/.local/bin points
# into, when that folder carries the installer's marker.
installed_folder() {
  target=$(readlink -f "$bin_home/$program" 2>/dev/null) || return 1
  dir=$(dirname "$target")
  [ -f "$dir/$marker" ] && printf '%s\n' "$dir"
}

if [ -z "$folder" ]; then
  folder=$(installed_folder || true)
  [ -n "$folder" ] || folder=$HOME/.local/lib/wrenfold-reader
fi
case "$folder" in
  /*) ;;
  *) die "安装目录必须是绝对路径：$folder" ;;
esac
case "$folder" in
  *'
'*) die "安装目录的名称不能包含换行" ;;
esac
folder=${folder%/}
[ -n "$folder" ] || die "不能安装到根目录"
# Never replace a folder that holds something else.
if [ -e "$folder" ] && [ ! -f "$folder/$marker" ] && [ -n "$(ls -A "$folder" 2>/dev/null)" ]; then
  die "$folder 已存在且不是 Wrenfold 阅读器的安装目录"
fi

# Processes running the shell of this folder.
running_shells() {
  for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    case "$target" in
      "$folder/$program"|"$folder/$program (deleted)") pid=${exe#/proc/}; printf '%s\n' "${pid%/exe}" ;;
    esac
  done
}

waited=0
while [ -n "$(running_shells)" ]; do
  if [ "$waited" = 0 ]; then say "等待 Wrenfold 阅读器退出…"; fi
  [ "$waited" -lt $((wait_seconds * 5)) ] || die "Wrenfold 阅读器仍在运行，请关闭后重试"
  sleep 0.2
  waited=$((waited + 1))
done

say "正在安装 Wrenfold 阅读器 $version 到 $folder"
parent=$(dirname "$folder")
mkdir -p "$parent"
staging=$(mktemp -d "$parent/.wrenfold-reader-staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
trap 'exit 1' INT TERM

# The payload starts on the line after the marker line at the end of this
# script.
skip=$(awk '/^__WRENFOLD_PAYLOAD_BELOW__$/ { print NR + 1; exit }' "$0")
[ -n "$skip" ] || die "安装程序不完整"
actual=$(tail -n +"$skip" "$0" | sha256sum | cut -d' ' -f1)
[ "$actual" = "$payload_sha256" ] || die "安装程序已损坏（校验和不符）"
tail -n +"$skip" "$0" | tar -xzf - -C "$staging" --no-same-owner \
  || die "无法解包"

app="$staging/lib/wrenfold-reader"
[ -x "$app/$program" ] || die "安装包中缺少 $program"
: > "$app/$marker"

# The desktop entry runs the installed program by its full path.
desktop_exec() {
  # Quoted as desktop entries want it: inside double quotes, a backslash
  # before " ` $ and \, then every backslash doubled for the key file and
  # every % doubled for the field codes.
  quoted=$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
  printf '"%s"' "$quoted"
}
share="$staging/share"
exec_line="Exec=$(desktop_exec "$folder/$program")"
# (awk -v would undo the backslashes; the environment passes them as they are.)
EXEC_LINE=$exec_line awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
  "$share/applications/$app_id.desktop" > "$share/applications/$app_id.desktop.new"
mv "$share/applications/$app_id.desktop.new" "$share/applications/$app_id.desktop"

# The files outside the program folder, for the uninstaller.
list="$app/installed-files"
: > "$list"
(cd "$share" && find . -type f) | while IFS= read -r file; do
  printf '%s\n' "$data_home/${file#./}" >> "$list"
done
printf '%s\n' "$bin_home/$program" >> "$list"

cat > "$app/uninstall" <<'UNINSTALL'
#!/bin/sh
# Removes this per-user install of Wrenfold Reader: the program folder, the
# link in ~/.local/bin, the desktop entry, metainfo and icons. The user's
# data folder stays.  ./uninstall [/S]
set -eu
folder=$(cd "$(dirname "$0")" && pwd -P)
[ -f "$folder/.wrenfold-reader-install" ] || { echo "不是 Wrenfold 阅读器的安装目录：$folder" >&2; exit 1; }
silent=0; [ "${1:-}" = /S ] && silent=1
for exe in /proc/[0-9]*/exe; do
  case "$(readlink "$exe" 2>/dev/null)" in
    "$folder/wrenfold-reader") echo "Wrenfold 阅读器仍在运行，请关闭后重试" >&2; exit 1 ;;
  esac
done
while IFS= read -r file; do
  case "$file" in
    */.local/bin/wrenfold-reader)
      [ "$(readlink "$file" 2>/dev/null)" = "$folder/wrenfold-reader" ] && rm -f "$file" ;;
    *) rm -f "$file" ;;
  esac
done < "$folder/installed-files"
rm -rf "$folder"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "${XDG_DATA_HOME:-$HOME/.local/share}/applications" 2>/dev/null || true
fi
[ "$silent" = 1 ] || echo "Wrenfold 阅读器已卸载；数据文件夹保留。"
UNINSTALL
chmod 755 "$app/uninstall"

# Replace the program folder in one step, then the shared files.
if [ -e "$folder" ]; then
  old=$(mktemp -d "$parent/.wrenfold-reader-old.XXXXXX")
  mv "$folder" "$old/kept"
  if ! mv "$app" "$folder"; then
    mv "$old/kept" "$folder"
    rmdir "$old"
    die "无法替换 $folder"
  fi
  rm -rf "$old"
else
  mv "$app" "$folder"
fi
mkdir -p "$data_home" "$bin_home"
(cd "$share" && find . -type f) | while IFS= read -r file; do
  mkdir -p "$(dirname "$data_home/${file#./}")"
  cp -f "$share/$file" "$data_home/${file#./}"
done
ln -sfn "$folder/$program" "$bin_home/$program"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$data_home/applications" 2>/dev/null || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$data_home/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$data_home/icons/hicolor" 2>/dev/null || true
fi
say "Wrenfold 阅读器 $version 已安装：$folder"

if [ "$relaunch" = 1 ]; then
  say "正在重新启动 Wrenfold 阅读器"
  cd /
  setsid -f "$folder/$program" "$@" </dev/null >/dev/null 2>&1
fi
exit 0
__WRENFOLD_PAYLOAD_BELOW__
