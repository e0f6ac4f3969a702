#!/usr/bin/env bash
# Cross-compiles the Windows build into build-windows/ (or $BUILD_DIR) with
# mingw-w64: statically linked, needing no DLL beyond Windows' own. Extra
# arguments go to cmake, for example -DPRODUCT_KEY=Tavrik.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-windows}
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" "$@"
cmake --build "$build_dir" -j"$(nproc)"
