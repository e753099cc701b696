#!/usr/bin/env python3
"""Writes the mod installer's fixtures into a folder: packages, texture packs and archives made
with python's zipfile (and a few with the `zip` tool), plus hostile archives whose names, sizes,
CRCs and records are patched after writing. Entry names that must never reach the disk carry the
marker given on the command line.

    make_install_fixtures.py FOLDER MARKER [GAME_ID]"""
import json
import os
import struct
import subprocess
import sys
import zipfile
import io

out = sys.argv[1]
marker = sys.argv[2]
game_id = sys.argv[3] if len(sys.argv) > 3 else "vare"
os.makedirs(out, exist_ok=True)


def manifest(mod_id, name, version, **extra):
    m = {"game_id": game_id, "id": mod_id, "display_name": name, "authors": ["A"],
         "version": version, "minimum_zephro_version": "0.1.0"}
    m.update(extra)
    return json.dumps(m).encode()


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            if isinstance(name, zipfile.ZipInfo):
                z.writestr(name, data)
            else:
                z.writestr(name, data, compress_type=method)
    return buf.getvalue()


def package(mod_id, name, version, extra=b"payload"):
    return zip_bytes([("mod.json", manifest(mod_id, name, version)), ("mod_binary.bin", extra * 50)])


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# Replaces a placeholder in both the local header and the central directory (same length).
def patch_name(data, old, new):
    assert len(old) == len(new) and data.count(old) == 2, (old, data.count(old))
    return data.replace(old, new)


# --- ordinary candidates ---------------------------------------------------------------------
write("Tool.nzm", package("tool", "Tool", "1.1.0"))
write("Renamed.nzm", package("renamed", "New", "1.1.0"))
write("Pack.vsz", zip_bytes([("VOSK.JSON", b"{}"), ("a.png", b"x")]))
# A pack whose database fails its checksum: one byte of the stored data flipped.
broken_pack = bytearray(zip_bytes([("vosk.json", b'{"textures": []}' * 8)], zipfile.ZIP_STORED))
broken_pack[broken_pack.index(b'{"textures"')] ^= 1
write("BrokenPack.vsz", bytes(broken_pack))
write("BadManifest.vsz", zip_bytes([("mod.json", b"{not json"), ("vosk.json", b"{}")]))
write("Upper.nzm", zip_bytes([("MOD.JSON", manifest("upper", "Upper", "1.0.0"))]))
write("Caps.NZM", package("caps", "Caps", "1.0.0"))
write("known.nzm", package("knownbad", "Known", "1.0.0"))
write("plain.txt", b"just text, not a zip\n")
write("Beta.nzm", zip_bytes([("mod.json", manifest("beta", "Beta", "1.2.3-beta"))]))
write("offline.zip", zip_bytes([("lib.offline.nzm", package("offline", "Offline", "2.0.0")),
                                ("lib.so", b"\x7fELF library bytes" * 100)]))
write("two.zip", zip_bytes([("tex.vsz", zip_bytes([("vosk.json", b"{}")])),
                            ("a.nzm", package("a", "A", "1.0.0")),
                            ("b.nzm", package("b", "B", "1.0.0")),
                            ("x.so", b"library x" * 10),
                            ("readme.txt", b"ignored")]))
write("libsonly.zip", zip_bytes([("one.so", b"1" * 100), ("two.so", b"2" * 100)]))
write("folder.zip", zip_bytes([("sub/in.nzm", package("in", "In", "1.0.0")),
                               ("../climb_%s.nzm" % marker, package("climb", "Climb", "1.0.0"))]))
write("inzip.zip", zip_bytes([("Pack2.vsz", zip_bytes([("vosk.json", b"{}")]))]))
write("badinner.zip", zip_bytes([("broken.nzm", b"this is not a zip archive")]))
write("stored.zip", zip_bytes([("st.nzm", package("stored", "Stored", "3.0.0"))], zipfile.ZIP_STORED))

# A package made by the `zip` tool inside an archive made by it.
tooldir = os.path.join(out, "tooldir")
os.makedirs(tooldir, exist_ok=True)
with open(os.path.join(tooldir, "mod.json"), "wb") as f:
    f.write(manifest("zipped", "Zipped", "0.9.0"))
subprocess.run(["zip", "-q", "-X", "../toolmade.nzm", "mod.json"], cwd=tooldir, check=True)
subprocess.run(["zip", "-q", "-X", "zipped_by_tool.zip", "toolmade.nzm"], cwd=out, check=True)

# --- hostile archives ------------------------------------------------------------------------
pkg = package("hostile", "Hostile", "1.0.0")
write("names.zip", zip_bytes([("../evil_%s.nzm" % marker, pkg),
                              ("/tmp/abs_%s.nzm" % marker, pkg),
                              ("..\\bs_%s.nzm" % marker, pkg),
                              ("sub\\bs_ok.nzm", package("bsok", "Backslash", "1.0.0")),
                              ("C:/drive_%s.nzm" % marker, pkg)]))
nul = zip_bytes([("nulXname_%s.nzm" % marker, pkg)])
write("nul.zip", patch_name(nul, b"nulXname", b"nul\x00name"))
bad_utf8 = zip_bytes([("utfXXname.nzm", package("utf", "Utf", "1.0.0")),
                      ("fine.nzm", package("fine", "Fine", "1.0.0"))])
write("badutf8.zip", patch_name(bad_utf8, b"utfXXname", b"utf\xff\xfename"))

# A symbolic-link entry (Unix mode 0120777 in the external attributes).
link = zipfile.ZipInfo("link.nzm")
link.create_system = 3
link.external_attr = (0o120777 << 16)
write("symlink.zip", zip_bytes([(link, b"/etc/passwd"), ("ok.nzm", package("ok", "Ok", "1.0.0"))]))

# Two entries of one name: the first stages, the second is refused.
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("dup.nzm", package("dup1", "Dup One", "1.0.0"))
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        z.writestr("dup.nzm", package("dup2", "Dup Two", "2.0.0"))
write("dups.zip", buf.getvalue())
write("dupslash.zip", zip_bytes([("d/x.nzm", package("dx1", "Dx", "1.0.0")),
                                 ("d\\x.nzm", package("dx2", "Dx2", "1.0.0"))]))


# Overlapping entries: one DEFLATE record of 8 MiB of zeros named by 200 central entries.
def overlap_bomb():
    data = b"\0" * (8 << 20)
    single = zip_bytes([("bomb0.nzm", data)])
    # Parse the one local header and central record, then repeat the central record.
    cd_offset = struct.unpack("<I", single[-6:-2])[0]
    cd_size = struct.unpack("<I", single[-10:-6])[0]
    central = single[cd_offset:cd_offset + cd_size]
    body = single[:cd_offset]
    records = b"".join(central.replace(b"bomb0", b"bomb%d" % (i % 10)) for i in range(200))
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 200, 200, len(records), len(body), 0)
    return body + records + eocd


write("overlap.zip", overlap_bomb())


# Sizes that lie: the directory and local header declare fewer (or more) bytes than the data.
def lying(name, factor):
    data = zip_bytes([(name, package("liar", "Liar", "1.0.0") + b"\0" * 100000)])
    info = zipfile.ZipFile(io.BytesIO(data)).infolist()[0]
    real = struct.pack("<I", info.file_size)
    fake = struct.pack("<I", max(1, int(info.file_size * factor)))
    assert data.count(real) >= 2
    return data.replace(real, fake)


write("liar_small.zip", lying("liar_small.nzm", 0.5))
write("liar_large.zip", lying("liar_large.nzm", 2.0))

# A 256 MiB "mod.json" (spaces then a manifest), directly and inside an archive.
def manifest_bomb():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("mod.json", "w", force_zip64=True) as f:
            chunk = b" " * (1 << 20)
            for _ in range(256):
                f.write(chunk)
            f.write(manifest("bomb", "Bomb", "1.0.0"))
    return buf.getvalue()


bomb = manifest_bomb()
write("bomb.nzm", bomb)
write("bomb.zip", zip_bytes([("bomb_in.nzm", bomb)], zipfile.ZIP_STORED))

# A bad CRC: both copies of the CRC-32 flipped.
good = zip_bytes([("crc.nzm", package("crc", "Crc", "1.0.0"))])
info = zipfile.ZipFile(io.BytesIO(good)).infolist()[0]
crc = struct.pack("<I", info.CRC)
write("badcrc.zip", good.replace(crc, struct.pack("<I", info.CRC ^ 0xFFFFFFFF)))

# 64 MiB of zeros as a package entry: within the entry limit, over a small drop limit.
write("zeros.zip", zip_bytes([("zeros.nzm", b"\0" * (64 << 20))]))

# Entries that meet links planted in the mods folder: a folder link and a staged-name link.
write("linked.zip", zip_bytes([("linkdir/in_%s.nzm" % marker, pkg), ("planted.nzm", pkg)]))
