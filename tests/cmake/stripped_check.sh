#!/usr/bin/env bash
# The release executable is stripped: no debugging information and no symbol
# table in it, a debug link naming the file beside it that holds them.
#
# usage: stripped_check.sh EXECUTABLE OBJDUMP OBJCOPY
set -euo pipefail
executable=$1
objdump=$2
objcopy=$3
work=$(mktemp -d /tmp/stripped-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }

[ -f "$executable.debug" ] || fail "no $executable.debug beside the executable"
if sections "$executable" | grep -q '^\.debug_'; then fail "$executable holds debugging information"; fi
if "$objdump" -t "$executable" 2>&1 | grep -q '\.text'; then fail "$executable holds a symbol table"; fi
sections "$executable.debug" | grep -q '^\.debug_info$' || fail "$executable.debug holds no debugging information"
# The link: the debug file's name, NUL-padded, then its CRC.
"$objcopy" --dump-section .gnu_debuglink="$work/link" "$executable" "$work/copy" 2> /dev/null || true
[ -s "$work/link" ] || fail "$executable has no debug link"
link=$(tr '\0' '\n' < "$work/link" | head -n 1)
[ "$link" = "$(basename "$executable").debug" ] || fail "the debug link names \"$link\""
size=$(stat -c %s "$executable")
[ "$size" -lt $((1024 * 1024)) ] || fail "$executable is $size bytes"
echo "stripped check: $(basename "$executable") $size bytes, symbols in $(basename "$executable").debug" \
  "($(stat -c %s "$executable.debug") bytes); 1 passed, 0 failed"
