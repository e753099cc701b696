#!/usr/bin/env python3
"""Checks framebuffers that a frame rendered to RAM left in guest memory.

Each case names a dump of the image's guest bytes before the frame and after it, both in the
console's byte order, and the fill rectangles that the frame drew (inclusive pixel corners, as the
RDP fills them). Rows that a rectangle touched are written back whole: pixels inside a rectangle
hold its fill value, the others their earlier value; every other byte is unchanged.
"""
import json
import sys


def pixel_bytes(siz):
    return {1: 1, 2: 2, 3: 4}[siz]


def fill_pixel(siz, fill, x):
    if siz == 3:
        return fill.to_bytes(4, "big")
    if siz == 2:
        return ((fill >> 16) if x % 2 == 0 else fill & 0xFFFF).to_bytes(2, "big")
    return bytes([fill.to_bytes(4, "big")[x % 4]])


def check(case):
    before = open(case["before"], "rb").read()
    after = open(case["after"], "rb").read()
    if "copy_of" in case:
        # A copy-mode rectangle over the whole image: it holds the source image's bytes.
        source = open(case["copy_of"], "rb").read()
        if after != source:
            return ["%s: the copy differs from its source" % case["name"]]
        return []
    siz, width = case["siz"], case["width"]
    expected = bytearray(before)
    rects = [(r[0], r[1], r[2], r[3], case["fill"]) for r in case["rects"]] + [tuple(r) for r in case.get("also", [])]
    if siz == 0:
        # Two pixels a byte, the even column in the high nibble; a row holds width // 2 bytes, so
        # the last pixel of an odd-width row is not stored.
        row = width // 2
        for ulx, uly, lrx, lry, fill in rects:
            for y in range(uly, lry + 1):
                for x in range(ulx, min(lrx, 2 * row - 1) + 1):
                    at = y * row + x // 2
                    nibble = (fill >> (28 - 4 * (x % 8))) & 15
                    if x % 2 == 0:
                        expected[at] = (expected[at] & 0x0F) | (nibble << 4)
                    else:
                        expected[at] = (expected[at] & 0xF0) | nibble
        return compare(case, expected, after, row)
    b = pixel_bytes(siz)
    row = width * b
    for ulx, uly, lrx, lry, fill in rects:
        for y in range(uly, lry + 1):
            for x in range(ulx, min(lrx, width - 1) + 1):
                at = y * row + x * b
                expected[at:at + b] = fill_pixel(siz, fill, x)
    return compare(case, expected, after, row)


def compare(case, expected, after, row):
    problems = []
    for i, (e, a) in enumerate(zip(expected, after)):
        if e != a:
            problems.append("%s: byte %d (row %d) is %02X, expected %02X" % (case["name"], i, i // row, a, e))
            if len(problems) > 8:
                break
    if len(after) != len(expected):
        problems.append("%s: dump size %d, expected %d" % (case["name"], len(after), len(expected)))
    return problems


def main():
    cases = json.load(open(sys.argv[1]))
    problems = []
    for case in cases:
        problems += check(case)
    for p in problems:
        print(p)
    print("%d cases checked" % len(cases))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
