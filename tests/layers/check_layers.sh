#!/usr/bin/env bash
# Checks that every source file under src/ includes only its own layer and
# the layers below it:
#   lib -> platform -> webview -> services -> core, update -> shell -> app
# and that a backend's folder (platform/linux, platform/windows, webview/gtk,
# webview/webview2) is included only from inside its own layer's backends of
# the same platform: portable code never sees a platform header.
# Prints each include that reaches upwards or sideways and fails if any.
set -euo pipefail
src=${1:?usage: check_layers.sh <src folder>}
cd "$src"

# The project's folders (and generated headers) a file in each layer may
# include, most specific path first.
allowed_for() {
  case "$1" in
    lib/*) echo "lib" ;;
    platform/*) echo "lib platform" ;;
    webview/*) echo "lib platform webview" ;;
    services/*) echo "lib platform webview services" ;;
    core/*) echo "lib platform webview services core build_settings.h" ;;
    update/*) echo "lib platform webview services update build_settings.h update_build_settings.h" ;;
    shell/*) echo "lib platform webview services core update shell build_settings.h resources.h" ;;
    app/*) echo "lib platform webview services core update shell app build_settings.h resources.h" ;;
    *) echo "" ;;
  esac
}

# The backend folder a file belongs to (its platform), or nothing for
# portable code.
backend_of() {
  case "$1" in
    platform/linux/* | webview/gtk/*) echo linux ;;
    platform/windows/* | webview/webview2/*) echo windows ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  allowed=" $(allowed_for "$file") "
  while IFS= read -r included; do
    top=${included%%/*}
    # Only the project's own folders and generated headers are judged;
    # other quoted includes are outside headers (an SDK's, say).
    case "$top" in
      lib | platform | webview | services | core | update | shell | app) ;;
      build_settings.h | update_build_settings.h | resources.h) ;;
      *) continue ;;
    esac
    if [[ "$allowed" != *" $top "* ]]; then
      echo "$file includes \"$included\" from a layer above or beside its own"
      status=1
    fi
    backend=$(backend_of "$included")
    if [ -n "$backend" ] && [ "$backend" != "$(backend_of "$file")" ]; then
      echo "$file includes \"$included\", a $backend backend's header"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's#^\./##' | sort)
exit $status
