#!/usr/bin/env bash
# Makes the COSE build configuration of a development build, once; the files
# are committed under config/. A product build points LT_CONFIG_DIR at its own.
#   demo_sign_private.bin  32-byte P-256 private scalar of the demo key pair (big-endian)
#   demo_sign_public.bin   its public point X || Y (64 bytes)
#   test_value.bin         the fixed 64-byte test value (null-key public key, fixed signature)
#   test_fill_byte.bin     the byte that test mode fills the IV and the CEK with
#   prod01_seq1.bin        module sequence 1 of key module 40960 (276 bytes, opaque)
#   prod01_seq2.bin        module sequence 2 of key module 40960 (244 bytes, opaque)
set -euo pipefail
dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/config"}
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl ecparam -name prime256v1 -genkey -noout -outform DER -out "$tmp/key.der"
# A P-256 ECPrivateKey (SEC1) is 121 bytes: the 32-byte scalar at offset 7,
# the uncompressed point 04 || X || Y in the last 65 bytes.
[ "$(stat -c %s "$tmp/key.der")" -eq 121 ] || { echo "unexpected key encoding" >&2; exit 1; }
[ "$(head -c 7 "$tmp/key.der" | od -An -tx1 | tr -d ' \n')" = "30770201010420" ] ||
  { echo "unexpected key encoding" >&2; exit 1; }
[ "$(tail -c 65 "$tmp/key.der" | head -c 1 | od -An -tx1 | tr -d ' \n')" = "04" ] ||
  { echo "unexpected point encoding" >&2; exit 1; }
dd if="$tmp/key.der" of="$dir/demo_sign_private.bin" bs=1 skip=7 count=32 status=none
tail -c 64 "$tmp/key.der" > "$dir/demo_sign_public.bin"

openssl rand 64 > "$dir/test_value.bin"
openssl rand 1 > "$dir/test_fill_byte.bin"
openssl rand 276 > "$dir/prod01_seq1.bin"
openssl rand 244 > "$dir/prod01_seq2.bin"
echo "written to $dir"
