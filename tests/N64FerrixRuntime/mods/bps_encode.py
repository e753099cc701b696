#!/usr/bin/env python3
"""Makes a BPS patch from a source and a target file (test fixture encoder).

    bps_encode.py SOURCE TARGET PATCH [--metadata TEXT]

Greedy and slow (fine for fixtures of a few KiB): at each target position it takes the longest
of a SourceRead (same bytes at the same offset), a TargetCopy (earlier output, which may overlap
the bytes being produced) and a SourceCopy (anywhere in the source); shorter runs go out as
TargetRead literals. Prints how many actions of each kind it wrote, one "kind count" a line.
"""
import binascii
import struct
import sys

MIN_RUN = 4


def number(value):
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | low)
            return bytes(out)
        out.append(low)
        value -= 1


def signed(delta):
    return number((abs(delta) << 1) | (1 if delta < 0 else 0))


def run_length(a, a_at, b, b_at, limit):
    n = 0
    while n < limit and a_at + n < len(a) and b_at + n < len(b) and a[a_at + n] == b[b_at + n]:
        n += 1
    return n


def encode(source, target, metadata=b""):
    out = bytearray(b"BPS1")
    out += number(len(source)) + number(len(target)) + number(len(metadata)) + metadata
    counts = {"SourceRead": 0, "TargetRead": 0, "SourceCopy": 0, "TargetCopy": 0}
    literal = bytearray()
    source_rel = 0
    target_rel = 0
    pos = 0

    def flush():
        if literal:
            out.extend(number(((len(literal) - 1) << 2) | 1))
            out.extend(literal)
            counts["TargetRead"] += 1
            literal.clear()

    while pos < len(target):
        rest = len(target) - pos
        best = ("", 0, 0)
        n = run_length(source, pos, target, pos, rest)
        if n >= MIN_RUN:
            best = ("SourceRead", n, 0)
        # TargetCopy from earlier output; the copy may run into what it produces.
        for start in range(pos):
            n = 0
            while n < rest and target[start + n] == target[pos + n]:
                n += 1
            if n > best[1]:
                best = ("TargetCopy", n, start)
        for start in range(len(source)):
            n = run_length(source, start, target, pos, rest)
            if n > best[1]:
                best = ("SourceCopy", n, start)
        kind, length, start = best
        if length < MIN_RUN:
            literal.append(target[pos])
            pos += 1
            continue
        flush()
        if kind == "SourceRead":
            out += number((length - 1) << 2)
        elif kind == "SourceCopy":
            out += number(((length - 1) << 2) | 2) + signed(start - source_rel)
            source_rel = start + length
        else:
            out += number(((length - 1) << 2) | 3) + signed(start - target_rel)
            target_rel = start + length
        counts[kind] += 1
        pos += length
    flush()
    out += struct.pack("<I", binascii.crc32(source) & 0xFFFFFFFF)
    out += struct.pack("<I", binascii.crc32(target) & 0xFFFFFFFF)
    out += struct.pack("<I", binascii.crc32(bytes(out)) & 0xFFFFFFFF)
    return bytes(out), counts


def main(argv):
    metadata = b""
    if "--metadata" in argv:
        i = argv.index("--metadata")
        metadata = argv[i + 1].encode()
        del argv[i:i + 2]
    source_path, target_path, patch_path = argv[1:4]
    with open(source_path, "rb") as f:
        source = f.read()
    with open(target_path, "rb") as f:
        target = f.read()
    patch, counts = encode(source, target, metadata)
    with open(patch_path, "wb") as f:
        f.write(patch)
    for kind, count in counts.items():
        print(kind, count)


if __name__ == "__main__":
    main(sys.argv)
