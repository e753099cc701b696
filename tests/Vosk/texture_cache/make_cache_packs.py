#!/usr/bin/env python3
"""Writes the texture packs the texture cache tests load.

Usage: make_cache_packs.py OUT_DIR
Folders "base", "over", "v2", "zero", "late", "late-v2" and "late-images", zip packs "zipped.vsz" (stored, DEFLATE, Zstandard and
zip64 entries) and low-mip files "lowmip-*.bin". Every image is a PNG whose first texel says which
file it is: (index, size, layer, 255). OUT_DIR/hashes.json lists the hashes used."""
import json
import os
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]


def png(width, height, first):
    rows = b""
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(first) if (x, y) == (0, 0) else bytes(((x * 7) & 255, (y * 5) & 255, 128, 255))
        rows += b"\0" + bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def low_mip_record(name, width, height, dxgi, mips, version=0):
    """mips: list of (data, pitch)."""
    rec = b"LOMC" + struct.pack("<IIIIII", version, width, height, dxgi, len(mips), len(name))
    rec += b"".join(struct.pack("<I", len(d)) for d, _ in mips)
    rec += b"".join(struct.pack("<I", p) for _, p in mips)
    rec += name
    return rec, mips


def low_mip_file(records):
    data = bytearray()
    for rec, mips in records:
        data += rec
        for mip, _ in mips:
            data += b"\0" * ((-len(data)) % 512)
            data += mip
    return bytes(data)


def bc1_solid(blocks, rgb565):
    # colour0 = colour1 = rgb565, every index 0: the whole block is that colour
    return struct.pack("<HHI", rgb565, rgb565, 0) * blocks


def write_pack(folder, database, images, extra=None):
    os.makedirs(folder, exist_ok=True)
    if database is not None:
        with open(os.path.join(folder, "vosk.json"), "w") as f:
            json.dump(database, f)
    for name, data in images.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for name, data in (extra or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def entry(hash_text, path, operation="auto", shift="auto"):
    return {"path": path, "hashes": {"vosk": hash_text, "rice": ""}, "operation": operation, "shift": shift}


def database(entries, version=5):
    return {"configuration": {"autoPath": "vosk", "configurationVersion": 3, "hashVersion": version,
                              "defaultOperation": "stream", "defaultShift": "half"},
            "textures": entries}


hashes = {"stall": "00000000000000a1", "preload": "00000000000000a2", "stream": "00000000000000a3",
          "both": "00000000000000b1", "zero": "0000000000000000"}

# base: one image of each operation; the streamed one has a 4 x 4 BC1 low-mip texture.
write_pack(os.path.join(out, "base"),
           database([entry(hashes["stall"], "stall", "stall", "none"), entry(hashes["preload"], "preload", "preload"),
                     entry(hashes["stream"], "dir/stream", "stream"), entry(hashes["both"], "both", "stall"),
                     entry("00000000000000e1", ""), entry("00000000000000e2", "")]),
           {"auto/00000000000000e1.png": png(4, 4, (8, 4, 0, 255)), "stall.png": png(16, 8, (1, 16, 0, 255)), "preload.png": png(8, 8, (2, 8, 0, 255)),
            "dir/stream.png": png(32, 32, (3, 32, 0, 255)), "both.png": png(8, 4, (4, 8, 0, 255))},
           {"vosk-low-mip-cache.bin": low_mip_file([low_mip_record(b"dir\\stream.png", 4, 4, 71, [(bc1_solid(1, 0xF800), 8)])])})
# over: replaces "both" with another image.
write_pack(os.path.join(out, "over"), database([entry(hashes["both"], "both", "stall")]),
           {"both.png": png(24, 12, (5, 24, 1, 255))})
# zero: a pack that replaces hash 0.
write_pack(os.path.join(out, "zero"), database([entry(hashes["zero"], "z", "stall")]), {"z.png": png(4, 4, (6, 4, 0, 255))})
# v2: keyed by version-2 TMEM hashes given on the command line after OUT_DIR.
if len(sys.argv) > 2:
    write_pack(os.path.join(out, "v2"), database([entry(sys.argv[2], "old", "stall")], version=2),
               {"old.png": png(12, 12, (7, 12, 0, 255))})
    # late and late-v2: records whose files are not images yet; the tests copy the images of
    # late-images over them and look the textures up again.
    write_pack(os.path.join(out, "late-v2"), database([entry(sys.argv[2], "old2", "stall")], version=2),
               {"old2.png": b"not an image yet"})
write_pack(os.path.join(out, "late"), database([entry("00000000000000f1", "f1", "stall"), entry("00000000000000f2", "f2", "stall")]),
           {"f1.png": b"not an image yet", "f2.png": b"not an image yet"})
write_pack(os.path.join(out, "late-images"), None,
           {"f1.png": png(4, 4, (14, 4, 1, 255)), "f2.png": png(4, 4, (15, 4, 1, 255)), "old2.png": png(4, 4, (16, 4, 0, 255))})

# zipped: the same image under four storage methods, Stall each.
names = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}
zip_entries = [entry("00000000000000c%d" % i, n, "stall") for i, n in enumerate(["stored", "deflated", "zstd", "big"])]
zpath = os.path.join(out, "zipped.vsz")
with zipfile.ZipFile(zpath, "w") as z:
    z.writestr("vosk.json", json.dumps(database(zip_entries)), compress_type=zipfile.ZIP_DEFLATED)
    for i, (n, method) in enumerate(names.items()):
        z.writestr(n + ".png", png(8 + i, 8, (10 + i, 8 + i, 0, 255)), compress_type=method)
    with z.open("big.png", "w", force_zip64=True) as f:
        f.write(png(11, 8, (13, 11, 0, 255)))
# Zstandard (method 93) is appended by hand: python's zipfile does not write it.
data = png(10, 8, (12, 10, 0, 255))
packed = subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
with open(zpath, "rb") as f:
    blob = f.read()
end = blob.rfind(b"PK\x05\x06")
count, central_size, central_offset = struct.unpack("<HII", blob[end + 10:end + 20])
body, central = blob[:central_offset], blob[central_offset:central_offset + central_size]
name = b"zstd.png"
crc = zlib.crc32(data) & 0xFFFFFFFF
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0, crc, len(packed), len(data), len(name), 0) + name + packed
central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0, 0, crc, len(packed), len(data), len(name), 0, 0, 0,
                       0, 0, len(body)) + name
body += local
with open(zpath, "wb") as f:
    f.write(body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count + 1, count + 1, len(central), len(body), 0))

# Low-mip files for the reader's checks.
one = low_mip_record(b"a\\b.dds", 64, 64, 71, [(bc1_solid(256, 0x07E0), 128)])
with open(os.path.join(out, "lowmip-one.bin"), "wb") as f:
    f.write(low_mip_file([one]))
twice = [low_mip_record(b"same.dds", 4, 4, 71, [(bc1_solid(1, 0x001F), 8)]),
         low_mip_record(b"same.dds", 8, 8, 71, [(bc1_solid(4, 0x001F), 16)])]
with open(os.path.join(out, "lowmip-twice.bin"), "wb") as f:
    f.write(low_mip_file(twice))
with open(os.path.join(out, "lowmip-garbage.bin"), "wb") as f:
    f.write(low_mip_file([one]) + b"garbage!")
with open(os.path.join(out, "lowmip-short.bin"), "wb") as f:
    f.write(low_mip_file([one])[:-100])
long_name = low_mip_record(b"n" * 64, 4, 4, 71, [(bc1_solid(1, 1), 8)])
with open(os.path.join(out, "lowmip-name.bin"), "wb") as f:
    f.write(low_mip_file([long_name])[:40])
bad_pitch = low_mip_record(b"p.dds", 8, 8, 71, [(bc1_solid(4, 1), 64)])  # 2 rows x 64 > 32 bytes
with open(os.path.join(out, "lowmip-pitch.bin"), "wb") as f:
    f.write(low_mip_file([bad_pitch]))
many = low_mip_record(b"m.dds", 4, 4, 71, [(bc1_solid(1, 1), 8)] * 40)
with open(os.path.join(out, "lowmip-mips.bin"), "wb") as f:
    f.write(low_mip_file([many]))

# Records that pass the file's own checks but ask the device for what it must not do.
hostile = {
    # 12-byte texels, a 64-byte pitch: 2 rows x 64 fit the mip, but a row is not whole texels
    "lowmip-rgb32-pitch.bin": [low_mip_record(b"pitch.dds", 5, 2, 6, [(b"\1" * 128, 64)])],
    # a 1 x 1 texture with 15 mips
    "lowmip-chain.bin": [low_mip_record(b"chain.dds", 1, 1, 28, [(b"\2" * 4, 4)] * 15)],
    # 12-byte texels at offset 512, which is not a whole number of them
    "lowmip-rgb32-offset.bin": [low_mip_record(b"offset.dds", 5, 1, 6, [(b"\3" * 60, 60)])],
    # a depth format
    "lowmip-depth.bin": [low_mip_record(b"depth.dds", 4, 4, 40, [(b"\4" * 64, 16)])],
}
for name, records in hostile.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(low_mip_file(records))
# 12-byte texels where they may start: a first record of 512 bytes puts the second's mip at 1536.
with open(os.path.join(out, "lowmip-rgb32-placed.bin"), "wb") as f:
    f.write(low_mip_file([low_mip_record(b"pad.dds", 16, 8, 28, [(b"\5" * 512, 64)]),
                          low_mip_record(b"rgb.dds", 5, 2, 6, [(struct.pack("<f", 0.5) * 30, 60)])]))

with open(os.path.join(out, "hashes.json"), "w") as f:
    json.dump(hashes, f)
