#!/usr/bin/env python3
"""Builds the zip archives the zip reader tests open.

Usage: make_zip_fixtures.py OUT_DIR

Writes archives made by the `zip` tool, by python's zipfile and by a small writer below (for
Zstandard entries, zip64 records and hostile archives), plus OUT_DIR/expect.json, which maps
each good archive to its entries: {"name": {"content": "<file under OUT_DIR/content>"}}.
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from zip_writer import Entry, raw_deflate, zstd_compress, write_zip  # noqa: E402

OUT = sys.argv[1]
CONTENT = os.path.join(OUT, "content")
expect = {}


def content_file(data):
    """Stores data under content/ and returns its file name."""
    name = "c%03d.bin" % len(os.listdir(CONTENT))
    with open(os.path.join(CONTENT, name), "wb") as f:
        f.write(data)
    return name


def build(name, entries, **kw):
    return write_zip(os.path.join(OUT, name), entries, **kw)


def record(archive, entries):
    expect[archive] = {name: {"content": content_file(data)} for name, data in entries.items()}


def main():
    os.makedirs(CONTENT, exist_ok=True)
    rng = random.Random(1234)
    text = b"".join(b"line %d of the fixture text\n" % i for i in range(3000))
    noise = bytes(rng.getrandbits(8) for _ in range(70000))
    small = b"hello zip\n"

    # --- made by the zip tool -----------------------------------------------------------------
    tree = os.path.join(OUT, "tree")
    os.makedirs(os.path.join(tree, "sub", "deeper"), exist_ok=True)
    files = {"a.txt": text, "sub/b.bin": noise, "sub/deeper/c.txt": small, "empty.txt": b""}
    for name, data in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    subprocess.run(["zip", "-q", "-r", "-X", os.path.join(OUT, "tool_deflate.zip"), "."], cwd=tree, check=True)
    subprocess.run(["zip", "-q", "-r", "-X", "-0", os.path.join(OUT, "tool_stored.zip"), "."], cwd=tree, check=True)
    subprocess.run(["zip", "-q", "-r", "-X", "-z", os.path.join(OUT, "tool_comment.zip"), "."], cwd=tree,
                   input=b"an archive comment\n", check=True)
    for archive in ("tool_deflate.zip", "tool_stored.zip", "tool_comment.zip"):
        record(archive, files)
    shutil.rmtree(tree)

    # --- made by python's zipfile -------------------------------------------------------------
    py_files = {"x/one.txt": text, "two.bin": noise, "three.txt": small}
    with zipfile.ZipFile(os.path.join(OUT, "py_mixed.zip"), "w") as z:
        z.writestr(zipfile.ZipInfo("x/"), b"")
        z.writestr("x/one.txt", text, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("two.bin", noise, compress_type=zipfile.ZIP_STORED)
        z.writestr("three.txt", small, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    record("py_mixed.zip", py_files)
    with zipfile.ZipFile(os.path.join(OUT, "py_force_zip64.zip"), "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as f:
            f.write(text)
        z.writestr("small.txt", small)
    record("py_force_zip64.zip", {"big.txt": text, "small.txt": small})
    # More than 65535 entries: only the zip64 end records can count them.
    build("many_entries.zip", [Entry("f%05d" % i, b"%d" % i) for i in range(65540)], zip64_end=True)

    # --- Zstandard and zip64 by the small writer ----------------------------------------------
    build("zstd.zip", [Entry("text.txt", text, 93), Entry("noise.bin", noise, 93), Entry("empty", b"", 93),
                       Entry("plain.txt", small, 0)])
    record("zstd.zip", {"text.txt": text, "noise.bin": noise, "empty": b"", "plain.txt": small})
    two_frames = zstd_compress(text[:5000]) + zstd_compress(text[5000:])
    build("zstd_frames.zip", [Entry("joined.txt", text, 93, payload=two_frames)])
    record("zstd_frames.zip", {"joined.txt": text})
    build("zip64_writer.zip", [Entry("a.txt", text, 8, zip64=True), Entry("b.bin", noise, 0, zip64=True),
                               Entry("c.txt", small, 93, zip64=True)], zip64_end=True)
    record("zip64_writer.zip", {"a.txt": text, "b.bin": noise, "c.txt": small})
    build("empty_archive.zip", [])
    record("empty_archive.zip", {})

    # --- hostile and broken archives ----------------------------------------------------------
    for i, name in enumerate(["../evil.txt", "/etc/evil.txt", "a/../../evil.txt", "C:\\evil.txt",
                              "a\\..\\..\\evil.txt", "./a.txt", "a/./b.txt", b"nul\x00.txt"]):
        build("unsafe_%d.zip" % i, [Entry("fine.txt", small), Entry(name, small)])

    zeros = bytes(32 << 20)
    bomb = raw_deflate(zeros, 9)
    # Declares 1 KiB, inflates to 32 MiB: must stop at the declared size.
    build("bomb_lying.zip", [Entry("bomb.bin", zeros, 8, payload=bomb, usize=1024)])
    # Declares its true 32 MiB: refused by a 16 MiB limit, read with a larger one.
    build("bomb_honest.zip", [Entry("bomb.bin", zeros, 8, payload=bomb)])
    zstd_bomb = zstd_compress(zeros[: 4 << 20])
    build("bomb_zstd_lying.zip", [Entry("bomb.bin", zeros, 93, payload=zstd_bomb, usize=1024)])
    # Declares far more than it holds.
    build("size_above_real.zip", [Entry("big.txt", text, 8, usize=200 << 20)])
    build("size_100_gib.zip", [Entry("big.txt", text, 8, usize=100 << 30, zip64=True)], zip64_end=True)
    build("size_above_real_zstd.zip", [Entry("big.txt", text, 93, usize=len(text) + 1)])
    # A stored entry whose two sizes disagree.
    build("stored_size_mismatch.zip", [Entry("s.txt", text, 0, usize=len(text) * 2)])
    build("bad_crc.zip", [Entry("ok.txt", small), Entry("bad.txt", text, 8, crc=0x12345678)])
    build("bad_crc_stored.zip", [Entry("bad.txt", small, 0, crc=0)])
    build("corrupt_deflate.zip", [Entry("c.bin", text, 8, payload=bytes(rng.getrandbits(8) for _ in range(500)))])
    cut = raw_deflate(text)
    build("cut_deflate.zip", [Entry("c.txt", text, 8, payload=cut[: len(cut) // 2])])
    zc = zstd_compress(text)
    build("corrupt_zstd.zip", [Entry("c.txt", text, 93, payload=zc[:10] + bytes(40) + zc[50:])])
    build("cut_zstd.zip", [Entry("c.txt", text, 93, payload=zc[: len(zc) // 2])])
    build("encrypted.zip", [Entry("e.txt", small, 0, flags=1)])
    build("unsupported_method.zip", [Entry("m.txt", small, 14, payload=small)])
    build("bad_local_sig.zip", [Entry("l.txt", small, local_sig=0x01020304)])
    # Overlapping entries: 64 names for one compressed record of 16 MiB of zeros, an entry that
    # starts inside another's data, and a local header whose extra length runs into the next entry.
    zeros16 = zeros[: 16 << 20]
    shared = Entry("e00", zeros16, 8)
    build("overlap_alias.zip", [shared] + [Entry("e%02d" % i, zeros16, 8, payload=shared.payload, alias_of=0)
                                           for i in range(1, 64)])
    build("overlap_inside.zip", [Entry("a.txt", text, 0), Entry("b.txt", small, 0, offset_shift=-len(text) // 2)])
    build("overlap_local_extra.zip", [Entry("a.txt", small, 0, local_extra_len=20), Entry("b.txt", small, 0)])
    build("offset_past_directory.zip", [Entry("o.txt", small, offset_shift=100000)])
    build("count_too_high.zip", [Entry("a.txt", small)], count_shift=1)
    build("directory_offset_past_end.zip", [Entry("a.txt", small)], cd_offset_shift=1000)
    build("directory_size_too_big.zip", [Entry("a.txt", small)], cd_size_shift=60)
    build("multi_disk.zip", [Entry("a.txt", small)], disks=(1, 1))
    build("entry_on_other_disk.zip", [Entry("a.txt", small, disk=2)])
    good = build("truncate_source.zip", [Entry("a.txt", text, 8), Entry("b.txt", small, 8)])
    # Cut inside the central directory, keeping the end record: the directory no longer fits.
    cd_offset = struct.unpack("<I", good[-6:-2])[0]
    with open(os.path.join(OUT, "truncated_directory.zip"), "wb") as f:
        f.write(good[: cd_offset + 20] + good[-22:])
    with open(os.path.join(OUT, "truncated_tail.zip"), "wb") as f:
        f.write(good[:-10])
    with open(os.path.join(OUT, "truncated_half.zip"), "wb") as f:
        f.write(good[: len(good) // 2])
    with open(os.path.join(OUT, "not_a_zip.zip"), "wb") as f:
        f.write(text[:4000])
    open(os.path.join(OUT, "empty_file.zip"), "wb").close()

    # A symbolic link stored by the zip tool (-y keeps links as links).
    links = os.path.join(OUT, "links")
    os.makedirs(links, exist_ok=True)
    with open(os.path.join(links, "real.txt"), "wb") as f:
        f.write(small)
    os.symlink("/etc/passwd", os.path.join(links, "link"))
    subprocess.run(["zip", "-q", "-y", "-X", os.path.join(OUT, "symlink.zip"), "real.txt", "link"], cwd=links, check=True)
    shutil.rmtree(links)

    with open(os.path.join(OUT, "expect.json"), "w") as f:
        json.dump(expect, f, indent=1)


main()
