#!/usr/bin/env bash
# The icons screen (SVG icons named relative to the assets folder, as the widgets name them)
# presented under Xvfb with the validation layer, and drawn by the CPU reference. In both: the
# X icon's strokes are white where they cross and along a diagonal and black beside them; the
# Quit icon shows the theme's Danger colour on its bracket and its arrow; the icon button's
# small X is drawn. Then the presented frame against the reference.
set -euo pipefail
shot_tool="$1"
source "$(dirname "${BASH_SOURCE[0]}")/test_env.sh"
size=640x360

"$shot_tool" --screen icons --size $size --reference "$work/reference.png"
xvfb-run -a -s "-screen 0 ${size}x24 -noreset" "$shot_tool" --screen icons --size $size --frames 3 --clock 0 --out "$work/shot.png"

/usr/bin/python3 - "$work/reference.png" "$work/shot.png" <<'PY'
import subprocess, sys
w, h = 640, 360
white, danger, black = (255, 255, 255), (255, 53, 31), (0, 0, 0)
# The 240 dp icons are 80 px squares at (40, 40) and (160, 40); the icon button's 32 dp icon
# sits about (289, 49).
expected = [
    ("X centre", (80, 80), white), ("X diagonal", (66, 66), white), ("X diagonal", (93, 93), white),
    ("beside X, above", (80, 60), black), ("beside X, left", (60, 80), black),
    ("Quit bracket", (176, 80), danger), ("Quit arrow", (203, 80), danger), ("Quit corner", (166, 46), black),
]
bad = []
for path in sys.argv[1:]:
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    if len(rgb) != w * h * 3:
        sys.exit("%s: unexpected image size: %d bytes" % (path, len(rgb)))
    def pixel(x, y):
        return tuple(rgb[3 * (y * w + x):3 * (y * w + x) + 3])
    for name, (x, y), colour in expected:
        got = pixel(x, y)
        if max(abs(a - b) for a, b in zip(got, colour)) > 8:
            bad.append("%s: %s at (%d, %d) is %s, expected %s" % (path, name, x, y, got, colour))
    lit = sum(1 for y in range(40, 62) for x in range(278, 302) if max(pixel(x, y)) > 100)
    print("%s: icon button's X has %d lit pixels" % (path, lit))
    if lit < 6:
        bad.append("%s: the icon button's X is not drawn" % path)
if bad:
    sys.exit("\n".join(bad))
PY
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../support/compare_images.py" "$work/reference.png" "$work/shot.png"
