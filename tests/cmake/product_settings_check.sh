#!/usr/bin/env bash
# The build's word on a product's settings: a note when the family's branding
# table will replace the site and mailbox given, the product's version as the
# version information holds it, and the version information's texts (with
# quotes, backslashes and Cyrillic) as the resource compiler reads them.
#
# usage: product_settings_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# CMake's messages as one line: it wraps them.
note() {
  cmake -DSOURCE_DIR="$source_dir" -DKEY="$1" -DSITE="$2" -DEMAIL="$3" -P "$source_dir/tests/cmake/product_settings.cmake" 2>&1 |
    tr -s ' \n' '  '
}
version() { cmake -DSOURCE_DIR="$source_dir" -DVERSION="$1" -P "$source_dir/tests/cmake/product_settings.cmake" 2>&1; }

said=$(note Tavrik www.maker.example help@maker.example)
for part in "the key Tavrik is a row of the family's branding table" \
  "TAVRIK_SITE_ADDRESS (www.example.net), not SITE_ADDRESS (www.maker.example)" \
  "TAVRIK_SUPPORT_EMAIL (tavrik@example.net), not SUPPORT_EMAIL (help@maker.example)"; do
  grep -qF "$part" <<< "$said" || fail "the note does not say \"$part\": $said"
done
grep -qF "SUPPORT_EMAIL (help@maker.example)" <<< "$(note Tavrik www.example.net help@maker.example)" ||
  fail "no note for a mailbox the table replaces"
# key SITE EMAIL: nothing replaced, nothing said.
for quiet in "Tavrik www.example.net tavrik@example.net" "Sova www.maker.example help@maker.example" \
  "KVT www.maker.example krobit@maker.example" "tavrik www.maker.example help@maker.example"; do
  # shellcheck disable=SC2086
  [ -z "$(note $quiet)" ] || fail "a note for $quiet: $(note $quiet)"
done

# VERSION EXPECTED
for case in "2.1 2.1.0.0 2,1,0,0" "1.0.0.0 1.0.0.0 1,0,0,0" "65535.0.7.3 65535.0.7.3 65535,0,7,3"; do
  read -r given dots commas <<< "$case"
  [ "$(version "$given")" = "$dots $commas" ] || fail "version $given: $(version "$given")"
done
for refused in 1.2.3.4.5 65536 2.x "" 1..2; do
  if output=$(version "$refused"); then fail "version \"$refused\" accepted: $output"; fi
  grep -q "PRODUCT_VERSION" <<< "$output" || fail "version \"$refused\": unclear message: $output"
done
# The mirrors: HTTPS LIST -> the base URLs embedded, one a line, a trailing '/' dropped.
mirrors() {
  cmake -DSOURCE_DIR="$source_dir" -DHTTPS="$1" -DMIRRORS="$2" -P "$source_dir/tests/cmake/product_settings.cmake" 2>&1
}
[ "$(mirrors OFF 'http://m1.example.net/;https://m2.example.net:8443/pub/sova;;http://10.0.0.7:80')" = \
  "$(printf 'http://m1.example.net\nhttps://m2.example.net:8443/pub/sova\nhttp://10.0.0.7:80')" ] ||
  fail "mirrors: $(mirrors OFF 'http://m1.example.net/;https://m2.example.net:8443/pub/sova;;http://10.0.0.7:80')"
[ -z "$(mirrors ON '')" ] || fail "no mirrors: $(mirrors ON '')"
[ "$(mirrors ON 'https://m.example.net/a/')" = "https://m.example.net/a" ] || fail "https: $(mirrors ON 'https://m.example.net/a/')"
# HTTPS URL WORDS: refused, with a message that says why.
while IFS='|' read -r https url words; do
  if output=$(mirrors "$https" "$url"); then fail "mirror \"$url\" accepted: $output"; fi
  output=$(tr -s ' \n' '  ' <<< "$output")
  { grep -qF "MIRROR_URLS: \"$url\"" <<< "$output" && grep -qF "$words" <<< "$output"; } ||
    fail "mirror \"$url\": unclear message: $output"
done <<'CASES'
OFF|ftp://m.example.net|the scheme must be http or https
OFF|m.example.net/pub|is no URL
OFF|http://m.example.net/pub?x=1|a query or a fragment
OFF|http://m.example.net/#top|a query or a fragment
OFF|http://user:secret@m.example.net|holds credentials
OFF|http://m.example.net/my files|holds a space
OFF|http://|no host name
OFF|http://:8080/pub|no host name
OFF|http://m.example.net:99999|the port 99999
OFF|http://m.example.net//pub|an empty folder
ON|http://m.example.net|every mirror must be https too
CASES

# The version information's texts: written as resource strings, and read back
# as given from the compiled resources (UTF-16) when the cross compiler's
# resource compiler is here.
work=$(mktemp -d /tmp/product-settings-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
copyright='© 2027 ООО "Ромашка" \ C:\Temp'
original='Install-"Romashka".exe'
cmake -DSOURCE_DIR="$source_dir" -DRC_FILE="$work/installer.rc" -DPRODUCT_COMPANY=Maker -DPRODUCT_NAME= \
  -DPRODUCT_COPYRIGHT="$copyright" -DPRODUCT_ORIGINAL_FILENAME="$original" -DINSTALLER_ICON="$work/icon.ico" \
  -DINSTALLER_MANIFEST="$source_dir/resources/installer.manifest" -P "$source_dir/tests/cmake/product_settings.cmake" ||
  fail "the resources were not written"
for line in 'VALUE "LegalCopyright", "© 2027 ООО ""Ромашка"" \\ C:\\Temp"' \
  'VALUE "OriginalFilename", "Install-""Romashka"".exe"' 'VALUE "CompanyName", "Maker"'; do
  grep -qF "$line" "$work/installer.rc" || fail "no line $line in: $(cat "$work/installer.rc")"
done
windres=$(command -v x86_64-w64-mingw32-windres || true)
if [ -n "$windres" ]; then
  # An icon file holding the product's PNG picture, as Windows reads one.
  png=$source_dir/resources/app_icon.png
  le32() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
  { printf '\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00\x01\x00\x20\x00'
    printf '%b' "$(le32 "$(stat -c %s "$png")")$(le32 22)"
    cat "$png"; } > "$work/icon.ico"
  "$windres" -O coff -c 65001 -i "$work/installer.rc" -o "$work/installer.res" 2> "$work/out" ||
    fail "the resources do not compile: $(cat "$work/out")"
  strings=$(iconv -f UTF-16LE -t UTF-8 -c < "$work/installer.res" | tr '\0' '\n')
  for value in "$copyright" "$original"; do
    grep -qxF "$value" <<< "$strings" || fail "the compiled resources do not hold: $value"
  done
fi
echo "product settings check: 1 passed, 0 failed"
