#!/usr/bin/env bash
# The build's word on a product's settings: a note when the family's branding
# table will replace the site and mailbox given, and the product's version
# as the version information holds it.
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
echo "product settings check: 1 passed, 0 failed"
