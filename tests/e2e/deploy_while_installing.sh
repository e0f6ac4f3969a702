#!/usr/bin/env bash
# End to end: scripts/deploy.sh puts a new publication on a WebDAV server
# (rclone serve webdav on 127.0.0.1) whose folder nginx serves as the site,
# slowed by rclone's --bwlimit so that it takes seconds, while silent
# installs of the real installer, started one after another over the whole
# deploy, run against that nginx. Every install ends OK holding exactly one
# publication's files, the old or the new; the deploy's every step overlaps
# some install; afterwards the served folder is the new publication, with the
# old one's store objects kept, and --prune takes away only what no kept
# publication names.
#
# usage: deploy_while_installing.sh INSTALLER PUBLISH_MANIFEST KEY DEPLOY_SCRIPT
set -euo pipefail
installer=$1
publish=$2
key=$3
deploy=$4

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
make_work_dir deploy-e2e
export LC_ALL=C
# No configuration file of the machine's user: remotes are given on the
# command line.
export RCLONE_CONFIG=$work/rclone.conf
: > "$RCLONE_CONFIG"
now() { date +%s.%N; }

# v1: several files, signed. v2 from it: two changed (one keeping its size,
# which a WebDAV remote without times or hashes cannot tell), one added, one
# removed, the rest as they were.
v1=$work/v1/$key
mkdir -p "$v1/Data/Вложенная папка" "$v1/Resources"
printf '#!/bin/sh\necho started\n' > "$v1/$key.exe"
chmod +x "$v1/$key.exe"
for name in same.bin same-size.bin grows.bin removed.bin "Вложенная папка/файл.bin"; do
  head -c 120000 /dev/urandom > "$v1/Data/$name"
done
printf 'readme\n' > "$v1/Resources/readme.txt"
"$publish" --new-key "$work/key.pem" > /dev/null
"$publish" --key "$key" --sign "$work/key.pem" "$v1" > /dev/null
v2=$work/v2/$key
mkdir -p "$work/v2"
cp -a "$v1" "$v2"
head -c 120000 /dev/urandom > "$v2/Data/same-size.bin"
head -c 10000 /dev/urandom >> "$v2/Data/grows.bin"
head -c 120000 /dev/urandom > "$v2/Data/Вложенная папка/файл.bin"
head -c 120000 /dev/urandom > "$v2/Data/added.bin"
rm "$v2/Data/removed.bin"
"$publish" --key "$key" --sign "$work/key.pem" "$v2" > /dev/null
grep -aq '^\[UpdateStore\]' "$v2/Resources/$key.ini" || fail "the publishing tool wrote no store"
store=$(tr -d '\r' < "$v2/Resources/$key.ini" | sed -n 's/^Folder=//p')

# Each file's hash and path under a folder, the store and the signature left
# out (an installer neither fetches the one nor, unkeyed, the other).
installed_sums() {
  (cd "$1" && find . -path "./$store" -prune -o -type f ! -name "$key.ini.sig" -print0 | sort -z |
    xargs -0 sha256sum)
}
installed_sums "$v1" > "$work/v1.sums"
installed_sums "$v2" > "$work/v2.sums"
# Every file of a folder, store and signature included.
all_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

www=$work/www
served=$www/Updates/$key
mkdir -p "$served"
# The WebDAV server, on another free port when a program took the first one.
start_webdav() {
  local _ dav_pid
  dav_port=$(free_port)
  rclone serve webdav --addr "127.0.0.1:$dav_port" "$www" > "$work/webdav.log" 2>&1 &
  dav_pid=$!
  pids+=("$dav_pid")
  for _ in $(seq 100); do
    grep -q "Server started on" "$work/webdav.log" && return 0
    kill -0 "$dav_pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
for _ in 1 2 3 4 5; do start_webdav && break; done
grep -q "Server started on" "$work/webdav.log" || fail "rclone serve webdav did not start: $(cat "$work/webdav.log")"
destination=":webdav,url='http://127.0.0.1:$dav_port':Updates/$key"
# The cache times of docs/deploying.md; installs slowed too, so that each
# lasts across a step of the deploy.
nginx_server_extra='limit_rate 400k;
  location /Updates/ {
    gzip off;
    default_type application/octet-stream;
    add_header Cache-Control "no-cache";
    location ~ ^/Updates/[^/]+/\.store/ {
      add_header Cache-Control "public, max-age=31536000, immutable";
    }
  }'
port=$(free_port)
start_nginx_on_free_port "$work/nginx" "$www" || fail "nginx did not start"
pids+=("$nginx_pid")

# v1 deployed, as the folder it was published in.
bash "$deploy" "$v1" "$destination" > "$work/deploy1.out" 2>&1 || fail "deploy of v1: $(cat "$work/deploy1.out")"
[ "$(all_sums "$served")" = "$(all_sums "$v1")" ] || fail "v1 served is not v1"
# The Cache-Control header nginx sends for a path.
cache_control() {
  local line
  exec 3<> "/dev/tcp/127.0.0.1/$port"
  printf 'HEAD /Updates/%s/%s HTTP/1.0\r\n\r\n' "$key" "$1" >&3
  while IFS= read -r line <&3; do
    case "$line" in [Cc]ache-[Cc]ontrol:*) echo "${line#*: }" | tr -d '\r' ;; esac
  done
  exec 3<&-
}
object=$(cd "$served" && find "$store" -type f -path "$store/??/*" | head -n 1)
[ "$(cache_control "$object")" = "public, max-age=31536000, immutable" ] ||
  fail "store object $object: Cache-Control $(cache_control "$object")"
for path in "Resources/$key.ini" "Resources/$key.ini.sig" Data/same.bin; do
  [ "$(cache_control "$path")" = no-cache ] || fail "$path: Cache-Control $(cache_control "$path")"
done

# v2 deployed at 150 kB/s, each line of its output timed.
{ bash "$deploy" "$v2" "$destination" -- --bwlimit 150k 2>&1 && echo "exit 0" || echo "exit $?"; } |
  while IFS= read -r line; do echo "$(now) $line"; done > "$work/deploy2.out" &
deploying=$!
# Installs started every 0.15 s for as long as the deploy runs.
mkdir -p "$work/runs" "$work/dest" "$work/logs"
runs=0
installs=()
install_one() {
  local n=$1 started status=0
  started=$(now)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= \
    timeout 60 "$installer" --silent --dest "$work/dest/$n" --log "$work/logs/$n.log" > /dev/null 2>&1 < /dev/null ||
    status=$?
  echo "$started $(now) $status" > "$work/runs/$n"
}
while kill -0 "$deploying" 2> /dev/null && [ "$runs" -lt 80 ]; do
  runs=$((runs + 1))
  install_one "$runs" &
  installs+=($!)
  pids+=($!)
  sleep 0.15
done
wait "$deploying" || true
# And a few once it is done, which find v2 whole.
for _ in 1 2 3; do
  runs=$((runs + 1))
  install_one "$runs" &
  installs+=($!)
  pids+=($!)
  sleep 0.15
done
wait "${installs[@]}" || true
grep -q "^[0-9.]* exit 0$" "$work/deploy2.out" || fail "deploy of v2: $(cat "$work/deploy2.out")"
[ "$runs" -ge 23 ] || fail "only $((runs - 3)) installs overlapped the deploy: $(cat "$work/deploy2.out")"

# Each install: OK, and exactly v1's or v2's files.
old=0 new=0 failed=0 mixed=0
for n in $(seq "$runs"); do
  read -r _ _ status < "$work/runs/$n"
  if [ "$status" -ne 0 ] || ! grep -q " - OK\$" "$work/logs/$n.log"; then
    failed=$((failed + 1))
    echo "install $n: exit code $status; $(tail -n 3 "$work/logs/$n.log" | tr '\n' ' ')" >&2
    continue
  fi
  sums=$(installed_sums "$work/dest/$n")
  if [ "$sums" = "$(cat "$work/v1.sums")" ]; then
    old=$((old + 1))
  elif [ "$sums" = "$(cat "$work/v2.sums")" ]; then
    new=$((new + 1))
  else
    mixed=$((mixed + 1))
    echo "install $n: neither publication's files: $(diff <(echo "$sums") "$work/v2.sums" | head -n 6 | tr '\n' ' ')" >&2
  fi
done
echo "$runs installs during the deploy: $old of v1, $new of v2, $failed failed, $mixed mixed"
[ $((failed + mixed)) -eq 0 ] || fail "$failed of $runs installs failed and $mixed hold files of both publications"
grep -q "\"GET [^ ]*/Updates/$key/$store/[0-9a-f][0-9a-f]/[0-9a-f]\{64\}[^ ]* HTTP/1.1\" 200 " "$work/nginx/access.log" ||
  fail "no install fetched from the store"
[ "$old" -gt 0 ] || fail "no install of v1: the installs did not meet both publications"
[ "$new" -gt 0 ] || fail "no install of v2: the installs did not meet both publications"

# Every step of the deploy overlapped by an install: one that started before
# the step ended and ended after it began.
awk '/ deploy: [0-9]\/4 / { print $1 } / exit 0$/ { print $1 }' "$work/deploy2.out" > "$work/steps"
[ "$(wc -l < "$work/steps")" -eq 5 ] || fail "the deploy's steps: $(cat "$work/deploy2.out")"
cat "$work/runs"/* > "$work/intervals"
for step in 1 2 3 4; do
  from=$(sed -n "${step}p" "$work/steps")
  to=$(sed -n "$((step + 1))p" "$work/steps")
  awk -v from="$from" -v to="$to" '$1 < to && $2 > from { found = 1 } END { exit !found }' "$work/intervals" ||
    fail "no install overlapped step $step of the deploy ($from to $to)"
done

# Served now: v2's files and signature, the store holding both publications'
# objects (v1's kept, as --keep says, and nothing deleted without --prune).
( cd "$served" && find . -path "./$store" -prune -o -type f -print | sort ) > "$work/served.plain"
( cd "$v2" && find . -path "./$store" -prune -o -type f -print | sort ) > "$work/v2.plain"
( cd "$v1" && find . -path "./$store" -prune -o -type f -print | sort ) > "$work/v1.plain"
sort -u "$work/v1.plain" "$work/v2.plain" > "$work/both.plain"
[ "$(cat "$work/served.plain")" = "$(cat "$work/both.plain")" ] || fail "served files: $(cat "$work/served.plain")"
while read -r path; do
  cmp -s "$served/$path" "$v2/$path" || fail "served is not v2's: $path"
done < "$work/v2.plain"
(cd "$v2/$store" && find . -type f | sort) > "$work/v2.store"
while read -r object; do
  cmp -s "$served/$store/$object" "$v2/$store/$object" || fail "store object not served as published: $object"
done < "$work/v2.store"
(cd "$v1/$store" && find . -type f) | while read -r object; do
  [ -f "$served/$store/$object" ] || fail "v1's store object gone: $object"
done

# --prune: the file v2 removed goes; with v2 kept beside v1, the store stays
# whole. Then v3 published keeping only itself (--keep 1): its deploy with
# --prune leaves exactly v3's folder served.
bash "$deploy" --prune "$v2" "$destination" > "$work/deploy3.out" 2>&1 || fail "--prune: $(cat "$work/deploy3.out")"
[ "$(all_sums "$served")" = "$(all_sums "$v2")" ] || fail "after --prune, served is not v2: $(diff <(all_sums "$served") <(all_sums "$v2"))"
v3=$work/v3/$key
mkdir -p "$work/v3"
cp -a "$v2" "$v3"
head -c 1000 /dev/urandom > "$v3/Data/same.bin"
"$publish" --key "$key" --sign "$work/key.pem" --keep 1 "$v3" > /dev/null
bash "$deploy" --prune "$v3" "$destination" > "$work/deploy4.out" 2>&1 || fail "--prune of v3: $(cat "$work/deploy4.out")"
[ "$(all_sums "$served")" = "$(all_sums "$v3")" ] || fail "after --prune, served is not v3: $(diff <(all_sums "$served") <(all_sums "$v3"))"
echo "deploy while installing: passed"
