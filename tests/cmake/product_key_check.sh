#!/usr/bin/env bash
# One table of product keys, fed to the build's check of PRODUCT_KEY and to
# publish-manifest --key: both take the same keys (tools/product_key.h) and
# both name the rule when they refuse one.
#
# usage: product_key_check.sh SOURCE_DIR PUBLISH_MANIFEST
set -euo pipefail
source_dir=$1
publish=$2
work=$(mktemp -d /tmp/product-key-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

long=abcdefghijabcdefghijabcdefghij
# KEY (between '|'s) and whether it is one.
cases=(
  "|Sova|yes" "|KVT|yes" "|a|yes" "|9lives|yes" "|a_b-c|yes" "|${long}AB|yes" "|COM0|yes" "|CONSOLE|yes"
  "|${long}ABC|no" "||no" "|K😀|no" "|..|no" "|.|no" "|a\"b|no" "|a/b|no" "|a\\b|no" "|a b|no" "|a.b|no"
  "|a;b|no" "|_a|no" "|-a|no" "|Тест|no" "|CON|no" "|con|no" "|Nul|no" "|aux|no" "|PRN|no" "|COM1|no"
  "|com9|no" "|LPT1|no" "|Lpt9|no"
)
passed=0
for case in "${cases[@]}"; do
  key=${case#|}
  expected=${key##*|}
  key=${key%|*}
  # The build's check, as configuring makes it.
  if build=$(cmake -DSOURCE_DIR="$source_dir" -DCHECK_KEY="$key" -P "$source_dir/tests/cmake/product_settings.cmake" 2>&1)
  then build_takes=yes; else build_takes=no; fi
  # The tool's, publishing a folder of one file.
  product=$(mktemp -d "$work/product-XXXXXX")
  echo data > "$product/file.txt"
  if tool=$("$publish" --key "$key" "$product" 2>&1); then tool_takes=yes; else tool_takes=no; fi
  [ "$build_takes" = "$expected" ] || fail "the build's check of \"$key\": $build_takes, not $expected: $build"
  [ "$tool_takes" = "$expected" ] || fail "publish-manifest --key \"$key\": $tool_takes, not $expected: $tool"
  if [ "$expected" = yes ]; then
    [ -f "$product/Resources/$key.ini" ] || fail "publish-manifest --key \"$key\" wrote no Resources/$key.ini"
  elif [ -n "$key" ]; then
    tr -s ' \n' '  ' <<< "$build" | grep -qF "starting with a letter or digit" ||
      fail "the build refuses \"$key\" without the rule: $build"
    grep -qF "starting with a letter or digit" <<< "$tool" || fail "the tool refuses \"$key\" without the rule: $tool"
  fi
  passed=$((passed + 1))
done
echo "product key check: $passed passed, 0 failed"
