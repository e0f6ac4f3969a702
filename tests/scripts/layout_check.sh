#!/usr/bin/env bash
# scripts/check-layout.sh passes on the tree's includes, and on a copy of the
# tree fails, naming the file (and line), on each include planted against the
# table of docs/architecture.md, on a source of 601 lines and a README of 201.
#
# usage: layout_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/check-layout.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

bash "$check" --includes "$source_dir" > "$work/out" 2>&1 || fail "the tree's includes: $(cat "$work/out")"

copy=$work/tree
mkdir "$copy"
for folder in engine backends ui tools resources bench docs; do
  cp -r "$source_dir/$folder" "$copy/"
done
bash "$check" --includes "$copy" > "$work/out" 2>&1 || fail "the copy's includes: $(cat "$work/out")"

# file | line planted at its end | what the failure says after file:line
cases=(
  "engine/path.cpp|#include <QtWidgets/QWidget>|engine/ may not include qt"
  "engine/manifest.h|#include \"ui/logic/form_view.h\"|engine/ may not include ui/logic/"
  "engine/downloader.cpp|#include \"downloader.h\"|is not a path from the source root"
  "ui/logic/intro_text.cpp|#include \"tools/build/product_texts.h\"|ui/logic/ may not include tools/build/"
  "ui/logic/branding.cpp|#include \"backends/curl/curl_transfer.h\"|ui/logic/ may not include backends/curl/"
  "ui/qt/error_box.cpp|#include <curl/curl.h>|ui/qt/ may not include curl"
  "ui/qt/error_box.cpp|#include \"backends/curl/curl_transfer.h\"|ui/qt/ may not include backends/curl/"
  "ui/win32/label_text.cpp|#include <windows.h>|<windows.h> only through backends/win32/windows_api.h"
  "backends/cng/sha256_cng.cpp|#include \"backends/win32/wide_text.h\"|backends/cng/ may not include backends/win32/"
  "backends/wininet/wininet_transfer.cpp|#include <bcrypt.h>|backends/wininet/ may not include cng"
  "tools/key_files.cpp|#include \"backends/openssl/sha256_openssl.cpp\"|tools/ may not include backends/openssl/"
  "tools/build/make_icons.cpp|#include <openssl/evp.h>|tools/build/ may not include openssl"
  "bench/manifest_bench.cpp|#include <QWidget>|bench/ may not include qt"
  "engine/path.cpp|#include <gtk/gtk.h>|<gtk/gtk.h> is of no library in the table"
  "engine/path.cpp|#include <zstd.h>|engine/ may not include zstd"
  "backends/zstd/zstd_content_decoder.cpp|#include \"backends/posix/posix_file_system.cpp\"|backends/zstd/ may not include backends/posix/"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file planted expected <<< "$entry"
  cp "$copy/$file" "$work/kept"
  echo "$planted" >> "$copy/$file"
  line=$(wc -l < "$copy/$file")
  status=0
  bash "$check" --includes "$copy" > "$work/out" 2>&1 || status=$?
  cp "$work/kept" "$copy/$file"
  [ "$status" -eq 1 ] || fail "$planted in $file: exit $status: $(cat "$work/out")"
  grep -qF "$file:$line: " "$work/out" || fail "$planted in $file: $file:$line not named: $(cat "$work/out")"
  grep -F "$file:$line: " "$work/out" | grep -qF "$expected" ||
    fail "$planted in $file: not \"$expected\": $(cat "$work/out")"
done

# A source in a folder of no room.
mkdir "$copy/src"
echo '#include <string>' > "$copy/src/stray.cpp"
bash "$check" --includes "$copy" > "$work/out" 2>&1 && fail "a source in no room passed"
grep -qF "src/stray.cpp: a source in no room" "$work/out" || fail "the stray source not named: $(cat "$work/out")"
rm -r "$copy/src"

# The limits of lines: 600 for a source, 200 for a README, files generated in
# a build folder not read.
lines() { seq "$1" | sed 's|^|// line |'; }
lines 600 > "$copy/engine/at_limit.cpp"
lines 601 > "$copy/tools/build/over_limit.cpp"
mkdir -p "$copy/build-x/ui/logic"
touch "$copy/build-x/CMakeCache.txt"
lines 5000 > "$copy/build-x/ui/logic/icon_pictures.cpp"
seq 200 > "$copy/README.md"
bash "$check" --source-lines --readme-lines "$copy" > "$work/out" 2>&1 && fail "601 lines passed"
grep -qF "tools/build/over_limit.cpp: 601 lines" "$work/out" || fail "the 601-line source not named: $(cat "$work/out")"
! grep -qF "at_limit.cpp" "$work/out" || fail "a source of 600 lines failed: $(cat "$work/out")"
! grep -qF "build-x" "$work/out" || fail "a build folder was read: $(cat "$work/out")"
! grep -qF "README" "$work/out" || fail "a README of 200 lines failed: $(cat "$work/out")"

seq 201 > "$copy/README.md"
bash "$check" --readme-lines "$copy" > "$work/out" 2>&1 && fail "a README of 201 lines passed"
grep -qF "README.md: 201 lines" "$work/out" || fail "the README not named: $(cat "$work/out")"
echo "layout check: ${#cases[@]} planted includes, the line limits"
