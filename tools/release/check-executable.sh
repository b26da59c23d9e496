#!/usr/bin/env bash
# check-executable.sh <linux-x86_64|windows-x86_64> FILE: exits 0 when FILE
# is a program of that platform and architecture, read from its headers:
#   linux-x86_64    ELF, 64-bit, little-endian, x86-64, an executable or a
#                   position-independent executable, with its execute bit
#   windows-x86_64  PE32+ (MZ header, PE signature, optional header 0x20b),
#                   machine x86-64, not a DLL
# Otherwise it says what FILE is instead, on standard error, and exits 1.
set -euo pipefail
platform=$1 file=$2
no() { echo "$file is not a $platform program: $*" >&2; exit 1; }
[ -f "$file" ] || no "no such file"
[ -r "$file" ] || no "it cannot be read"

# bytes <offset> <count>: the bytes as lower-case hex, in file order.
bytes() { od -An -tx1 -v -j "$1" -N "$2" -- "$file" | tr -d ' \n'; }
# le <offset> <count>: a little-endian unsigned number.
le() {
  local hex value=0 i
  hex=$(bytes "$1" "$2")
  [ ${#hex} = $(($2 * 2)) ] || { echo -1; return; }
  for ((i = ${#hex} - 2; i >= 0; i -= 2)); do value=$((value * 256 + 16#${hex:i:2})); done
  echo "$value"
}

case "$platform" in
  linux-x86_64)
    [ "$(bytes 0 4)" = 7f454c46 ] || no "no ELF header"
    [ "$(bytes 4 1)" = 02 ] || no "a 32-bit ELF file"
    [ "$(bytes 5 1)" = 01 ] || no "a big-endian ELF file"
    machine=$(le 18 2)
    [ "$machine" = 62 ] || no "ELF for machine $machine, not x86-64 (62)"
    type=$(le 16 2)
    case "$type" in
      2|3) ;;
      *) no "an ELF file of type $type, not an executable" ;;
    esac
    [ -x "$file" ] || no "it is not executable (chmod +x)"
    ;;
  windows-x86_64)
    [ "$(bytes 0 2)" = 4d5a ] || no "no MZ header"
    pe=$(le 60 4)
    [ "$pe" -gt 0 ] || no "no PE header offset"
    [ "$(bytes "$pe" 4)" = 50450000 ] || no "no PE signature"
    machine=$(le $((pe + 4)) 2)
    [ "$machine" = $((16#8664)) ] || no "PE for machine $(printf '0x%x' "$machine"), not x86-64 (0x8664)"
    characteristics=$(le $((pe + 22)) 2)
    [ $((characteristics & 0x0002)) != 0 ] || no "the PE file is not marked executable"
    [ $((characteristics & 0x2000)) = 0 ] || no "a DLL"
    magic=$(le $((pe + 24)) 2)
    [ "$magic" = $((16#20b)) ] || no "not PE32+ (optional header magic $(printf '0x%x' "$magic"))"
    ;;
  *) echo "check-executable.sh: unknown platform $platform" >&2; exit 2 ;;
esac
