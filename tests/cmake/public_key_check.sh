#!/usr/bin/env bash
# The build accepts only an ECDSA P-256 public key as MANIFEST_PUBLIC_KEY,
# embeds only the key itself, and says clearly why it refuses anything else.
#
# usage: public_key_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/public-key-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
read_key() { cmake -DSOURCE_DIR="$source_dir" -DKEY="$1" -P "$source_dir/tests/cmake/read_public_key.cmake" 2>&1; }

cd "$work"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.pem 2> /dev/null
openssl pkey -in p256.pem -pubout -out p256.pub.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 2> /dev/null | openssl pkey -pubout -out p384.pub.pem
openssl genpkey -algorithm ED25519 2> /dev/null | openssl pkey -pubout -out ed25519.pub.pem
printf 'a comment before the key\n' > commented.pub.pem
cat p256.pub.pem >> commented.pub.pem
printf 'not a key\n' > text.pem

# The key, and nothing else of its file, is what gets embedded.
[ "$(read_key commented.pub.pem)" = "$(cat p256.pub.pem)" ] || fail "a P-256 public key was not read: $(read_key commented.pub.pem)"

# case FILE MESSAGE
refused() {
  local output
  if output=$(read_key "$1"); then fail "$1 was accepted"; fi
  grep -q "$2" <<< "$output" || fail "$1: unclear message: $output"
}
refused p256.pem "holds a private key"
refused p384.pub.pem "is not an ECDSA P-256 public key"
refused ed25519.pub.pem "is not an ECDSA P-256 public key"
refused text.pem "is not an ECDSA P-256 public key"
refused missing.pem "no such file"
echo "public key check: 1 passed, 0 failed"
