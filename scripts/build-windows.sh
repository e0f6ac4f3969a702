#!/usr/bin/env bash
# Installs what the cross build needs (scripts/install-windows-deps.sh), then
# cross-compiles the Windows build into build-windows/ (or $BUILD_DIR) with
# mingw-w64: statically linked, needing no DLL beyond Windows' own. Extra
# arguments go to cmake, for example -DPRODUCT_FILE=products/mine.cmake.
# With a code-signing certificate (CODE_SIGNING_CERTIFICATE, in the product
# file or as -D options with CODE_SIGNING_KEY / CODE_SIGNING_PASSWORD_FILE)
# the last step of the build signs Install-<key>.exe (scripts/sign-windows.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-windows-deps.sh"
build_dir=${BUILD_DIR:-$root/build-windows}
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" "$@"
cmake --build "$build_dir" -j"$(nproc)"
