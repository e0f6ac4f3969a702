#!/usr/bin/env bash
# End to end: the real installer (silent, no display) takes the smallest way
# to each file that the publishing tool wrote, against nginx on 127.0.0.1.
#
# The product: a large binary of random bytes, a text that compresses well,
# a file that never changes, and many small files alike (so that the tool
# may train a dictionary on them). v1 is published and installed; v2 (the
# binary edited in a few places, the text and some small files changed, a
# file added) is published with --previous v1 as served. The update asks for
# a patch for every changed file that has one, the compressed copy for the
# others, and nothing for the rest: no plain path, no store name of a file
# that has a smaller way; nginx sends a small part of the changed files'
# sizes. A fresh install of v2 asks for the compressed copies (and the
# dictionary). Each run ends OK with the publication's files.
#
# usage: smaller_ways.sh INSTALLER PUBLISH_MANIFEST KEY
set -euo pipefail
installer=$1
publish=$2
key=$3

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
# shellcheck source=smaller_ways_check.sh
. "$(dirname "$0")/smaller_ways_check.sh"
make_work_dir installer-smaller-ways

product=$work/www/Updates/$key
mkdir -p "$product/Data/modules" "$product/Resources"
# A small settings file of module N in version V: lines that all modules share.
module() {
  {
    printf '[module]\nname=module %d\nversion=%d\ndescription=one of the modules of the product\n' "$1" "$2"
    for option in $(seq 20); do echo "option_$option=value $(($1 * option + $2)) of module $1"; done
  } > "$product/Data/modules/m$(printf %03d "$1").cfg"
}
head -c 1500000 /dev/urandom > "$product/$key.exe"
seq 1 20000 | sed 's/.*/line & of the notes, version 1/' > "$product/Data/notes.txt"
head -c 200000 /dev/urandom > "$product/Data/same.bin"
for n in $(seq 80); do module "$n" 1; done
"$publish" --key "$key" "$product" > /dev/null 2> "$work/publish.err" || fail "publish v1: $(cat "$work/publish.err")"
# v1 as served, for the tool's --previous.
cp -a "$product" "$work/v1"

nginx_http_extra=$smaller_ways_log_format
nginx_log_format=smaller_ways
port=$(free_port)
start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")
access_log=$work/nginx/access.log

# One silent run into DEST: exit 0, "OK", the publication's files byte for
# byte; the access log's lines from the run's first in $first.
install_into() {
  local dest=$1 what=$2 status=0
  first=$(($(wc -l < "$access_log") + 1))
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= \
    timeout 60 "$installer" --silent --dest "$dest" > "$work/out" 2>&1 < /dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$what: exit code $status; $(cat "$work/out")"
  grep -q ' - OK$' "$work/out" || fail "$what: no OK; $(cat "$work/out")"
  (cd "$product" && find . -path ./.store -prune -o -type f -print) | while read -r file; do
    cmp -s "$product/$file" "$dest/$file" || fail "$what: not the published $file"
  done
}

expect_ways "$key" "$product/Resources/$key.ini"
install_into "$work/user" "install of v1"
check_requests "install of v1" "$access_log" "$first"

# v2: the binary edited in three places and grown, a tenth of the notes'
# lines and five modules changed, a file added.
for offset in 1000 700000 1400000; do
  head -c 64 /dev/urandom | dd of="$product/$key.exe" bs=1 seek="$offset" conv=notrunc status=none
done
head -c 3000 /dev/urandom >> "$product/$key.exe"
sed -i 's/^\(line [0-9]*5 of the notes, version\) 1$/\1 2/' "$product/Data/notes.txt"
for n in 3 17 40 41 77; do module "$n" 2; done
seq 1 5000 | sed 's/.*/added line &/' > "$product/Data/added.txt"
"$publish" --key "$key" --previous "$work/v1" "$product" > /dev/null 2> "$work/publish.err" ||
  fail "publish v2: $(cat "$work/publish.err")"
manifest=$product/Resources/$key.ini
[ -n "$(manifest_section "$manifest" UpdatePatches)" ] || fail "v2 lists no patch"

expect_ways "$key" "$manifest" "$work/user/Resources/$key.ini"
for path in "$key.exe" Data/notes.txt Data/modules/m003.cfg Data/added.txt; do
  [ -n "${expected[$path]:-}" ] || fail "$path is not among the files to update"
done
[ -z "${expected[Data/same.bin]:-}" ] || fail "the unchanged file is to be fetched"
[[ ${expected[$key.exe]} = *.patch ]] || fail "the binary has no patch: ${expected[$key.exe]}"
install_into "$work/user" "update to v2"
check_requests "update to v2" "$access_log" "$first"
# Patches and copies: a small part of what the changed files weigh.
[ $((sent * 4)) -lt "$listed" ] || fail "the update took $sent bytes for $listed bytes of changed files"
echo "update: $sent bytes sent for $listed bytes of changed files"

expect_ways "$key" "$manifest"
install_into "$work/fresh" "fresh install of v2"
check_requests "fresh install of v2" "$access_log" "$first"
echo "smaller ways: 3 passed, 0 failed"
