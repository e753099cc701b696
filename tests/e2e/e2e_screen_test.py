#!/usr/bin/env python3
"""Runs the synthetic program on screen: e2e_host with the real renderer in a 640 x 480 window
(twice the program's 320 x 240 frame) under its own X server, the Vulkan validation layer on.

    e2e_screen_test.py --host E2E_HOST --program-dir DIR --assets-dir DIR [--keep DIR]

Screenshots (`import -window root`) show the fill colour, the three solid rectangles, the
shaded triangle and the textured rectangle (the ROM's texture) at their places; after the host
presses A on a virtual controller the fill colour turns from blue to red. Edges are left out by
a margin of three screen pixels. The first run renders at the console's resolution (the frame is
scaled up with filtering), the second at the window's integer scale, twice it (the frame maps one
to one onto the screen). The triangle's coverage is compared with a rasteriser of its
own (the program's matrices and viewport applied to its vertices) at the size the frame was
rendered at: away from its edges by one rendered pixel and the video interface's blur; its
shading roughly. No validation message may be printed.

With the program's mods in its app folder (built as ".nzm" packages, enabled in "mods.json"):
"synthetic_tint" replaces the function that picks the fill colour (green from its configuration)
and hooks the per-frame function, "synthetic_boxes" turns the third box white and prints a count
it imports from the first; the screenshot and the printed lines show both. With
"synthetic_broken" enabled as well the start fails with "Error loading mods:" and the host finds
every entry of the program's code as it was before the start.

The fill colours are half-intensity 5-bit channels (16 of 31); the renderer shows them as 189
of 255 (gamma encoded), full-intensity channels as 255.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from e2e_test import check, problems, xxh3  # the headless test's checks and hash

SCALE = 2
WIDTH, HEIGHT = 320 * SCALE, 240 * SCALE
MARGIN = 3
TOLERANCE = 6
HALF = 189
FILL_UP, FILL_DOWN = (0, 0, HALF), (HALF, 0, 0)
# (ulx, uly, lrx, lry) in the program's pixels, both corners inside.
BOXES = [(20, 20, 79, 59), (100, 20, 159, 59), (180, 20, 239, 59)]
BOX_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
# The triangle: the program's vertices (its pixels) and colours, and its matrices in s15.16: an
# orthographic projection (x * 410 / 65536 - 1, 1 - y * 546 / 65536) onto a viewport of the
# whole frame (scale and translation 160, 120; the microcode flips y).
TRIANGLE = [((160, 100), (255, 0, 0)), ((100, 200), (0, 255, 0)), ((220, 200), (0, 0, 255))]
# Shading is checked in linear light, three steps of the 16-bit frame's 5-bit channels, three
# program pixels or more inside the edges (near the corners the renderer's shade is less exact).
SHADE_TOLERANCE = 3 / 31
SHADE_INSET = 3
# What the tint mod's default configuration (green 24 of 31) makes the fill.
TINT_GREEN = 24
TEXTURE_AT = (240, 140)  # 32 x 32 texels, one program pixel each


def shot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=True, capture_output=True)
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return lambda x, y: tuple(raw[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3])


def near(a, b):
    return all(abs(p - q) <= TOLERANCE for p, q in zip(a, b))


def encode(linear):
    """A channel's stored value (0..1) as the screen shows it: gamma encoded, 0..255."""
    v = linear * 12.92 if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return round(v * 255)


def decode(value):
    """A screen channel (0..255) back to its stored value (0..1)."""
    v = value / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def triangle_on_screen():
    """The triangle's vertices in the program's pixels, as the microcode places them."""
    def place(x, y):
        return (x * 410 / 65536 - 1) * 160 + 160, 120 - (1 - y * 546 / 65536) * 120
    return [place(*v) for v, _ in TRIANGLE]


def triangle_problems(px, fill, render_scale):
    """Pixels of the triangle's area that differ from our own rasteriser's: covered where a
    pixel's centre is inside the three edges. Pixels nearer an edge than one rendered pixel plus
    the video interface's blur of one screen pixel (it shows 237 of the frame's 240 lines) are left
    out; inside, the colour is the vertex colours interpolated."""
    (ax, ay), (bx, by), (cx, cy) = triangle_on_screen()
    area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay)
    edges = [((ax, ay), (bx, by)), ((bx, by), (cx, cy)), ((cx, cy), (ax, ay))]
    lengths = [((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5 for (x0, y0), (x1, y1) in edges]
    def sides(x, y):
        """Each edge's function at (x, y), positive inside."""
        return [((x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)) * (1 if area > 0 else -1) for (x0, y0), (x1, y1) in edges]
    band = 1.0 / render_scale + 1.0 / SCALE
    wrong_inside, wrong_outside, wrong_shade, inside_count = [], [], [], 0
    for sy in range(int(min(ay, by, cy)) * SCALE - 8, int(max(ay, by, cy) + 1) * SCALE + 8):
        for sx in range(int(min(ax, bx, cx)) * SCALE - 8, int(max(ax, bx, cx) + 1) * SCALE + 8):
            x, y = (sx + 0.5) / SCALE, (sy + 0.5) / SCALE
            e = sides(x, y)
            d = [v / length for v, length in zip(e, lengths)]  # distances from the edges
            colour = px(sx, sy)
            if min(d) > band:
                inside_count += 1
                if near(colour, fill):
                    wrong_inside.append((sx, sy))
                    continue
                if min(d) < SHADE_INSET:
                    continue
                # Barycentric weights: each vertex's is the edge function of the edge opposite.
                w = [e[1], e[2], e[0]]
                total = sum(w)
                want = [sum(w[i] * TRIANGLE[i][1][k] for i in range(3)) / total / 255 for k in range(3)]
                if any(abs(decode(p) - q) > SHADE_TOLERANCE for p, q in zip(colour, want)):
                    wrong_shade.append(((sx, sy), colour, tuple(encode(q) for q in want)))
            elif min(d) < -band and not near(colour, fill):
                wrong_outside.append(((sx, sy), colour))
    found = []
    if inside_count == 0 or wrong_inside:
        found.append(f"triangle: {len(wrong_inside)} of {inside_count} pixels inside show the fill, e.g. {wrong_inside[:3]}")
    if wrong_outside:
        found.append(f"triangle: {len(wrong_outside)} pixels outside are drawn, e.g. {wrong_outside[:3]}")
    if wrong_shade:
        found.append(f"triangle: {len(wrong_shade)} pixels shaded wrongly, e.g. {wrong_shade[:3]}")
    return found


def region_colours(px, x0, y0, x1, y1):
    """The distinct colours of screen pixels x0..x1, y0..y1 (inclusive), every other one."""
    return {px(x, y) for y in range(y0, y1 + 1, 2) for x in range(x0, x1 + 1, 2)}


def frame_problems(px, fill, box_colours=BOX_COLOURS, render_scale=SCALE):
    """What differs from the frame the program draws with `fill`, as a list of texts."""
    found = []
    def expect(x0, y0, x1, y1, colour, what):
        bad = [c for c in region_colours(px, x0, y0, x1, y1) if not near(c, colour)]
        if bad:
            found.append(f"{what}: {bad[:3]} where {colour} was expected")
    for (ulx, uly, lrx, lry), colour in zip(BOXES, box_colours):
        x0, y0, x1, y1 = ulx * SCALE + MARGIN, uly * SCALE + MARGIN, (lrx + 1) * SCALE - 1 - MARGIN, (lry + 1) * SCALE - 1 - MARGIN
        expect(x0, y0, x1, y1, colour, f"rectangle {ulx},{uly}")
        # Around it: the fill colour, up to the next rectangle.
        expect(x0, y0 - 2 * MARGIN - 8, x1, y0 - 2 * MARGIN, fill, f"above rectangle {ulx},{uly}")
        expect(x0, y1 + 2 * MARGIN, x1, y1 + 2 * MARGIN + 8, fill, f"below rectangle {ulx},{uly}")
        expect(x0 - 2 * MARGIN - 8, y0, x0 - 2 * MARGIN, y1, fill, f"left of rectangle {ulx},{uly}")
    found += triangle_problems(px, fill, render_scale)
    # The rest of the screen away from what is drawn.
    expect(MARGIN, 140 * SCALE, 90 * SCALE, HEIGHT - 1 - MARGIN, fill, "lower left")
    expect(MARGIN, MARGIN, WIDTH - 1 - MARGIN, 10 * SCALE, fill, "top band")
    # The texture: checker cells of 8 x 8 texels, yellow where (x / 8 + y / 8) is even, else
    # red rising with x and blue falling with y. One texel is SCALE screen pixels.
    tx0, ty0 = TEXTURE_AT[0] * SCALE, TEXTURE_AT[1] * SCALE
    for cy in range(4):
        for cx in range(4):
            x0, y0 = tx0 + cx * 8 * SCALE + MARGIN, ty0 + cy * 8 * SCALE + MARGIN
            x1, y1 = x0 + 8 * SCALE - 1 - 2 * MARGIN, y0 + 8 * SCALE - 1 - 2 * MARGIN
            if (cx + cy) % 2 == 0:
                expect(x0, y0, x1, y1, (255, 255, 0), f"texture cell {cx},{cy}")
            else:
                left, right = px(x0, (y0 + y1) // 2), px(x1, (y0 + y1) // 2)
                top, bottom = px((x0 + x1) // 2, y0), px((x0 + x1) // 2, y1)
                if not (left[1] <= TOLERANCE and right[0] > left[0] and top[2] > bottom[2]):
                    found.append(f"texture cell {cx},{cy}: {left} {right} {top} {bottom}")
    expect(tx0 + 32 * SCALE + MARGIN, ty0, tx0 + 32 * SCALE + MARGIN + 8, ty0 + 32 * SCALE, fill, "right of the texture")
    return found


# How long a run's screenshots may take to show its frame: the host shows frames for its whole
# run once the renderer takes its first, which on a slow machine comes seconds after the start
# (the shaders are being built). A run that shows the frame ends the wait at once.
SHOT_SECONDS = 60


def wait_for(host, fill, seconds, name, work, box_colours=BOX_COLOURS, render_scale=SCALE):
    """Takes screenshots until one shows the frame with `fill` or the host ends; returns the last
    problems."""
    deadline = time.monotonic() + seconds
    found = ["no screenshot"]
    while time.monotonic() < deadline:
        ended = host.poll() is not None
        time.sleep(0.5)
        found = frame_problems(shot(work / f"{name}.png"), fill, box_colours, render_scale)
        if not found or ended:
            break
    return found


def finish(host, stop=None):
    """The host quits by itself 8 s after the first frame it showed, or once `stop` (its
    --stop-file, written here: the screenshots showed what they were taken for) exists."""
    if stop is not None:
        stop.write_text("")
    try:
        host.wait(timeout=120)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
    check(host.returncode == 0, f"the host ended with status 0 ({host.returncode})")


def inside(args):
    work = Path(args.work)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    rom_hash = xxh3(args.program_dir / "synthetic.z64")
    command = [args.host, "--rom", str(args.program_dir / "synthetic.z64"), "--rom-hash", rom_hash,
               "--symbols", str(args.program_dir / "mod_syms.bin"), "--code", str(args.program_dir / "mod_binary.bin"),
               "--app-dir", str(work / "app"), "--seconds", "8", "--press-a-after", "1000000",
               "--screen", f"{WIDTH}x{HEIGHT}", "--resolution", "1"]
    err = open(work / "err.txt", "w")
    out = open(work / "out.txt", "w")
    # Run where the UI's "assets" folder is.
    # The first run at the console's resolution, the second at the window's integer scale (2x).
    stop = work / "stop_before"
    host = subprocess.Popen(command + ["--stop-file", str(stop)], env=env, cwd=args.assets_dir.parent, stdout=out, stderr=err)
    try:
        found = wait_for(host, FILL_UP, SHOT_SECONDS, "before", work, render_scale=1)
        check(not found, "the frame with A up, rendered at 1x: fill, rectangles and texture in place"
              + ("" if not found else f" ({found[:4]})"))
    finally:
        finish(host, stop)
    # Second run: A pressed from the 30th frame on, and 30 frames drawn with it down at least. A
    # loaded machine drew only 19 frames in the run's 8 s: A was never pressed.
    command[command.index("--press-a-after") + 1] = "30"
    command[command.index("--resolution") + 1] = "window"
    stop = work / "stop_after"
    host = subprocess.Popen(command + ["--min-frames", "60", "--stop-file", str(stop)], env=env, cwd=args.assets_dir.parent,
                            stdout=out, stderr=err)
    try:
        found = wait_for(host, FILL_DOWN, SHOT_SECONDS, "after", work)
        check(not found, "the frame with A down, rendered at 2x: the new fill colour, rectangles and texture in place"
              + ("" if not found else f" ({found[:4]})"))
    finally:
        finish(host, stop)
    err.close()
    out.close()
    mod_runs(args, work, command, env)


def mod_runs(args, work, command, env):
    """The program with its mods: first the two that load, then with the broken one as well."""
    app = work / "app_mods"
    (app / "mods").mkdir(parents=True)
    def install(name):
        shutil.copy(args.program_dir / "mods" / f"{name}.nzm", app / "mods")
    install("synthetic_tint")
    install("synthetic_boxes")
    def enable(ids):
        (app / "mods.json").write_text(json.dumps({"enabled_mods": ids, "mod_order": ids}))
    tint = (0, encode(TINT_GREEN / 31), 0)
    fill_word = (TINT_GREEN << 6 | 1) * 0x10001
    command = list(command)
    command[command.index("--app-dir") + 1] = str(app)
    # Long enough for the mods to print two lines each (the tint every 60 frames, the boxes at 30
    # and every 60 after), also on a machine too slow for 60 frames a second.
    command[command.index("--seconds") + 1] = "4"
    command += ["--min-frames", "130"]
    command[command.index("--resolution") + 1] = "1"
    command[command.index("--press-a-after") + 1] = "1000000"
    command += ["--fill-colors", f"{fill_word:08x}", "--box-colors", "F801F801,07C107C1,FFFFFFFF"]
    enable(["synthetic_tint", "synthetic_boxes"])
    with open(work / "err_mods.txt", "w") as err, open(work / "out_mods.txt", "w") as out:
        host = subprocess.Popen(command, env=env, cwd=args.assets_dir.parent, stdout=out, stderr=err)
        try:
            found = wait_for(host, tint, SHOT_SECONDS, "mods", work, BOX_COLOURS[:2] + [(255, 255, 255)], render_scale=1)
            check(not found, "with the mods: the tint's fill, the white third box" + ("" if not found else f" ({found[:4]})"))
        finally:
            finish(host)
    printed = (work / "out_mods.txt").read_text(errors="replace")
    tint_lines = re.findall(r"tint: frame (\d+) entries (\d+) returns (\d+) green (\d+)", printed)
    check(len(tint_lines) >= 2 and all(int(f) == int(e) == int(r) and g == str(TINT_GREEN) for f, e, r, g in tint_lines),
          f"the tint mod's hooks counted every frame at entry and return, with its configured green ({tint_lines[:3]})")
    boxes_lines = re.findall(r"boxes: tint counted (\d+) frames", printed)
    check(len(boxes_lines) >= 2 and all(int(n) % 60 == 30 for n in boxes_lines),
          f"the boxes mod printed the count it imports from the tint mod ({boxes_lines[:3]})")
    mods_err = (work / "err_mods.txt").read_text(errors="replace")
    check("mismatches 0" in mods_err, "with the mods every display list was as the mods make it")

    # A broken mod after the two: the start fails and leaves the program's code as it was.
    install("synthetic_broken")
    enable(["synthetic_tint", "synthetic_boxes", "synthetic_broken"])
    result = subprocess.run(command + ["--expect-mod-error"], env=env, cwd=args.assets_dir.parent, capture_output=True,
                            text=True, timeout=120)
    print(result.stderr.rstrip()[-2000:])
    check(result.returncode == 0 and "Error loading mods:" in result.stderr and "Synthetic Broken: " in result.stderr,
          f"a broken mod fails the start with the mods' error and no entry stays patched (status {result.returncode})")
    check(re.search(r"host: start failed; 0 of \d+ entries", result.stderr) is not None,
          "every entry of the program's code is as before the failed start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--program-dir", required=True, type=Path)
    parser.add_argument("--assets-dir", required=True, type=Path)
    parser.add_argument("--keep")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        args.work = args.inside
        inside(args)
        sys.exit(1 if problems else 0)

    work = Path(tempfile.mkdtemp(prefix="e2e_screen_"))
    run = work / "run"
    run.mkdir(mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(run), VK_INSTANCE_LAYERS="VK_LAYER_KHRONOS_validation")
    result = subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {WIDTH}x{HEIGHT}x24 -noreset", sys.executable, __file__,
                             "--host", args.host, "--program-dir", str(args.program_dir), "--assets-dir",
                             str(args.assets_dir), "--inside", str(work)], env=env, timeout=280)
    check(result.returncode == 0, "the screenshots show what the program draws")
    err = (work / "err.txt").read_text(errors="replace")
    out = (work / "out.txt").read_text(errors="replace")
    print("--- host", err.rstrip()[-3000:], sep="\n")
    validation = [l for l in (err + out).splitlines() if re.search(r"VUID|validation (error|warning)", l, re.I)]
    check(not validation, "no validation message" + ("" if not validation else f": {validation[:3]}"))
    check(err.count("host: display lists") == 2 and "mismatches 0" in err and "mismatches 1" not in err
          and not re.search(r"mismatches [1-9]", err), "both runs saw every display list as written")
    if problems and args.keep:
        shutil.copytree(work, Path(args.keep) / "e2e_screen", dirs_exist_ok=True)
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
