#!/usr/bin/env python3
"""Writes the patch image and its jump relocations as a C++ source.

usage: embed_patch_image.py <image.bin> <object.o> <readelf> <out.cpp> <image size> <symbol=address>...

The image is the linked patch code (big-endian), cut to its fixed size; the relocations are the
26-bit jumps of the object into the game's main code, each named by the symbol it jumps to.
"""
import re
import subprocess
import sys

MAIN_CODE_ADDRESS = 0x80000400
R_MIPS_26 = 4


def main():
    image_path, object_path, readelf, out_path, size_text = sys.argv[1:6]
    symbols = {}
    for pair in sys.argv[6:]:
        name, address = pair.split("=")
        symbols[name] = int(address, 0)
    size = int(size_text, 0)

    image = open(image_path, "rb").read()
    if len(image) < size or any(image[size:]):
        sys.exit("patch image: %d bytes, expected %d followed by padding only" % (len(image), size))
    image = image[:size]

    listing = subprocess.run([readelf, "-rW", object_path], check=True, capture_output=True, text=True).stdout
    relocs = []
    for line in listing.splitlines():
        m = re.match(r"^([0-9a-f]+)\s+[0-9a-f]+\s+R_MIPS_26\s+[0-9a-f]+\s+(\S+)", line)
        if not m:
            continue
        offset, name = int(m.group(1), 16), m.group(2)
        if name not in symbols:
            sys.exit("patch image: a jump to %s, which is not a known game routine" % name)
        relocs.append((offset, symbols[name] - MAIN_CODE_ADDRESS))

    out = []
    out.append("// Written by generated/patches/embed_patch_image.py from patches.s: do not edit.")
    out.append('#include "vare_generated/code_tables.h"')
    out.append("")
    out.append("namespace vare::generated {")
    out.append("")
    out.append("const char patch_image[%d] = {" % size)
    for i in range(0, size, 16):
        out.append("    " + " ".join("'\\x%02x'," % b for b in image[i:i + 16]))
    out.append("};")
    out.append("")
    out.append("SectionRelocRecord patch_relocs[%d] = {" % len(relocs))
    for offset, target in relocs:
        out.append("    {0x%X, 0x%X, 0, %d}," % (offset, target, R_MIPS_26))
    out.append("};")
    out.append("const std::size_t patch_reloc_count = %d;" % len(relocs))
    out.append("")
    out.append("} // namespace vare::generated")
    open(out_path, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
