# A cartridge image that carries the game's internal name, and the C++ source that makes it the
# supported image of a test build of the program (its XXH3-64 by the xxhsum tool).
#   make_known_rom.py ROM_OUT HASH_SOURCE_OUT
import subprocess, sys

rom_path, source_path = sys.argv[1], sys.argv[2]
size = 0x200000  # the boot segment (1 MiB from 0x1000) and more
rom = bytearray((i * 7 + 3) & 0xFF for i in range(size))
rom[0:4] = bytes([0x80, 0x37, 0x12, 0x40])
name = b"VARETH WILDS"
rom[0x20:0x20 + 20] = name + b" " * (20 - len(name))
with open(rom_path, "wb") as out:
    out.write(rom)
line = subprocess.run(["xxhsum", "-H3", rom_path], check=True, capture_output=True, text=True).stdout
digest = line.split("= ")[1].strip()
with open(source_path, "w") as out:
    out.write("// Made by make_known_rom.py: the supported image of the test build is its image.\n")
    out.write("#include <cstdint>\n\nnamespace vare {\nextern const std::uint64_t supported_rom_hash = 0x%sull;\n}\n" % digest)
