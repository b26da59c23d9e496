#!/usr/bin/env bash
# Checks that every source file under src/ includes only its own layer and
# the layers below it:
#   lib -> platform -> webview -> services -> core, update -> shell -> app
# and that a backend's folder (platform/posix, platform/windows, webview/gtk,
# webview/webview2) is included only from inside its own layer's backends of
# the same platform: portable code never sees a platform header.
# Also checks the namespace rule: a file's namespaces are `wrenfold::`
# followed by its folders below src/, with lib/ left out (a nested `detail`
# allowed), and a backend's files may also define, in their layer's
# namespace, what the layer's portable headers declare.
# Prints each include that reaches upwards or sideways, and each namespace
# its path does not give, and fails if any.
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
    platform/posix/* | webview/gtk/*) echo linux ;;
    platform/windows/* | webview/webview2/*) echo windows ;;
    *) echo "" ;;
  esac
}

# The namespace a file's path gives it.
namespace_of() {
  local namespace=wrenfold part
  local -a parts
  IFS=/ read -ra parts <<<"$(dirname "$1")"
  for part in "${parts[@]}"; do
    case "$part" in
      . | lib) ;;
      *) namespace+="::$part" ;;
    esac
  done
  echo "$namespace"
}

# The layer's namespace a backend's file may also use (for what the layer's
# portable headers declare), or nothing for portable code.
layer_namespace_of() {
  if [ -n "$(backend_of "$1")" ]; then echo "wrenfold::${1%%/*}"; fi
}

# Each named namespace `file` opens, written out in full, one a line (the
# tree closes each namespace with a `}  // namespace` line).
namespaces_opened() {
  awk '
    /^[[:space:]]*(inline[[:space:]]+)?namespace[[:space:]]*[{]/ { stack[++depth] = ""; next }
    /^[[:space:]]*(inline[[:space:]]+)?namespace[[:space:]]+[A-Za-z0-9_:]+[[:space:]]*[{]/ {
      name = $0
      sub(/^[[:space:]]*(inline[[:space:]]+)?namespace[[:space:]]+/, "", name)
      sub(/[[:space:]]*[{].*/, "", name)
      full = ""
      for (i = 1; i <= depth; i++) if (stack[i] != "") full = full stack[i] "::"
      stack[++depth] = name
      print full name
      next
    }
    /^[[:space:]]*[}][[:space:]]*\/\/[[:space:]]*namespace/ { if (depth > 0) depth-- }
  ' "$1"
}

status=0
while IFS= read -r file; do
  want=$(namespace_of "$file")
  layer=$(layer_namespace_of "$file")
  while IFS= read -r namespace; do
    case "$namespace" in
      "$want" | "$want::detail") ;;
      *)
        if [ -z "$layer" ] || [ "$namespace" != "$layer" ]; then
          echo "$file opens namespace $namespace; its path gives $want"
          status=1
        fi
        ;;
    esac
  done < <(namespaces_opened "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's#^\./##' | sort)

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
