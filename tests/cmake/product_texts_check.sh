#!/usr/bin/env bash
# A product file whose every text setting holds quotes, backslashes and
# Cyrillic (ООО "Ромашка"): the build makes the product's texts, and the
# constants of ui/logic/build_config.h compile and read back as given; so
# does the run-after-install box's default, set on.
#
# usage: product_texts_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/product-texts-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# SETTING|VALUE: each written into the product file in CMake's own quoting.
settings=(
  'PRODUCT_NAME|Ромашка "Луг" \ 2'
  'PRODUCT_COMPANY|ООО "Ромашка" C:\Temp\ \"'
  'SITE_ADDRESS|www."ромашка"\example'
  'SUPPORT_EMAIL|"Поддержка" \n help@ромашка.example'
  'TAVRIK_SITE_ADDRESS|www.\таврик"'
  'TAVRIK_SUPPORT_EMAIL|таврик\"@example.net'
  'RUN_AFTER_INSTALL|ON'
)
mkdir -p "$work/product"
echo 'set(PRODUCT_KEY "Romashka")' > "$work/product/romashka.cmake"
for setting in "${settings[@]}"; do
  value=${setting#*|}
  quoted=${value//\\/\\\\}
  printf 'set(%s "%s")\n' "${setting%%|*}" "${quoted//\"/\\\"}" >> "$work/product/romashka.cmake"
done
cmake -S "$source_dir" -B "$work/build" -DPRODUCT_FILE="$work/product/romashka.cmake" > "$work/out" 2>&1 ||
  fail "configure failed: $(cat "$work/out")"
cmake --build "$work/build" --target installer_product_data > "$work/out" 2>&1 || fail "build failed: $(cat "$work/out")"

# The constants as a program compiled against the header reads them.
cat > "$work/texts.cpp" << 'EOF'
#include <iostream>

#include "ui/logic/product_data.h"
#include "ui/logic/build_config.h"

int main()
{
    using namespace installer;
    std::cout << "PRODUCT_NAME|" << kProductDisplayName << "\nPRODUCT_COMPANY|" << kCompanyName
              << "\nSITE_ADDRESS|" << kDefaultSiteAddress << "\nSUPPORT_EMAIL|" << kDefaultSupportEmail
              << "\nTAVRIK_SITE_ADDRESS|" << kTavrikSiteAddress << "\nTAVRIK_SUPPORT_EMAIL|" << kTavrikSupportEmail
              << "\nRUN_AFTER_INSTALL|" << (kRunAfterInstall ? "ON" : "OFF") << "\nPRODUCT_KEY|" << kProductKey
              << '\n';
}
EOF
c++ -std=c++20 -Wall -Wextra -Werror -I"$work/build" -I"$source_dir" "$work/texts.cpp" \
  "$work/build/ui/logic/libinstaller_product_data.a" -o "$work/texts" 2> "$work/out" ||
  fail "build_config.h does not compile: $(cat "$work/out")"
"$work/texts" > "$work/read"
# The display name is held in the installer's code page.
sed -i '1s/^PRODUCT_NAME|//' "$work/read"
{ printf 'PRODUCT_NAME|'; head -n 1 "$work/read" | iconv -f CP1251 -t UTF-8; tail -n +2 "$work/read"; } > "$work/utf8"
expected=$(printf '%s\n' "${settings[@]}" 'PRODUCT_KEY|Romashka')
[ "$(cat "$work/utf8")" = "$expected" ] || fail "the texts read back as: $(cat "$work/utf8")"
echo "product texts check: 1 passed, 0 failed"
