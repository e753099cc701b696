#!/usr/bin/env python3
"""The renderer's tools in the running renderer: vosk-show under Xvfb with the validation layer,
its inspector ("Game editor", placed left of x = 420 by the layout file) driven by a scripted user
through XTEST (--ui), every check on what the renderer wrote or showed:
- script steps without the arguments they take are refused before the run, a button the
  pointer lacks fails its step;
- texture dumps: "Start dumping textures" writes the scroll scene's texture once (one file set,
  the files and formats of a dump), nothing while dumping is off (the scene swaps its texture
  meanwhile), the same texture again after starting again;
- the draw-call picker: a right click over the perspective scene's yellow square lists its draw
  call; choosing it and "Create draw call mod" writes a draw-call preset for it into the presets
  file; with a material preset that turns interpolation off named in it, the square scene's
  square (same key) is no longer interpolated, while a preset whose key differs changes nothing;
- light presets: the enabled light preset's lights and those a material preset attaches to each
  matching draw call (placed and tinted for it) reach the perspective projection's records;
- "View Draw Call" at 1: the frame shows draw calls 0 and 1 (the fill and the yellow square), not
  the cyan square; the Render tab's ten histories all carry samples;
- the free camera: a middle-button drag of 256 pixels pans the view by (far - near) / 5 x 256 /
  1280 model units, which moves both squares by the amount the projection gives.

usage: check_tools.py VOSK_SHOW"""
import json
import math
import os
import re
import sys
import tempfile

from show_harness import check, failures, frames_by_present, pixel, read_ppm, row_runs
import show_harness

TOOL = sys.argv[1]
YELLOW, CYAN, BACKGROUND = (255, 204, 0), (0, 204, 255), (32, 32, 64)
SQUARE_COMBINE = (0xFCFFFFFF, 0xFFFDFCFE)  # the squares' combine words (PRIMITIVE, alpha 1)
# The perspective scene (hle_scene.h) in the 1280 x 720 window: the 320 x 240 image three times
# over from x = 160; the squares' centres at native x = 160 -/+ centreX x f / aspect / depth x 160.
F = 1 / math.tan(math.radians(60) / 2)
ASPECT, NEAR, FAR, DEPTH, CENTRE = 4 / 3, 10.0, 1000.0, 400.0, 60.0


def native_to_window(x, y):
    return 160 + 3 * x, 3 * y


def square_left(sign):
    """Where a square starts along the middle row, in window pixels."""
    return native_to_window(160 + (sign * CENTRE - 30) * F / ASPECT / DEPTH * 160, 0)[0]


YELLOW_WINDOW = tuple(int(v) for v in native_to_window(160 - CENTRE * F / ASPECT / DEPTH * 160, 120))


def run(work, name, args, steps=None, **kwargs):
    if steps is not None:
        args = args + ["--ui", show_harness.ui_script(work, name, steps)]
    code, out, img = show_harness.run(TOOL, work, args, **kwargs)
    check(code == 0 and "setup: Success" in out, f"{name}: the run ends cleanly: {out[-1500:]}")
    failed = [l for l in out.splitlines() if l.startswith("ui:") and "failed:" in l]
    check(not failed, f"{name}: every UI step was done: {failed}")
    return out


def last_frame(folder):
    by_id = frames_by_present(folder)
    return read_ppm(by_id[max(by_id)][0]) if by_id else None


def frames_folder(work, name):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    return folder


with tempfile.TemporaryDirectory() as work:
    show_harness.layout(work)
    presets_file = os.path.join(work, "data", "vosk", "vosk-presets.json")
    open_inspector = ["at 20", "key F1", "wait 10"]

    # A step without the arguments it takes is refused before anything runs, with its line (a
    # word for a number stopped the tool from the script's thread); --ui needs the tool's window.
    for steps in (["at soon"], ["wait 10", "press left"], ["drag 1 2 3"]):
        script = show_harness.ui_script(work, "bad", steps)
        code, out, _ = show_harness.run(TOOL, work, ["--frames", "5", "--ui", script])
        check(code == 2 and f"vosk-show: not a UI step: {steps[-1]}" in out, f"a bad UI step is refused: {steps}: {out[-600:]}")
    code, out, _ = show_harness.run(TOOL, work, ["--frames", "5", "--own-window", "--ui", script])
    check(code == 2 and "not with --own-window" in out, f"--ui with --own-window is refused: {out[-600:]}")
    # A button the X server's pointer lacks (Xvfb's has 10) fails its step; the run goes on.
    script = show_harness.ui_script(work, "button", ["at 5", "press 40", "release 40", "at 10"])
    code, out, _ = show_harness.run(TOOL, work, ["--frames", "20", "--ui", script])
    check(code == 0 and "failed: press 40" in out and "] at 10" in out, f"a missing button fails its step only: {out[-600:]}")

    # Texture dumps. Game frame n is VI 2n: the texture is swapped in game frames 70 to 89 (VIs
    # 140 to 179), after dumping stopped (about VI 110: each step takes about 20 VIs) and before it
    # starts again.
    first, second = frames_folder(work, "dumps1"), frames_folder(work, "dumps2")
    out = run(work, "dumps", ["--scene", "scroll", "--game-rate", "30", "--developer", "--frames", "240",
                              "--texture-swap", "70:90"],
              open_inspector + ["click Textures", f"answer {first}", "click Start dumping textures", "wait 20",
                                "click Stop dumping textures", "at 200", f"answer {second}", "click Start dumping textures",
                                "wait 20"])
    print("\n".join(l for l in out.splitlines() if l.startswith("ui:")))
    sets1, sets2 = show_harness.dumped_sets(first), show_harness.dumped_sets(second)
    files = {".tmem", ".rice.rdram", ".rice.json", ".tile.json"}
    check(len(sets1) == 1 and all(s == files for s in sets1.values()),
          f"dumping on: the texture drawn in many frames gives one file set: {sets1}")
    check(sets2 == sets1, f"dumping again: the same texture is written again, the one drawn while off never: {sets2}")
    for h in sets1:
        base = os.path.join(first, h + ".v5")
        check(os.path.getsize(base + ".tmem") == 4096, "the .tmem file holds the 4,096 bytes of TMEM")
        # The load block read 2,048 bytes from the texture (32 x 32 16-bit texels, white then black
        # halves), in guest memory's host word order.
        texels = [0xFFFF if x < 16 else 0x0001 for y in range(32) for x in range(32)]
        words = b"".join(((texels[i] << 16) | texels[i + 1]).to_bytes(4, "little") for i in range(0, len(texels), 2))
        check(open(base + ".rice.rdram", "rb").read() == words, "the .rice.rdram file holds the texture's guest RAM")
        load, tile = (json.load(open(base + suffix)) for suffix in (".rice.json", ".tile.json"))
        check(load["type"] == "Block" and load["texture"] == {"address": 0x35A000, "fmt": 0, "siz": 2, "width": 32},
              f"the load's description: {load}")
        check(tile["width"] == 32 and tile["height"] == 32 and tile["tlut"] == "None" and tile["tile"]["siz"] == 2,
              f"the drawn tile's description: {tile}")
        for suffix in (".rice.json", ".tile.json"):
            text = open(base + suffix).read()
            check(text == json.dumps(json.loads(text), indent=4, sort_keys=True) + "\n", f"{suffix}: keys sorted, indent 4")

    # The picker and "Create draw call mod", then the preset's effect on the square scene.
    out = run(work, "picker", ["--scene", "perspective", "--game-rate", "30", "--developer", "--frames", "20"],
              open_inspector + [f"rclick {YELLOW_WINDOW[0]} {YELLOW_WINDOW[1]}",
                                "expect Framebuffers #0 - Perspective #1 - Call #0",
                                "click Framebuffers #0 - Perspective #1 - Call #0", "wait 6", "click Create draw call mod",
                                "wait 6"])
    check("ui: shown: Framebuffers #0 - Perspective #1 - Call #0" in out,
          "a right click over the yellow square lists its draw call in the picker")
    presets = json.load(open(presets_file)) if os.path.exists(presets_file) else {}
    made = list(presets.get("drawCalls", {}).items())
    check(len(made) == 1, f"Create draw call mod wrote one draw-call preset: {presets}")
    if made:
        name, preset = made[0]
        key = preset["key"]
        # The square's combiner (PRIMITIVE) as its combine words, its opaque other mode.
        check(re.fullmatch(r"Draw call [0-9a-f]{16}", name) and preset["enabled"] and preset["materialPresetName"] == "",
              f"the preset's name and state: {name} {preset}")
        check(key["combineL"] == SQUARE_COMBINE[0] and key["combineH"] == SQUARE_COMBINE[1] and key["otherModeL"] == 0x0F0A4000 and
              key["tmemHashes"] == [0] * 8 and preset["mask"]["attribute"] == 2 ** 64 - 1,
              f"the preset's key is the square's, every part compared: {preset}")

        def in_between_frames(name, file_presets):
            with open(presets_file, "w") as f:
                json.dump(file_presets, f)
            folder = frames_folder(work, name)
            run(work, name, ["--size", "640x480", "--scene", "square", "--group-id", "7", "--game-rate", "30",
                             "--target-rate", "60", "--frames", "120", "--out-dir", folder], screen="640x480")
            shown = []
            for i, f in sorted(frames_by_present(folder).items()):
                if sorted(f) == [0, 1] and i >= 3:
                    xs = [x for x, c in row_runs(read_ppm(f[0]), 240) if c == YELLOW]
                    if xs:
                        k = i - 1  # the game frame shown; the in-between frame lies between k - 1 and k
                        shown.append((k, xs[0]))
            return shown

        def square_left_at(k):
            k %= 96
            return 2 * (160 + (-96 + 4 * k if k < 48 else 96 - 4 * (k - 48)) - 16)

        still = dict(presets)
        still["drawCalls"] = {name: dict(preset, materialPresetName="still")}
        still["materials"] = {"still": {"enabled": True, "description": {}, "interpolationEnabled": False}}
        held = in_between_frames("still", still)
        moving = [(k, x) for k, x in held if square_left_at(k) != square_left_at(k - 1)]
        check(len(moving) >= 5 and all(x == square_left_at(k) for k, x in moving),
              f"a material preset that turns interpolation off: the in-between frames show the game's frame: {held}")
        other = json.loads(json.dumps(still))
        other["drawCalls"][name]["key"]["combineL"] ^= 1
        other["drawCalls"][name]["key"]["combineH"] ^= 1
        blended = [(k, x) for k, x in in_between_frames("other-key", other) if square_left_at(k) != square_left_at(k - 1)]
        check(len(blended) >= 5 and all(x == (square_left_at(k) + square_left_at(k - 1)) // 2 for k, x in blended),
              f"a preset whose key differs changes nothing: the in-between frames at the midpoints: {blended}")

    # Light presets reach the perspective projection's records: the enabled light preset's one
    # enabled light as it is, and for each square (a one-cycle draw call with the primitive
    # combiner; the fill is not) the attached preset's enabled light, at twice its position plus
    # the square's model translation (none), twice its radius, tinted by the square's colour.
    with open(presets_file, "w") as f:
        json.dump({"lights": {"lamp": {"enabled": True, "lights": [
                      {"name": "a", "enabled": True, "description": {"position": [1, 2, 3], "attenuationRadius": 100}},
                      {"name": "b", "enabled": False, "description": {}}]},
                  "attached": {"enabled": False, "lights": [
                      {"name": "c", "enabled": True, "description": {"position": [10, 0, 0], "attenuationRadius": 50}}]}},
                   "materials": {"lit": {"description": {}, "lightPresetName": "attached", "lightScale": 2,
                                         "lightPrimColorTint": 1}},
                   "drawCalls": {"squares": {"enabled": True, "materialPresetName": "lit",
                                             "key": {"combineL": SQUARE_COMBINE[0], "otherModeH": 0},
                                             "mask": {"attribute": 0x80 | 0x200, "otherModeH": 0x300000}}}}, f)
    out = run(work, "lights", ["--scene", "perspective", "--game-rate", "30", "--frames", "20", "--print-projection-lights"])
    lights = re.findall(r"light: position (\S+) (\S+) (\S+) radius (\S+) diffuse (\S+) (\S+) (\S+)", out)
    want = [("1.000", "2.000", "3.000", "100.000", "1.000", "1.000", "1.000"),
            ("20.000", "0.000", "0.000", "100.000", "1.000", "0.800", "0.000"),
            ("20.000", "0.000", "0.000", "100.000", "0.000", "0.800", "1.000")]
    check("frame lights: 3" in out and "projection lights: pair 0 projection 1: 3" in out and lights == want,
          f"the preset lights in the perspective projection's records: {lights} {out[-800:]}")
    os.remove(presets_file)

    # "View Draw Call" at 1 (Ctrl and a click make the slider a text field), then the Render tab.
    folder = frames_folder(work, "limit")
    out = run(work, "limit", ["--scene", "perspective", "--game-rate", "30", "--developer", "--frames", "20",
                              "--out-dir", folder, "--print-render-tab"],
              open_inspector + ["click Debugger", "keydown Control_L", "click View Draw Call", "keyup Control_L", "type 1",
                                "key Return", "wait 10", "click Render", "wait 40"])
    img = last_frame(folder)
    colours = {c for _, c in row_runs(img, 360, 420, 1120)} if img else set()
    check(colours == {YELLOW, BACKGROUND}, f"View Draw Call 1: the fill and the yellow square only: {colours}")
    averages = re.findall(r"render tab: Average ([^:]+): ([0-9.]+)ms", out)
    check(len(averages) == 10 and all(float(v) > 0 for _, v in averages),
          f"the Render tab's ten histories carry samples: {averages}")

    # The free camera: seeded from the frame's perspective projection, then a middle-button drag
    # of 256 of the window's 1280 pixels pans it by speed x 0.2 along the view's x.
    folder = frames_folder(work, "camera")
    run(work, "camera", ["--scene", "perspective", "--game-rate", "30", "--developer", "--frames", "20", "--out-dir", folder],
        open_inspector + ["click Debugger", "click Free Camera Enabled", "wait 10", "drag 2 800 600 1056 600 8", "wait 20"])
    img = last_frame(folder)
    runs = row_runs(img, 360, 420, 1120) if img else []
    starts = {c: x for x, c in runs if c in (YELLOW, CYAN)}
    pan = (FAR - NEAR) / 5 * 256 / 1280
    shift = 3 * F / ASPECT * pan / DEPTH * 160
    for colour, sign in ((YELLOW, -1), (CYAN, 1)):
        expected = square_left(sign) + shift
        check(colour in starts and abs(starts[colour] - expected) <= 2,
              f"free camera: the square starts at {starts.get(colour)}, {shift:.1f} pixels on: {expected:.1f} ({runs})")
    if YELLOW in starts:
        print(f"  free camera: the squares moved {starts[YELLOW] - square_left(-1):.1f} window pixels "
              f"(the projection gives {shift:.1f})")

print("failures:", len(failures))
sys.exit(1 if failures else 0)
