#!/usr/bin/env bash
# Installs what building needs (scripts/install-deps.sh), then configures and
# builds into build/ (or $BUILD_DIR). Extra arguments go to cmake, for example
# -DPRODUCT_FILE=products/mine.cmake (a product's build: tests left out unless
# -DINSTALLER_BUILD_TESTS=ON) or -DSITE_ADDRESS=www.127.0.0.1:8080.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" -j"$(nproc)"
