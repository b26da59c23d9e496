#!/usr/bin/env bash
# page_api_types_test.sh <tree>
# Type-checks, with `tsc --noEmit` and strict settings, the status page's
# own script against the page API's declarations (ui/wrenfold-shell.d.ts),
# and a file of uses that must and must not compile (beside this script),
# so that the declarations are known to refuse what the shell refuses.
# The script is taken out of ui/index.html line for line: tsc's line numbers
# are the page's.
set -euo pipefail
tree=$1
. "$tree/tools/common.sh"
tsc=$(cache_folder wrenfold-typescript)/node_modules/typescript/bin/tsc
[ -f "$tsc" ] || die "no TypeScript compiler at $tsc (tools/install-deps.sh installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything outside the page's one inline script becomes an empty line.
awk '/<\/script>/ { inside = 0 }
     { print (inside ? $0 : "") }
     /<script>/ { inside = 1 }' "$tree/ui/index.html" >"$work/index.html.js"
grep -q 'wrenfoldShell' "$work/index.html.js" || die "no inline script calling the shell found in ui/index.html"

cat >"$work/tsconfig.json" <<JSON
{
  "compilerOptions": {
    "allowJs": true,
    "checkJs": true,
    "noEmit": true,
    "strict": true,
    "target": "es2022",
    "lib": ["es2022", "dom"],
    "types": []
  },
  "files": [
    "$tree/ui/wrenfold-shell.d.ts",
    "$tree/ui/status-page.d.ts",
    "$work/index.html.js",
    "$(cd "$(dirname "$0")" && pwd)/page_api_uses.ts"
  ]
}
JSON
cd "$work"
node "$tsc" --version
if ! node "$tsc" -p tsconfig.json --pretty false; then
  echo "type errors (index.html.js is the script of ui/index.html, at the page's line numbers)"
  exit 1
fi
echo "the status page and the page API's uses type-check"
