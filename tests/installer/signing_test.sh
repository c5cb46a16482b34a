#!/usr/bin/env bash
# Signs patcher.exe as the build does when it is given a certificate (patchkit writes it again
# with its package and signs that), with a throwaway certificate made here, and checks the
# signature; without it the signed installer is patcher.exe again, byte for byte.
# usage: signing_test.sh PATCHKIT PACKAGE PATCHER.exe
set -euo pipefail
patchkit=$1 package=$2 patcher=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Patch Installer test" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
if osslsigncode verify -CAfile "$work/cert.pem" -in "$patcher" >/dev/null 2>&1; then
  echo "an unsigned installer passed verification" >&2
  exit 1
fi
"$patchkit" installer "$package" --stub "$patcher" -o "$work/signed.exe" \
  --sign-cert "$work/cert.pem" --sign-key "$work/key.pem"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >/dev/null
osslsigncode remove-signature -in "$work/signed.exe" -out "$work/unsigned.exe" >/dev/null
cmp "$patcher" "$work/unsigned.exe"
echo "signed and verified; without the signature it is patcher.exe"
