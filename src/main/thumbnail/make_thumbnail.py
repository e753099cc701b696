#!/usr/bin/env python3
"""Draws the launcher thumbnail (512 x 512, 8-bit RGBA PNG) and writes it as a C++ array.

usage: make_thumbnail.py <out.cpp>
"""
import struct
import sys
import zlib

SIZE = 512


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pixel(x, y):
    # A dusk sky over a band of hills: deterministic, compresses to a few tens of kilobytes.
    horizon = 320 + int(24 * ((x * 7919 // 97) % 13) / 13)
    if y < horizon:
        t = y / horizon
        return (int(40 + 150 * t), int(30 + 90 * t), int(90 + 60 * (1 - t)), 255)
    shade = ((x // 8 + y // 8) % 2) * 12
    return (30 + shade, 70 + shade, 40, 255)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    lines = ["// Written by src/main/thumbnail/make_thumbnail.py: do not edit.",
             "#include <cstddef>", "#include <cstdint>", "", "namespace vare {", "",
             "extern const std::uint8_t launcher_thumbnail[%d] = {" % len(png)]
    for i in range(0, len(png), 20):
        lines.append("    " + " ".join("0x%02X," % b for b in png[i:i + 20]))
    lines += ["};", "extern const std::size_t launcher_thumbnail_size = %d;" % len(png), "", "} // namespace vare", ""]
    open(sys.argv[1], "w").write("\n".join(lines))


if __name__ == "__main__":
    main()
