#!/usr/bin/env python3
"""Writes the zip texture packs the zip file-system tests open.

Usage: make_pack_zip.py OUT_DIR
pack.vsz: DEFLATE, stored and Zstandard entries, a pack folder inside the archive, a name
with backslashes, a name stored twice and an LZMA entry. bad.vsz: a stored entry whose data
was damaged after its CRC was written."""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def write_zip(path, entries):
    """entries: (name, data, method, payload) with method 0, 8 or 93."""
    body = bytearray()
    central = bytearray()
    for name, data, method, payload in entries:
        n = name.encode()
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, len(payload), len(data), len(n), 0)
        body += n + payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, len(payload), len(data),
                               len(n), 0, 0, 0, 0, 0, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(path, "wb") as f:
        f.write(body + central + end)


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


image = bytes(range(256)) * 40
db = b'{"textures": []}'
write_zip(os.path.join(out, "pack.vsz"), [
    ("pack/vosk.json", db, 8, deflate(db)),
    ("pack/tex/a.png", image, 93, zstd(image)),
    ("pack/tex\\b.dds", b"stored bytes", 0, b"stored bytes"),
    ("pack/dup.png", b"first", 0, b"first"),
    ("pack/dup.png", b"second", 0, b"second"),
    ("packed.png", b"outside the base folder", 0, b"outside the base folder"),
    ("readme.txt", b"hello", 0, b"hello"),
])
# An LZMA entry, written by python's zipfile (method 14).
with zipfile.ZipFile(os.path.join(out, "lzma.vsz"), "w") as z:
    z.writestr(zipfile.ZipInfo("tex/l.png"), b"lzma data" * 10, compress_type=zipfile.ZIP_LZMA)
    z.writestr(zipfile.ZipInfo("tex/ok.png"), b"plain", compress_type=zipfile.ZIP_STORED)
# A stored entry damaged after its CRC was written.
write_zip(os.path.join(out, "bad.vsz"), [("tex/a.png", b"good data", 0, b"good data")])
with open(os.path.join(out, "bad.vsz"), "r+b") as f:
    f.seek(30 + len("tex/a.png"))
    f.write(b"X")
with open(os.path.join(out, "image.bin"), "wb") as f:
    f.write(image)
