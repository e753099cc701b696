#!/usr/bin/env python3
"""The resolution settings end to end: vosk-show's HLE scenes drawn at a resolution scale, every
produced frame's render targets printed (--print-targets) and every presented frame read back from
the swap chain, under Xvfb with the validation layer.

- 1x, 2x and 3x in windows of 320N x 240N (the image maps one to one onto the window): the colour
  targets are 320N x 240N, and the still triangle's coverage matches our own rasteriser at the
  scaled size: every pixel farther than one scaled pixel from an edge is covered exactly when its
  centre lies inside the triangle (a 320 x 240 image stretched up fails this at 2x and 3x);
- window-integer scale: the smallest integer scale that fills the window's height (640 x 480 gives
  2, 1000 x 750 gives 4);
- widescreen (aspect expand, 2x, a 16:9 window): the target widens to the window's aspect ratio
  and the triangle keeps square pixels in its middle;
- pixels the CPU draws into the scene's image after its display list (frames rendered to RAM too)
  reach the presented frame at 1x and 2x, over the scene the GPU drew.

usage: check_scale.py VOSK_SHOW"""
import os
import re
import sys
import tempfile

from show_harness import check, failures, frames_by_present, pixel, read_ppm
import show_harness

TOOL = sys.argv[1]
BACKGROUND = (0x20, 0x20, 0x40)
YELLOW = (255, 204, 0)
GREEN = (0, 255, 0)
# The triangle's corners in the image's pixels: one model unit a pixel, the origin in the middle
# of the 320 x 240 image, y upwards (hle_scene.h).
CORNERS = [(160 + x, 120 - y) for x, y in ((-100, -70), (110, -40), (-30, 90))]


def run(work, name, args, size):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    w, h = size
    code, out, _ = show_harness.run(TOOL, work, ["--size", f"{w}x{h}", "--out-dir", folder, "--print-targets"] + args,
                                    screen=f"{w}x{h}")
    check(code == 0 and "setup: Success" in out, f"{name}: the run ends cleanly: {out[-800:]}")
    targets = re.findall(r"([0-9A-F]{8}) (color|depth) target (\d+)x(\d+)", out)
    by_id = frames_by_present(folder)
    last = max(by_id) if by_id else None
    return targets, (read_ppm(by_id[last][0]) if last is not None else None), by_id


def colour_targets(targets):
    return {(int(w), int(h)) for address, usage, w, h in targets if usage == "color"}


def triangle_problems(img, to_native):
    """Pixels of the frame that differ from the triangle rasterised at the frame's own pixels,
    where the pixel's centre is more than one frame pixel from every edge. `to_native` maps a frame
    pixel's centre to the image's coordinates and gives the size of one frame pixel there; it maps
    each axis on its own (the image's x from the frame's x, its y from the frame's y), so the
    columns and rows are mapped once each."""
    w, h, _ = img
    (ax, ay), (bx, by), (cx, cy) = CORNERS
    area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay)
    edges = [((ax, ay), (bx, by)), ((bx, by), (cx, cy)), ((cx, cy), (ax, ay))]
    lengths = [((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5 for (x0, y0), (x1, y1) in edges]
    unit = to_native(0.5, 0.5)[2]
    # Far from the triangle is the background: only the columns and rows near it are looked at.
    columns = [(sx, x) for sx, x in ((sx, to_native(sx + 0.5, 0.5)[0]) for sx in range(w)) if 55 <= x <= 275]
    rows = [(sy, y) for sy, y in ((sy, to_native(0.5, sy + 0.5)[1]) for sy in range(h)) if 25 <= y <= 195]
    sign = 1 if area > 0 else -1
    wrong, checked = [], 0
    for sy, y in rows:
        # Each edge's distance, (x1 - x0) (y - y0) - (y1 - y0) (x - x0) over its length, with the
        # row's part worked out once.
        along = [((x1 - x0) * (y - y0), y1 - y0, x0, length) for ((x0, y0), (x1, y1)), length in zip(edges, lengths)]
        for sx, x in columns:
            d = [(r - dy * (x - x0)) * sign / length for r, dy, x0, length in along]
            if min(abs(v) for v in d) <= unit or not (0 <= x < 320 and 0 <= y < 240):
                continue
            checked += 1
            want = YELLOW if min(d) > 0 else BACKGROUND
            if pixel(img, sx, sy) != want:
                wrong.append((sx, sy, pixel(img, sx, sy)))
    return checked, wrong


with tempfile.TemporaryDirectory() as work:
    for n in (1, 2, 3):
        size = (320 * n, 240 * n)
        targets, img, _ = run(work, f"scale{n}", ["--frames", "8", "--scene", "triangle", "--resolution-scale", str(n)], size)
        check(colour_targets(targets) == {size}, f"{n}x: the colour targets are {size}: {colour_targets(targets)}")
        check(img is not None and img[:2] == size, f"{n}x: a frame was presented")
        if img is not None:
            checked, wrong = triangle_problems(img, lambda x, y, n=n: (x / n, y / n, 1 / n))
            check(checked > 1000 and not wrong, f"{n}x: the triangle as rasterised at {size} ({len(wrong)} of {checked} "
                                                f"pixels differ, e.g. {wrong[:4]})")
            print(f"  {n}x: {checked} pixels of the triangle's area match the rasteriser at {size[0]} x {size[1]}")
        if n == 3:
            # The same image stretched up from 320 x 240 misses the rasteriser at this size.
            stretched = None
            if img:
                # Each row of the stretched image repeats the middle row of its 3 x 3 block.
                rows = {y: b"".join(bytes(pixel(img, (x // 3) * 3 + 1, y)) for x in range(size[0]))
                        for y in range(1, size[1], 3)}
                stretched = (size[0], size[1], b"".join(rows[(y // 3) * 3 + 1] for y in range(size[1])))
            if stretched:
                _, wrong = triangle_problems(stretched, lambda x, y: (x / 3, y / 3, 1 / 3))
                check(wrong, "3x: the check tells a stretched native image apart")

    for size, scale in (((640, 480), 2), ((1000, 750), 4)):
        targets, img, _ = run(work, f"window{size[0]}", ["--frames", "6", "--scene", "triangle", "--resolution-scale", "window"],
                              size)
        check(colour_targets(targets) == {(320 * scale, 240 * scale)},
              f"window-integer scale in {size}: {scale}x targets: {colour_targets(targets)}")

    # Widescreen: 2x in a 16:9 window widens the target to 854 x 480; the triangle keeps square
    # pixels, centred.
    targets, img, _ = run(work, "wide", ["--frames", "8", "--scene", "triangle", "--resolution-scale", "2", "--aspect",
                                         "expand"], (854, 480))
    check(colour_targets(targets) == {(854, 480)}, f"aspect expand: the target widens to 854 x 480: {colour_targets(targets)}")
    if img is not None and img[:2] == (854, 480):
        checked, wrong = triangle_problems(img, lambda x, y: ((x - 427) / 2 + 160, y / 2, 0.5))
        check(checked > 1000 and not wrong, f"aspect expand: the triangle keeps square pixels ({len(wrong)} of {checked} "
                                            f"differ, e.g. {wrong[:4]})")

    # The CPU's 16 x 16 green block at (16, 16) over the square scene, from game frame 2 on. On a
    # loaded machine the presenter drops frames that a newer one replaced before it was shown: 16
    # game frames leave several to show after the CPU drew however many are dropped.
    for n in (1, 2):
        size = (320 * n, 240 * n)
        _, _, by_id = run(work, f"cpu{n}", ["--frames", "32", "--scene", "square", "--game-rate", "30", "--render-to-ram",
                                            "--cpu-pixels", "2", "--resolution-scale", str(n)], size)
        shown = [read_ppm(f[0]) for i, f in sorted(by_id.items()) if i >= 5]
        check(len(shown) >= 2, f"cpu {n}x: frames were presented after the CPU drew: {sorted(by_id)}")
        for img in shown:
            block = {pixel(img, x, y) for y in range(16 * n + 1, 32 * n - 1, 3) for x in range(16 * n + 1, 32 * n - 1, 3)}
            around = {pixel(img, x, y) for x, y in ((8 * n, 8 * n), (40 * n, 24 * n), (24 * n, 40 * n))}
            check(block == {GREEN} and around == {BACKGROUND},
                  f"cpu {n}x: the CPU's block over the scene: {block} around {around}")

print("failures:", len(failures))
sys.exit(1 if failures else 0)
