#!/usr/bin/env bash
# The Debian package of the test releases: lintian without errors, a valid
# desktop entry and metainfo, the expected file list, an install into a
# throw-away root, and the update through the Debian bundle's installer from
# 0.4.9 to 0.5.0 as far as a root CI allows: the package manager and setsid
# are stand-ins on PATH that install into the throw-away root and record the
# relaunch. The installer waits for a running shell of its own user, not
# for another user's (a stand-in program under another user id, when run
# as root), and gives the package manager the install scripts' lock
# time-out.
#   deb_package_test.sh <work folder of make_test_releases.sh>
set -euo pipefail
work=$1
arch=$(uname -m)
deb_arch=$(dpkg --print-architecture)
old_deb="$work/dist-0.4.9/wrenfold-reader_0.4.9_${deb_arch}.deb"
new_deb="$work/dist-0.5.0/wrenfold-reader_0.5.0_${deb_arch}.deb"
t=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-deb-test.XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$old_deb" ] && [ -f "$new_deb" ] || fail "the releases made no .deb"

# --- lintian, desktop entry, metainfo ----------------------------------------
lintian --fail-on error --tag-display-limit 0 "$new_deb" || fail "lintian reports errors"
dpkg-deb -x "$new_deb" "$t/extracted"
desktop-file-validate "$t/extracted/usr/share/applications/com.harlowmede.wrenfoldreader.desktop" \
  || fail "desktop entry"
appstreamcli validate --no-net "$t/extracted/usr/share/metainfo/com.harlowmede.wrenfoldreader.metainfo.xml" \
  || fail "metainfo"

# --- control fields and file list ----------------------------------------------
[ "$(dpkg-deb -f "$new_deb" Package)" = wrenfold-reader ] || fail "package name"
[ "$(dpkg-deb -f "$new_deb" Version)" = 0.5.0 ] || fail "version"
depends=$(dpkg-deb -f "$new_deb" Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libzip4; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib (computed from the binaries): $depends"
done
expected="$t/expected" actual="$t/actual"
{
  echo ./usr/bin/wrenfold-reader
  echo ./usr/lib/wrenfold-reader/core/wrenfold-reader-core
  echo ./usr/lib/wrenfold-reader/libwrenfold-updater.so
  echo ./usr/lib/wrenfold-reader/web-process/libwrenfold-navigation-guard.so
  echo ./usr/lib/wrenfold-reader/wrenfold-reader
  echo ./usr/share/applications/com.harlowmede.wrenfoldreader.desktop
  echo ./usr/share/doc/wrenfold-reader/changelog.gz
  echo ./usr/share/doc/wrenfold-reader/copyright
  for size in 16 22 24 32 48 64 128 256 512; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/com.harlowmede.wrenfoldreader.png"
  done
  echo ./usr/share/man/man1/wrenfold-reader.1.gz
  echo ./usr/share/metainfo/com.harlowmede.wrenfoldreader.metainfo.xml
} | sort > "$expected"
listing=$(dpkg-deb -c "$new_deb")
awk '$1 !~ /^d/ { print $6 }' <<< "$listing" | sort > "$actual"
diff -u "$expected" "$actual" || fail "the package's file list differs"
grep -q '^lrwxrwxrwx .* ./usr/bin/wrenfold-reader -> ../lib/wrenfold-reader/wrenfold-reader$' <<< "$listing" \
  || fail "/usr/bin/wrenfold-reader is not the relative link to the program"
# libcurl and libzip are the updater module's, loaded when an update runs;
# the shell itself links neither.
for lib in libcurl libzip; do
  readelf -d "$t/extracted/usr/lib/wrenfold-reader/libwrenfold-updater.so" | grep -q "NEEDED.*\\[$lib" \
    || fail "the updater module does not link $lib"
  if readelf -d "$t/extracted/usr/lib/wrenfold-reader/wrenfold-reader" | grep -q "NEEDED.*\\[$lib"; then
    fail "the shell links $lib"
  fi
done

# --- install 0.4.9 into a throw-away root --------------------------------------
root="$t/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
: > "$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless "$@"; }
dpkg_root -i "$old_deb" >/dev/null || fail "0.4.9 does not install"
[ -x "$root/usr/lib/wrenfold-reader/wrenfold-reader" ] || fail "no shell in the root"
[ "$(readlink -f "$root/usr/bin/wrenfold-reader")" = "$root/usr/lib/wrenfold-reader/wrenfold-reader" ] || fail "link"
version_in_root() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' wrenfold-reader; }
[ "$(version_in_root)" = 0.4.9 ] || fail "the root holds $(version_in_root)"

# --- the Debian bundle's update installer, 0.4.9 -> 0.5.0 ------------------------
unzip -q "$work/dist-0.5.0/wrenfold-reader-0.5.0-linux-$arch-deb.zip" -d "$t/update"
installers=("$t"/update/*.run)
[ ${#installers[@]} = 1 ] || fail "the update ZIP must hold exactly one installer"
[ -f "$t/update/$(basename "$new_deb")" ] || fail "the update ZIP does not hold the package"
shims="$t/shims"
mkdir -p "$shims"
# The package manager: records how it was called and installs the named
# package into the throw-away root. pkexec (when not root): records, runs.
cat > "$shims/apt-get" <<SHIM
#!/bin/sh
printf '%s\n' "\$@" > "$t/apt-get.args"
for last; do :; done
exec dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless -i "\$last"
SHIM
cat > "$shims/pkexec" <<SHIM
#!/bin/sh
printf '%s\n' "\$@" > "$t/pkexec.args"
exec "\$@"
SHIM
cat > "$shims/setsid" <<SHIM
#!/bin/sh
printf '%s\n' "\$@" > "$t/setsid.args"
SHIM
chmod +x "$shims"/*
chmod +x "${installers[0]}"
PATH="$shims:$PATH" "${installers[0]}" /P /UPDATE /R /ARGS --flag "a b/c" || fail "the update installer failed"
[ "$(version_in_root)" = 0.5.0 ] || fail "after the update the root holds $(version_in_root)"
for f in wrenfold-reader libwrenfold-updater.so; do
  cmp -s "$root/usr/lib/wrenfold-reader/$f" "$t/extracted/usr/lib/wrenfold-reader/$f" \
    || fail "$f in the root is not the 0.5.0 one"
done
[ "$(cat "$t/apt-get.args")" = "$(printf '%s\n' -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    "$t/update/$(basename "$new_deb")")" ] || fail "apt-get got $(cat "$t/apt-get.args")"
if [ "$(id -u)" = 0 ]; then
  [ ! -e "$t/pkexec.args" ] || fail "pkexec was used as root"
else
  [ "$(head -n 1 "$t/pkexec.args")" = "$shims/apt-get" ] || fail "pkexec did not run the package manager"
fi
[ "$(cat "$t/setsid.args")" = $'-f\n/usr/bin/wrenfold-reader\n--flag\na b/c' ] \
  || fail "the shell was relaunched with: $(cat "$t/setsid.args")"

# --- whose running shell the update installer waits for ---------------------------
# A stand-in for the installed shell: a copy of sleep at the path the
# installer looks for (its own parameter for it).
standin="$t/standin/wrenfold-reader"
mkdir -p "$t/standin"
cp "$(command -v sleep)" "$standin"
run_installer() { PATH="$shims:$PATH" WRENFOLD_INSTALLED_SHELL="$standin" "${installers[0]}" /P "$@"; }
waiting_text="等待 Wrenfold 阅读器退出…"
# Another user's shell on the machine: the update goes ahead at once.
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$t" "$t/standin"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$standin" 300 &
  other=$!
  until [ "$(readlink "/proc/$other/exe" 2>/dev/null)" = "$standin" ]; do sleep 0.05; done
  rm -f "$t/apt-get.args"
  run_installer > "$t/other-user.out" 2>&1 \
    || { cat "$t/other-user.out"; fail "another user's running shell made the update fail"; }
  kill "$other"
  ! grep -qF "$waiting_text" "$t/other-user.out" || fail "the update waited for another user's shell"
  [ -e "$t/apt-get.args" ] || fail "the package manager did not run"
else
  echo "not root: another user's shell is not simulated"
fi
# The user's own shell: the update waits for it to end, then goes ahead.
"$standin" 300 &
own=$!
rm -f "$t/apt-get.args"
run_installer > "$t/own.out" 2>&1 &
installer=$!
until grep -qF "$waiting_text" "$t/own.out"; do
  kill -0 "$installer" 2>/dev/null || { cat "$t/own.out"; fail "the update did not wait for the user's shell"; }
  sleep 0.05
done
[ ! -e "$t/apt-get.args" ] || fail "the package manager ran while the user's shell ran"
kill "$own"
wait "$installer" || { cat "$t/own.out"; fail "the update failed after the user's shell ended"; }
[ -e "$t/apt-get.args" ] || fail "the package manager did not run after the user's shell ended"

# A damaged package next to the installer is refused before anything runs.
rm -f "$t/apt-get.args"
printf 'x' >> "$t/update/$(basename "$new_deb")"
PATH="$shims:$PATH" "${installers[0]}" /S && fail "a damaged package was installed"
[ ! -e "$t/apt-get.args" ] || fail "the package manager ran for a damaged package"
echo "PASS: lintian, file list, throw-away install and the Debian bundle's update"
