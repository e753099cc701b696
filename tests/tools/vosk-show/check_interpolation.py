#!/usr/bin/env python3
"""Frame interpolation end to end: vosk-show's HLE scenes at 30 game frames a second shown at a
60 Hz target in a 640 x 480 window (two pixels a pixel of the 320 x 240 image), every presented
frame read back from the swap chain.

Present id n shows game frame n - 1. A workload that presented two frames shows its in-between
frame (weight 0.5 between game frames n - 2 and n - 1) first, then the game frame as drawn. A
loaded machine makes the present side skip whole workloads, so an in-between frame is set
against where the scene puts its two neighbouring game frames, and every game frame shown is
checked to be there:
- square, transform group 7: every in-between frame shows the square at the midpoint of its
  neighbours, within a pixel;
- square, transform group 0 (never matched): no in-between motion, the frame shows the game's;
- square, transform group 7, multisampled (4 samples, kept on by the test-only switch: the
  software driver has no programmable sample locations): every frame comes from a multisampled
  target resolved into the workload side's frame target; none is black, every in-between frame at
  its neighbours' midpoint;
- scroll: once the tile is detected as scrolling (from the eighth game frame on) every
  in-between frame shows the texture half a step on, also across the wrap of the tile's
  coordinates (game frame 64), so every presented frame moves it by the same step.

usage: check_interpolation.py VOSK_SHOW"""
import os
import sys
import tempfile

from show_harness import check, failures, frames_by_present, pixel, read_ppm
import show_harness

TOOL = sys.argv[1]
ROW = 240                        # the middle row of the window
SQUARE = (255, 204, 0)
SCROLL_LEFT, SCROLL_RIGHT = 192, 448  # the textured square's columns; one texture period wide
PERIOD = SCROLL_RIGHT - SCROLL_LEFT


def run_scene(work, name, extra, vis=160):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    code, out, _ = show_harness.run(TOOL, work, ["--size", "640x480", "--frames", str(vis), "--game-rate", "30",
                                                 "--target-rate", "60", "--out-dir", folder] + extra, screen="640x480")
    check(code == 0 and "setup: Success" in out, f"{name}: the run ends cleanly: {out[-800:]}")
    counted = [l for l in out.splitlines() if l.startswith("frames from targets: ")]
    check(counted and int(counted[0].split()[-1]) > 0, f"{name}: frames came from the workload side's targets")
    return frames_by_present(folder)


def doubled(by_id, measure, first_frame=0):
    """{game frame: (in-between, drawn)} measured in every workload from first_frame on that
    presented two frames, where both could be measured."""
    out = {}
    for i, frames in sorted(by_id.items()):
        if i - 1 < first_frame or sorted(frames) != [0, 1]:
            continue
        pair = tuple(measure(read_ppm(frames[k])) for k in (0, 1))
        if None not in pair:
            out[i - 1] = pair
    return out


def square_offset(k):
    """The square's centre in image pixels right of the middle in game frame k (hle_scene.cpp)."""
    k %= 96
    return -96 + 4 * k if k < 48 else 96 - 4 * (k - 48)


def square_x(k):
    return 2 * (160 + square_offset(k))


def square_centre(img):
    xs = [x for x in range(img[0]) if pixel(img, x, ROW) == SQUARE]
    return (xs[0] + xs[-1] + 1) / 2 if xs else None


def square_weighted_centre(img):
    """The square's centre along the middle row with its edges' partial coverage (multisampled
    frames blend the edge pixels): the background-to-yellow red channel as each pixel's weight."""
    weights = [(pixel(img, x, ROW)[0] - 0x20) / (SQUARE[0] - 0x20) for x in range(img[0])]
    total = sum(w for w in weights if w > 0.02)
    return sum((x + 0.5) * w for x, w in enumerate(weights) if w > 0.02) / total if total > 1 else None


def scroll_phase(img):
    """Where the texture's black-to-white edge lies, modulo the period (the white-to-black edge
    half a period on stands in when the other is near the square's border). Filtering spreads an
    edge over a few pixels: it lies where the window's brightness, summed, puts it."""
    def level(x):
        return pixel(img, x, ROW)[0] / 255
    for x in range(SCROLL_LEFT + 12, SCROLL_RIGHT - 12):
        if (level(x) >= 0.5) != (level(x - 1) >= 0.5):
            light = sum(level(k) for k in range(x - 8, x + 8))
            rising = level(x) >= 0.5
            edge = x + 8 - light if rising else x - 8 + light
            return round((edge - SCROLL_LEFT + (0 if rising else PERIOD // 2)) % PERIOD, 2)
    return None


def wrapped(d):
    return (d + PERIOD // 2) % PERIOD - PERIOD // 2


with tempfile.TemporaryDirectory() as work:
    # The square with a transform group of its own: in-between frames at the midpoints.
    frames = doubled(run_scene(work, "square", ["--scene", "square", "--group-id", "7"]), square_centre)
    check(all(drawn == square_x(k) for k, (_, drawn) in frames.items()),
          f"square: the game frames are where the scene puts them: {frames}")
    errors = {k: abs(mid - (square_x(k - 1) + square_x(k)) / 2) for k, (mid, _) in frames.items() if k > 0}
    check(sum(1 for k in errors if square_x(k - 1) != square_x(k)) >= 5, f"square: enough in-between frames: {frames}")
    check(all(e <= 1 for e in errors.values()), f"square: each in-between frame at its neighbours' midpoint: {errors}")
    if errors:
        print(f"  square, group 7: {len(errors)} in-between frames, largest midpoint error {max(errors.values()):.1f} px "
              f"(neighbours 8 px apart)")

    # Multisampled: frame 0 of a workload is a frame target too, resolved from the multisampled
    # render target; no frame is black. A loaded machine cuts a workload's frames after its first
    # (a newer workload is waiting), so every presented frame is set against both places it may
    # show: the game frame, or the in-between frame at the midpoint of it and the one before.
    by_id = run_scene(work, "msaa", ["--scene", "square", "--group-id", "7", "--msaa", "4",
                                     "--msaa-without-sample-locations"])
    shown = {(i, k): read_ppm(p) for i, f in by_id.items() for k, p in f.items()}
    black = [key for key, img in shown.items() if all(pixel(img, x, y) == (0, 0, 0) for x, y in ((8, 8), (320, 240), (600, 400)))]
    check(shown and not black, f"msaa: no black frame (of {len(shown)}): {black[:5]}")
    wrong, midpoints = [], 0
    for (i, k), img in sorted(shown.items()):
        c = square_weighted_centre(img)
        game, mid = square_x(i - 1), (square_x(i - 2) + square_x(i - 1)) / 2
        if c is None or (abs(c - game) > 1 and (k != 0 or abs(c - mid) > 1)):
            wrong.append((i, k, c, game, mid))
        elif k == 0 and abs(c - mid) <= 1 and square_x(i - 2) != square_x(i - 1):
            midpoints += 1
    check(not wrong, f"msaa: every frame shows the game frame or the midpoint before it: {wrong[:5]}")
    check(midpoints >= 3, f"msaa: in-between frames were shown: {midpoints}")
    print(f"  square, multisampled: {len(shown)} frames, {midpoints} in-between frames at their neighbours' midpoint")

    # Transform group 0 is never matched: the in-between frame shows the game's frame.
    frames = doubled(run_scene(work, "group0", ["--scene", "square", "--group-id", "0"]), square_centre)
    check(sum(1 for k in frames if k > 0 and square_x(k - 1) != square_x(k)) >= 5, f"group 0: enough frames: {frames}")
    check(all(mid == square_x(k) and drawn == square_x(k) for k, (mid, drawn) in frames.items()),
          f"group 0: no in-between motion: {frames}")

    # The scrolling texture: the drawn frames one step (4 pixels) a game frame apart, the
    # in-between frames half a step before them from the eighth game frame on.
    frames = doubled(run_scene(work, "scroll", ["--scene", "scroll"], vis=200), scroll_phase)
    check(len(frames) >= 5, f"scroll: enough workloads presented two frames: {frames}")
    if frames:
        first = min(frames)
        base = frames[first][1] - 4 * first
        drift = [abs(wrapped(drawn - base - 4 * k)) for k, (_, drawn) in frames.items()]
        check(max(drift) <= 1, f"scroll: the game frames scroll 4 pixels a frame: {frames}")
        errors = {k: abs(wrapped(mid - (base + 4 * k - 2))) for k, (mid, _) in frames.items() if k >= 8}
        check(len(errors) >= 5 and all(e <= 1 for e in errors.values()),
              f"scroll: each in-between frame half a step on: {errors}")
        # Game frame 64 takes uls from 126 back to 0.
        check(any(64 <= k <= 72 for k in errors), f"scroll: in-between frames just after the wrap: {sorted(errors)}")
        if errors:
            print(f"  scroll: {len(errors)} in-between frames, largest error {max(errors.values()):.1f} px")

print("failures:", len(failures))
sys.exit(1 if failures else 0)
