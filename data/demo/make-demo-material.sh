#!/usr/bin/env bash
# Makes the DEMO MATERIAL of this directory, once; the files are committed.
#
#   data/demo/make-demo-material.sh
#
# recipient.crt / recipient.key  a self-signed RSA-2048 recipient certificate
#                                with a subject key identifier, and its private
#                                key: `lumiotoken demo` issues its tokens for it
#                                and decrypts them with the key.
# app.crt                        the signing certificate of the demo's rich-OS
#                                caller (its key is thrown away).
#
# The private key is published with the source: never use any of this to
# protect anything. Run it again only to replace the demo material.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7300 -set_serial 0x4c756d696f01 \
  -keyout "$work/recipient.key" -out "$work/recipient.crt" \
  -subj "/O=lumiotoken demo/CN=lumiotoken demo recipient (DEMO MATERIAL, key is public)" \
  -addext "subjectKeyIdentifier=hash" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "keyUsage=critical,keyEncipherment" 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7300 -set_serial 0x4c756d696f02 \
  -keyout "$work/app.key" -outform DER -out "$work/app.der" \
  -subj "/O=lumiotoken demo/CN=com.example.lumiodemo signing (DEMO MATERIAL)" 2>/dev/null
openssl x509 -inform DER -in "$work/app.der" -out "$work/app.crt"

install -m 0644 "$work/recipient.crt" "$here/recipient.crt"
install -m 0644 "$work/recipient.key" "$here/recipient.key"
install -m 0644 "$work/app.crt" "$here/app.crt"
echo "make-demo-material: wrote recipient.crt, recipient.key and app.crt in $here"
