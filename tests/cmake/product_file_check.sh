#!/usr/bin/env bash
# A copy of products/example.cmake given to the build, as a maker gives it:
# its settings win, a relative path in it counts from its folder, a misspelt
# setting is pointed out, the tests are left out unless asked for, and the
# product's texts, icon and names reach what the build makes.
#
# usage: product_file_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/product-file-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$work/build/CMakeCache.txt"; }
# CMake's messages as one line: it wraps them.
said() { tr -s ' \n' '  ' < "$work/out" | grep -qF "$1"; }

# The maker's copy, in a folder of its own, with a key of its own.
mkdir -p "$work/product/keys"
cp "$source_dir/products/example.cmake" "$source_dir/products/example-intro.txt" "$work/product/"
cp "$source_dir/resources/app_icon.png" "$work/product/icon.png"
for name in sova sova-backup; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2> /dev/null |
    openssl pkey -pubout -out "$work/product/keys/$name.pub.pem"
done
# A code-signing certificate of its own (the Linux build only takes the setting).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/product/keys/code.key" -out "$work/product/keys/code.pem" \
  -days 1 -subj "/CN=Sova Maker" 2> /dev/null
cat >> "$work/product/example.cmake" <<'CMAKE'
set(PRODUCT_ICON "icon.png")
set(MANIFEST_PUBLIC_KEY "keys/sova.pub.pem;keys/sova-backup.pub.pem")
set(CODE_SIGNING_CERTIFICATE "keys/code.pem")
set(CODE_SIGNING_KEY "keys/code.key")
set(MIRROR_URLS "https://mirror1.example.net/;https://cdn.example.org/sova")
set(SITE_ADRESS "www.misspelt.example")
set(helper "lower-case names are the file's own")
CMAKE

# -DSITE_ADDRESS on the command line: the product file's value wins.
cmake -S "$source_dir" -B "$work/build" -DPRODUCT_FILE="$work/product/example.cmake" \
  -DSITE_ADDRESS=www.command-line.example > "$work/out" 2>&1 || fail "configure failed: $(cat "$work/out")"
# NAME VALUE, as the example gives them
for setting in "PRODUCT_KEY Sova" "PRODUCT_NAME Сова" "SITE_ADDRESS www.example.com" \
  "SUPPORT_EMAIL support@example.com" "SITE_HTTPS ON" "PRODUCT_COMPANY Example Maker" "PRODUCT_VERSION 2.1.0.7" \
  "PRODUCT_INTRO_TEXT $work/product/example-intro.txt" "PRODUCT_ICON $work/product/icon.png" \
  "MANIFEST_PUBLIC_KEY $work/product/keys/sova.pub.pem;$work/product/keys/sova-backup.pub.pem" \
  "CODE_SIGNING_CERTIFICATE $work/product/keys/code.pem" "CODE_SIGNING_KEY $work/product/keys/code.key" \
  "INSTALLER_BUILD_TESTS OFF"; do
  read -r name value <<< "$setting"
  [ "$(cached "$name")" = "$value" ] || fail "$name is \"$(cached "$name")\", not \"$value\""
done
[ ! -e "$work/build/tests" ] || fail "a product's build configured the tests"
said "sets SITE_ADRESS, which is no setting of the build" || fail "no word of the misspelt setting"
if said "helper"; then fail "a helper variable of the file was taken for a setting"; fi
if said "sets CODE_SIGNING"; then fail "the code-signing settings were taken for misspelt ones"; fi
if said "branding table"; then fail "a note of the branding table for a key outside it"; fi
config=$work/build/ui/logic/build_config.h
for line in 'kProductKey[] = "Sova"' 'kCompanyName[] = "Example Maker"' 'kProductVersion[] = "2.1.0.7"' \
  'kDefaultSiteAddress[] = "www.example.com"'; do
  grep -qF "$line" "$config" || fail "build_config.h lacks $line"
done
# How the installer trusts the site lives in the program entries' own header.
grep -qF 'kSiteHttps = true' "$work/build/trust/ui/logic/trust_settings.h" || fail "trust_settings.h lacks kSiteHttps = true"
# Both keys, the signing key's and the backup's, are embedded.
[ "$(grep -c 'BEGIN PUBLIC KEY' "$work/build/trust/ui/logic/trust_settings.h")" -eq 2 ] ||
  fail "trust_settings.h does not hold both public keys"
# The mirrors, a trailing '/' dropped, in their order.
for line in 'std::array<std::string_view, 2> kMirrorUrls' '"https://mirror1.example.net",' \
  '"https://cdn.example.org/sova",'; do
  grep -qF "$line" "$work/build/trust/ui/logic/trust_settings.h" || fail "trust_settings.h lacks $line"
done

# The texts in the code page and the icon, as the build makes them.
cmake --build "$work/build" --target installer_product_data > "$work/out" 2>&1 || fail "build failed: $(cat "$work/out")"
texts=$work/build/ui/logic/product_text_data.cpp
# "Сова" in Windows-1251, octal.
grep -qF 'kProductDisplayName[] = "\321\356\342\340"' "$texts" || fail "the display name: $(cat "$texts")"
grep -qF '\302\356\357\360\356\361\373 \350 \357\356\346\345\353\340\355\350\377: @SUPPORT_EMAIL@"' "$texts" ||
  fail "the intro text: $(cat "$texts")"
for size in 16 32 48 256; do
  [ -s "$work/build/ui/logic/icons/$size.png" ] || fail "no icon of $size pixels"
done

# A character the window cannot show stops the build, naming the line.
printf 'Программа\nЗвёздочка ★\n' > "$work/product/example-intro.txt"
if cmake --build "$work/build" --target installer_product_data > "$work/out" 2>&1; then
  fail "a text outside the code page was built"
fi
grep -qF "example-intro.txt, line 2" "$work/out" || fail "unclear message: $(cat "$work/out")"

# Asked for, the tests are built with a product file too.
cmake -S "$source_dir" -B "$work/build" -DINSTALLER_BUILD_TESTS=ON > "$work/out" 2>&1 ||
  fail "configure failed: $(cat "$work/out")"
[ "$(cached INSTALLER_BUILD_TESTS)" = ON ] || fail "INSTALLER_BUILD_TESTS=ON was not kept"
[ -e "$work/build/tests" ] || fail "the tests asked for were not configured"
# Configured again, the file's paths still count from its folder and the
# installation's folders stay under the prefix, not the file's folder.
for setting in "PRODUCT_ICON $work/product/icon.png" "CODE_SIGNING_KEY $work/product/keys/code.key" \
  "CMAKE_INSTALL_BINDIR bin" "CMAKE_INSTALL_LIBDIR lib" "CMAKE_INSTALL_DATAROOTDIR share"; do
  read -r name value <<< "$setting"
  [ "$(cached "$name")" = "$value" ] || fail "configured again, $name is \"$(cached "$name")\", not \"$value\""
done
echo "product file check: 1 passed, 0 failed"
