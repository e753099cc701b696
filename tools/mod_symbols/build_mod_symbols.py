#!/usr/bin/env python3
"""Builds a mod's "mod_syms.bin" and "mod_binary.bin" from a MIPS ELF object.

The object is a 32-bit big-endian relocatable file as made by
    mips-linux-gnu-gcc -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -c
Code may take the address of an imported function (the loader gives it an address); it may not
take the address of an event, and a pointer to an import in initialised data is not supported.
Its allocated sections become the mod's sections (a zero-filled section becomes the bss of the
section before it), laid out from --base; its function symbols become the mod's functions and its
relocations the mod's relocations. The code file holds the sections linked at their addresses.
Links to other mods and to the game are given with the options below.
"""
import argparse
import struct
import sys
from pathlib import Path

SHT_PROGBITS, SHT_SYMTAB, SHT_NOBITS, SHT_REL, SHT_RELA = 1, 2, 8, 9, 4
SHF_ALLOC = 2
STT_FUNC, STT_SECTION = 2, 3
R_MIPS_32, R_MIPS_26, R_MIPS_HI16, R_MIPS_LO16 = 2, 4, 5, 6
MOD_SECTION_PREFIXES = (".text", ".rodata", ".data", ".bss", ".sdata", ".sbss")


def fail(message):
    print(f"build_mod_symbols: {message}", file=sys.stderr)
    sys.exit(1)


def read_elf(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 2:
        fail("not a 32-bit big-endian ELF file")
    (e_type, e_machine, _, _, _, e_shoff, _, _, _, _, e_shentsize, e_shnum, e_shstrndx) = struct.unpack_from(
        ">HHIIIIIHHHHHH", data, 16)
    if e_type != 1 or e_machine != 8:
        fail("not a MIPS relocatable object")
    sections = []
    for i in range(e_shnum):
        f = struct.unpack_from(">IIIIIIIIII", data, e_shoff + i * e_shentsize)
        sections.append(dict(name_off=f[0], type=f[1], flags=f[2], offset=f[4], size=f[5], link=f[6], info=f[7],
                             align=max(f[8], 1), entsize=f[9], index=i))
    shstr = sections[e_shstrndx]
    for s in sections:
        end = data.index(b"\0", shstr["offset"] + s["name_off"])
        s["name"] = data[shstr["offset"] + s["name_off"]:end].decode()
    return sections


def read_symbols(data, sections):
    symtab = next((s for s in sections if s["type"] == SHT_SYMTAB), None)
    if symtab is None:
        return []
    strtab = sections[symtab["link"]]
    symbols = []
    for i in range(symtab["size"] // 16):
        name_off, value, size, info, _, shndx = struct.unpack_from(">IIIBBH", data, symtab["offset"] + i * 16)
        end = data.index(b"\0", strtab["offset"] + name_off)
        name = data[strtab["offset"] + name_off:end].decode()
        symbols.append(dict(name=name, value=value, size=size, type=info & 15, shndx=shndx))
    return symbols


def sext16(v):
    return v - 0x10000 if v & 0x8000 else v


def split_pair(text, sep):
    if sep not in text:
        fail(f"expected '{sep}' in '{text}'")
    a, b = text.split(sep, 1)
    return a, b


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("object", help="the MIPS ELF relocatable object")
    ap.add_argument("out_dir", help="the folder that receives mod_syms.bin and mod_binary.bin")
    ap.add_argument("--base", type=lambda v: int(v, 0), default=0x81000000, metavar="ADDRESS",
                    help="where the first section is laid out (default 0x81000000)")
    ap.add_argument("--dependency", action="append", default=[], metavar="ID",
                    help="a mod this mod depends on")
    ap.add_argument("--import", dest="imports", action="append", default=[], metavar="DEP:NAME",
                    help="an undefined function NAME that dependency DEP exports")
    ap.add_argument("--dependency-event", action="append", default=[], metavar="DEP:NAME",
                    help="an event of dependency DEP")
    ap.add_argument("--event", action="append", default=[], metavar="NAME",
                    help="an undefined function NAME that fires this mod's event NAME")
    ap.add_argument("--callback", action="append", default=[], metavar="DEP:EVENT=FUNC",
                    help="run FUNC when DEP's event EVENT fires")
    ap.add_argument("--export", action="append", default=[], metavar="FUNC[=NAME]",
                    help="export FUNC under its name (or under NAME)")
    ap.add_argument("--replace", action="append", default=[], metavar="FUNC=VROM:VRAM[:FLAGS]",
                    help="FUNC replaces the game function at VRAM in section VROM")
    ap.add_argument("--hook", action="append", default=[], metavar="FUNC=VROM:VRAM[:FLAGS]",
                    help="FUNC hooks that game function (flags bit 0: at return)")
    ap.add_argument("--game-symbol", action="append", default=[], metavar="NAME=VROM:OFFSET",
                    help="an undefined symbol that lies in a game section")
    ap.add_argument("--section-flags", type=lambda v: int(v, 0), default=0, metavar="N",
                    help="flags of every section (bit 0 fixed address, bit 1 global)")
    args = ap.parse_args()

    data = Path(args.object).read_bytes()
    elf_sections = read_elf(data)
    symbols = read_symbols(data, elf_sections)

    # Mod sections: allocated sections with bytes; a zero-filled one becomes the previous one's bss.
    # An empty section holds nothing but may still be named by a relocation (the end of an empty
    # .sbss): it lies at the end of the mod section before it (or at the start of the first one).
    mod_sections = []          # dicts: elf, ram, rom, size, bss, image
    placement = {}             # ELF section index -> (mod section index, offset in the mod section)
    leading_empty = []         # empty sections before the first mod section
    ram = args.base
    rom = 0
    for s in elf_sections:
        if not (s["flags"] & SHF_ALLOC) or not s["name"].startswith(MOD_SECTION_PREFIXES):
            continue
        if s["size"] == 0:
            if mod_sections:
                m = mod_sections[-1]
                placement[s["index"]] = (len(mod_sections) - 1, m["size"] + m["bss"])
            else:
                leading_empty.append(s["index"])
            continue
        if s["type"] == SHT_NOBITS:
            if not mod_sections:
                mod_sections.append(dict(ram=ram, rom=rom, size=0, bss=0, image=bytearray()))
            m = mod_sections[-1]
            start = m["size"] + m["bss"]
            start = (start + s["align"] - 1) // s["align"] * s["align"]
            placement[s["index"]] = (len(mod_sections) - 1, start)
            m["bss"] = start + s["size"] - m["size"]
            ram = m["ram"] + m["size"] + m["bss"]
            continue
        if s["type"] != SHT_PROGBITS:
            continue
        align = max(s["align"], 16)
        ram = (ram + align - 1) // align * align
        rom = (rom + 15) // 16 * 16
        mod_sections.append(dict(ram=ram, rom=rom, size=s["size"], bss=0,
                                 image=bytearray(data[s["offset"]:s["offset"] + s["size"]])))
        placement[s["index"]] = (len(mod_sections) - 1, 0)
        ram += s["size"]
        rom += s["size"]
    if not mod_sections:
        fail("the object has no code or data sections")
    for index in leading_empty:
        placement[index] = (0, 0)

    # Names and their string data.
    strings = bytearray()
    string_offsets = {}

    def name_ref(text):
        raw = text.encode()
        if raw not in string_offsets:
            string_offsets[raw] = len(strings)
            strings.extend(raw)
        return string_offsets[raw], len(raw)

    dependencies = list(args.dependency)
    dep_index = {d: i for i, d in enumerate(dependencies)}
    imports = []
    import_index = {}
    for spec in args.imports:
        dep, name = split_pair(spec, ":")
        if dep not in dep_index:
            fail(f"import {spec}: unknown dependency")
        import_index[name] = len(imports)
        imports.append((name, dep_index[dep]))
    dependency_events = []
    dep_event_index = {}
    for spec in args.dependency_event:
        dep, name = split_pair(spec, ":")
        if dep not in dep_index:
            fail(f"dependency event {spec}: unknown dependency")
        dep_event_index[(dep, name)] = len(dependency_events)
        dependency_events.append((name, dep_index[dep]))
    event_index = {name: i for i, name in enumerate(args.event)}
    game_symbols = {}
    for spec in args.game_symbol:
        name, where = split_pair(spec, "=")
        vrom, offset = split_pair(where, ":")
        game_symbols[name] = (int(vrom, 0), int(offset, 0))

    # Functions, section by section, in address order.
    functions = []  # (mod section, offset, size, name)
    for sym in symbols:
        if sym["type"] == STT_FUNC and sym["shndx"] in placement:
            sec, base = placement[sym["shndx"]]
            functions.append((sec, base + sym["value"], sym["size"], sym["name"]))
    functions.sort(key=lambda f: (f[0], f[1]))
    function_index = {f[3]: i for i, f in enumerate(functions)}

    def func_ref(name):
        if name not in function_index:
            fail(f"no function named {name}")
        return function_index[name]

    # Relocations: resolve each against its symbol, link the image, and record it.
    relocs = [[] for _ in mod_sections]
    for rs in elf_sections:
        if rs["type"] not in (SHT_REL, SHT_RELA) or rs["info"] not in placement:
            continue
        sec, sec_base = placement[rs["info"]]
        image = mod_sections[sec]["image"]
        entry = 8 if rs["type"] == SHT_REL else 12
        entries = []
        for i in range(rs["size"] // entry):
            if rs["type"] == SHT_REL:
                r_offset, r_info = struct.unpack_from(">II", data, rs["offset"] + i * entry)
                explicit = None
            else:
                r_offset, r_info, explicit = struct.unpack_from(">IIi", data, rs["offset"] + i * entry)
            entries.append((r_offset, r_info >> 8, r_info & 0xFF, explicit))
        last_hi = {}
        for n, (r_offset, sym_i, rtype, explicit) in enumerate(entries):
            offset = sec_base + r_offset
            word = struct.unpack_from(">I", image, offset)[0]
            sym = symbols[sym_i]
            # Addend (implicit for REL).
            if explicit is not None:
                addend = explicit
            elif rtype == R_MIPS_32:
                addend = word
            elif rtype == R_MIPS_26:
                addend = (word & 0x03FFFFFF) << 2
            elif rtype == R_MIPS_HI16:
                lo = next((e for e in entries[n + 1:] if e[2] == R_MIPS_LO16 and e[1] == sym_i), None)
                lo_word = struct.unpack_from(">I", image, sec_base + lo[0])[0] if lo else 0
                addend = ((word & 0xFFFF) << 16) + sext16(lo_word & 0xFFFF)
                last_hi[sym_i] = word & 0xFFFF
            elif rtype == R_MIPS_LO16:
                addend = (last_hi.get(sym_i, 0) << 16) + sext16(word & 0xFFFF)
            else:
                fail(f"relocation type {rtype} is not supported")
            # Target.
            if sym["shndx"] in placement:
                tsec, tbase = placement[sym["shndx"]]
                target_offset = (tbase + sym["value"] + addend) & 0xFFFFFFFF
                target = 0x80000000 | tsec
                value = mod_sections[tsec]["ram"] + target_offset
            elif sym["name"] in import_index:
                target, target_offset, value = 0xFFFFFFFE, import_index[sym["name"]], 0
            elif sym["name"] in event_index:
                target, target_offset, value = 0xFFFFFFFD, event_index[sym["name"]], 0
            elif sym["name"] in game_symbols:
                vrom, goff = game_symbols[sym["name"]]
                target, target_offset, value = vrom, goff + addend, 0
            else:
                fail(f"undefined symbol {sym['name'] or sym_i} (give it as --import, --event or --game-symbol)")
            # Link the image at its address (imports, events and game symbols stay 0 for the loader).
            value &= 0xFFFFFFFF
            if rtype == R_MIPS_32:
                word = value
            elif rtype == R_MIPS_26:
                word = (word & 0xFC000000) | ((value >> 2) & 0x03FFFFFF)
            elif rtype == R_MIPS_HI16:
                word = (word & 0xFFFF0000) | (((value + 0x8000) >> 16) & 0xFFFF)
            else:
                word = (word & 0xFFFF0000) | (value & 0xFFFF)
            struct.pack_into(">I", image, offset, word)
            relocs[sec].append((offset, rtype, target_offset, target))

    # The symbol file.
    out = bytearray()
    u32 = lambda *vals: out.extend(struct.pack("<" + "I" * len(vals), *[v & 0xFFFFFFFF for v in vals]))

    dep_refs = [name_ref(d) for d in dependencies]
    import_refs = [(name_ref(n), d) for n, d in imports]
    dep_event_refs = [(name_ref(n), d) for n, d in dependency_events]
    exports = []
    for spec in args.export:
        func, _, name = spec.partition("=")
        exports.append((func_ref(func), name_ref(name or func)))
    event_refs = [name_ref(n) for n in args.event]
    callbacks = []
    for spec in args.callback:
        ev, func = split_pair(spec, "=")
        dep, name = split_pair(ev, ":")
        if (dep, name) not in dep_event_index:
            fail(f"callback {spec}: unknown dependency event")
        callbacks.append((dep_event_index[(dep, name)], func_ref(func)))

    def game_links(specs):
        links = []
        for spec in specs:
            func, where = split_pair(spec, "=")
            parts = where.split(":")
            flags = int(parts[2], 0) if len(parts) > 2 else 0
            links.append((func_ref(func), int(parts[0], 0), int(parts[1], 0), flags))
        return links

    replacements = game_links(args.replace)
    hooks = game_links(args.hook)
    while len(strings) % 4:
        strings.append(0)

    out.extend(b"N64ZSYMS")
    u32(1, len(mod_sections), len(dependencies), len(imports), len(dependency_events), len(replacements),
        len(exports), len(callbacks), len(args.event), len(hooks), len(strings))
    out.extend(strings)
    for i, m in enumerate(mod_sections):
        funcs = [f for f in functions if f[0] == i]
        u32(args.section_flags, m["rom"], m["ram"], m["size"], m["bss"], len(funcs), len(relocs[i]))
        for f in funcs:
            u32(f[1], f[2])
        for offset, rtype, target_offset, target in relocs[i]:
            u32(offset)
            out.extend(bytes([rtype, 0, 0, 0]))
            u32(target_offset, target)
    for start, size in dep_refs:
        u32(0, start, size)
    for (start, size), dep in import_refs:
        u32(start, size, dep)
    for (start, size), dep in dep_event_refs:
        u32(start, size, dep)
    for r in replacements:
        u32(*r)
    for func, (start, size) in exports:
        u32(func, start, size)
    for dep_event, func in callbacks:
        u32(dep_event, func)
    for start, size in event_refs:
        u32(start, size)
    for h in hooks:
        u32(*h)

    binary = bytearray()
    for m in mod_sections:
        binary.extend(b"\0" * (m["rom"] - len(binary)))
        binary.extend(m["image"])

    out_dir = Path(args.out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / "mod_syms.bin").write_bytes(out)
    (out_dir / "mod_binary.bin").write_bytes(binary)


if __name__ == "__main__":
    main()
