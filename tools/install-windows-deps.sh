#!/usr/bin/env bash
# Installs what the Windows cross build needs and prints the library prefixes
# (a ;-list) on standard output; everything else goes to standard error.
#
# - Debian packages: the MinGW-w64 cross compilers (POSIX threads), their
#   zlib, Wine, and what unpacking source packages takes. Only missing ones
#   are installed.
# - libsodium, libzip, libidn2, curl (Schannel TLS), GoogleTest and cpp-httplib are
#   cross-built from Debian's own source packages, at the versions Debian
#   ships for the Linux build, into a cache outside the clone, one folder per
#   library and version. A folder that is complete is reused as it is.
# - nlohmann/json is header-only: its headers are copied from Debian's
#   package into the cache.
#
# Cache: see tools/windows-cache-dir.sh.
# Source packages are fetched with an apt configuration of this script's own
# (a deb-src list in the cache); the machine's apt setup is not touched.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

host=x86_64-w64-mingw32
jobs=${WRENFOLD_JOBS:-2}

# --- Debian packages --------------------------------------------------------
install_packages() {
  install_missing mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    libz-mingw-w64-dev wine64 dpkg-dev cmake make pkg-config autoconf automake libtool \
    nlohmann-json3-dev ca-certificates debian-archive-keyring \
    nsis wixl python3
}

# The source package and version behind a binary package, as Debian ships it
# for this machine (the candidate version).
source_of() {
  apt-cache show --no-all-versions "$1" | awk '
    /^Source:/ { src = $2; if ($3 != "") { ver = $3; gsub(/[()]/, "", ver) } }
    /^Version:/ { bin = $2 }
    /^Package:/ { pkg = $2 }
    END { if (src == "") src = pkg; if (ver == "") ver = bin; print src, ver }'
}

# apt with a private deb-src list, lists and archive folders in the cache
# ($apt_root, set by main).
apt_private() {
  apt-get -o Dir::Etc::SourceList="$apt_root/sources.list" \
          -o Dir::Etc::SourceParts="$apt_root/sources.list.d" \
          -o Dir::State::Lists="$apt_root/lists" \
          -o Dir::Cache="$apt_root/cache" \
          -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" \
          -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
apt_ready=""
prepare_apt() {
  [ -n "$apt_ready" ] && return
  . /etc/os-release
  local suite=${VERSION_CODENAME:?no Debian codename in /etc/os-release}
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/sources.list.d"
  cat >"$apt_root/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main
EOF
  log "reading Debian's source package lists"
  apt_private update -qq >&2
  apt_ready=1
}

# Unpacks source package $1 at version $2 into a fresh folder; prints its path.
fetch_source() {
  local src=$1 ver=$2 work=$cache/work/$1-$2
  rm -rf "$work" && mkdir -p "$work"
  prepare_apt
  log "fetching source $src $ver"
  (cd "$work" && apt_private source -qq "$src=$ver" >&2)
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

toolchain=$root/cmake/mingw-w64-x86_64.cmake
zlib=/usr/$host/lib/libz.a
cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/$host/include)

prefixes=()
# build_library <binary package> <name> <build function>: the build function
# gets the unpacked source folder and the prefix to install into. It runs in
# a subshell of its own, from the cache folder, so a `cd` or a variable it
# sets never reaches the next library's build (whose working folder would
# otherwise be the source folder removed below). A failed build leaves no
# prefix behind.
build_library() {
  local pkg=$1 name=$2 fn=$3 src ver
  read -r src ver < <(source_of "$pkg")
  local prefix=$cache/$name-$ver
  if [ ! -f "$prefix/.complete" ]; then
    local started=$SECONDS dir log=$cache/work/$name-$ver.log
    dir=$(fetch_source "$src" "$ver")
    # Installed in place (the libraries' own files name their prefix); the
    # stamp says the folder is complete.
    rm -rf "$prefix"
    log "building $name $ver"
    if ! (cd "$cache" && "$fn" "$dir" "$prefix") >"$log" 2>&1; then
      rm -rf "$prefix"
      log "building $name $ver failed; its log: $log"
      tail -n 30 "$log" >&2
      exit 1
    fi
    touch "$prefix/.complete"
    rm -rf "$cache/work/$src-$ver"
    log "built $name $ver in $((SECONDS - started)) s"
  fi
  prefixes+=("$prefix")
}

build_sodium() {
  cd "$1"
  [ -x configure ] || autoreconf -fi
  ./configure --host=$host --prefix="$2" --disable-shared --enable-static --disable-ssp \
    --disable-dependency-tracking CC=$host-gcc-posix
  make -j"$jobs" && make install
}

build_zip() {
  cmake -S "$1" -B "$1/build-win" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$2" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$1/build-win" -j"$jobs" && cmake --install "$1/build-win"
}

# Domain names to ASCII for the URL parser; its own copy of the Unicode
# string functions, no iconv (the shell passes UTF-8 only).
build_idn2() {
  cd "$1"
  ./configure --host=$host --prefix="$2" --disable-shared --enable-static --with-included-libunistring \
    --without-libiconv-prefix --disable-nls --disable-doc --disable-gtk-doc --disable-valgrind-tests \
    --disable-dependency-tracking CC=$host-gcc-posix
  make -j"$jobs" && make install
}

build_curl() {
  cmake -S "$1" -B "$1/build-win" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$2" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake --build "$1/build-win" -j"$jobs" && cmake --install "$1/build-win"
}

build_gtest() {
  cmake -S "$1" -B "$1/build-win" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$2" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$1/build-win" -j"$jobs" && cmake --install "$1/build-win"
}

# Header-only: the single-file header of the source package.
build_httplib() {
  mkdir -p "$2/include" && cp "$1/httplib.h" "$2/include/"
}

# The libraries, in the order they are built.
build_all() {
  build_library libsodium-dev libsodium build_sodium
  build_library libzip-dev libzip build_zip
  build_library libidn2-dev libidn2 build_idn2
  build_library libcurl4-openssl-dev curl build_curl
  build_library libgtest-dev googletest build_gtest
  build_library libcpp-httplib-dev cpp-httplib build_httplib
}

main() {
  install_packages
  cache=$("$root/tools/windows-cache-dir.sh")
  apt_root=$cache/apt
  mkdir -p "$cache/work"
  # One build of the cache at a time; readers of finished folders need no lock.
  exec 9>"$cache/.lock"
  flock 9

  build_all

  # nlohmann/json: the installed headers, copied once per version.
  local json_ver json
  json_ver=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
  json=$cache/nlohmann-json-$json_ver
  if [ ! -f "$json/.complete" ]; then
    rm -rf "$json" && mkdir -p "$json/include"
    cp -r /usr/include/nlohmann "$json/include/"
    touch "$json/.complete"
  fi
  prefixes+=("$json")

  (IFS=';'; echo "${prefixes[*]}")
}

# Sourced (by tests/tools/), it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
