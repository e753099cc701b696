#!/usr/bin/env python3
"""Runs the synthetic program on screen: e2e_host with the real renderer in a 640 x 480 window
(twice the program's 320 x 240 frame) under its own X server, the Vulkan validation layer on.

    e2e_screen_test.py --host E2E_HOST --program-dir DIR --assets-dir DIR [--keep DIR]

Screenshots (`import -window root`) show the fill colour, the three solid rectangles and the
textured rectangle (the ROM's texture) at their places; after the host presses A on a virtual
controller the fill colour turns from blue to red. Edges are left out by a margin of three
screen pixels: the frame is scaled up with filtering. No validation message may be printed.

The fill colours are half-intensity 5-bit channels (16 of 31); the renderer shows them as 189
of 255 (gamma encoded), full-intensity channels as 255.
"""
import argparse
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
# (ulx, uly, lrx, lry) in the program's pixels, both corners inside, and the colour.
RECTANGLES = [((20, 20, 79, 59), (255, 0, 0)), ((100, 20, 159, 59), (0, 255, 0)), ((180, 20, 239, 59), (0, 0, 255))]
TEXTURE_AT = (240, 140)  # 32 x 32 texels, one program pixel each


def shot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=True, capture_output=True)
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return lambda x, y: tuple(raw[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3])


def near(a, b):
    return all(abs(p - q) <= TOLERANCE for p, q in zip(a, b))


def region_colours(px, x0, y0, x1, y1):
    """The distinct colours of screen pixels x0..x1, y0..y1 (inclusive), every other one."""
    return {px(x, y) for y in range(y0, y1 + 1, 2) for x in range(x0, x1 + 1, 2)}


def frame_problems(px, fill):
    """What differs from the frame the program draws with `fill`, as a list of texts."""
    found = []
    def expect(x0, y0, x1, y1, colour, what):
        bad = [c for c in region_colours(px, x0, y0, x1, y1) if not near(c, colour)]
        if bad:
            found.append(f"{what}: {bad[:3]} where {colour} was expected")
    for (ulx, uly, lrx, lry), colour in RECTANGLES:
        x0, y0, x1, y1 = ulx * SCALE + MARGIN, uly * SCALE + MARGIN, (lrx + 1) * SCALE - 1 - MARGIN, (lry + 1) * SCALE - 1 - MARGIN
        expect(x0, y0, x1, y1, colour, f"rectangle {ulx},{uly}")
        # Around it: the fill colour, up to the next rectangle.
        expect(x0, y0 - 2 * MARGIN - 8, x1, y0 - 2 * MARGIN, fill, f"above rectangle {ulx},{uly}")
        expect(x0, y1 + 2 * MARGIN, x1, y1 + 2 * MARGIN + 8, fill, f"below rectangle {ulx},{uly}")
        expect(x0 - 2 * MARGIN - 8, y0, x0 - 2 * MARGIN, y1, fill, f"left of rectangle {ulx},{uly}")
    # The rest of the screen away from what is drawn (the triangle is not drawn: see the report).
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


def wait_for(px_source, fill, seconds, name, work):
    """Takes screenshots until one shows the frame with `fill`; returns the last problems."""
    deadline = time.monotonic() + seconds
    found = ["no screenshot"]
    while time.monotonic() < deadline:
        time.sleep(0.5)
        found = frame_problems(shot(work / f"{name}.png"), fill)
        if not found:
            break
    return found


def finish(host):
    """The host quits by itself 8 s after its first frame."""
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
               "--screen", f"{WIDTH}x{HEIGHT}"]
    err = open(work / "err.txt", "w")
    out = open(work / "out.txt", "w")
    # Run where the UI's "assets" folder is.
    host = subprocess.Popen(command, env=env, cwd=args.assets_dir.parent, stdout=out, stderr=err)
    try:
        found = wait_for(None, FILL_UP, 8, "before", work)
        check(not found, "the frame with A up: fill, rectangles and texture in place" + ("" if not found else f" ({found[:4]})"))
    finally:
        finish(host)
    # Second run: A pressed from the 30th frame on.
    command[command.index("--press-a-after") + 1] = "30"
    host = subprocess.Popen(command, env=env, cwd=args.assets_dir.parent, stdout=out, stderr=err)
    try:
        found = wait_for(None, FILL_DOWN, 8, "after", work)
        check(not found, "the frame with A down: the new fill colour, rectangles and texture in place"
              + ("" if not found else f" ({found[:4]})"))
    finally:
        finish(host)
    err.close()
    out.close()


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
    result = subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {WIDTH}x{HEIGHT}x24", sys.executable, __file__,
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
