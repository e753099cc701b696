#!/usr/bin/env python3
"""Builds the synthetic program's cartridge image.

    make_rom.py PROGRAM.bin OUT.z64

Header: 0x80371240 at 0, the entry address at 8, the internal name at 0x20. The program (linked
at 0x80000400) at 0x1000, where the boot segment starts. The data block at 0x110000: the stand-in
graphics microcode's text (0x200 bytes), a 256-entry sine table of signed 16-bit samples and a
32x32 RGBA 5551 texture, all big-endian as the console reads them.
"""
import math
import struct
import sys

PROGRAM_AT = 0x1000
BOOT_SEGMENT_SIZE = 0x100000
DATA_AT = 0x110000
ROM_SIZE = 0x120000
INTERNAL_NAME = b"SYNTHETIC"


def data_block():
    ucode = b"SYNTHETIC STAND-IN GRAPHICS MICROCODE 1.0\0"
    ucode += bytes((i * 37 + 11) & 0xFF for i in range(0x200 - len(ucode)))
    sine = b"".join(struct.pack(">h", round(8000 * math.sin(2 * math.pi * i / 256))) for i in range(256))
    texture = bytearray()
    for y in range(32):
        for x in range(32):
            if ((x // 8) + (y // 8)) % 2 == 0:
                r, g, b = 31, 31, 0
            else:
                r, g, b = x, 0, 31 - y
            texture += struct.pack(">H", (r << 11) | (g << 6) | (b << 1) | 1)
    return ucode + sine + bytes(texture)


def main():
    program = open(sys.argv[1], "rb").read()
    if len(program) > BOOT_SEGMENT_SIZE - 0x10000:
        sys.exit("make_rom: the program does not fit the boot segment")
    rom = bytearray(ROM_SIZE)
    struct.pack_into(">IIII", rom, 0, 0x80371240, 0x0000000F, 0x80000400, 0x00001444)
    rom[0x20:0x34] = INTERNAL_NAME.ljust(20, b" ")
    rom[PROGRAM_AT:PROGRAM_AT + len(program)] = program
    block = data_block()
    rom[DATA_AT:DATA_AT + len(block)] = block
    open(sys.argv[2], "wb").write(rom)


if __name__ == "__main__":
    main()
