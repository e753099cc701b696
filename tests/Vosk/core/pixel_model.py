#!/usr/bin/env python3
"""Reference models of the three pixel decoders, written as float32 (little-endian) records.

usage: pixel_model.py OUT
For each v in 0..65535: decodeRGBA16(v) (4 floats), decodeDepth16(v) (1 float), then
unpackRGBA32 of the 32-bit value v * 65537 XOR 0x00FF00FF (4 floats).
"""
import struct
import sys


def widen(c):
    return ((c << 3) | (c >> 2)) / 255


def main():
    out = bytearray()
    for v in range(65536):
        r, g, b = v >> 11, (v >> 6) & 0x1F, (v >> 1) & 0x1F
        out += struct.pack("<4f", widen(r), widen(g), widen(b), 1.0 if v & 1 else 0.0)
        e = (v >> 13) & 7
        m = (v >> 2) & 0x7FF
        shift = 0 if e > 6 else 6 - e
        out += struct.pack("<f", ((m << shift) - (0x40000 >> e) + 0x40000) / 262143.0)
        c = (v * 65537) ^ 0x00FF00FF
        out += struct.pack("<4f", *[((c >> s) & 0xFF) / 255 for s in (24, 16, 8, 0)])
    open(sys.argv[1], "wb").write(out)


if __name__ == "__main__":
    main()
