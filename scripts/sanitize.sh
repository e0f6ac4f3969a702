#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ (or $BUILD_DIR) and runs the whole test suite under them,
# headless. Leaks of the system libraries listed in
# tests/sanitizers/lsan.supp are not reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir=${BUILD_DIR:-$root/build-sanitize}
BUILD_DIR=$build_dir "$root/scripts/build.sh" -DINSTALLER_SANITIZE=ON
cd "$build_dir"
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 "$@"
