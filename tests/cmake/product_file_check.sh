#!/usr/bin/env bash
# A product file given to the build: its settings win, a relative path in it
# counts from its folder, a misspelt setting is pointed out, and the tests are
# left out unless asked for.
#
# usage: product_file_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/product-file-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$work/build/CMakeCache.txt"; }
# CMake's messages as one line: it wraps them.
said() { tr -s ' \n' '  ' < "$work/out" | grep -q "$1"; }

mkdir -p "$work/product/keys"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2> /dev/null |
  openssl pkey -pubout -out "$work/product/keys/sova.pub.pem"
cat > "$work/product/sova.cmake" <<'CMAKE'
set(PRODUCT_KEY "Sova")
set(SITE_ADDRESS "www.sova.example")
set(SITE_ADRESS "www.misspelt.example")
set(MANIFEST_PUBLIC_KEY "keys/sova.pub.pem")
set(helper "lower-case names are the file's own")
CMAKE

# -DSITE_ADDRESS on the command line: the product file's value wins.
cmake -S "$source_dir" -B "$work/build" -DPRODUCT_FILE="$work/product/sova.cmake" \
  -DSITE_ADDRESS=www.command-line.example > "$work/out" 2>&1 || fail "configure failed: $(cat "$work/out")"
[ "$(cached PRODUCT_KEY)" = Sova ] || fail "PRODUCT_KEY is $(cached PRODUCT_KEY)"
[ "$(cached SITE_ADDRESS)" = www.sova.example ] || fail "SITE_ADDRESS is $(cached SITE_ADDRESS)"
[ "$(cached MANIFEST_PUBLIC_KEY)" = "$work/product/keys/sova.pub.pem" ] ||
  fail "MANIFEST_PUBLIC_KEY is $(cached MANIFEST_PUBLIC_KEY)"
[ "$(cached INSTALLER_BUILD_TESTS)" = OFF ] || fail "a product's build builds the tests"
[ ! -e "$work/build/tests" ] || fail "the tests were configured"
said "sets SITE_ADRESS, which is no setting of the build" || fail "no word of the misspelt setting"
if said "helper"; then fail "a helper variable of the file was taken for a setting"; fi
grep -q "Install-Sova" "$work/build/ui/qt/Install-Sova.desktop" || fail "the build is not the product's"

# Asked for, the tests are built with a product file too.
cmake -S "$source_dir" -B "$work/build" -DINSTALLER_BUILD_TESTS=ON > "$work/out" 2>&1 ||
  fail "configure failed: $(cat "$work/out")"
[ "$(cached INSTALLER_BUILD_TESTS)" = ON ] || fail "INSTALLER_BUILD_TESTS=ON was not kept"
[ -e "$work/build/tests" ] || fail "the tests asked for were not configured"
echo "product file check: 1 passed, 0 failed"
