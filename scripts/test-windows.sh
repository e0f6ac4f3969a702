#!/usr/bin/env bash
# The Windows build on this machine: installs the cross compiler and Wine,
# cross-builds into build-windows/ (or $BUILD_DIR) and runs its tests under
# Wine, headless; with a Linux build beside it, runs its test of the older
# installers, now with Wine; prints the installer's stripped size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-windows-deps.sh"
"$root/scripts/build-windows.sh"
cd "${BUILD_DIR:-$root/build-windows}"
status=0
ctest --output-on-failure --timeout 600 || status=$?
# The installer of an earlier release, for Windows too, against what today's
# tool publishes: the test lives in the Linux build, which has the tool, and
# takes in the Windows installer whenever Wine is there, as it is now.
linux_build=${LINUX_BUILD_DIR:-$root/build}
if [ -f "$linux_build/CTestTestfile.cmake" ]; then
  ctest --test-dir "$linux_build" --output-on-failure --timeout 900 -R '^e2e_older_installer$' || status=$?
fi
# The shipped executable's size as stripped (test_stripped_release fails it
# from 1 MiB on).
for exe in Install-*.exe; do
  [ -f "$exe" ] || continue
  echo "test-windows: $exe is $(stat -c %s "$exe") bytes stripped, the limit $((1024 * 1024))"
done
# Wine's server stays a while after the last test, for the next run: end it.
WINEPREFIX="$PWD/wine-prefix" wineserver -k 2>/dev/null || true
exit "$status"
