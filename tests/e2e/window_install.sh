#!/usr/bin/env bash
# End to end: the real installer executable under Xvfb installs a product
# published with publish-manifest and served by nginx on 127.0.0.1.
#
# The executable is the one the build ships, with its default site address;
# its requests reach the local nginx through the proxy setting that libcurl
# takes from http_proxy. The desktop's xdg-open is replaced by a script that
# records what the installer asks it to open.
#
# usage: window_install.sh INSTALLER PUBLISH_MANIFEST KEY
set -euo pipefail
installer=$1
publish=$2
key=$3

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
make_work_dir installer-e2e
fail() { echo "FAIL: $*" >&2; [ -f "$work/nginx/error.log" ] && cat "$work/nginx/error.log" >&2; exit 1; }

port=$((20000 + RANDOM % 20000))
while port_busy "$port"; do port=$((port + 1)); done

# The product on the server.
product=$work/www/Updates/$key
mkdir -p "$product/Data/Вложенная папка" "$product/Resources"
printf 'the product\n' > "$product/$key.exe"
printf 'nested\n' > "$product/Data/Вложенная папка/файл.txt"
head -c 50000 /dev/urandom > "$product/Resources/data.bin"
"$publish" --key "$key" "$product" > /dev/null

start_local_nginx "$work/nginx" "$work/www" "$port" || fail "nginx did not start"
pids+=("$nginx_pid")

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5> "$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")

mkdir -p "$work/bin"
cat > "$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$work/opened"
SH
chmod +x "$work/bin/xdg-open"

dest=$work/dest/Programs/$key
env PATH="$work/bin:$PATH" http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= QT_QPA_PLATFORM=xcb \
  "$installer" > "$work/installer.log" 2>&1 &
app=$!
pids+=($app)

window=""
for _ in $(seq 100); do
  # "Установка" or "Обновление": this user may have the product already.
  window=$(xdotool search --onlyvisible --pid "$app" --name "программы $key" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the installer window did not appear"

# Type the destination into the folder box, then press the install button.
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 280 19 click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$dest"
xdotool mousemove --window "$window" 526 19 click 1

for _ in $(seq 200); do
  [ -f "$work/opened" ] && [ "$(wc -l < "$work/opened")" -ge 2 ] && break
  sleep 0.1
done
[ -f "$work/opened" ] || fail "the installer opened nothing; log: $(cat "$work/installer.log")"

# Every published file is on disk, byte for byte; the folder was opened twice.
(cd "$product" && find . -type f) | while read -r file; do
  cmp -s "$product/$file" "$dest/$file" || fail "not installed: $file"
done
[ "$(cat "$work/opened")" = "$dest"$'\n'"$dest" ] || fail "opened: $(cat "$work/opened")"
grep -q "/Updates/$key/$key.exe" "$work/nginx/access.log" || fail "nginx saw no request for the product"

# The Cancel button, now "Закрыть", ends the program with exit code 0.
xdotool mousemove --window "$window" 600 19 click 1
status=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"
echo "window install: 1 passed, 0 failed"
