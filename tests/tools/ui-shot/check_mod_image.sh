#!/usr/bin/env bash
# The mod-image screen (a texture a mod made from its own RGBA32 pixels, in an image view built
# through the UI exports) presented under Xvfb with the validation layer, the last frame read
# back: the centre of every texel's 32 x 32 px block shows that texel's colour.
set -euo pipefail
shot_tool="$1"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
size=320x200

xvfb-run -a -s "-screen 0 ${size}x24 -noreset" "$shot_tool" --screen mod-image --size $size --frames 5 --out "$work/shot.png"

/usr/bin/python3 - "$work/shot.png" <<'PY'
import subprocess, sys
w, h = 320, 200
rgb = subprocess.run(["convert", sys.argv[1], "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
if len(rgb) != w * h * 3:
    sys.exit("unexpected image size: %d bytes" % len(rgb))
bad = []
for y in range(4):
    for x in range(4):
        expected = (x * 80, y * 80, 220 - (x + y) * 30)
        px, py = 64 + 32 * x + 16, 32 + 32 * y + 16
        got = tuple(rgb[3 * (py * w + px):3 * (py * w + px) + 3])
        if max(abs(a - b) for a, b in zip(got, expected)) > 2:
            bad.append("texel (%d, %d) at (%d, %d): %s, expected %s" % (x, y, px, py, got, expected))
outside = tuple(rgb[3 * (10 * w + 10):3 * (10 * w + 10) + 3])
if outside != (0, 0, 0):
    bad.append("outside the view (10, 10): %s, expected black" % (outside,))
print("16 texels checked")
if bad:
    sys.exit("\n".join(bad))
PY
