#!/usr/bin/env bash
# End to end: a caching edge in front of the maker's server, as a CDN puts
# one. Two nginx on 127.0.0.1: the origin serves the product folder as the
# publishing tool writes it (plain files, the content store, the signed
# manifest); the edge proxies to it and keeps every answer a day
# (proxy_cache_valid any 1d, no bypass), the manifest's folder passed through.
# The installer (silent, a test-only build with a signing key) reaches the
# edge through http_proxy.
#
#   v1 published, installed through the edge; v2 published at the origin
#   (the edge still holds v1's plain files): a fresh install and an update
#   through the edge end OK with v2's files, since the store's names are new.
#   A second edge keeps the manifest too, for a minute, and holds v1's; a user
#   who has v2 updates through it: v1's manifest is refused as older, asked
#   for again with a cache-busting query, which the edge does not hold, and
#   the run ends OK.
#
# usage: cdn_edge.sh INSTALLER PUBLISH_MANIFEST KEY SIGNING_KEY.pem
set -euo pipefail
installer=$1
publish=$2
key=$3
signing_key=$4

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
make_work_dir installer-cdn-edge

product=$work/origin/Updates/$key
mkdir -p "$product/Data" "$product/Resources" "$work/empty"
publish_version() {
  printf 'the product, version %s\n' "$1" > "$product/$key.exe"
  printf 'data of version %s\n' "$1" > "$product/Data/a.txt"
  printf 'the same in every version\n' > "$product/Data/same.txt"
  "$publish" --key "$key" --sign "$signing_key" "$product" > /dev/null 2> "$work/publish.err" ||
    fail "publish-manifest: $(cat "$work/publish.err")"
}

# The origin.
port=$(free_port)
start_nginx_on_free_port "$work/origin-nginx" "$work/origin" || fail "the origin did not start"
pids+=("$nginx_pid")
origin=127.0.0.1:$port

# An edge: NAME and how long it keeps the manifest's folder (none: passed
# through); sets edge_port. The cache key holds the query, as a CDN's does
# by default.
start_edge() {
  local name=$1 manifest_cache=$2 resources
  if [ -z "$manifest_cache" ]; then
    resources="proxy_pass http://$origin;"
  else
    resources="proxy_pass http://$origin; proxy_cache $name; proxy_cache_valid any $manifest_cache;"
  fi
  nginx_http_extra="proxy_cache_path $work/$name/cache levels=1:2 keys_zone=$name:1m inactive=1d;"
  nginx_server_extra="location /Updates/ { proxy_pass http://$origin; proxy_cache $name; proxy_cache_valid any 1d; }
    location ~ ^/Updates/[^/]+/Resources/ { $resources }"
  port=$(free_port)
  start_nginx_on_free_port "$work/$name" "$work/empty" || fail "the edge $name did not start"
  pids+=("$nginx_pid")
  edge_port=$port
}
start_edge edge ""
edge_proxy=http://127.0.0.1:$edge_port
start_edge edge2 1m
edge2_proxy=http://127.0.0.1:$edge_port

# One silent run through a proxy into a folder: exit 0 and "OK", or fail.
install_through() {
  local proxy=$1 dest=$2 what=$3 status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="$proxy" no_proxy= NO_PROXY= \
    timeout 60 "$installer" --silent --dest "$dest" > "$work/out" 2>&1 < /dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$what: exit code $status; $(cat "$work/out")"
  grep -q ' - OK$' "$work/out" || fail "$what: no OK; $(cat "$work/out")"
}
# The destination holds version V's files.
expect_version() {
  local dest=$1 version=$2 what=$3
  [ "$(cat "$dest/$key.exe")" = "the product, version $version" ] || fail "$what: $key.exe is $(cat "$dest/$key.exe")"
  [ "$(cat "$dest/Data/a.txt")" = "data of version $version" ] || fail "$what: Data/a.txt is $(cat "$dest/Data/a.txt")"
  cmp -s "$product/Resources/$key.ini" "$dest/Resources/$key.ini" || fail "$what: not the manifest published"
}

publish_version 1
install_through "$edge_proxy" "$work/user-a" "v1 through the edge"
expect_version "$work/user-a" 1 "v1 through the edge"
# An older installer, which knows only the plain paths, asks for them: the
# edge keeps v1's bytes there.
for file in "$key.exe" Data/a.txt Data/same.txt; do
  env http_proxy="$edge_proxy" no_proxy= curl -sf -o /dev/null "http://example.org/Updates/$key/$file" ||
    fail "the edge does not serve $file"
done
# The second edge holds v1's manifest and signature for a minute from now.
install_through "$edge2_proxy" "$work/user-c" "v1 through the second edge"

publish_version 2
# The edge still answers v1's bytes for the plain paths.
stale=$(env http_proxy="$edge_proxy" no_proxy= curl -s "http://example.org/Updates/$key/Data/a.txt")
[ "$stale" = "data of version 1" ] || fail "the edge does not keep the plain files: $stale"
install_through "$edge_proxy" "$work/user-b" "a fresh install of v2 through the edge"
expect_version "$work/user-b" 2 "a fresh install of v2 through the edge"
install_through "$edge_proxy" "$work/user-a" "the update to v2 through the edge"
expect_version "$work/user-a" 2 "the update to v2 through the edge"

# user-a has v2; the second edge still holds v1's manifest.
held=$(env http_proxy="$edge2_proxy" no_proxy= curl -s "http://example.org/Updates/$key/Resources/$key.ini")
grep -qxF 'data of version 1' <<< "$(cat "$work/user-c/Data/a.txt")" || fail "user-c has no v1"
[ "$held" = "$(cat "$work/user-c/Resources/$key.ini")" ] || fail "the second edge does not hold v1's manifest"
requests_before=$(wc -l < "$work/edge2/access.log")
install_through "$edge2_proxy" "$work/user-a" "the update through the edge holding v1's manifest"
expect_version "$work/user-a" 2 "the update through the edge holding v1's manifest"
asked=$(tail -n +$((requests_before + 1)) "$work/edge2/access.log")
grep -qE "\"GET [^ ]*/Updates/$key/Resources/$key\.ini\?[0-9a-f]{16} " <<< "$asked" ||
  fail "no cache-busting request for the manifest: $asked"
grep -qE "\"GET [^ ]*/Updates/$key/Resources/$key\.ini\.sig\?[0-9a-f]{16} " <<< "$asked" ||
  fail "no cache-busting request for the signature: $asked"
echo "cdn edge: 1 passed, 0 failed"
