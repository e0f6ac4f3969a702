#!/usr/bin/env bash
# The Windows build on this machine: installs the cross compiler and Wine,
# cross-builds into build-windows/ (or $BUILD_DIR) and runs its tests under
# Wine, headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-windows-deps.sh"
"$root/scripts/build-windows.sh"
cd "${BUILD_DIR:-$root/build-windows}"
status=0
ctest --output-on-failure --timeout 600 || status=$?
# Wine's server stays a while after the last test, for the next run: end it.
WINEPREFIX="$PWD/wine-prefix" wineserver -k 2>/dev/null || true
exit "$status"
