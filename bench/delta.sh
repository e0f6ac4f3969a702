# shellcheck shell=bash
# Sourced by scripts/bench.sh: the section delta, the bytes an update costs.
#
# Each case is a product published twice over the same server folder: v1 with
# publish-manifest, installed by the window; then v2 over it with
# --previous <a copy of v1's folder as it was served>, so that the tool can
# write patches against v1. The window updates the v1 installation to v2 and,
# into a fresh folder, installs v2 from nothing. Beside it, from the same
# nginx: zsync (a control file made with zsyncmake for every file that v2
# changed or added, then zsync -i <v1's file>) and casync (casync make of
# v2's tree into a chunk store compressed with zstd, then casync extract
# --seed=<v1's tree>, and a fresh extract for the first install). The bytes are
# nginx's $bytes_sent over every request of the run, the manifest included.
#
# The cases: one file of 100 MiB of random bytes, changed three ways (1 MiB
# overwritten in the middle, 100 bytes inserted near the start, ten 4 KiB
# blocks overwritten here and there); and two consecutive versions of large
# Debian packages ($BENCH_DELTA_PACKAGES, the first $BENCH_DELTA_PAIRS whose
# versions apt-cache madison shows at least two of), fetched with apt-get
# download into $build_dir/bench-debs (kept) and unpacked with dpkg-deb -x.
# The first pair is updated once more through delay_proxy at
# $BENCH_DELTA_RATE bytes per second (20 Mbit/s) and $BENCH_RTT_MS round trip.

delta_rate=${BENCH_DELTA_RATE:-2500000}
delta_packages=${BENCH_DELTA_PACKAGES:-libreoffice-core postgresql-15 openjdk-17-jre-headless firefox-esr}
delta_pairs=${BENCH_DELTA_PAIRS:-2}

# Lines of nginx's access log so far, and the bytes it sent after such a mark.
log_mark() { if [ -f "$work/nginx/access.log" ]; then wc -l < "$work/nginx/access.log"; else echo 0; fi; }
log_bytes_since() { awk -v m="$1" 'NR > m {b += $3} END {printf "%d\n", b}' "$work/nginx/access.log"; }
log_requests_since() { awk -v m="$1" 'NR > m' "$work/nginx/access.log" | wc -l; }

ms_since() { echo $((($(now_us) - $1) / 1000)); }

seconds() { awk -v ms="$1" 'BEGIN {printf "%.2f s", ms / 1000}'; }

megabytes() { awk -v b="$1" 'BEGIN {printf "%.2f MB", b / 1e6}'; }

# met when a <= b (both numbers), else not met.
verdict() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b) ? "met" : "NOT met"}'; }

# Copies a tree, sharing blocks where the file system can.
copy_tree() { rm -rf "$2" && mkdir -p "$2" && cp -a --reflink=auto "$1/." "$2/"; }

# True when the folder holds exactly the tree's files with the same content
# (the installed manifest in Resources/ aside).
same_tree() { diff -rq --no-dereference -x Resources "$1" "$2" > /dev/null; }

# The synthetic cases, made once: v1 is 100 MiB of random bytes, each v2 a copy
# changed one way.
need_synthetic() {
  local dir=$data/delta/synthetic mib=$((1024 * 1024))
  [ -f "$dir/ready" ] && return 0
  echo "making the synthetic cases in $dir (once)..."
  rm -rf "$dir"
  mkdir -p "$dir/v1/Data" "$dir/mid-1MiB/Data" "$dir/insert-100B/Data" "$dir/ten-4KiB/Data"
  local v1=$dir/v1/Data/file.bin i
  head -c $((100 * mib)) /dev/urandom > "$v1"
  cp "$v1" "$dir/mid-1MiB/Data/file.bin"
  head -c "$mib" /dev/urandom | dd of="$dir/mid-1MiB/Data/file.bin" bs=1M seek=50 conv=notrunc status=none
  { head -c 5000 "$v1"; head -c 100 /dev/urandom; tail -c +5001 "$v1"; } > "$dir/insert-100B/Data/file.bin"
  cp "$v1" "$dir/ten-4KiB/Data/file.bin"
  for i in $(seq 0 9); do
    # Every 10 MiB, off any 4 KiB boundary.
    head -c 4096 /dev/urandom |
      dd of="$dir/ten-4KiB/Data/file.bin" bs=1 seek=$((i * 10 * mib + 1234567)) conv=notrunc status=none
  done
  touch "$dir/ready"
}

# The two newest versions that apt-cache madison shows for a package, oldest
# first, or nothing when it shows fewer than two.
newest_two() {
  local versions=() v sorted=()
  mapfile -t versions < <(apt-cache madison "$1" 2> /dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -u)
  [ ${#versions[@]} -ge 2 ] || return 0
  # An insertion sort by dpkg's order: a handful of versions.
  for v in "${versions[@]}"; do
    local i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i - 1]}" gt "$v"; do
      sorted[i]=${sorted[i - 1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  echo "${sorted[-2]} ${sorted[-1]}"
}

# A package's version unpacked into $data/delta/<package>/<version>/ (once), its
# symbolic links left out: they point into the system or to other packages,
# which a product cannot hold. Sets tree; fails when apt-get cannot fetch it.
need_package_tree() {
  local package=$1 version=$2
  local safe=${version//:/_}
  local cache=$build_dir/bench-debs/$package/$safe
  tree=$data/delta/$package/$safe
  [ -f "$tree.ready" ] && return 0
  mkdir -p "$cache"
  if ! ls "$cache"/*.deb > /dev/null 2>&1; then
    echo "  fetching $package=$version into $cache (once)..."
    # As root apt warns that its own user cannot write there; only a failure is shown.
    (cd "$cache" && apt-get download -q "$package=$version" > "$cache.log" 2>&1) || { cat "$cache.log" >&2; return 1; }
  fi
  rm -rf "$tree"
  mkdir -p "$tree"
  dpkg-deb -x "$cache"/*.deb "$tree"
  find "$tree" -type l -delete
  find "$tree" -depth -type d -empty -delete
  touch "$tree.ready"
}

# The pairs to measure: "package old new" lines.
pick_pairs() {
  local package pair found=0
  for package in $delta_packages; do
    [ "$found" -lt "$delta_pairs" ] || break
    pair=$(newest_two "$package")
    if [ -z "$pair" ]; then
      echo "  $package: apt-cache madison shows fewer than two versions here; skipped" >&2
      continue
    fi
    echo "  $package: $(apt-cache madison "$package" | awk -F'|' '{gsub(/ /, "", $2); printf "%s ", $2}')-> ${pair% *} to ${pair#* }" >&2
    echo "$package $pair"
    found=$((found + 1))
  done
}

delta_site=""
delta_server=""
has_previous=""

# Publishes a tree as the product over the server folder, keeping only the
# manifest's folder and the store of earlier publications; extra arguments go
# to the tool. Sets publish_ms.
publish_tree() {
  local tree=$1 start
  shift
  mkdir -p "$delta_server"
  find "$delta_server" -mindepth 1 -maxdepth 1 ! -name Resources ! -name .store -exec rm -rf {} +
  cp -a --reflink=auto "$tree/." "$delta_server/"
  start=$(now_us)
  "$build_dir/tools/publish-manifest" --key KVT "$@" "$delta_server" > "$work/publish.log" 2>&1 ||
    { echo "publish-manifest failed:" >&2; cat "$work/publish.log" >&2; exit 1; }
  publish_ms=$(ms_since "$start")
}

# One installation by the window; checks the result against the tree. Sets
# bytes, took_ms, run_kib.
delta_window_install() {
  local dest=$1 tree=$2 mark
  mark=$(log_mark)
  window_install "$dest" ""
  bytes=$(log_bytes_since "$mark")
  same_tree "$tree" "$dest" || { echo "the window's installation in $dest differs from $tree" >&2; exit 1; }
}

# zsync for every file that v2 changed or added, each against v1's file when
# there is one. Sets zsync_bytes, zsync_ms, zsync_files.
zsync_update() {
  local v1=$1 v2=$2 out=$work/zsync-out rel mark start
  rm -rf "$out" "$delta_site/zsync"
  zsync_files=0
  while IFS= read -r -d '' rel; do
    rel=${rel#./}
    cmp -s "$v1/$rel" "$v2/$rel" && continue
    mkdir -p "$(dirname "$delta_site/zsync/$rel")"
    # An empty file costs nothing to make; zsyncmake refuses it.
    [ -s "$v2/$rel" ] || continue
    # -Z: a gzip file as the bytes it is, as the installer sees it.
    zsyncmake -Z -u "$product_url/${rel// /%20}" -o "$delta_site/zsync/$rel.zsync" "$v2/$rel" 2> /dev/null
    zsync_files=$((zsync_files + 1))
  done < <(cd "$v2" && find . -type f -print0)
  mark=$(log_mark)
  start=$(now_us)
  while IFS= read -r -d '' rel; do
    rel=${rel#./}
    rel=${rel%.zsync}
    mkdir -p "$(dirname "$out/$rel")"
    local seed=()
    [ -f "$v1/$rel" ] && seed=(-i "$v1/$rel")
    (cd "$(dirname "$out/$rel")" &&
      zsync -q "${seed[@]}" -o "$out/$rel" "http://127.0.0.1:$port/zsync/${rel// /%20}.zsync" > /dev/null 2>&1) ||
      { echo "zsync failed for $rel" >&2; exit 1; }
    cmp -s "$out/$rel" "$v2/$rel" || { echo "zsync made a different $rel" >&2; exit 1; }
  done < <(cd "$delta_site/zsync" 2> /dev/null && find . -type f -name '*.zsync' -print0)
  zsync_ms=$(ms_since "$start")
  zsync_bytes=$(log_bytes_since "$mark")
  rm -rf "$out"
}

# casync: v2's tree into a chunk store under the site (zstd), then an
# extract seeded with v1's tree and one from nothing. Sets casync_make_ms,
# casync_bytes, casync_ms, casync_fresh_bytes, casync_fresh_ms.
casync_runs() {
  local v1=$1 v2=$2 out=$work/casync-out mark start
  local store=http://127.0.0.1:$port/casync/store.castr index=http://127.0.0.1:$port/casync/v2.caidx
  rm -rf "$delta_site/casync" "$out"
  mkdir -p "$delta_site/casync"
  start=$(now_us)
  casync make --compression=zstd --store="$delta_site/casync/store.castr" "$delta_site/casync/v2.caidx" "$v2" > /dev/null
  casync_make_ms=$(ms_since "$start")
  mark=$(log_mark)
  start=$(now_us)
  casync extract --store="$store" --seed="$v1" "$index" "$out" > /dev/null
  casync_ms=$(ms_since "$start")
  casync_bytes=$(log_bytes_since "$mark")
  same_tree "$v2" "$out" || { echo "casync's update differs from $v2" >&2; exit 1; }
  rm -rf "$out"
  mark=$(log_mark)
  start=$(now_us)
  casync extract --store="$store" "$index" "$out" > /dev/null
  casync_fresh_ms=$(ms_since "$start")
  casync_fresh_bytes=$(log_bytes_since "$mark")
  same_tree "$v2" "$out" || { echo "casync's extract differs from $v2" >&2; exit 1; }
  rm -rf "$out"
}

# The update of the v1 installation kept in $work/dest-v1 through delay_proxy
# at the link's rate. Sets link_bytes, link_ms.
link_update() {
  local v2=$1 dest=$2 origin proxy mark _
  stop_nginx
  origin=$(free_port $((port + 1)))
  start_local_nginx "$work/nginx" "$delta_site" "$origin" || exit 1
  pids+=("$nginx_pid")
  "$build_dir/bench/delay_proxy" --listen "$port" --target "$origin" --rtt-ms "${BENCH_RTT_MS:-40}" \
    --rate "$delta_rate" --max-seconds 3600 > /dev/null &
  proxy=$!
  pids+=("$proxy")
  for _ in $(seq 50); do port_busy "$port" && break; sleep 0.1; done
  copy_tree "$work/dest-v1" "$dest"
  settle
  mark=$(log_mark)
  window_install "$dest" ""
  link_bytes=$(log_bytes_since "$mark")
  link_ms=$took_ms
  same_tree "$v2" "$dest" || { echo "the update over the link differs from $v2" >&2; exit 1; }
  kill "$proxy"
  wait "$proxy" 2> /dev/null || true
  stop_nginx
}

# Rows of the tables, filled by delta_case.
update_rows=()
fresh_rows=()
publish_rows=()
goal_rows=()

# One case: name, v1's tree, v2's tree, and whether it is a real pair (real)
# or synthetic; "link" as a fifth argument also times the update over the
# rate-limited link.
delta_case() {
  local name=$1 v1=$2 v2=$3 kind=$4 link=${5:-}
  local dest=$work/dest/Programs/KVT fresh_dest=$work/fresh/Programs/KVT size
  size=$(du -sb "$v2" | cut -f1)
  echo "  $name: v2 $(megabytes "$size") in $(find "$v2" -type f | wc -l) files; load $(load)"
  delta_site=$work/site
  delta_server=$delta_site/Updates/KVT
  rm -rf "$delta_site" "$work/dest" "$work/fresh" "$work/dest-v1" "$work/previous"
  publish_tree "$v1"
  local publish_v1_ms=$publish_ms
  copy_tree "$delta_server" "$work/previous"
  start_nginx "$delta_site"
  delta_window_install "$dest" "$v1"
  echo "    v1: published in $(seconds "$publish_v1_ms"), installed by the window: $bytes bytes, $(seconds "$took_ms")"
  [ -z "$link" ] || copy_tree "$dest" "$work/dest-v1"

  local previous=()
  [ -z "$has_previous" ] || previous=(--previous "$work/previous")
  publish_tree "$v2" "${previous[@]}"
  local publish_v2_ms=$publish_ms store_bytes=0
  [ -d "$delta_server/.store" ] && store_bytes=$(du -sb "$delta_server/.store" | cut -f1)
  settle
  delta_window_install "$dest" "$v2"
  local update_bytes=$bytes update_ms=$took_ms update_kib=$run_kib
  delta_window_install "$fresh_dest" "$v2"
  local fresh_bytes=$bytes fresh_ms=$took_ms fresh_kib=$run_kib
  rm -rf "$work/fresh"
  echo "    v2: published in $(seconds "$publish_v2_ms") (store $store_bytes bytes); update $update_bytes bytes," \
    "$(seconds "$update_ms"); fresh $fresh_bytes bytes, $(seconds "$fresh_ms")"

  zsync_update "$v1" "$v2"
  echo "    zsync: $zsync_files files changed or added, $zsync_bytes bytes, $(seconds "$zsync_ms")"
  casync_runs "$v1" "$v2"
  echo "    casync: make $(seconds "$casync_make_ms"); update $casync_bytes bytes, $(seconds "$casync_ms");" \
    "fresh $casync_fresh_bytes bytes, $(seconds "$casync_fresh_ms")"

  update_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s |' "$name" "$update_bytes" "$zsync_bytes" \
    "$casync_bytes" "$(ratio "$update_bytes" "$casync_bytes")" \
    "$(seconds "$update_ms") (zsync $(seconds "$zsync_ms"), casync $(seconds "$casync_ms"))" "$(mib "$update_kib")")")
  fresh_rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$name" "$fresh_bytes" "$casync_fresh_bytes" \
    "$(ratio "$fresh_bytes" "$casync_fresh_bytes")" "$(seconds "$fresh_ms") (casync $(seconds "$casync_fresh_ms"))" \
    "$(mib "$fresh_kib")")")
  publish_rows+=("$(printf '| %s | %s | %s | %s | %s |' "$name" "$(megabytes "$size")" "$(seconds "$publish_v1_ms")" \
    "$(seconds "$publish_v2_ms")${has_previous:+ (--previous)}" "$(seconds "$casync_make_ms")")")

  if [ "$kind" = synthetic ]; then
    local least=$zsync_bytes
    [ "$casync_bytes" -lt "$least" ] && least=$casync_bytes
    goal_rows+=("$(printf '| %s: update ≤ min(zsync, casync) | %s ≤ %s | %s |' "$name" "$update_bytes" "$least" \
      "$(verdict "$update_bytes" "$least")")")
  else
    local limit
    limit=$(awk -v c="$casync_bytes" 'BEGIN {printf "%d", 0.3 * c}')
    goal_rows+=("$(printf '| %s: update ≤ 0.3 × casync | %s ≤ %s | %s |' "$name" "$update_bytes" "$limit" \
      "$(verdict "$update_bytes" "$limit")")")
    limit=$(awk -v c="$casync_fresh_bytes" 'BEGIN {printf "%d", 0.95 * c}')
    goal_rows+=("$(printf '| %s: first install ≤ 0.95 × casync | %s ≤ %s | %s |' "$name" "$fresh_bytes" "$limit" \
      "$(verdict "$fresh_bytes" "$limit")")")
    if [ -n "$has_previous" ]; then
      # The goal is for 120 MB; a larger or smaller product is held to it in proportion.
      limit=$(awk -v s="$size" 'BEGIN {printf "%d", 180000 * s / 120e6}')
      goal_rows+=("$(printf '| %s: publishing with one --previous ≤ 3 min per 120 MB | %s ≤ %s | %s |' "$name" \
        "$(seconds "$publish_v2_ms")" "$(seconds "$limit")" "$(verdict "$publish_v2_ms" "$limit")")")
    fi
  fi

  if [ -n "$link" ]; then
    link_update "$v2" "$dest"
    local bound
    bound=$(awk -v b="$link_bytes" -v r="$delta_rate" 'BEGIN {printf "%d", (1.1 * b / r + 1) * 1000}')
    echo "    over $((delta_rate * 8 / 1000000)) Mbit/s: update $link_bytes bytes, $(seconds "$link_ms");" \
      "bytes / rate + 1 s = $(awk -v b="$link_bytes" -v r="$delta_rate" 'BEGIN {printf "%.1f s", b / r + 1}')"
    goal_rows+=("$(printf '| %s: update over %s Mbit/s ≤ 1.1 × bytes / rate + 1 s | %s ≤ %s | %s |' "$name" \
      "$((delta_rate * 8 / 1000000))" "$(seconds "$link_ms")" "$(seconds "$bound")" "$(verdict "$link_ms" "$bound")")")
  else
    stop_nginx
  fi
  rm -rf "$delta_site" "$work/dest" "$work/dest-v1" "$work/previous"
}

bench_delta() {
  build_targets installer_app window_shown delay_proxy publish-manifest
  need_work
  need_display
  if "$build_dir/tools/publish-manifest" --help | grep -q -- '--previous'; then
    has_previous=yes
  else
    echo "  publish-manifest has no --previous yet: v2 is published without patches"
  fi
  echo "load at start: $(load) on $(nproc) CPUs; bytes are nginx's \$bytes_sent, times of one round"
  need_synthetic
  local dir=$data/delta/synthetic variant
  for variant in mid-1MiB insert-100B ten-4KiB; do
    delta_case "100 MiB, $variant" "$dir/v1" "$dir/$variant" synthetic
  done
  local pairs=() line package old new first=link
  echo "  Debian packages (from $delta_packages, $delta_pairs pair(s)):"
  mapfile -t pairs < <(pick_pairs)
  [ ${#pairs[@]} -gt 0 ] || echo "  no package shows two versions here: no real pair measured"
  for line in "${pairs[@]}"; do
    read -r package old new <<< "$line"
    local old_tree new_tree
    need_package_tree "$package" "$old" || { echo "  apt-get download $package=$old failed: skipped"; continue; }
    old_tree=$tree
    need_package_tree "$package" "$new" || { echo "  apt-get download $package=$new failed: skipped"; continue; }
    new_tree=$tree
    delta_case "$package $old → $new" "$old_tree" "$new_tree" real "$first"
    first=""
  done

  echo
  echo "  updates (bytes sent by nginx; the window's peak memory is VmHWM after the run):"
  echo "  | case | installer bytes | zsync | casync | installer / casync | time | peak memory |"
  echo "  |---|---|---|---|---|---|---|"
  printf '  %s\n' "${update_rows[@]}"
  echo
  echo "  first installs:"
  echo "  | case | installer bytes | casync | installer / casync | time | peak memory |"
  echo "  |---|---|---|---|---|---|"
  printf '  %s\n' "${fresh_rows[@]}"
  echo
  echo "  publishing:"
  echo "  | case | v2's size | v1 | v2 | casync make |"
  echo "  |---|---|---|---|---|"
  printf '  %s\n' "${publish_rows[@]}"
  echo
  echo "  goals:"
  echo "  | goal | measured | |"
  echo "  |---|---|---|"
  printf '  %s\n' "${goal_rows[@]}"
  [ -n "$has_previous" ] || echo "  | publishing with one --previous ≤ 3 min per 120 MB | the tool has no --previous | not measured |"
  echo "load at end: $(load)"
}
