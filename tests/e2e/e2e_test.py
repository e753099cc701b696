#!/usr/bin/env python3
"""Runs the synthetic program headless through e2e_host and checks what the whole system did.

    e2e_test.py --host E2E_HOST --program-dir DIR [--seconds S] [--frames N] [--rate-tolerance F]
                [--no-frame-rate-floor] [--press-a-after N] [--keep DIR]

The full check is 10 s with the frame rate within 2 frames per 10 s and no quiet sound (the
defaults). CI runs until the program has drawn the frames its checks read, however long a loaded
machine takes (within a limit of minutes), with --no-frame-rate-floor: a machine short of CPU time
draws fewer frames than there are video interrupts, so there only the interrupts' rate is held to
60 a second and the program's frames to no more than that; sanitizer builds (several times slower)
allow a short gap in the sound.

First run (S seconds after the first frame and until the program drew N frames, A pressed after
frame P on a virtual controller): the host's check of every display list, the video interrupts'
rate, the frame rate from the host's clock and from the program's own lines (frames per 10 s of
its clock), the reaction to A, the two tones in the audio file of SDL's disk driver and the frame
count in the FlashRAM save. Second run (until its first frame): the program reads the count back.
"""
import argparse
import array
import math
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

OUTPUT_RATE = 48000
LEFT_HZ, RIGHT_HZ = 440.0, 660.0
problems = []
# The longest a run lasts after its first frame, whether or not the program has drawn its frames.
LIMIT_SECONDS = 150


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        problems.append(what)
    return ok


def xxh3(path):
    out = subprocess.run(["xxhsum", "-H3", str(path)], check=True, capture_output=True, text=True).stdout
    return re.search(r"=\s*([0-9a-fA-F]{16})", out).group(1)


def run_host(args, work, name, seconds, frames, press_a_after):
    audio = work / f"{name}.raw"
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=str(audio), SDL_VIDEODRIVER="dummy")
    command = [args.host, "--rom", str(args.program_dir / "synthetic.z64"), "--rom-hash", xxh3(args.program_dir / "synthetic.z64"),
               "--symbols", str(args.program_dir / "mod_syms.bin"), "--code", str(args.program_dir / "mod_binary.bin"),
               "--app-dir", str(work / "app"), "--seconds", str(seconds), "--min-frames", str(frames),
               "--limit-seconds", str(LIMIT_SECONDS), "--press-a-after", str(press_a_after)]
    started = time.monotonic()
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=LIMIT_SECONDS + 90)
    took = time.monotonic() - started
    print(f"--- {name}: exit {result.returncode} after {took:.1f} s")
    print(result.stderr.rstrip())
    print(result.stdout.rstrip())
    return result, audio


def goertzel_power(samples, rate, frequency):
    k = 2.0 * math.cos(2.0 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def check_audio(path, allowed_gap_ms):
    data = array.array("f")
    data.frombytes(path.read_bytes())
    if sys.byteorder != "little":
        data.byteswap()
    left, right = data[0::2], data[1::2]
    start = next((i for i, v in enumerate(left) if abs(v) > 0.01), None)
    if not check(start is not None, "the audio file holds sound"):
        return
    # From one second after the sound starts to shortly before it ends (the program quits while
    # the device still writes).
    end = next(i for i in range(len(left) - 1, -1, -1) if abs(left[i]) > 0.01)
    first, last = start + OUTPUT_RATE, end - OUTPUT_RATE // 10
    if not check(last - first >= OUTPUT_RATE, f"at least a second of sound after the first ({(last - first) / OUTPUT_RATE:.2f} s)"):
        return
    block = OUTPUT_RATE // 100
    quiet, sounding = [], []
    for b in range(first, last - block, block):
        silent = False
        for channel, name in ((left, "left"), (right, "right")):
            energy = sum(v * v for v in channel[b:b + block]) / block
            if energy < 0.05 * 0.05:
                quiet.append(f"{name} at {(b - start) / OUTPUT_RATE:.2f} s")
                silent = True
        if not silent:
            sounding.append(b)
    quiet_ms = 10 * len({q.split(" at ")[1] for q in quiet})
    check(quiet_ms <= allowed_gap_ms, f"no gap after the first second ({quiet_ms} ms quiet, {allowed_gap_ms} allowed)" +
          (f": {', '.join(quiet[:4])}" if quiet else ""))
    for channel, name, want, other in ((left, "left", LEFT_HZ, RIGHT_HZ), (right, "right", RIGHT_HZ, LEFT_HZ)):
        # Rising zero crossings of the sounding 10 ms blocks (each block with the sample before it).
        rising = sum(1 for b in sounding for i in range(b, b + block) if channel[i - 1] < 0.0 <= channel[i])
        measured = rising * OUTPUT_RATE / max(len(sounding) * block, 1)
        window = channel[first:first + OUTPUT_RATE // 2]
        own, foreign = goertzel_power(window, OUTPUT_RATE, want), goertzel_power(window, OUTPUT_RATE, other)
        check(abs(measured - want) < 2.0 and own > 100 * foreign,
              f"{name} channel: {measured:.1f} Hz (want {want:.0f}), the other tone {10 * math.log10(own / max(foreign, 1e-30)):.0f} dB below")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--program-dir", type=Path, required=True)
    ap.add_argument("--seconds", type=float, default=10.0, help="the first run lasts this long at least")
    ap.add_argument("--frames", type=int, default=0, help="and until the program has drawn this many frames")
    ap.add_argument("--rate-tolerance", type=float, default=2.0, help="frames per 10 s")
    ap.add_argument("--frame-rate-floor", action=argparse.BooleanOptionalAction, default=True,
                    help="the program draws as many frames as there are video interrupts (off: no more than that)")
    ap.add_argument("--allowed-gap-ms", type=int, default=0, help="quiet sound allowed after the first second")
    ap.add_argument("--press-a-after", type=int, default=90)
    ap.add_argument("--keep", type=Path)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="zephro-e2e-") as temporary:
        work = args.keep or Path(temporary)
        work.mkdir(parents=True, exist_ok=True)

        result, audio = run_host(args, work, "first", args.seconds, args.frames, args.press_a_after)
        check(result.returncode == 0, "the first run ends cleanly with every display list as written")
        vi = re.search(r"host: video interrupts every ([\d.]+) ms on average", result.stderr)
        if check(vi is not None, "the host measured the video interrupts"):
            per_10_s = 10000.0 / float(vi.group(1))
            check(abs(per_10_s - 600) <= args.rate_tolerance, f"{per_10_s:.1f} video interrupts per 10 s")
        lists = re.search(r"host: display lists (\d+), last tag (\d+), mismatches (\d+)", result.stderr)
        ran = re.search(r"host: ran (\d+) ms after the first frame", result.stderr)
        if check(lists is not None and ran is not None, "the host counted the display lists and timed the run"):
            count, tag, mismatches = map(int, lists.groups())
            ran_s = int(ran.group(1)) / 1000.0
            check(count == tag and mismatches == 0, f"every frame's display list reached send_dl as written ({count} lists, frames 1 to {tag})")
            check(tag >= args.frames, f"the program drew the {args.frames} frames the run waits for ({tag})")
            expected = round(ran_s * 60)
            allowed = 4 + args.rate_tolerance * ran_s / 10
            if args.frame_rate_floor:
                check(abs(tag - expected) <= allowed, f"{tag} frames in the {ran_s:.1f} s after the first (want {expected})")
            else:
                check(tag <= expected + allowed, f"{tag} frames in the {ran_s:.1f} s after the first (at most {expected + allowed:.0f})")
        check("synthetic: started, saved frames none" in result.stdout, "a fresh save holds no count")
        periodic = [(int(f), int(t)) for f, t in re.findall(r"synthetic: frame (\d+) time_ms (\d+) fill", result.stdout)]
        if check(len(periodic) >= 2, f"{len(periodic)} lines every 60 frames"):
            (f0, t0), (f1, t1) = periodic[0], periodic[-1]
            per_10_s = (f1 - f0) * 10000.0 / max(t1 - t0, 1)
            what = f"{per_10_s:.1f} frames per 10 s of the program's clock (frames {f0} to {f1} in {t1 - t0} ms)"
            if args.frame_rate_floor:
                check(abs(per_10_s - 600) <= args.rate_tolerance, what)
            else:
                check(per_10_s <= 600 + args.rate_tolerance, what + ", at most 600")
        pressed = re.search(r"host: A pressed after frame (\d+), fill colour changed at frame (\d+)", result.stderr)
        reaction = re.search(r"synthetic: frame (\d+) A down fill 80018001", result.stdout)
        if check(pressed is not None and reaction is not None, "A was pressed and the program printed it"):
            after, changed = map(int, pressed.groups())
            printed = int(reaction.group(1))
            check(0 < printed - after <= 5 and changed == printed,
                  f"A pressed after frame {after}: printed at frame {printed}, drawn from frame {changed}")
        check_audio(audio, args.allowed_gap_ms)

        saves = list((work / "app" / "saves").glob("*.bin"))
        saved = None
        if check(len(saves) == 1, "one save file"):
            raw = saves[0].read_bytes()
            if check(raw[:4] == b"SYNF", "the save starts with the program's mark"):
                saved = int.from_bytes(raw[4:8], "big")
                last = periodic[-1][0] if periodic else -1
                check(saved in (last, last - 60), f"the save holds frame count {saved} (last printed {last})")

        result, _ = run_host(args, work, "second", 0, 1, 0)
        check(result.returncode == 0, "the second run ends cleanly")
        if saved is not None:
            check(f"synthetic: started, saved frames {saved}\n" in result.stdout, f"the second run read back {saved}")

    if problems:
        print(f"{len(problems)} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
