#!/usr/bin/env bash
# Renders the window and program icons from icon.svg (needs rsvg-convert from
# librsvg2-bin and a CJK font for the monogram). Run it after changing icon.svg;
# the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$tmp/$size.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
# icon.ico: six PNG-compressed 32-bit images, 32x32 first.
/usr/bin/python3 - "$tmp" <<'PY'
import struct, sys, os
tmp = sys.argv[1]
sizes = [32, 16, 24, 48, 64, 256]
images = [open(os.path.join(tmp, f"{s}.png"), "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, data in zip(sizes, images):
    dim = 0 if s == 256 else s
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(out + b"".join(images))
PY
