#!/usr/bin/env bash
# Screenshots of the status bar in both windows, into docs/: during a slow
# transfer and after a run that failed. nginx on 127.0.0.1 serves a product
# published with publish-manifest (sizes and hashes) whose large file comes
# at a limited rate and whose last file is then removed from the server, so
# every run ends in "Сервер ответил 404". The Qt window runs under Xvfb, the
# Win32 one under Wine and Xvfb; each is captured twice with ImageMagick's
# import.
#
# usage: status-screenshots.sh [qt|win32]   (both windows by default)
# The Linux build in $BUILD_DIR (build/) gives the Qt window and the
# publishing tool, the Windows build in $WINDOWS_BUILD_DIR (build-windows/)
# the Win32 window; a window whose build is missing is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qt_build=${BUILD_DIR:-$root/build}
win_build=${WINDOWS_BUILD_DIR:-$root/build-windows}
only=${1:-}
key=KVT

# shellcheck source=local-services.sh
. "$root/scripts/local-services.sh"
make_work_dir installer-status-shots
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v import > /dev/null || fail "ImageMagick's import is missing (apt-get install imagemagick)"

port=$(free_port)
product=$work/www/Updates/$key
mkdir -p "$product/Data" "$product/Resources"
printf 'the product\n' > "$product/$key.exe"
head -c $((3 * 1024 * 1024)) /dev/urandom > "$product/Data/archive.bin"
printf 'notes\n' > "$product/Resources/notes.txt"
"$qt_build/tools/publish-manifest" --key "$key" "$product" > /dev/null
# Listed in the manifest, missing on the server.
rm "$product/Resources/notes.txt"

# shellcheck disable=SC2034  # read by start_local_nginx
nginx_server_extra="limit_rate 256k;"
start_local_nginx "$work/nginx" "$work/www" "$port" || fail "nginx did not start"
pids+=("$nginx_pid")
start_xvfb || fail "no display"

# Waits for a window whose title holds $1 (of process $2 when given).
find_window() {
  local window="" _
  for _ in $(seq 300); do
    if [ -n "${2:-}" ]; then
      window=$(xdotool search --onlyvisible --pid "$2" --name "$1" 2>/dev/null | head -n 1) || true
    else
      window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    fi
    [ -n "$window" ] && break
    sleep 0.1
  done
  echo "$window"
}

# How many requests nginx has logged that match $1.
logged() { grep -c -- "$1" "$work/nginx/access.log" 2> /dev/null || true; }

# Presses the install button, captures the window while the large file
# comes, then once nginx has sent the large file whole and answered 404 for
# the missing one (asked for ahead, it fails the run only once the large one
# before it is in place), and the window has shown it.
press_and_capture() {
  local window=$1 progress=$2 failure=$3 _
  local missing large
  missing=$(logged " 404 ")
  large=$(logged "archive.bin HTTP/[0-9.]*\" 200 ")
  xdotool mousemove --window "$window" 526 19 click 1
  # Long enough for the rate and the time left to show.
  sleep 4
  import -window "$window" "$progress"
  for _ in $(seq 600); do
    [ "$(logged " 404 ")" -gt "${missing:-0}" ] &&
      [ "$(logged "archive.bin HTTP/[0-9.]*\" 200 ")" -gt "${large:-0}" ] && break
    sleep 0.1
  done
  sleep 1
  import -window "$window" "$failure"
}

if [ "$only" != win32 ] && [ -x "$qt_build/Install-$key" ]; then
  env http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= QT_QPA_PLATFORM=xcb \
    "$qt_build/Install-$key" > "$work/qt.log" 2>&1 &
  app=$!
  pids+=("$app")
  window=$(find_window "программы $key" "$app")
  [ -n "$window" ] || fail "the Qt window did not appear: $(cat "$work/qt.log")"
  # The destination typed into the folder box, as a user would.
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 280 19 click 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$work/dest/Programs/$key"
  press_and_capture "$window" "$root/docs/status-progress-qt.png" "$root/docs/status-failure-qt.png"
  kill "$app"
  echo "Qt window: docs/status-progress-qt.png, docs/status-failure-qt.png"
fi

if [ "$only" != qt ] && [ -f "$win_build/Install-$key.exe" ]; then
  prefix=$work/wine-prefix
  export WINE_GRAPHICS=x11
  "$root/scripts/wine-run.sh" "$prefix" cmd /c exit > /dev/null 2>&1 || true
  stop_wine() { WINEPREFIX=$prefix wineserver -k 2> /dev/null || true; }
  trap 'stop_wine; cleanup_work_dir' EXIT
  env http_proxy="http://127.0.0.1:$port" no_proxy= NO_PROXY= "$root/scripts/wine-run.sh" "$prefix" \
    "$win_build/Install-$key.exe" > "$work/win32.log" 2>&1 &
  pids+=($!)
  window=$(find_window "Установка программы $key")
  [ -n "$window" ] || fail "the Win32 window did not appear: $(cat "$work/win32.log")"
  press_and_capture "$window" "$root/docs/status-progress-win32.png" "$root/docs/status-failure-win32.png"
  echo "Win32 window: docs/status-progress-win32.png, docs/status-failure-win32.png"
fi
