#!/usr/bin/env python3
"""dl-frame renders raw RDP streams to RAM and dumps guest memory.

Each stream fills rectangles into a colour image whose guest bytes start as a known pattern; the
dump taken after the frame must hold the fill values in the touched rows (in the console's byte
order) and the pattern everywhere else. A bad --dump range is refused with a message.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_ram_frame import fill_pixel  # noqa: E402


def cmd(w0, w1):
    return struct.pack(">II", w0, w1)


def color_image(fmt, siz, width, address):
    return cmd((0xFF << 24) | (fmt << 21) | (siz << 19) | (width - 1), address)


def scissor(lrx, lry):
    return cmd(0xED << 24, (lrx << 12) | lry)


def fill_mode():
    return cmd((0xEF << 24) | (3 << 20), 0)  # other modes: cycle type fill


def fill_color(v):
    return cmd(0xF7 << 24, v)


def fill_rect(ulx, uly, lrx, lry):
    return cmd((0xF6 << 24) | (lrx << 12) | lry, (ulx << 12) | uly)


def full_sync():
    return cmd(0xE9 << 24, 0)


def run_case(tool, work, name, siz, width, height, fill, rect):
    address = 0x100000
    row = (width << siz) >> 1
    size = row * height
    rng = random.Random(name)
    pattern = bytes(rng.randrange(256) for _ in range(size))
    ulx, uly, lrx, lry = rect
    stream = (color_image(4 if siz <= 1 else 0, siz, width, address) + scissor(width * 4, height * 4) + fill_mode()
              + fill_color(fill) + fill_rect(ulx * 4, uly * 4, lrx * 4, lry * 4) + full_sync())
    stream_file = os.path.join(work, name + ".rdp")
    image_file = os.path.join(work, name + ".img")
    dump_file = os.path.join(work, name + ".dump")
    open(stream_file, "wb").write(stream)
    open(image_file, "wb").write(pattern)
    result = subprocess.run([tool, "--load", "0x1000=" + stream_file, "--load", "%#x=%s" % (address, image_file),
                             "--rdp", "0x1000,%#x" % (0x1000 + len(stream)), "--render-to-ram",
                             "--dump", "%#x,%d=%s" % (address, size, dump_file)], capture_output=True, text=True)
    if result.returncode != 0:
        return ["%s: dl-frame failed (%d): %s" % (name, result.returncode, result.stderr.strip())]
    expected = bytearray(pattern)
    for y in range(uly, lry + 1):
        if siz == 0:
            # Two pixels a byte, the even column in the high nibble; the last pixel of an odd-width
            # row has no byte.
            for x in range(ulx, min(lrx, 2 * row - 1) + 1):
                nibble = (fill >> (28 - 4 * (x % 8))) & 15
                at = y * row + x // 2
                expected[at] = (expected[at] & 0x0F) | (nibble << 4) if x % 2 == 0 else (expected[at] & 0xF0) | nibble
            continue
        for x in range(ulx, min(lrx, width - 1) + 1):
            b = max(1, (1 << siz) // 2)
            expected[y * row + x * b:y * row + x * b + b] = fill_pixel(siz, fill, x)
    after = open(dump_file, "rb").read()
    bad = [i for i in range(size) if after[i] != expected[i]]
    if bad:
        return ["%s: %d bytes differ, first at %d: %02X, expected %02X" % (name, len(bad), bad[0], after[bad[0]], expected[bad[0]])]
    return []


def main():
    tool = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        problems += run_case(tool, work, "rgba16", 2, 40, 10, 0xF83EF83E, (5, 2, 30, 6))
        problems += run_case(tool, work, "rgba32_odd", 3, 9, 7, 0x80402010, (1, 3, 8, 6))
        problems += run_case(tool, work, "i8_odd", 1, 21, 5, 0xFFFFFFFF, (0, 0, 20, 2))
        problems += run_case(tool, work, "i4_odd", 0, 21, 5, 0xFFFFFFFF, (3, 1, 20, 3))
        bad = subprocess.run([tool, "--rdp", "0,8", "--render-to-ram", "--dump", "0xFFFFFF00,512=" + os.path.join(work, "x")],
                             capture_output=True, text=True)
        if bad.returncode == 0 or "outside guest memory" not in bad.stderr:
            problems.append("a dump past guest memory was not refused: %d %s" % (bad.returncode, bad.stderr))
    for p in problems:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
