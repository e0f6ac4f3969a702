#!/usr/bin/env bash
# make_icons refuses a picture over 4096 pixels a side from its header,
# before decoding it: a 40000 x 40000 PNG header is refused at once, within
# a memory limit far below what decoding it would take, and nothing is
# written. A picture at the limit is drawn.
#
# usage: icons_check.sh MAKE_ICONS
set -euo pipefail
make_icons=$1
work=$(mktemp -d /tmp/icons-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A PNG of WIDTH x HEIGHT, RGBA: its rows of one colour, or (truncated) a
# header and the first row only.
png() {
  python3 - "$@" << 'EOF'
import struct, sys, zlib
width, height, rows, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
row = b"\0" + b"\x20\x40\x60\xff" * width
data = row * (height if rows == "all" else 1)
with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))
EOF
}

# The memory limit, unless the tool runs under AddressSanitizer, which
# reserves far more address space than it uses.
limit=
ldd "$make_icons" 2> /dev/null | grep -q libasan || limit=1048576

# WIDTH HEIGHT
for size in "40000 40000" "4097 4097" "16 40000" "40000 16"; do
  read -r width height <<< "$size"
  mkdir -p "$work/out"
  png "$width" "$height" first "$work/big.png"
  status=0
  (if [ -n "$limit" ]; then ulimit -v "$limit"; fi
    exec timeout 60 "$make_icons" "$work/big.png" "$work/out") > "$work/log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$width x $height: exit status $status: $(cat "$work/log")"
  grep -qF "is $width x $height pixels; at most 4096 pixels a side" "$work/log" ||
    fail "$width x $height: unclear message: $(cat "$work/log")"
  [ -z "$(ls -A "$work/out")" ] || fail "$width x $height: files were written: $(ls "$work/out")"
done

png 4096 4096 all "$work/limit.png"
"$make_icons" "$work/limit.png" "$work/out" > "$work/log" 2>&1 || fail "4096 x 4096 refused: $(cat "$work/log")"
for size in 16 32 48 256; do
  [ -s "$work/out/$size.png" ] || fail "4096 x 4096: no icon of $size pixels"
done
echo "icons check: 1 passed, 0 failed"
