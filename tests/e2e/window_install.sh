#!/usr/bin/env bash
# End to end: the real installer executable under Xvfb installs a product
# published with publish-manifest and served by nginx on 127.0.0.1, then
# updates it after one file changed on the server: the update asks for the
# manifest and that one file only.
#
# The executable is the one the build ships, with its default site address;
# its requests reach the local nginx through the proxy setting that libcurl
# takes from http_proxy. The desktop's xdg-open is replaced by a script that
# records what the installer asks it to open.
#
# With the HTTPS arguments, the installer is the test-only build made for
# this run (https on, the test signing key, the test authority of HTTPS_DIR
# as its only trusted store): the product is published signed, nginx serves
# it over TLS with a certificate for the site's host, and the installer
# reaches it through a CONNECT proxy that tunnels to nginx, so that TLS runs
# from the installer to nginx for the site's real name.
#
# Every request names the installer, its key and its product version
# (VERSION, four numbers) in its User-Agent, which nginx's access log ends with.
#
# usage: window_install.sh INSTALLER PUBLISH_MANIFEST KEY VERSION [HTTPS_DIR CONNECT_PROXY SITE_ADDRESS]
set -euo pipefail
installer=$1
publish=$2
key=$3
version=$4
https_dir=${5:-}
connect_proxy=${6:-}
site=${7:-}

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
make_work_dir installer-e2e

port=$(free_port)

# The product on the server.
product=$work/www/Updates/$key
mkdir -p "$product/Data/Вложенная папка" "$product/Resources"
printf 'the product\n' > "$product/$key.exe"
printf 'nested\n' > "$product/Data/Вложенная папка/файл.txt"
head -c 50000 /dev/urandom > "$product/Resources/data.bin"
publish_product() {
  if [ -z "$https_dir" ]; then
    "$publish" --key "$key" "$product" > /dev/null
  else
    "$publish" --key "$key" --sign "$https_dir/manifest-key.pem" "$product" > /dev/null
  fi
}
if [ -z "$https_dir" ]; then
  publish_product
  start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
  pids+=("$nginx_pid")
  proxy_env=(http_proxy="http://127.0.0.1:$port")
else
  https_dir=$(cd "$https_dir" && pwd)
  # "www.<host>[:port]" is reached as https://<host>[:port].
  authority=${site#www.}
  host=${authority%:*}
  if [ "$host" = "$authority" ]; then authority=$host:443; fi
  # The authority the installer trusts, made afresh where its build looks for it.
  rm -rf "$https_dir/tls"
  bash "$(dirname "$0")/../support/make_test_pki.sh" "$https_dir/tls" "$host" || fail "cannot make the test authority"
  publish_product
  start_nginx_on_free_port "$work/nginx" "$work/www" "$https_dir/tls/good.pem" "$https_dir/tls/good.key" || fail "nginx did not start"
  pids+=("$nginx_pid")
  "$connect_proxy" "$port" "$work/proxy.log" > "$work/proxy.port" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
  [ -s "$work/proxy.port" ] || fail "the proxy did not start"
  proxy=http://127.0.0.1:$(head -n 1 "$work/proxy.port")
  # Plain HTTP goes to the proxy too, which refuses it: nothing leaves the machine.
  proxy_env=(http_proxy="$proxy" https_proxy="$proxy" HTTPS_PROXY="$proxy")
fi

start_xvfb || fail "no display"

mkdir -p "$work/bin"
cat > "$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$work/opened"
SH
chmod +x "$work/bin/xdg-open"

dest=$work/dest/Programs/$key

# One run of the installer: types the destination, presses the install
# button, waits until the folder has been opened twice more, checks every
# published file on disk, then closes the window with "Закрыть" (exit code 0).
install_once() {
  local opened_before app window status
  opened_before=$( [ -f "$work/opened" ] && wc -l < "$work/opened" || echo 0)
  # Started under a low soft limit of open files, as `ulimit -n 64` leaves
  # it: the installer raises it to the hard limit itself.
  (ulimit -Sn 64 2> /dev/null; exec env PATH="$work/bin:$PATH" "${proxy_env[@]}" no_proxy= NO_PROXY= QT_QPA_PLATFORM=xcb \
    "$installer") > "$work/installer.log" 2>&1 &
  app=$!
  pids+=($app)

  # Generous bounds: a sanitizer build on a busy machine starts slowly.
  window=""
  for _ in $(seq 300); do
    # "Установка" or "Обновление": this user may have the product already.
    window=$(xdotool search --onlyvisible --pid "$app" --name "программы $key" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the installer window did not appear"
  open_files=$(grep '^Max open files' "/proc/$app/limits" | awk '{ print $4, $5 }')
  [ "${open_files% *}" = "${open_files#* }" ] || fail "limit of open files (soft, hard): $open_files"

  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 280 19 click 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$dest"
  xdotool mousemove --window "$window" 526 19 click 1

  for _ in $(seq 600); do
    [ -f "$work/opened" ] && [ "$(wc -l < "$work/opened")" -ge $((opened_before + 2)) ] && break
    sleep 0.1
  done
  [ -f "$work/opened" ] && [ "$(wc -l < "$work/opened")" -ge $((opened_before + 2)) ] ||
    fail "the installer did not finish; log: $(cat "$work/installer.log")"
  [ "$(tail -n 2 "$work/opened")" = "$dest"$'\n'"$dest" ] || fail "opened: $(cat "$work/opened")"

  # Every published file is on disk, byte for byte, and a signature is kept
  # beside the manifest.
  (cd "$product" && find . -path ./.store -prune -o -type f -print) | while read -r file; do
    cmp -s "$product/$file" "$dest/$file" || fail "not installed: $file"
  done

  xdotool mousemove --window "$window" 600 19 click 1
  status=0
  for _ in $(seq 150); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "exit code $status"
}

install_once
# The product's file, by its plain path or from the content store.
grep -qE "/Updates/$key/($key.exe|\.store/)" "$work/nginx/access.log" || fail "nginx saw no request for the product"
if [ -n "$https_dir" ]; then
  cmp -s "$product/Resources/$key.ini.sig" "$dest/Resources/$key.ini.sig" || fail "the signature was not kept"
  grep -q "GET /Updates/$key/Resources/$key.ini.sig " "$work/nginx/access.log" || fail "no signature was fetched"
  # Every request went through a tunnel to the site's own name.
  [ "$(sort -u "$work/proxy.log")" = "CONNECT $authority" ] || fail "tunnels: $(cat "$work/proxy.log")"
fi

# One file changes on the server; the update transfers just that file.
head -c 50000 /dev/urandom > "$product/Resources/data.bin"
publish_product
requests_before=$(wc -l < "$work/nginx/access.log")
install_once
# Paths only: through the http proxy the request line holds the whole address.
asked=$(tail -n +$((requests_before + 1)) "$work/nginx/access.log" |
  sed -E 's/.*"GET ([^ ]*) .*/\1/; s|^https?://[^/]*||' | sort)
# The changed file comes from the content store, by its SHA-256 (random
# bytes: no compressed copy is smaller).
sha=$(sha256sum "$product/Resources/data.bin" | cut -c1-64)
expected="/Updates/$key/Resources/$key.ini"$'\n'"/Updates/$key/.store/${sha:0:2}/$sha"
[ -n "$https_dir" ] && expected="$expected"$'\n'"/Updates/$key/Resources/$key.ini.sig"
[ "$asked" = "$(sort <<< "$expected")" ] || fail "the update asked for: $asked"
# The combined log's last field is the User-Agent.
agents=$(sed -E 's/.*"([^"]*)"$/\1/' "$work/nginx/access.log" | sort -u)
[ "$agents" = "Install-$key/$version (Linux)" ] || fail "User-Agent of the requests: $agents"
echo "window install and update: 3 passed, 0 failed"
