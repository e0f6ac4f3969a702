# shellcheck shell=bash
# Sourced by the end-to-end tests of the smaller ways (both builds): the
# product's first two publications, the way the installer should take to
# each file of a manifest, told from the manifest's sections, and the check
# of one run's requests in nginx's access log against it. The log's lines are
# "$uri $status $body_bytes_sent" (smaller_ways_log_format, given to nginx as
# nginx_log_format). Uses fail and work (scripts/local-services.sh) and the
# caller's key.
#
#   publish_v1 PUBLISH_MANIFEST KEY PRODUCT
#                                a large binary of random bytes, a text that
#                                compresses well, a file that never changes
#                                and eighty small modules alike (the tool
#                                trains a dictionary on them), published;
#                                a copy as served in $work/v1
#   publish_v2 PUBLISH_MANIFEST KEY PRODUCT
#                                the binary edited in three places and grown,
#                                a tenth of the text's lines and five modules
#                                changed, a file added; published with
#                                --previous $work/v1
#   smaller_ways_log_format      the log_format directive, for nginx_http_extra
#   expect_ways KEY MANIFEST [DESTINATION]
#                                sets `expected` (a file's path -> the request it
#                                comes by: a patch from the file in place in
#                                DESTINATION, else its compressed copy, else
#                                its store name; a file in place with the
#                                listed content: none), `listed` (the listed
#                                size of the files to fetch) and `dictionary`
#                                (its request when a copy to fetch needs it);
#                                empties `fallen_back`, the requests of ways
#                                that are to fail (asked once, any answer)
#   expect_update_ways KEY MANIFEST DESTINATION
#                                expect_ways after publish_v2 over v1, checked:
#                                the binary by a patch, the changed and added
#                                files to fetch, the unchanged one not
#   check_requests WHAT LOG FIRST_LINE
#                                every expected request once with 200, the
#                                dictionary once, the manifest and its
#                                signature; nothing else (no plain path, no
#                                store name of a file that has a smaller way);
#                                sets `sent`, the bytes nginx sent

smaller_ways_log_format="log_format smaller_ways '\$uri \$status \$body_bytes_sent';"

# A small settings file of module N in version V: lines that all modules share.
smaller_ways_module() {
  {
    printf '[module]\nname=module %d\nversion=%d\ndescription=one of the modules of the product\n' "$2" "$3"
    for option in $(seq 20); do echo "option_$option=value $(($2 * option + $3)) of module $2"; done
  } > "$1/Data/modules/m$(printf %03d "$2").cfg"
}

publish_v1() {
  local publish=$1 key=$2 product=$3 n
  mkdir -p "$product/Data/modules" "$product/Resources"
  head -c 1500000 /dev/urandom > "$product/$key.exe"
  seq 1 20000 | sed 's/.*/line & of the notes, version 1/' > "$product/Data/notes.txt"
  head -c 200000 /dev/urandom > "$product/Data/same.bin"
  for n in $(seq 80); do smaller_ways_module "$product" "$n" 1; done
  "$publish" --key "$key" "$product" > /dev/null 2> "$work/publish.err" || fail "publish v1: $(cat "$work/publish.err")"
  cp -a "$product" "$work/v1"
}

publish_v2() {
  local publish=$1 key=$2 product=$3 n offset
  for offset in 1000 700000 1400000; do
    head -c 64 /dev/urandom | dd of="$product/$key.exe" bs=1 seek="$offset" conv=notrunc status=none
  done
  head -c 3000 /dev/urandom >> "$product/$key.exe"
  sed -i 's/^\(line [0-9]*5 of the notes, version\) 1$/\1 2/' "$product/Data/notes.txt"
  for n in 3 17 40 41 77; do smaller_ways_module "$product" "$n" 2; done
  seq 1 5000 | sed 's/.*/added line &/' > "$product/Data/added.txt"
  "$publish" --key "$key" --previous "$work/v1" "$product" > /dev/null 2> "$work/publish.err" ||
    fail "publish v2: $(cat "$work/publish.err")"
  [ -n "$(manifest_section "$product/Resources/$key.ini" UpdatePatches)" ] || fail "v2 lists no patch"
}

# The lines of one section of a manifest, without their CR.
manifest_section() { tr -d '\r' < "$1" | awk -v name="[$2]" '/^\[/ { on = ($0 == name); next } on'; }

store_object() { echo "/Updates/$1/.store/${2:0:2}/$2$3"; }

expect_ways() {
  local key=$1 manifest=$2 destination=${3:-} sha size path base copy with_dict patch
  declare -gA expected=()
  fallen_back=()
  declare -A patches=() copies=() copy_dict=()
  listed=0
  dictionary=""
  while read -r sha base patch size; do patches[$sha $base]=$patch; done < <(manifest_section "$manifest" UpdatePatches)
  while read -r sha copy _ with_dict; do
    copies[$sha]=$copy
    copy_dict[$sha]=$with_dict
  done < <(manifest_section "$manifest" UpdateCompressed)
  local dict_line needs_dict=0
  dict_line=$(manifest_section "$manifest" UpdateDictionary)
  [ -n "$(manifest_section "$manifest" UpdateStore)" ] || fail "$manifest has no store"
  while read -r sha size path; do
    path=${path//\\//}
    base=""
    if [ -n "$destination" ] && [ -f "$destination/$path" ]; then
      base=$(sha256sum < "$destination/$path")
      base=${base%% *}
    fi
    [ "$base" = "$sha" ] && continue
    listed=$((listed + size))
    if [ -n "$base" ] && [ -n "${patches[$sha $base]:-}" ]; then
      expected[$path]=$(store_object "$key" "${patches[$sha $base]}" .patch)
    elif [ -n "${copies[$sha]:-}" ]; then
      expected[$path]=$(store_object "$key" "${copies[$sha]}" .zst)
      [ "${copy_dict[$sha]}" = 1 ] && needs_dict=1
    else
      expected[$path]=$(store_object "$key" "$sha" "")
    fi
  done < <(manifest_section "$manifest" UpdateFileHashes)
  if [ "$needs_dict" = 1 ]; then
    dictionary=$(store_object "$key" "${dict_line%% *}" .dict)
  fi
}

expect_update_ways() {
  local key=$1 path
  expect_ways "$@"
  for path in "$key.exe" Data/notes.txt Data/modules/m003.cfg Data/added.txt; do
    [ -n "${expected[$path]:-}" ] || fail "$path is not among the files to update"
  done
  [ -z "${expected[Data/same.bin]:-}" ] || fail "the unchanged file is to be fetched"
  [[ ${expected[$key.exe]} = *.patch ]] || fail "the binary has no patch: ${expected[$key.exe]}"
}

check_requests() {
  local what=$1 log=$2 first=$3 uri status bytes path request
  declare -A asked=() answered=()
  sent=0
  while read -r uri status bytes; do
    asked[$uri]=$((${asked[$uri]:-0} + 1))
    answered[$uri]=$status
    sent=$((sent + bytes))
  done < <(tail -n +"$first" "$log")
  local manifest=/Updates/$key/Resources/$key.ini
  [ "${answered[$manifest]:-}" = 200 ] || fail "$what: the manifest was not fetched"
  unset "asked[$manifest]" "asked[$manifest.sig]"
  for request in "${fallen_back[@]}"; do
    [ "${asked[$request]:-0}" = 1 ] || fail "$what: the failing $request should be asked once; asked ${asked[$request]:-0} times"
    unset "asked[$request]"
  done
  for path in "${!expected[@]}"; do
    request=${expected[$path]}
    [ "${asked[$request]:-0}" = 1 ] && [ "${answered[$request]}" = 200 ] ||
      fail "$what: $path should come once by $request; asked ${asked[$request]:-0} times ($(tail -n +"$first" "$log"))"
    unset "asked[$request]"
  done
  if [ -n "$dictionary" ]; then
    [ "${asked[$dictionary]:-0}" = 1 ] && [ "${answered[$dictionary]}" = 200 ] ||
      fail "$what: the dictionary should come once by $dictionary; asked ${asked[$dictionary]:-0} times"
    unset "asked[$dictionary]"
  fi
  [ "${#asked[@]}" = 0 ] || fail "$what: requests beside the smallest ways: ${!asked[*]}"
}
