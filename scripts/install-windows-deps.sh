#!/usr/bin/env bash
# Installs the Debian packages that cross-building the Windows executable and
# running its tests under Wine need, beside those of install-deps.sh; then
# builds libzstd's decompressor for mingw-w64 from Debian's source package,
# once per version, into the build folder's deps/ (build-windows/, or
# $BUILD_DIR): deps/libzstd-<version>/ with include/ and a static lib/libzstd.a,
# and deps/libzstd naming the one the build links. The source is fetched with
# an apt of its own (deps/apt/: its own deb-src list, lists and cache); the
# system's apt sources are left as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake make pkg-config openssl
  g++-mingw-w64-x86-64-posix             # the cross compiler (posix threads: std::thread)
  googletest                             # GoogleTest's sources, built with the cross compiler
  wine wine64                            # runs the tests; wine brings the wine command
  fonts-wine fonts-liberation2           # the window's fonts under Wine: Tahoma, MS Sans Serif, a Courier New
  g++ libpng-dev                         # builds the icon and text tools on this machine
  libzstd-dev                            # the version of libzstd to build; the decoder tests' fixture tool
  dpkg-dev                               # apt-get source unpacks libzstd's source package
  xvfb xdotool nginx-light               # the end-to-end run of the Windows executable
  osslsigncode                           # signs the executable (Authenticode) and checks a signature
  python3                                # the signing test's time-stamp server that never answers
)

# shellcheck source=apt-packages.sh
. "$(dirname "$0")/apt-packages.sh"
install_packages install-windows-deps "${packages[@]}"

# libzstd for Windows: the source package of the libzstd-dev installed here,
# so that both builds decode with the same version.
deps=${BUILD_DIR:-$root/build-windows}/deps
source_name=$(dpkg-query -W -f='${source:Package}' libzstd-dev)
version=$(dpkg-query -W -f='${source:Version}' libzstd-dev)
prefix=$deps/libzstd-$version
if [ ! -f "$prefix/lib/libzstd.a" ]; then
  echo "install-windows-deps: building $source_name $version's decompressor for mingw-w64 in $prefix"
  apt_dir=$deps/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/source"
  . /etc/os-release
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat > "$apt_dir/sources.list" << LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $VERSION_CODENAME-security main
LIST
  own_apt=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get "${own_apt[@]}" update
  (cd "$apt_dir/source" && apt-get "${own_apt[@]}" source "$source_name=$version")
  source_dir=$(find "$apt_dir/source" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -f "$source_dir/lib/zstd.h" ] || { echo "install-windows-deps: no lib/zstd.h in $source_dir" >&2; exit 1; }

  # The decompressor alone, without the legacy formats, the assembly of the
  # Unix builds or tracing; no debug information, so that the objects hold no
  # path of this folder.
  objects=$deps/libzstd-objects
  rm -rf "$objects" "$prefix.partial"
  mkdir -p "$objects" "$prefix.partial/lib" "$prefix.partial/include"
  cc=x86_64-w64-mingw32-gcc-posix
  flags=(-O2 -ffunction-sections -fdata-sections -DZSTD_LEGACY_SUPPORT=0 -DZSTD_DISABLE_ASM -DZSTD_TRACE=0
    -DXXH_NAMESPACE=ZSTD_ -I"$source_dir/lib" -I"$source_dir/lib/common")
  compiling=()
  for source in "$source_dir"/lib/common/*.c "$source_dir"/lib/decompress/*.c; do
    "$cc" "${flags[@]}" -c "$source" -o "$objects/$(basename "${source%.c}").o" &
    compiling+=($!)
  done
  for job in "${compiling[@]}"; do
    wait "$job" || { echo "install-windows-deps: compiling libzstd failed" >&2; exit 1; }
  done
  x86_64-w64-mingw32-ar rcsD "$prefix.partial/lib/libzstd.a" "$objects"/*.o
  cp "$source_dir/lib/zstd.h" "$source_dir/lib/zstd_errors.h" "$prefix.partial/include/"
  rm -rf "$objects" "$prefix" "$apt_dir/source"
  mv "$prefix.partial" "$prefix"
fi
ln -sfn "libzstd-$version" "$deps/libzstd"
