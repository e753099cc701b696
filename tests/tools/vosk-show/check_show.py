#!/usr/bin/env python3
"""vosk-show under Xvfb: the presented screen grabbed from the X server (ImageMagick's import)
and the frames read back from the swap chain, checked pixel by pixel; set-up results, the
developer keys, a window resize and the validation layer's silence from the tool's output.

usage: check_show.py VOSK_SHOW"""
import os
import re
import sys
import tempfile

from show_harness import check, failures, frames_by_present, pixel, read_ppm
import show_harness

TOOL = sys.argv[1]


def run(work, args, **kwargs):
    return show_harness.run(TOOL, work, args, **kwargs)


def check_fitted(img, color, name, margin=2, tolerance=0):
    """The 320 x 240 image fitted into 1280 x 720 covers (160, 0, 960, 720); black bars beside it."""
    bad = 0
    for y in range(margin, 720 - margin, 7):
        for x in range(160 + margin, 1120 - margin, 7):
            p = pixel(img, x, y)
            if any(abs(a - b) > tolerance for a, b in zip(p, color)):
                bad += 1
                if bad < 4:
                    print(f"  {name}: ({x},{y}) is {p}, wanted {color}")
        for x in list(range(0, 160 - margin, 9)) + list(range(1120 + margin, 1280, 9)):
            if pixel(img, x, y) != (0, 0, 0):
                bad += 1
                if bad < 4:
                    print(f"  {name}: bar ({x},{y}) is {pixel(img, x, y)}")
    check(bad == 0, f"{name}: the fitted viewport holds the colour and the bars are black")


with tempfile.TemporaryDirectory() as work:
    # The CPU-drawn 32-bit framebuffer in guest memory, nearest filtering: exact colour.
    code, out, img = run(work, ["--size", "1280x720", "--frames", "20", "--fill", "3366CC"], grab=True)
    check(code == 0 and "setup: Success" in out, "set-up succeeds on lavapipe")
    check("Device Name: " in out and "Device Vendor: 0x" in out and "Driver Version: 0x" in out, "three device lines")
    if img:
        check_fitted(img, (0x33, 0x66, 0xCC), "32-bit nearest")

    # The same through the swap chain's own images.
    frames = os.path.join(work, "frames")
    os.makedirs(frames)
    code, out, _ = run(work, ["--frames", "10", "--fill", "3366CC", "--out-dir", frames, "--print-times"])
    names = sorted(os.listdir(frames))
    check(code == 0 and len(names) >= 1, "presented frames are written")
    if names:
        check_fitted(read_ppm(os.path.join(frames, names[-1])), (0x33, 0x66, 0xCC), "read back from the swap chain")

    # A still picture shown from two framebuffers in turn (as the launcher's screen is): every
    # update is presented, the first of a picture drawn, the second composed into the kept
    # picture, the rest copies of it; a new fill (game frame 30, present id 31 on) is drawn at
    # once. Every frame of a fill, drawn or copied, has the same bytes and the exact colour. Each
    # fill lasts 30 frames, so that a loaded machine, which presents only some of them, still
    # presents a copy of each.
    still = os.path.join(work, "still")
    os.makedirs(still)
    code, out, _ = run(work, ["--frames", "60", "--double-buffer", "--refill", "30:CC3333", "--out-dir", still])
    counts = dict(re.findall(r"^(frames kept|frames shown again): (\d+)$", out, re.M))
    check(code == 0 and int(counts.get("frames shown again", 0)) >= 1 and int(counts.get("frames kept", 0)) >= 1,
          f"a still picture is kept and shown again: {counts}")
    by_fill = {}
    for name in sorted(os.listdir(still)):
        present_id = int(re.match(r"frame_(\d+)_", name).group(1))
        by_fill.setdefault(present_id >= 31, []).append(read_ppm(os.path.join(still, name)))
    check(set(by_fill) == {False, True}, f"frames of both fills were presented: {sorted(os.listdir(still))}")
    for refilled, images in by_fill.items():
        color = (0xCC, 0x33, 0x33) if refilled else (0x33, 0x66, 0xCC)
        check(all(img == images[0] for img in images), f"every frame of fill {color} has the same bytes")
        check_fitted(images[0], color, f"still picture {color}")

    # A framebuffer nothing has drawn into (guest memory's zeros, as the launcher's is before a
    # game runs) is shown black, exactly the window's clear, and kept as a still picture is;
    # once the CPU draws into it (game frame 30, present id 31 on) its colour is shown.
    zeros = os.path.join(work, "zeros")
    os.makedirs(zeros)
    code, out, _ = run(work, ["--frames", "60", "--double-buffer", "--fill", "none", "--refill", "30:CC3333", "--out-dir", zeros])
    counts = dict(re.findall(r"^(frames kept|frames shown again): (\d+)$", out, re.M))
    # Each of the two pictures is kept once (30 updates each, as above).
    check(code == 0 and int(counts.get("frames shown again", 0)) >= 2 and int(counts.get("frames kept", 0)) >= 2,
          f"a framebuffer of zeros is kept and shown again: {counts}")
    by_fill = {}
    for name in sorted(os.listdir(zeros)):
        present_id = int(re.match(r"frame_(\d+)_", name).group(1))
        by_fill.setdefault(present_id >= 31, []).append(read_ppm(os.path.join(zeros, name)))
    check(set(by_fill) == {False, True}, f"frames before and after the CPU drew were presented: {sorted(os.listdir(zeros))}")
    if False in by_fill:
        check(all(not any(img[2]) for img in by_fill[False]), "a framebuffer of zeros is black, every pixel")
    if True in by_fill:
        check_fitted(by_fill[True][-1], (0xCC, 0x33, 0x33), "drawn after zeros")

    # Gamma (VI status bit 3): each channel to the power 1 / 2.2.
    code, out, img = run(work, ["--frames", "20", "--fill", "808040", "--gamma"], grab=True)
    if img:
        want = tuple(round(255 * (c / 255) ** 0.45454544) for c in (0x80, 0x80, 0x40))
        check_fitted(img, want, "gamma", tolerance=1)

    # The other two filters keep a flat image flat.
    for name in ("linear", "pixel"):
        code, out, img = run(work, ["--frames", "20", "--fill", "C03020", "--filter", name], grab=True)
        if img:
            check_fitted(img, (0xC0, 0x30, 0x20), f"filter {name}", margin=4)

    # A 16-bit framebuffer: five bits a channel.
    code, out, img = run(work, ["--frames", "20", "--fill", "3366CC", "--depth", "16"], grab=True)
    if img:
        want = tuple(round((c >> 3) / 31 * 255) for c in (0x33, 0x66, 0xCC))
        check_fitted(img, want, "16-bit", tolerance=1)

    # A blank video interface gives a black frame.
    code, out, img = run(work, ["--frames", "20", "--fill", "3366CC", "--blank"], grab=True)
    if img:
        check(all(pixel(img, x, y) == (0, 0, 0) for y in range(0, 720, 13) for x in range(0, 1280, 13)), "blank VI is black")

    # Without programmable sample locations (lavapipe) MSAA4X runs with one sample; the test-only
    # switch keeps 4 samples, which render and resolve; 8x falls back to none on lavapipe.
    code, out, _ = run(work, ["--frames", "5", "--msaa", "4"])
    check("antialiasing: 2" in out and "samples: 1" in out, f"MSAA4X without sample locations: one sample: {out[-300:]}")
    code, out, img = run(work, ["--frames", "20", "--fill", "3366CC", "--msaa", "4", "--msaa-without-sample-locations"],
                         grab=True)
    check("antialiasing: 2" in out and "samples: 4" in out, "MSAA4X kept by the test switch")
    if img:
        check_fitted(img, (0x33, 0x66, 0xCC), "MSAA4X")
    code, out, _ = run(work, ["--frames", "5", "--msaa", "8"])
    check("antialiasing: 0" in out, "MSAA8X falls back to None")

    # A resize in the middle re-creates the swap chain; F2 and F3 flip their switches in
    # developer mode, and reach nothing without it (F4 below, by what it shows).
    code, out, _ = run(work, ["--frames", "40", "--animate", "--rdp", "--resize-at", "10:800x600", "--keys",
                              "5:F2,F3", "--developer"])
    check(code == 0, "resize run ends cleanly")
    resizes = [l for l in out.splitlines() if l.startswith("resizes: ")]
    check(resizes and int(resizes[0].split()[1]) >= 1, f"the swap chain was re-created: {resizes}")
    check("f2: 1" in out and "f3: 1" in out, "F2 and F3 flip their switches")
    check("workloads: 40" in out, "every RDP frame became a processed workload")
    code, out, _ = run(work, ["--frames", "20", "--keys", "5:F2,F3"])
    check("f2: 0" in out and "f3: 0" in out, "no developer mode: no shortcut")

    # F4 turns texture-pack replacements off and on: the scroll scene's texture (its hash taken
    # from its dump, made with the inspector's "Start dumping textures") replaced by a red image
    # shows red, then the game's white and black halves after F4, then red again after F4. Present
    # id n shows game frame n - 1; F4 is pushed before game frame 10 (VI 20) and again before game
    # frame 20 (VI 40). Every update is presented (--present-every-update) and each VI with keys
    # waits for them, so that a loaded machine, which would drop presents and wake the key
    # pusher late, shows every frame on the side of each key it belongs to.
    show_harness.layout(work)
    dumps = os.path.join(work, "dumps")
    os.makedirs(dumps)
    script = show_harness.ui_script(work, "dump", ["at 20", "key F1", "wait 10", "click Textures", f"answer {dumps}",
                                                   "click Start dumping textures", "wait 20"])
    code, out, _ = run(work, ["--scene", "scroll", "--game-rate", "30", "--developer", "--frames", "30", "--ui", script])
    hashes = sorted(show_harness.dumped_sets(dumps))
    check(code == 0 and len(hashes) == 1, f"the scroll scene's texture was dumped: {hashes} {out[-600:]}")
    if hashes:
        pack = os.path.join(work, "pack")
        show_harness.solid_pack(pack, hashes[0], "red")
        red = (255, 0, 0)

        def centres(args, vis):
            folder = os.path.join(work, "f4-" + str(len(os.listdir(work))))
            os.makedirs(folder)
            code, out, _ = run(work, ["--scene", "scroll", "--game-rate", "30", "--frames", str(vis), "--texture-pack", pack,
                                      "--out-dir", folder, "--present-every-update"] + args)
            check(code == 0, f"F4 run {args} ends cleanly: {out[-600:]}")
            shown = {i: pixel(read_ppm(f[0]), 640, 360) for i, f in frames_by_present(folder).items()}
            check(sorted(shown) == list(range(1, vis // 2 + 1)), f"F4 run {args}: every update presented: {sorted(shown)}")
            return shown

        shown = centres(["--developer", "--keys", "20:F4", "--keys", "40:F4"], 60)
        before = [c for i, c in shown.items() if i <= 10]
        between = [c for i, c in shown.items() if 11 <= i <= 20]
        after = [c for i, c in shown.items() if i >= 21]
        check(before and all(c == red for c in before), f"F4: the replacement is shown first: {before}")
        check(between and all(c != red and c[0] == c[1] == c[2] for c in between),
              f"F4: then the game's own texture: {between}")
        check(after and all(c == red for c in after), f"F4 again: the replacement again: {after}")
        shown = centres(["--keys", "20:F4"], 40)
        check(all(c == red for c in shown.values()), f"F4 without developer mode: the replacement stays: {sorted(shown.items())}")

    # A 30 frames/s game at a 60 Hz target: each workload after the first presents twice, the
    # second frame being the workload side's frame target drawn from that same workload (the fill
    # alternates every game frame, so a stale or missing target shows the other colour or black).
    frames2 = os.path.join(work, "frames30")
    os.makedirs(frames2)
    code, out, _ = run(work, ["--size", "640x480", "--frames", "80", "--rdp", "--alternate", "--fill", "3366CC",
                              "--game-rate", "30", "--target-rate", "60", "--out-dir", frames2, "--print-times"])
    check(code == 0, f"interpolated run ends cleanly: {out[-800:]}")
    by_id = frames_by_present(frames2)
    doubled = [i for i, f in by_id.items() if sorted(f) == [0, 1]]
    check(len(doubled) >= 8 and len(doubled) >= len(by_id) // 2,
          f"most workloads present two frames: {sorted((i, sorted(f)) for i, f in by_id.items())}")
    check(all(max(f) <= 1 for f in by_id.values()), "no workload presents more than two frames")
    # Present id n shows game frame n - 1, whose fill its parity gives. Under load the workload
    # side drops workloads, often every other one, so which ids are seen varies; their colours do not.
    fill, other = (0x33, 0x66, 0xCC), (0xCC, 0x99, 0x33)
    for i in doubled:
        first, second = (pixel(read_ppm(by_id[i][k]), 320, 240) for k in (0, 1))
        expected = fill if (i - 1) % 2 == 0 else other
        check(first == expected and second == first,
              f"present {i}: game frame {i - 1}'s fill {expected}, shown {first}, in-between frame {second}")
    counted = re.search(r"frames from targets: (\d+)", out)
    check(counted and int(counted.group(1)) >= len(doubled), f"the second frames came from frame targets: {counted}")
    # The pacing is reported, not checked: timing on a shared machine is no pass criterion.
    intervals = sorted(float(v) for v in re.findall(r"present interval: ([0-9.]+) ms", out))
    if intervals:
        print(f"  60 Hz target, 30 game frames/s: median present interval {intervals[len(intervals) // 2]:.1f} ms")

    # Unsupported choices end set-up with their result and no crash.
    for api, result in (("d3d12", "GraphicsAPINotSupported"), ("metal", "GraphicsAPINotSupported"), ("9", "GraphicsAPINotSupported")):
        code, out, _ = run(work, ["--frames", "5", "--api", api])
        check(code == 3 and f"setup: {result}" in out, f"--api {api} gives {result}: {out}")

print("failures:", len(failures))
sys.exit(1 if failures else 0)
