#!/usr/bin/env bash
# End to end: an installer built before the content store, compressed copies
# and patches existed still installs and updates a product that today's tool
# publishes with all of them (--previous included), from the plain files, and
# never asks for the store: the Linux installer, and the Windows one under
# Wine when mingw-w64 and Wine are installed. The older installers are built
# from the commit given, exported from this repository's history into the
# build folder (kept there between runs); a clone without that commit skips
# the test.
#
# usage: older_installer.sh SOURCE_DIR BUILD_DIR PUBLISH_MANIFEST KEY COMMIT
set -euo pipefail
source_dir=$1
build_dir=$2
publish=$3
key=$4
commit=$5

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"

if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2> /dev/null; then
  echo "SKIP: commit $commit is not in this clone's history"
  exit 77
fi
older=$build_dir/older-installer-$commit
if [ ! -d "$older/src" ]; then
  mkdir -p "$older/src.new"
  git -C "$source_dir" archive "$commit" | tar -x -C "$older/src.new"
  mv "$older/src.new" "$older/src"
fi
# Builds the older installer into $older/BUILD once (cmake options after
# BUILD) and prints its path.
build_older() {
  local build=$older/$1 name=$2
  shift 2
  if [ ! -f "$build/built" ]; then
    cmake -S "$older/src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_BUILD_TESTS=OFF \
      -DPRODUCT_KEY="$key" "$@" > "$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; return 1; }
    cmake --build "$build" -j"$(nproc)" --target installer_app > "$build.log" 2>&1 ||
      { tail -n 50 "$build.log" >&2; return 1; }
    touch "$build/built"
  fi
  find "$build" -maxdepth 3 -type f -name "$name" | head -n 1
}
installer=$(build_older linux "Install-$key") || exit 1
[ -n "$installer" ] || { echo "FAIL: no Install-$key in $older/linux" >&2; exit 1; }
windows_installer=
if command -v x86_64-w64-mingw32-g++-posix > /dev/null && command -v wine > /dev/null; then
  windows_installer=$(build_older windows "Install-$key.exe" \
    -DCMAKE_TOOLCHAIN_FILE="$older/src/cmake/toolchains/mingw-w64-x86_64.cmake") || exit 1
  [ -n "$windows_installer" ] || { echo "FAIL: no Install-$key.exe in $older/windows" >&2; exit 1; }
fi

make_work_dir older-installer
prefix=$build_dir/wine-prefix-older-installer
stop_wine() { WINEPREFIX=$prefix wineserver -k 2> /dev/null || true; }
if [ -n "$windows_installer" ]; then trap 'stop_wine; cleanup_work_dir' EXIT; fi
product=$work/www/Updates/$key
mkdir -p "$product/Data" "$product/Resources"
printf '#!/bin/sh\nexit 0\n' > "$product/$key.exe"
chmod +x "$product/$key.exe"
# Files that compress and files that a patch makes small.
head -c 300000 /dev/urandom > "$work/random.bin"
cp "$work/random.bin" "$product/Data/big.bin"
seq 1 40000 > "$product/Data/numbers.txt"
printf 'unchanged\n' > "$product/Data/same.txt"
"$publish" --key "$key" "$product" > /dev/null
cp -a "$product" "$work/v1"

port=$(free_port)
start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")
proxy=http://127.0.0.1:$port

# One silent run of each older installer into a destination of its own
# (DEST and, under Wine, C:\older\DEST).
run_older() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="$proxy" no_proxy= NO_PROXY= \
    timeout 60 "$installer" --silent --dest "$work/$1" > "$work/out" 2>&1 < /dev/null ||
    fail "the older installer failed: $(cat "$work/out")"
  [ -n "$windows_installer" ] || return 0
  env -u DISPLAY http_proxy="$proxy" no_proxy= NO_PROXY= timeout 120 \
    "$source_dir/scripts/wine-run.sh" "$prefix" "$windows_installer" /S "/D=C:\\older\\$1" > "$work/out" 2>&1 < /dev/null ||
    fail "the older Windows installer failed: $(cat "$work/out")"
}
# Both destinations of a run hold the publication.
same_trees() {
  same_tree "$work/$1" "$2"
  if [ -n "$windows_installer" ]; then same_tree "$prefix/drive_c/older/$1" "$2 (Windows)"; fi
}
same_tree() {
  (cd "$product" && find . -path ./.store -prune -o -type f -print) | while read -r file; do
    cmp -s "$product/$file" "$1/$file" || fail "$2: $file differs"
  done
}

if [ -n "$windows_installer" ]; then
  "$source_dir/scripts/wine-run.sh" "$prefix" cmd /c exit > /dev/null 2>&1 || true
  rm -rf "$prefix/drive_c/older"
fi
run_older dest
same_trees dest "first install"

# The next release: one file edited in place, one grown, one added.
printf 'edited' | dd of="$product/Data/big.bin" bs=1 seek=150000 conv=notrunc status=none
seq 1 41000 > "$product/Data/numbers.txt"
printf 'new\n' > "$product/Data/added.txt"
"$publish" --key "$key" --previous "$work/v1" "$product" > /dev/null
grep -q '^\[UpdatePatches\]' "$product/Resources/$key.ini" || fail "the tool made no patch: the test proves nothing"

: > "$work/nginx/access.log"
run_older dest
same_trees dest "update"
run_older fresh
same_trees fresh "fresh install"
! grep -q "/\.store/" "$work/nginx/access.log" || fail "the older installer asked for the store"
echo "older installer${windows_installer:+s (Linux and Windows)}: install, update and install afresh from the new folder"
