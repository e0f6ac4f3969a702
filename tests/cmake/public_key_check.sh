#!/usr/bin/env bash
# The build accepts only ECDSA P-256 public keys in MANIFEST_PUBLIC_KEY (a
# list: the signing key's, then backup keys'), embeds only the keys
# themselves, every one of them, and says clearly why it refuses anything else.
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
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2> /dev/null | openssl pkey -pubout -out backup.pub.pem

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
refused "p256.pub.pem;p384.pub.pem" "p384.pub.pem\" is not an ECDSA P-256 public key"
refused "p256.pub.pem;commented.pub.pem" "names the key of \"commented.pub.pem\" twice"

# A signing key and a backup key: both embedded, in order, in the header that
# the program entries compile.
[ "$(read_key "p256.pub.pem;backup.pub.pem")" = "$(cat p256.pub.pem; echo; cat backup.pub.pem)" ] ||
  fail "a list of two keys was not read: $(read_key "p256.pub.pem;backup.pub.pem")"
cmake -DSOURCE_DIR="$source_dir" -DKEY="p256.pub.pem;backup.pub.pem" -DOUT="$work/trust" \
  -P "$source_dir/tests/cmake/read_public_key.cmake" > /dev/null 2>&1 || fail "the trust settings were not written"
cat > keys.cpp << 'EOF'
#include <iostream>

#include "ui/logic/trust_settings.h"

int main()
{
    for (const std::string& key : installer::BuiltInTrust().manifestPublicKeys)
        std::cout << key << "--\n";
}
EOF
c++ -std=c++20 -Wall -Wextra -Werror -I"$work/trust" -I"$source_dir" keys.cpp -o keys || fail "the trust settings do not compile"
[ "$(./keys)" = "$(cat p256.pub.pem; echo --; cat backup.pub.pem; echo --)" ] || fail "embedded keys: $(./keys)"
echo "public key check: 2 passed, 0 failed"
