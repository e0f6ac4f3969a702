#!/usr/bin/env bash
# End to end: the Windows executable under Wine and Xvfb installs a product
# served by nginx on 127.0.0.1 into the folder it proposes (C:\Programs\<key>
# in a Wine prefix of its own).
#
# The executable is the one the build ships, with its default site address,
# signed by test_authenticode (authenticode_check.sh) as a maker signs it;
# WinINet under Wine reaches the local nginx through the proxy it takes from
# http_proxy. The install button is pressed with xdotool; the files on disk,
# the log and the captions (read from the window by read_window.exe) are
# checked, then «Закрыть» ends the program with exit code 0.
#
# usage: e2e_install.sh RUN_SH INSTALLER.exe READ_WINDOW.exe KEY PREFIX
set -euo pipefail
run=$1
installer=$2
reader=$3
key=$4
prefix=$5

# shellcheck source=../../../scripts/local-services.sh
. "$(dirname "$0")/../../../scripts/local-services.sh"
make_work_dir installer-win32-e2e

port=$(free_port)

# The product on the server, with its manifest in Windows-1251 and CR LF.
product=$work/www/Updates/$key
mkdir -p "$product/Data/Вложенная папка" "$product/Resources"
printf 'the product\n' > "$product/$key.exe"
printf 'nested\n' > "$product/Data/Вложенная папка/файл.txt"
head -c 50000 /dev/urandom > "$product/Resources/data.bin"
printf '[UpdateFiles]\r\nResources\\%s.ini\r\n%s.exe\r\nData\\Вложенная папка\\файл.txt\r\nResources\\data.bin\r\n' \
  "$key" "$key" | iconv -f UTF-8 -t CP1251 > "$product/Resources/$key.ini"

start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")

start_xvfb || fail "no display"

# A prefix whose windows go to the X display, made once; a former run's
# installation is removed so that this one starts in install mode.
export WINE_GRAPHICS=x11
"$run" "$prefix" cmd /c exit > /dev/null 2>&1 || true
dest=$prefix/drive_c/Programs/$key
rm -rf "$dest"
stop_wine() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
trap 'stop_wine; cleanup_work_dir' EXIT

env http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= "$run" "$prefix" "$installer" \
  > "$work/installer.log" 2>&1 &
app=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "Установка программы $key" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the installer window did not appear; $(cat "$work/installer.log")"

shown() { "$run" "$prefix" "$reader" 2>/dev/null | tr -d '\r'; }

# The install button, at the middle of its place in the design.
xdotool mousemove --window "$window" 526 19 click 1

state=""
for _ in $(seq 300); do
  state=$(shown) || true
  [ "$(printf '%s\n' "$state" | sed -n 2p)" = "Закрыть" ] && break
  sleep 0.2
done
[ "$(printf '%s\n' "$state" | sed -n 2p)" = "Закрыть" ] || fail "no successful run; the window shows: $state"

# Every published file is on disk, byte for byte.
(cd "$product" && find . -type f) | while read -r file; do
  cmp -s "$product/$file" "$dest/$file" || fail "not installed: $file"
done

# The log: one line per step, each with its time stamp, Windows paths.
log=$(printf '%s\n' "$state" | sed -n '3,$p' | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}[^0-9]+[0-9]{2}[^0-9]+[0-9]{2} \([0-9]+\) - //')
root='C:\Programs\'$key
expected="Скачиваем файлы...
$root\\Resources\\$key.ini
$root\\$key.exe
$root\\Data\\Вложенная папка\\файл.txt
$root\\Resources\\data.bin
OK"
[ "$log" = "$expected" ] || fail "the window shows:
$state
expected the log:
$expected"
grep -q "/Updates/$key/Data/%D0%92" "$work/nginx/access.log" || fail "nginx saw no request for the nested file"

# «Закрыть» ends the program with exit code 0.
xdotool mousemove --window "$window" 600 19 click 1
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"
echo "win32 window install: 1 passed, 0 failed"
