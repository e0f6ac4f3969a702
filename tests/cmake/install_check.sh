#!/usr/bin/env bash
# `cmake --install` puts the executable, its desktop entry and its icons under
# the prefix it is given; the entry starts the executable by its absolute
# installed path (the prefix need not be on PATH) and bears the product's
# display name.
#
# usage: install_check.sh BUILD_DIR KEY DISPLAY_NAME
set -euo pipefail
build=$1
key=$2
name=$3
work=$(mktemp -d /tmp/install-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
entry_value() { sed -n "s/^$1=//p" "$2"; }

# A prefix with a space in it, as a home folder may have.
prefix="$work/my programs"
cmake --install "$build" --prefix "$prefix" > "$work/out" 2>&1 || fail "install failed: $(cat "$work/out")"
executable="$prefix/bin/Install-$key"
entry="$prefix/share/applications/Install-$key.desktop"
[ -x "$executable" ] || fail "no executable at $executable"
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ "$(entry_value Exec "$entry")" = "\"$executable\"" ] || fail "Exec is $(entry_value Exec "$entry")"
[ "$(entry_value Name "$entry")" = "$name" ] || fail "Name is $(entry_value Name "$entry")"
[ "$(entry_value Icon "$entry")" = "Install-$key" ] || fail "Icon is $(entry_value Icon "$entry")"
for size in 16 32 48 256; do
  icon="$prefix/share/icons/hicolor/${size}x$size/apps/Install-$key.png"
  [ -s "$icon" ] || fail "no icon of $size pixels at $icon"
done

# Staged for a package: the files under DESTDIR, the entry naming the final place.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/product > "$work/out" 2>&1 ||
  fail "staged install failed: $(cat "$work/out")"
staged="$work/stage/opt/product/share/applications/Install-$key.desktop"
[ -f "$staged" ] || fail "no staged desktop entry at $staged"
[ "$(entry_value Exec "$staged")" = "\"/opt/product/bin/Install-$key\"" ] ||
  fail "staged Exec is $(entry_value Exec "$staged")"
[ -x "$work/stage/opt/product/bin/Install-$key" ] || fail "no staged executable"
echo "install check: 1 passed, 0 failed"
