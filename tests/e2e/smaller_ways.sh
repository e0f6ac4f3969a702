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
# sizes. A folder whose files were changed by hand takes no patch from a
# file that is not its base: the copies, and the store name of a broken
# file. A fresh install of v2 asks for the compressed copies (and the
# dictionary). v3, published with --previous v1 and v2, updates a folder of
# either through the patches from its own files. Each run ends OK with the
# publication's files and no other.
#
# usage: smaller_ways.sh INSTALLER PUBLISH_MANIFEST KEY
set -euo pipefail
installer=$1
publish=$2
key=$3

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
# shellcheck source=smaller_ways_common.sh
. "$(dirname "$0")/smaller_ways_common.sh"
make_work_dir installer-smaller-ways

product=$work/www/Updates/$key
publish_v1 "$publish" "$key" "$product"

nginx_http_extra=$smaller_ways_log_format
nginx_log_format=smaller_ways
port=$(free_port)
start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")
access_log=$work/nginx/access.log

# One silent run into DEST: exit 0, "OK", the publication's files byte for
# byte and no other; the access log's lines from the run's first in $first.
install_into() {
  local dest=$1 what=$2 status=0
  first=$(($(wc -l < "$access_log") + 1))
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= \
    timeout 60 "$installer" --silent --dest "$dest" > "$work/out" 2>&1 < /dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$what: exit code $status; $(cat "$work/out")"
  grep -q ' - OK$' "$work/out" || fail "$what: no OK; $(cat "$work/out")"
  (cd "$product" && find . -path ./.store -prune -o -type f -print | sort) > "$work/published"
  (cd "$dest" && find . -type f | sort) > "$work/installed"
  cmp -s "$work/published" "$work/installed" || fail "$what: other files: $(diff "$work/published" "$work/installed")"
  while read -r file; do
    cmp -s "$product/$file" "$dest/$file" || fail "$what: not the published $file"
  done < "$work/published"
}

expect_ways "$key" "$product/Resources/$key.ini"
install_into "$work/user" "install of v1"
check_requests "install of v1" "$access_log" "$first"
# A second user's folder, its files changed by hand: a changed file edited,
# another removed, an unchanged one broken.
install_into "$work/edited" "second install of v1"
echo "a line of the user's" >> "$work/edited/Data/notes.txt"
rm "$work/edited/Data/modules/m017.cfg"
printf 'broken' | dd of="$work/edited/Data/same.bin" bs=1 seek=100 conv=notrunc status=none
# A third stays at v1 while v2 and v3 come out.
install_into "$work/stale" "third install of v1"

publish_v2 "$publish" "$key" "$product"
manifest=$product/Resources/$key.ini

expect_update_ways "$key" "$manifest" "$work/user"
install_into "$work/user" "update to v2"
check_requests "update to v2" "$access_log" "$first"
# Patches and copies: a small part of what the changed files weigh.
[ $((sent * 4)) -lt "$listed" ] || fail "the update took $sent bytes for $listed bytes of changed files"
echo "update: $sent bytes sent for $listed bytes of changed files"

# No patch from a file that is not its base: the copies, and the broken
# file by its store name.
expect_ways "$key" "$manifest" "$work/edited"
[[ ${expected[Data/notes.txt]} = *.zst ]] || fail "the edited file: ${expected[Data/notes.txt]}"
[[ ${expected[Data/modules/m017.cfg]} = *.zst ]] || fail "the removed file: ${expected[Data/modules/m017.cfg]}"
[ -n "${expected[Data/same.bin]:-}" ] || fail "the broken file is not to be fetched"
install_into "$work/edited" "update of the edited folder"
check_requests "update of the edited folder" "$access_log" "$first"

expect_ways "$key" "$manifest"
install_into "$work/fresh" "fresh install of v2"
check_requests "fresh install of v2" "$access_log" "$first"

# v3, the binary edited once more, published with --previous v1 and v2: a
# folder at v2 and one at v1 each update by the patches from what they hold.
cp -a "$product" "$work/v2"
head -c 64 /dev/urandom | dd of="$product/$key.exe" bs=1 seek=300000 conv=notrunc status=none
"$publish" --key "$key" --previous "$work/v1" --previous "$work/v2" "$product" > /dev/null 2> "$work/publish.err" ||
  fail "publish v3: $(cat "$work/publish.err")"
for folder in fresh stale; do
  expect_ways "$key" "$manifest" "$work/$folder"
  [[ ${expected[$key.exe]} = *.patch ]] || fail "$folder: the binary has no patch: ${expected[$key.exe]}"
  [[ ${expected[Data/notes.txt]:-} = *.patch ]] || [ "$folder" = fresh ] ||
    fail "$folder: the notes have no patch: ${expected[Data/notes.txt]:-}"
  if [ "$folder" = stale ]; then
    # The patches from v1 spoilt on the server: the binary's altered, the
    # notes' gone. Each falls back to its next way: the binary (no copy:
    # random bytes) to its store name, the notes to their copy.
    fallen_back=("${expected[$key.exe]}" "${expected[Data/notes.txt]}")
    printf 'x' | dd of="$work/www${expected[$key.exe]}" bs=1 seek=100 conv=notrunc status=none
    rm "$work/www${expected[Data/notes.txt]}"
    expected[$key.exe]=$(store_object "$key" "$(sha256sum < "$product/$key.exe" | cut -c1-64)" "")
    notes=$(sha256sum < "$product/Data/notes.txt" | cut -c1-64)
    expected[Data/notes.txt]=$(store_object "$key" \
      "$(manifest_section "$manifest" UpdateCompressed | awk -v sha="$notes" '$1 == sha { print $2 }')" .zst)
  fi
  install_into "$work/$folder" "update of $folder to v3"
  check_requests "update of $folder to v3" "$access_log" "$first"
done
echo "smaller ways: 6 passed, 0 failed"
