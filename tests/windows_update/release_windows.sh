# release_windows <version> <dist>: the Windows artefacts of a test release,
# named as the release command names them, from a cross build of its own
# configured with the version and update settings (sourced by
# make_test_releases.sh; uses $work, $pki, $port, $root, $windows_build).
release_windows() {
  local version=$1 dist=$2
  local build=$work/build-release-windows name=wrenfold-reader-$1
  mkdir -p "$dist" "$build"
  local cache=$windows_build/CMakeCache.txt
  local prefixes sdk
  prefixes=$(sed -n 's/^WRENFOLD_WINDOWS_PREFIX:[A-Z]*=//p' "$cache")
  sdk=$(sed -n 's/^WRENFOLD_WEBVIEW2_SDK:[A-Z]*=//p' "$cache")
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  fi
  local platforms=() bundle key installer
  for bundle in NSS MSI; do
    cmake -S "$root" --preset windows -B "$build" "${launcher[@]}" \
      -DWRENFOLD_WINDOWS_PREFIX="$prefixes" -DWRENFOLD_WEBVIEW2_SDK="$sdk" -DWRENFOLD_BUILD_TESTS=OFF \
      -DWRENFOLD_VERSION="$version" -DWRENFOLD_UPDATE_ENDPOINT="https://127.0.0.1:$port/latest.json" \
      -DWRENFOLD_UPDATE_PUBKEY="$(base64 -w0 "$pki/release.pub")" -DWRENFOLD_UPDATE_CA_FILE="$pki/ca.pem" \
      -DWRENFOLD_BUNDLE_TYPE="$bundle" >/dev/null
    cmake --build "$build" -j 2 --target wrenfold-reader wrenfold-reader-core wrenfold_msi_actions > "$build/build.log" 2>&1 \
      || { tail -n 40 "$build/build.log"; return 1; }
    local stage=$build/stage-$bundle
    rm -rf "$stage"
    mkdir -p "$stage/core"
    x86_64-w64-mingw32-strip -o "$stage/wrenfold-reader.exe" "$build/wrenfold-reader.exe"
    x86_64-w64-mingw32-strip -o "$stage/core/wrenfold-reader-core.exe" "$build/core/wrenfold-reader-core.exe"
    cp "$sdk/build/native/x64/WebView2Loader.dll" "$stage/WebView2Loader.dll"
    if [ $bundle = NSS ]; then
      installer=$dist/$name-windows-x86_64-setup.exe
      "$root/tools/packaging/windows/make-nsis.sh" "$stage" "$installer" "$version" "$root/res/wrenfold-reader.ico" \
        >/dev/null
      key=windows-x86_64-nsis
    else
      installer=$dist/$name-windows-x86_64.msi
      "$root/tools/packaging/windows/make-msi.sh" "$stage" "$installer" "$version" "$root/res/wrenfold-reader.ico" \
        "$build/msi-actions.dll"
      key=windows-x86_64-msi
    fi
    (cd "$dist" && zip -q -X -j "$name-$key.zip" "$installer" \
      && minisign -S -s "$pki/release.key" -m "$name-$key.zip" \
           -t "$(printf 'version:%s\tfile:%s' "$version" "$name-$key.zip")" >/dev/null)
    platforms+=("$key")
  done
  cp "$dist/$name-windows-x86_64-nsis.zip" "$dist/$name-windows-x86_64.zip"
  (cd "$dist" && minisign -S -s "$pki/release.key" -m "$name-windows-x86_64.zip" \
      -t "$(printf 'version:%s\tfile:%s' "$version" "$name-windows-x86_64.zip")" >/dev/null)
  python3 - "$dist/latest.json" "$version" "https://127.0.0.1:$port/" "$name" <<'PY'
import json, sys
path, version, base, name = sys.argv[1:]
platforms = {key: {"url": f"{base}{name}-{key}.zip", "signature": ""}
             for key in ("windows-x86_64-nsis", "windows-x86_64-msi", "windows-x86_64")}
json.dump({"version": version, "notes": f"测试版本 {version}", "pub_date": "2026-12-01T10:00:00Z",
           "platforms": platforms}, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
  python3 "$root/tests/windows_update/resign_manifest.py" "$dist/latest.json"
}
