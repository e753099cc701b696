#!/usr/bin/env python3
"""Builds the mods of the synthetic program as ".nzm" packages (zip files of "mod.json",
"mod_syms.bin" and "mod_binary.bin"): each mod's C compiled for the console's CPU, its symbol
file made by the symbol-file tool with the program's function addresses read from its ELF file.

    make_mods.py --gcc MIPS_GCC --nm MIPS_NM --program-elf ELF --symbol-tool PY --out-dir DIR
"""
import argparse
import json
import subprocess
import sys
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent / "mods"
FLAGS = ["-march=vr4300", "-mabi=32", "-mno-abicalls", "-fno-pic", "-G0", "-O2", "-ffreestanding", "-fno-builtin",
         "-mno-check-zero-division", "-Wall", "-Wextra", "-Werror"]
BOOT_ROM = 0x1000  # the program's code section in the cartridge image


def manifest(mod_id, name, **extra):
    m = {"game_id": "synthetic", "id": mod_id, "display_name": name, "authors": ["Synthetic"], "version": "1.0.0",
         "minimum_zephro_version": "1.0.0"}
    m.update(extra)
    return m


def main():
    parser = argparse.ArgumentParser()
    for name in ("--gcc", "--nm", "--program-elf", "--symbol-tool", "--out-dir"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    out = Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)

    symbols = {}
    for line in subprocess.run([args.nm, args.program_elf], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF  # nm may print addresses sign-extended

    def at(function):
        return f"0x{BOOT_ROM:x}:0x{symbols[function]:08x}"

    printf = ["--dependency", "*", "--import", "*:zephro_printf"]
    mods = [
        ("synthetic_tint", "tint.c",
         printf + ["--import", "*:zephro_get_config_u32", "--export", "tint_frames",
                   "--replace", f"tint_fill={at('pick_fill_color')}",
                   "--hook", f"on_frame_entry={at('frame_step')}", "--hook", f"on_frame_return={at('frame_step')}:1"],
         manifest("synthetic_tint", "Synthetic Tint", config_schema={"options": [
             {"id": "green", "name": "Green", "type": "Number", "min": 0, "max": 31, "default": 24}]})),
        ("synthetic_boxes", "boxes.c",
         printf + ["--dependency", "synthetic_tint", "--import", "synthetic_tint:tint_frames",
                   "--replace", f"boxes_color={at('pick_box_color')}",
                   "--hook", f"boxes_on_frame_return={at('frame_step')}:1"],
         manifest("synthetic_boxes", "Synthetic Boxes", dependencies=["synthetic_tint"])),
        ("synthetic_broken", "broken.c",
         ["--dependency", "synthetic_tint", "--import", "synthetic_tint:tint_missing"],
         manifest("synthetic_broken", "Synthetic Broken", dependencies=["synthetic_tint"])),
    ]
    for mod_id, source, tool_args, m in mods:
        work = out / mod_id
        work.mkdir(exist_ok=True)
        subprocess.run([args.gcc, *FLAGS, "-c", "-o", str(work / "mod.o"), str(HERE / source)], check=True)
        subprocess.run([sys.executable, args.symbol_tool, str(work / "mod.o"), str(work), *tool_args], check=True)
        with zipfile.ZipFile(out / f"{mod_id}.nzm", "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("mod.json", json.dumps(m, indent=2))
            z.write(work / "mod_syms.bin", "mod_syms.bin")
            z.write(work / "mod_binary.bin", "mod_binary.bin")


if __name__ == "__main__":
    main()
