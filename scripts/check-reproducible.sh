#!/usr/bin/env bash
# Reproducible builds: the installer (Install-<key> for Linux, Install-<key>.exe
# for Windows) built twice from this source with the same settings, in two
# fresh folders of different names and depths, must be the same file byte for
# byte, stripped as the build ships it. For Windows also: the executable
# signed (with a throw-away certificate made here, by scripts/sign-windows.sh)
# and its signature removed again (osslsigncode remove-signature) is the
# rebuild's file. Only the installer targets are built. Extra arguments go to
# cmake, for example -DPRODUCT_FILE=products/mine.cmake.
#
# usage: check-reproducible.sh [--linux | --windows] [CMAKE_ARGUMENTS...]
#   (both platforms by default; the build folders go below $TMPDIR or /tmp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
platforms=(linux windows)
case ${1:-} in
  --linux) platforms=(linux); shift ;;
  --windows) platforms=(windows); shift ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/check-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-reproducible: $*" >&2; exit 1; }

# Builds the installer target of a platform into a folder; prints the
# executable's path.
build() {
  local platform=$1 dir=$2 toolchain=()
  shift 2
  # For Windows, the libzstd that install-windows-deps.sh built in the usual
  # build folder: both builds link the same.
  [ "$platform" = windows ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
    -DINSTALLER_ZSTD_ROOT="${BUILD_DIR:-$root/build-windows}/deps/libzstd")
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_BUILD_TESTS=OFF "${toolchain[@]}" "$@" \
    > "$dir.log" 2>&1 || fail "$platform: configuring $dir failed: $(tail -n 20 "$dir.log")"
  cmake --build "$dir" -j"$(nproc)" --target installer_app >> "$dir.log" 2>&1 ||
    fail "$platform: building $dir failed: $(tail -n 20 "$dir.log")"
  local exe
  exe=$(find "$dir" -maxdepth 1 -name 'Install-*' ! -name '*.debug' -type f | head -n 1)
  [ -n "$exe" ] || fail "$platform: no executable in $dir"
  echo "$exe"
}

# Which bytes differ, and in which sections, for the message.
describe() {
  echo "$(cmp -l "$1" "$2" | wc -l) bytes differ (cmp -l | head):"
  cmp -l "$1" "$2" | head -n 10
  objdump -h "$1" 2>/dev/null | sed -n '6,$p' | head -n 40
}

for platform in "${platforms[@]}"; do
  if [ "$platform" = windows ]; then
    "$root/scripts/install-windows-deps.sh" > /dev/null
  fi
  mkdir -p "$work/$platform/one" "$work/$platform/other/deeper"
  first=$(build "$platform" "$work/$platform/one/build" "$@")
  second=$(build "$platform" "$work/$platform/other/deeper/second-build" "$@")
  cmp -s "$first" "$second" || fail "$platform: two builds differ: $(describe "$first" "$second")"
  echo "check-reproducible: $platform: $(basename "$first") built twice, $(stat -c %s "$first") bytes the same"

  if [ "$platform" = windows ]; then
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Throw-away Test Authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2> /dev/null
    openssl req -newkey rsa:2048 -nodes -keyout maker.key -out maker.csr -subj "/CN=Example Maker" 2> /dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > maker.ext
    openssl x509 -req -in maker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile maker.ext \
      -out maker.pem 2> /dev/null
    cp "$first" signed.exe
    bash "$root/scripts/sign-windows.sh" --certificate maker.pem --key maker.key --ca-file ca.pem signed.exe \
      > sign.log 2>&1 || fail "windows: signing failed: $(cat sign.log)"
    cmp -s signed.exe "$second" && fail "windows: signing left the executable as it was"
    osslsigncode remove-signature -in signed.exe -out unsigned.exe > remove.log 2>&1 ||
      fail "windows: removing the signature failed: $(cat remove.log)"
    cmp -s unsigned.exe "$second" ||
      fail "windows: the signed executable without its signature is not the rebuild: $(describe unsigned.exe "$second")"
    echo "check-reproducible: windows: signed, then its signature removed, it is the rebuild"
    cd "$root"
  fi
done
