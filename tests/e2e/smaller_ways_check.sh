# shellcheck shell=bash
# Sourced by the end-to-end tests of the smaller ways (both builds): the way
# the installer should take to each file of a manifest, told from the
# manifest's sections, and the check of one run's requests in nginx's access
# log against it. The log's lines are "$uri $status $body_bytes_sent"
# (smaller_ways_log_format, given to nginx as nginx_log_format).
#
#   smaller_ways_log_format      the log_format directive, for nginx_http_extra
#   expect_ways KEY MANIFEST [INSTALLED_MANIFEST]
#                                sets `expected` (a file's path -> the request it
#                                comes by: a patch from what the installed
#                                manifest lists there, else its compressed copy,
#                                else its store name; files the same as
#                                installed: none), `listed` (the listed size of
#                                the files to fetch) and `dictionary` (its
#                                request when a copy to fetch needs it)
#   check_requests WHAT LOG FIRST_LINE
#                                every expected request once with 200, the
#                                dictionary once, the manifest and its
#                                signature; nothing else (no plain path, no
#                                store name of a file that has a smaller way);
#                                sets `sent`, the bytes nginx sent

smaller_ways_log_format="log_format smaller_ways '\$uri \$status \$body_bytes_sent';"

# The lines of one section of a manifest, without their CR.
manifest_section() { tr -d '\r' < "$1" | awk -v name="[$2]" '/^\[/ { on = ($0 == name); next } on'; }

store_object() { echo "/Updates/$1/.store/${2:0:2}/$2$3"; }

expect_ways() {
  local key=$1 manifest=$2 installed=${3:-} sha size path base copy with_dict patch
  declare -gA expected=()
  declare -A had=() patches=() copies=() copy_dict=()
  listed=0
  dictionary=""
  if [ -n "$installed" ]; then
    while read -r sha size path; do had[${path//\\//}]=$sha; done < <(manifest_section "$installed" UpdateFileHashes)
  fi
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
    base=${had[$path]:-}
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
