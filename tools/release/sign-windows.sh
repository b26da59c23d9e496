#!/usr/bin/env bash
# sign-windows.sh FILE...: signs each Windows program or MSI package in place
# with an Authenticode signature (SHA-256) made by osslsigncode, from the
# code-signing certificate and key in the PKCS#12 file
# $WRENFOLD_SIGN_PKCS12, whose password osslsigncode reads from the file
# $WRENFOLD_SIGN_PASSWORD_FILE itself (the password is never on a command
# line), with an RFC 3161 time stamp from $WRENFOLD_TIMESTAMP_URL when set.
# The release command sets them; makensis runs this for the uninstaller.
set -euo pipefail
: "${WRENFOLD_SIGN_PKCS12:?the code-signing certificate (PKCS#12 file) is not set}"
: "${WRENFOLD_SIGN_PASSWORD_FILE:?the password file of the certificate is not set}"
description=${WRENFOLD_SIGN_DESCRIPTION:-Wrenfold Reader}
timestamp=()
[ -z "${WRENFOLD_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$WRENFOLD_TIMESTAMP_URL")

for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  if ! log=$(osslsigncode sign -pkcs12 "$WRENFOLD_SIGN_PKCS12" -readpass "$WRENFOLD_SIGN_PASSWORD_FILE" \
               -h sha256 -n "$description" "${timestamp[@]}" -in "$file" -out "$signed" 2>&1); then
    rm -f "$signed"
    printf '%s\n' "$log" >&2
    echo "sign-windows.sh: signing $file failed" >&2
    exit 1
  fi
  # Keep the file's mode; replace it in one step.
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
done
