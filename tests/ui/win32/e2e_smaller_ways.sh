#!/usr/bin/env bash
# End to end: the Windows executable under Wine (/S, no display) takes the
# smallest way to each file that the publishing tool wrote, against nginx on
# 127.0.0.1, as the Linux one does (tests/e2e/smaller_ways.sh, whose product
# and checks it shares): v1 installed, v2 published with --previous v1 and
# updated through its patches and compressed copies, never a plain path; a
# fresh install of v2 through the copies and the dictionary. The publishing
# tool is the Linux build's; without one the test is skipped (77).
#
# A second folder of v1 is updated through the window under Xvfb (the install
# button pressed with xdotool, the window read by read_window.exe): after OK
# its status bar tells the bytes received instead of the listed sizes.
#
# usage: e2e_smaller_ways.sh RUN_SH INSTALLER.exe READ_WINDOW.exe PUBLISH_MANIFEST KEY PREFIX
set -euo pipefail
run=$1
installer=$2
reader=$3
publish=$4
key=$5
prefix=$6

if [ ! -x "$publish" ]; then
  echo "skipped: no publishing tool at $publish (build the Linux tree first)"
  exit 77
fi

# shellcheck source=../../../scripts/local-services.sh
. "$(dirname "$0")/../../../scripts/local-services.sh"
# shellcheck source=../../e2e/smaller_ways_common.sh
. "$(dirname "$0")/../../e2e/smaller_ways_common.sh"
make_work_dir installer-win32-smaller-ways

product=$work/www/Updates/$key
publish_v1 "$publish" "$key" "$product"

nginx_http_extra=$smaller_ways_log_format
nginx_log_format=smaller_ways
port=$(free_port)
start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")
access_log=$work/nginx/access.log

start_xvfb || fail "no display"
export WINE_GRAPHICS=x11

stop_wine() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
trap 'stop_wine; cleanup_work_dir' EXIT
# The prefix, made once before its drive is used.
"$run" "$prefix" cmd /c exit > /dev/null 2>&1 || true
drive=$prefix/drive_c
rm -rf "$drive/smaller-ways"
mkdir -p "$drive/smaller-ways"

# One silent run into C:\smaller-ways\NAME: exit 0, "OK", the publication's
# files byte for byte and no other; the access log's lines from the run's
# first in $first.
install_into() {
  local name=$1 what=$2 status=0 dest=$drive/smaller-ways/$1
  first=$(($(wc -l < "$access_log") + 1))
  env http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= timeout 120 "$run" "$prefix" "$installer" \
    /S "/D=C:\\smaller-ways\\$name" > "$work/out" 2>&1 < /dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$what: exit code $status; $(cat "$work/out")"
  tr -d '\r' < "$work/out" | grep -q ' - OK$' || fail "$what: no OK; $(cat "$work/out")"
  (cd "$product" && find . -path ./.store -prune -o -type f -print | sort) > "$work/published"
  (cd "$dest" && find . -type f | sort) > "$work/installed"
  cmp -s "$work/published" "$work/installed" || fail "$what: other files: $(diff "$work/published" "$work/installed")"
  while read -r file; do
    cmp -s "$product/$file" "$dest/$file" || fail "$what: not the published $file"
  done < "$work/published"
}

install_into user "install of v1"
install_into window "second install of v1"
publish_v2 "$publish" "$key" "$product"
manifest=$product/Resources/$key.ini
expect_update_ways "$key" "$manifest" "$drive/smaller-ways/user"
install_into user "update to v2"
check_requests "update to v2" "$access_log" "$first"
[ $((sent * 4)) -lt "$listed" ] || fail "the update took $sent bytes for $listed bytes of changed files"
echo "update: $sent bytes sent for $listed bytes of changed files"

# The window, opened on the second folder: the install button, then the
# status bar once the run ended OK («Закрыть»), then «Закрыть».
env http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= "$run" "$prefix" "$installer" \
  '/D=C:\smaller-ways\window' > "$work/window.log" 2>&1 &
app=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "программы $key" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the installer window did not appear; $(cat "$work/window.log")"
xdotool mousemove --window "$window" 526 19 click 1
state=""
for _ in $(seq 300); do
  state=$("$run" "$prefix" "$reader" 2>/dev/null | tr -d '\r') || true
  [ "$(sed -n 2p <<< "$state")" = "Закрыть" ] && break
  sleep 0.2
done
[ "$(sed -n 2p <<< "$state")" = "Закрыть" ] || fail "no successful update in the window; it shows: $state"
# Every listed file, the kilobytes received instead of the megabytes listed.
status=$("$run" "$prefix" "$reader" status 2>/dev/null | tr -d '\r')
files=$(manifest_section "$manifest" UpdateFileHashes | wc -l)
[[ $status =~ ^Установлено:\ $files\ [^,]+,\ [0-9,]+\ КБ\ вместо\ [0-9,]+\ МБ\  ]] ||
  fail "the status bar after the update: $status"
echo "the window's status bar: $status"
xdotool mousemove --window "$window" 600 19 click 1
wait "$app" || fail "the window's exit code $?"
cmp -s "$product/$key.exe" "$drive/smaller-ways/window/$key.exe" || fail "the window did not update $key.exe"

expect_ways "$key" "$manifest"
install_into fresh "fresh install of v2"
check_requests "fresh install of v2" "$access_log" "$first"
echo "win32 smaller ways: 3 passed, 0 failed"
