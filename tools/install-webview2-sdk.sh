#!/usr/bin/env bash
# Restores the pinned WebView2 SDK from NuGet with the machine's dotnet into
# a cache outside the clone and prints the package folder (the one holding
# build/native/include/WebView2.h and build/native/x64/WebView2Loader.dll).
# A second run finds the cache and asks no registry.
# The cache is the Windows build's (tools/windows-cache-dir.sh).
. "$(dirname "$0")/common.sh"
project=$root/tools/webview2-sdk/webview2-sdk.csproj
cache=$("$root/tools/windows-cache-dir.sh")
version=$(sed -n 's:.*<WebView2SdkVersion>\(.*\)</WebView2SdkVersion>.*:\1:p' "$project")
[ -n "$version" ] || die "no WebView2 SDK version in $project"
folder=$cache/nuget/microsoft.web.webview2/$version

if [ ! -f "$folder/build/native/include/WebView2.h" ] || [ ! -f "$folder/build/native/x64/WebView2Loader.dll" ]; then
  command -v dotnet >/dev/null || die "dotnet is needed to restore the WebView2 SDK"
  # Restore from a copy of the project in the cache, so that the clone gets
  # no obj/ folder.
  work=$cache/webview2-restore
  mkdir -p "$work"
  cp "$project" "$work/"
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  dotnet restore "$work/$(basename "$project")" --packages "$cache/nuget" >&2
  [ -f "$folder/build/native/include/WebView2.h" ] || die "the WebView2 SDK $version could not be restored"
fi
echo "$folder"
