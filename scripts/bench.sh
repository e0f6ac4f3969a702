#!/usr/bin/env bash
# Benchmarks, built as a release tree in build-bench/ (or $BUILD_DIR). Each
# measurement is one section below: a function bench_<name> that builds what
# it needs and prints its figures. Without arguments every section runs but
# delta (which fetches Debian packages); with arguments only the sections
# named, e.g. scripts/bench.sh text_helpers, scripts/bench.sh delta.
#
# The installation sections build the installer for a site on 127.0.0.1
# (port $BENCH_PORT, 8480 or the next free one), serve products from nginx
# there and time, in the same run and in turns: the real window under Xvfb
# (from the click of the install button to the destination folder being
# opened, which the installer does right after its last file is in place and
# "OK" is logged), the engine alone (engine_install_bench: the same workflow
# with a headless host), and one curl process fetching the same addresses
# over one reused connection into a fresh folder. $BENCH_ROUNDS rounds (5);
# medians are printed. The products are made once and kept in
# $BUILD_DIR/bench-data (about 1.2 GB); destinations are made in a work folder
# under $TMPDIR and removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir=${BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-5}

# shellcheck source=local-services.sh
. "$root/scripts/local-services.sh"
port=$(free_port "${BENCH_PORT:-8480}")
site=www.127.0.0.1:$port
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF \
  -DSITE_ADDRESS="$site" -DMANIFEST_PUBLIC_KEY= -DSITE_HTTPS=OFF > /dev/null

# At most six jobs: the machine is shared with other builds.
build_targets() { cmake --build "$build_dir" -j"$(($(nproc) < 6 ? $(nproc) : 6))" --target "$@" > /dev/null; }

load() { cut -d' ' -f1-3 /proc/loadavg; }

# --- Section text_helpers: ReplaceAll with the manifest's patterns, the
# code-page conversions and the line splitter on 10 KB, 100 KB and 1 MB lines.
bench_text_helpers() {
  build_targets text_helpers_bench
  "$build_dir/bench/text_helpers_bench"
}

# --- Section manifest: the peak memory and the time of reading a manifest of
# 16 MiB, the largest accepted (line feeds, each a blank entry, and entries
# with their sizes and hashes), up to the first file it asks for, and what is
# still held then.
bench_manifest() {
  build_targets manifest_bench
  "$build_dir/bench/manifest_bench"
}

# --- What the installation sections share.

work=""
installer=$build_dir/Install-KVT
data=$build_dir/bench-data
product_url=http://127.0.0.1:$port/Updates/KVT

need_work() {
  [ -n "$work" ] && return 0
  make_work_dir installer-bench
  mkdir -p "$work/bin"
  # Stands in for the desktop's opener: notes when and what the installer opens.
  cat > "$work/bin/xdg-open" <<SH
#!/bin/bash
printf '%s %s\n' "\$EPOCHREALTIME" "\$*" >> "$work/opened"
SH
  chmod +x "$work/bin/xdg-open"
}

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# The least of the figures: on a machine shared with others' work, the round
# least disturbed.
best() { printf '%s\n' "$@" | sort -n | head -n 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

# Ready on return: nothing of an earlier run still being written to the disk.
settle() { sync; }

# A product of count files of 4 KB in folders of 100, or (count "big") one
# file of 10^9 bytes, published with sizes and hashes; made once.
need_product() {
  local name=$1 count=$2
  product=$data/$name/www/Updates/KVT
  [ -f "$product/Resources/KVT.ini" ] && return 0
  build_targets publish-manifest
  echo "making the product $name in $data (once)..."
  rm -rf "${data:?}/$name"
  mkdir -p "$product/Data"
  if [ "$count" = big ]; then
    head -c 1000000000 /dev/urandom > "$product/Data/big.bin"
  else
    (cd "$product/Data" && head -c $((count * 4096)) /dev/urandom | split -b 4096 -d -a 5 - f)
    local folder
    for ((folder = 0; folder * 100 < count; folder++)); do
      mkdir "$product/Data/$(printf 'd%03d' "$folder")"
      (cd "$product/Data" && mv $(printf "f%05d " $(seq $((folder * 100)) $((folder * 100 + 99)))) \
        "$(printf 'd%03d' "$folder")/" 2> /dev/null) || true
    done
  fi
  "$build_dir/tools/publish-manifest" --key KVT "$product" > /dev/null
}

# The product's files as published (the content store aside: an
# installation does not place it), one per line, sorted.
product_files() { (cd "$product" && find . -path ./.store -prune -o -type f -print | sed 's|^\./||' | sort); }

# A pattern for the access log's lines that ask for the product's file of
# entry (as the manifest lists it, e.g. 'Data\big.bin') at path: its plain
# path or its content in the store.
content_requests() {
  local entry=$1 path=$2 sha
  # The entry through the environment: awk -v would read its backslashes as escapes.
  sha=$(tr -d '\r' < "$product/Resources/KVT.ini" | E=$entry awk '$3 == ENVIRON["E"] {print $1; exit}')
  echo "^/Updates/KVT/($path|\.store/${sha:0:2}/$sha) "
}

# curl's list of the product's addresses and where each goes; without a
# destination every body goes to /dev/null.
curl_config() {
  local dest=${1:-}
  product_files |
    awk -v url="$product_url" -v dest="$dest" '{
      printf "url = \"%s/%s\"\n", url, $0
      if (dest == "") print "output = \"/dev/null\""; else printf "output = \"%s/%s\"\n", dest, $0
    }'
}

# nginx on the bench port serving the product's site; extra directives go
# into its server block. Its access log gives each answer's bytes on the wire.
nginx_pid=""
nginx_log_format=bench
nginx_http_extra="log_format bench '\$request_uri \$status \$bytes_sent \$http_range'; sendfile on; tcp_nopush on;"
start_nginx() {
  local site_root=$1
  stop_nginx
  rm -f "$work/nginx/access.log"
  nginx_server_extra=${2:-} start_local_nginx "$work/nginx" "$site_root" "$port" || exit 1
  pids+=("$nginx_pid")
}

stop_nginx() {
  [ -n "$nginx_pid" ] || return 0
  kill -9 "$nginx_pid" 2> /dev/null || true
  wait "$nginx_pid" 2> /dev/null || true
  nginx_pid=""
}

display_ready=""
need_display() {
  [ -n "$display_ready" ] && return 0
  start_xvfb || exit 1
  display_ready=yes
}

# Files in a folder, part files included.
file_count() { find "$1" -type f | wc -l; }

# Starts the installer window; sets app, window and shown_ms (start to the
# window mapped).
start_window() {
  local line
  line=$(env PATH="$work/bin:$PATH" no_proxy='*' NO_PROXY='*' QT_QPA_PLATFORM=xcb \
    "$build_dir/bench/window_shown" "$installer" 2>> "$work/installer.log") || {
    echo "the window did not show:" >&2
    tail -n 5 "$work/installer.log" >&2
    exit 1
  }
  read -r app window shown_ms <<< "$line"
  pids+=("$app")
}

close_window() {
  xdotool mousemove --window "$window" 600 19 click 1 2> /dev/null || true
  local _
  for _ in $(seq 100); do kill -0 "$app" 2> /dev/null || return 0; sleep 0.05; done
  kill "$app" 2> /dev/null || true
}

# One installation in the window into dest: starts it, types dest, clicks the
# install button and waits for the folder to be opened; then dest must hold
# expected files (unless expected is empty). Sets took_ms (click to opened),
# shown_ms, idle_kib (peak memory before the click) and run_kib (after the
# run).
window_install() {
  local dest=$1 expected=$2 start_us end_us _
  rm -f "$work/opened"
  start_window
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 280 19 click 1 key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$dest"
  xdotool mousemove --window "$window" 526 19
  settle
  sleep 0.3
  idle_kib=$(peak_kib "$app")
  start_us=$(now_us)
  xdotool click 1
  for _ in $(seq 12000); do [ -s "$work/opened" ] && break; sleep 0.05; done
  [ -s "$work/opened" ] || { echo "the window did not finish; its log: $(cat "$work/installer.log")" >&2; exit 1; }
  end_us=$(head -n 1 "$work/opened" | cut -d' ' -f1)
  end_us=${end_us/./}
  took_ms=$(((end_us - start_us) / 1000))
  run_kib=$(peak_kib "$app")
  close_window
  [ -z "$expected" ] || [ "$(file_count "$dest")" -eq "$expected" ] ||
    { echo "the window installed $(file_count "$dest") files, not $expected" >&2; exit 1; }
}

engine_install() {
  local dest=$1 expected=$2 start_us end_us
  start_us=$(now_us)
  engine_line=$(no_proxy='*' NO_PROXY='*' "$build_dir/bench/engine_install_bench" "$site" "$dest" KVT)
  end_us=$(now_us)
  took_ms=$(((end_us - start_us) / 1000))
  [ "$(file_count "$dest")" -eq "$expected" ] || { echo "the engine installed $(file_count "$dest") files, not $expected" >&2; exit 1; }
}

# With no destination, the bodies are thrown away: what the server and the
# connection cost alone.
curl_fetch() {
  local dest=$1 config=$2 expected=$3 start_us end_us
  start_us=$(now_us)
  curl -sS --fail --noproxy '*' --create-dirs -K "$config"
  end_us=$(now_us)
  took_ms=$(((end_us - start_us) / 1000))
  [ -z "$dest" ] || [ "$(file_count "$dest")" -eq "$expected" ] ||
    { echo "curl fetched $(file_count "$dest") files, not $expected" >&2; exit 1; }
}

fresh() { rm -rf "$1"; settle; }

# --- Sections install_2000, install_20000, install_big: a fresh installation
# of 2,000 or 20,000 files of 4 KB or of one file of 10^9 bytes, by the window
# and by the engine alone, each against curl on the same addresses; and curl
# once more with the bodies thrown away, which is what nginx and the
# connection cost without any file written.
install_against_curl() {
  local name=$1 count=$2 expected round
  build_targets installer_app engine_install_bench window_shown
  need_work
  need_product "$name" "$count"
  need_display
  start_nginx "$data/$name/www"
  expected=$(product_files | wc -l)
  local dest=$work/dest/Programs/KVT curl_dest=$work/curl/KVT
  curl_config "$curl_dest" > "$work/curl-$name.cfg"
  curl_config > "$work/curl-$name-discard.cfg"
  local window_ms=() engine_ms=() curl_ms=() discard_ms=() shown=() idle=() run=()
  echo "load at start: $(load); $rounds rounds, times in ms"
  for ((round = 1; round <= rounds; round++)); do
    fresh "$work/dest"
    window_install "$dest" "$expected"
    window_ms+=("$took_ms") shown+=("$shown_ms") idle+=("$idle_kib") run+=("$run_kib")
    fresh "$work/curl"
    curl_fetch "$curl_dest" "$work/curl-$name.cfg" "$expected"
    curl_ms+=("$took_ms")
    fresh "$work/dest"
    engine_install "$dest" "$expected"
    engine_ms+=("$took_ms")
    settle
    curl_fetch "" "$work/curl-$name-discard.cfg" "$expected"
    discard_ms+=("$took_ms")
    echo "  round $round: window ${window_ms[-1]}, curl ${curl_ms[-1]}, engine ${engine_ms[-1]}," \
      "curl discarding ${discard_ms[-1]} ($engine_line)"
  done
  fresh "$work/dest"
  fresh "$work/curl"
  stop_nginx
  local c w e d
  c=$(median "${curl_ms[@]}") w=$(median "${window_ms[@]}") e=$(median "${engine_ms[@]}")
  d=$(median "${discard_ms[@]}")
  echo "  medians (best round in brackets):"
  printf '  %-34s %8s ms (%s)\n' "curl, one process" "$c" "$(best "${curl_ms[@]}")"
  printf '  %-34s %8s ms (%s)   installer/curl %s\n' "window, click to last file" "$w" \
    "$(best "${window_ms[@]}")" "$(ratio "$w" "$c")"
  printf '  %-34s %8s ms (%s)   engine/curl %s\n' "engine alone, whole process" "$e" \
    "$(best "${engine_ms[@]}")" "$(ratio "$e" "$c")"
  printf '  %-34s %8s ms (%s)   /curl %s\n' "curl, bodies thrown away" "$d" "$(best "${discard_ms[@]}")" \
    "$(ratio "$d" "$c")"
  printf '  %-34s %s idle, %s after the run (+%s KiB)\n' "window peak memory (VmHWM)" \
    "$(mib "$(median "${idle[@]}")")" "$(mib "$(median "${run[@]}")")" \
    "$(($(median "${run[@]}") - $(median "${idle[@]}")))"
  printf '  %-34s %8s ms (start to MapNotify; each: %s)\n' "window shown" "$(median "${shown[@]}")" "${shown[*]}"
  echo "load at end: $(load)"
}

bench_install_2000() { install_against_curl files-2000 2000; }
bench_install_20000() { install_against_curl files-20000 20000; }
bench_install_big() { install_against_curl big big; }

# --- Section window_start: the time from starting the installer to its
# window being mapped on the X display, ten starts.
bench_window_start() {
  build_targets installer_app window_shown
  need_work
  need_display
  local shown=() _
  echo "load at start: $(load)"
  for _ in $(seq 10); do
    start_window
    shown+=("$shown_ms")
    sleep 0.5
    idle_kib=$(peak_kib "$app")
    kill "$app"
    wait "$app" 2> /dev/null || true
  done
  printf '  %-34s %8s ms (start to MapNotify; each: %s)\n' "window shown" "$(median "${shown[@]}")" "${shown[*]}"
  printf '  %-34s %s\n' "idle window peak memory (VmHWM)" "$(mib "$idle_kib")"
  echo "load at end: $(load)"
}

# --- Section unchanged_big: installing again a product of one file of
# 10^9 bytes that is already in place (its hash is checked, nothing is
# fetched), against sha256sum of the same file and a fresh installation.
bench_unchanged_big() {
  build_targets installer_app engine_install_bench window_shown
  need_work
  need_product big big
  need_display
  start_nginx "$data/big/www"
  local dest=$work/dest/Programs/KVT expected=2 round start_us end_us
  local fresh_ms=() again_ms=() engine_ms=() hash_ms=()
  echo "load at start: $(load); $rounds rounds, times in ms"
  for ((round = 1; round <= rounds; round++)); do
    fresh "$work/dest"
    window_install "$dest" "$expected"
    fresh_ms+=("$took_ms")
    settle
    window_install "$dest" "$expected"
    again_ms+=("$took_ms")
    engine_install "$dest" "$expected"
    engine_ms+=("$took_ms")
    start_us=$(now_us)
    sha256sum "$dest/Data/big.bin" > /dev/null
    end_us=$(now_us)
    hash_ms+=($(((end_us - start_us) / 1000)))
    echo "  round $round: fresh ${fresh_ms[-1]}, again ${again_ms[-1]}, engine again ${engine_ms[-1]}, sha256sum ${hash_ms[-1]}"
  done
  local requests
  requests=$(grep -cE "$(content_requests 'Data\big.bin' Data/big.bin)" "$work/nginx/access.log" || true)
  fresh "$work/dest"
  stop_nginx
  local f a e h
  f=$(median "${fresh_ms[@]}") a=$(median "${again_ms[@]}") e=$(median "${engine_ms[@]}") h=$(median "${hash_ms[@]}")
  printf '  %-34s %8s ms\n' "sha256sum of the file" "$h"
  printf '  %-34s %8s ms\n' "window, fresh installation" "$f"
  printf '  %-34s %8s ms   against sha256sum %s, against fresh %s\n' "window, installed again" "$a" \
    "$(ratio "$a" "$h")" "$(ratio "$a" "$f")"
  printf '  %-34s %8s ms   against sha256sum %s\n' "engine alone, installed again" "$e" "$(ratio "$e" "$h")"
  printf '  %-34s %s (one per fresh installation: %s)\n' "requests for the file" "$requests" "$rounds"
  echo "load at end: $(load)"
}

# --- Section resume_big: a transfer of the file of 10^9 bytes broken off at
# half (nginx slows to a trickle after 500,000,000 bytes and is killed once
# that much has reached the part file), then the next installation, which
# asks for the rest: the bytes nginx sent for it.
bench_resume_big() {
  build_targets engine_install_bench
  need_work
  need_product big big
  local dest=$work/dest/Programs/KVT half=500000000 size=1000000000 runner _ part kept line
  fresh "$work/dest"
  echo "load at start: $(load)"
  start_nginx "$data/big/www" "limit_rate_after $half; limit_rate 16k;"
  no_proxy='*' NO_PROXY='*' "$build_dir/bench/engine_install_bench" "$site" "$dest" KVT > /dev/null 2>&1 &
  runner=$!
  pids+=("$runner")
  part=$dest/Data/.big.bin.part
  for _ in $(seq 1200); do
    [ -f "$part" ] && [ "$(stat -c %s "$part")" -ge $((half - 512 * 1024)) ] && break
    sleep 0.05
  done
  sleep 0.5
  stop_nginx
  wait "$runner" && { echo "the broken transfer did not fail" >&2; exit 1; }
  [ -f "$part" ] || { echo "no part was kept" >&2; exit 1; }
  kept=$(stat -c %s "$part")
  start_nginx "$data/big/www"
  engine_install "$dest" 2
  cmp -s "$dest/Data/big.bin" "$product/Data/big.bin" || { echo "the resumed file differs" >&2; exit 1; }
  line=$(grep -E "$(content_requests 'Data\big.bin' Data/big.bin)" "$work/nginx/access.log" | tail -n 1)
  stop_nginx
  local status sent range
  read -r _ status sent range <<< "$line"
  printf '  %-34s %s bytes\n' "kept after the break" "$kept"
  printf '  %-34s %s bytes\n' "missing" "$((size - kept))"
  printf '  %-34s %s (%s), %s bytes sent: the missing part + %s bytes\n' "resume request" "$range" "$status" \
    "$sent" "$((sent - (size - kept)))"
  printf '  %-34s %s ms (%s)\n' "resumed installation" "$took_ms" "$engine_line"
  fresh "$work/dest"
  echo "load at end: $(load)"
}

# --- Section link_40ms: a simulated link of $BENCH_RTT_MS (40) ms round trip,
# made by delay_proxy between the clients and nginx (half a round trip each
# way for every chunk, one more for a new connection). For 300 and 2,000
# files of 4 KB: over http the window, the engine alone, curl one file after
# the other and curl --parallel --parallel-max 6; over https against nginx
# with http2 (an authority the benchmark makes in the build tree, trusted only
# by the benchmark's own https build of the window) the window against curl
# --http2 --parallel --parallel-max 100 and curl --http1.1 --parallel
# --parallel-max 6. $BENCH_LINK_ROUNDS rounds (1): the sequential runs are long.
link_fetch() {
  local config=$1 expected=$2 dest=$3 start_us end_us
  shift 3
  fresh "$work/curl"
  start_us=$(now_us)
  curl -sS --no-progress-meter --fail --noproxy '*' --create-dirs "$@" -K "$config"
  end_us=$(now_us)
  took_ms=$(((end_us - start_us) / 1000))
  [ "$(file_count "$dest")" -eq "$expected" ] || { echo "curl fetched $(file_count "$dest") files, not $expected" >&2; exit 1; }
}

bench_link_40ms() {
  local rtt=${BENCH_RTT_MS:-40} link_rounds=${BENCH_LINK_ROUNDS:-1}
  build_targets installer_app installer_app_https_bench engine_install_bench window_shown delay_proxy
  need_work
  need_display
  local pki=$build_dir/bench-pki
  [ -f "$pki/ca.pem" ] && [ -f "$pki/good.pem" ] || bash "$root/tests/support/make_test_pki.sh" "$pki" > /dev/null
  local origin
  origin=$(free_port $((port + 1)))
  "$build_dir/bench/delay_proxy" --listen "$port" --target "$origin" --rtt-ms "$rtt" --max-seconds 3600 > /dev/null &
  pids+=("$!")
  local _
  for _ in $(seq 50); do port_busy "$port" && break; sleep 0.1; done
  local plain=$installer https_installer=$build_dir/Install-KVT-https-bench
  local dest=$work/dest/Programs/KVT curl_dest=$work/curl/KVT
  echo "load at start: $(load); round trip $rtt ms; $link_rounds round(s), times in ms"
  local count round
  for count in 300 2000; do
    need_product "files-$count" "$count"
    local expected
    expected=$(product_files | wc -l)
    local window_http=() engine=() sequential=() parallel=() window_h2=() curl_h2=() curl_h11=()
    for ((round = 1; round <= link_rounds; round++)); do
      # http
      rm -f "$work/nginx/access.log"
      nginx_server_extra="" start_local_nginx "$work/nginx" "$data/files-$count/www" "$origin" || exit 1
      pids+=("$nginx_pid")
      product_url=http://127.0.0.1:$port/Updates/KVT
      curl_config "$curl_dest" > "$work/link.cfg"
      installer=$plain
      fresh "$work/dest"
      window_install "$dest" "$expected"
      window_http+=("$took_ms")
      fresh "$work/dest"
      engine_install "$dest" "$expected"
      engine+=("$took_ms")
      link_fetch "$work/link.cfg" "$expected" "$curl_dest"
      sequential+=("$took_ms")
      link_fetch "$work/link.cfg" "$expected" "$curl_dest" --parallel --parallel-max 6
      parallel+=("$took_ms")
      stop_nginx
      # https, nginx offering HTTP/2
      rm -f "$work/nginx/access.log"
      nginx_listen_extra=http2 nginx_log_format=link \
        nginx_http_extra="$nginx_http_extra log_format link '\$server_protocol \$request_uri';" \
        start_local_nginx "$work/nginx" "$data/files-$count/www" "$origin" "$pki/good.pem" "$pki/good.key" || exit 1
      pids+=("$nginx_pid")
      product_url=https://127.0.0.1:$port/Updates/KVT
      curl_config "$curl_dest" > "$work/link.cfg"
      installer=$https_installer
      fresh "$work/dest"
      window_install "$dest" "$expected"
      window_h2+=("$took_ms")
      local versions
      # The protocols the window's requests came in.
      versions=$(awk '{print $1}' "$work/nginx/access.log" | sort | uniq -c | awk '{printf "%s %s ", $2, $1}')
      link_fetch "$work/link.cfg" "$expected" "$curl_dest" --cacert "$pki/ca.pem" --http2 --parallel --parallel-max 100
      curl_h2+=("$took_ms")
      link_fetch "$work/link.cfg" "$expected" "$curl_dest" --cacert "$pki/ca.pem" --http1.1 --parallel \
        --parallel-max 6
      curl_h11+=("$took_ms")
      stop_nginx
      echo "  $count files, round $round: http: window ${window_http[-1]}, engine ${engine[-1]}," \
        "curl sequential ${sequential[-1]}, curl parallel 6 ${parallel[-1]};" \
        "https: window ${window_h2[-1]} (${versions% }), curl h2 x100 ${curl_h2[-1]}, curl h1.1 x6 ${curl_h11[-1]}"
    done
    local w e s p wh ch c1
    w=$(median "${window_http[@]}") e=$(median "${engine[@]}") s=$(median "${sequential[@]}") p=$(median "${parallel[@]}")
    wh=$(median "${window_h2[@]}") ch=$(median "${curl_h2[@]}") c1=$(median "${curl_h11[@]}")
    echo "  $count files of 4 KB at $rtt ms (medians):"
    printf '    %-44s %8s ms\n' "http: curl, one file after the other" "$s"
    printf '    %-44s %8s ms\n' "http: curl --parallel --parallel-max 6" "$p"
    printf '    %-44s %8s ms   /curl parallel %s\n' "http: window, click to last file" "$w" "$(ratio "$w" "$p")"
    printf '    %-44s %8s ms   /curl parallel %s\n' "http: engine alone, whole process" "$e" "$(ratio "$e" "$p")"
    printf '    %-44s %8s ms\n' "https: curl --http2 --parallel-max 100" "$ch"
    printf '    %-44s %8s ms\n' "https: curl --http1.1 --parallel-max 6" "$c1"
    printf '    %-44s %8s ms   /curl h2 %s\n' "https: window (nginx with http2)" "$wh" "$(ratio "$wh" "$ch")"
  done
  installer=$plain
  product_url=http://127.0.0.1:$port/Updates/KVT
  fresh "$work/dest"
  fresh "$work/curl"
  echo "load at end: $(load)"
}

# --- Section delta: the bytes and the time of updates, against zsync and
# casync (bench/delta.sh).
# shellcheck source=../bench/delta.sh
. "$root/bench/delta.sh"

# Every section run without arguments, in the order they run; delta only
# when named.
sections=(text_helpers manifest window_start install_2000 install_20000 install_big unchanged_big resume_big link_40ms)

if [ $# -gt 0 ]; then sections=("$@"); fi
for section in "${sections[@]}"; do
  declare -F "bench_$section" > /dev/null || { echo "bench: no section $section" >&2; exit 2; }
  echo "== $section"
  "bench_$section"
done
