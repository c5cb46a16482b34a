#!/usr/bin/env bash
# Signs a copy of patcher.exe with a throwaway certificate made here and checks the signature.
# usage: signing_test.sh PATCHER.exe
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Patch Installer test" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cp "$1" "$work/patcher.exe"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/patcher.exe" >/dev/null 2>&1; then
  echo "an unsigned installer passed verification" >&2
  exit 1
fi
"$root/scripts/sign-installer" "$work/patcher.exe" "$work/cert.pem" "$work/key.pem"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/patcher.exe" >/dev/null
echo "signed and verified"
