#!/usr/bin/env python3
"""Writes the SPIR-V opcode table used by the SPIR-V specializer.

Reads the core grammar JSON of SPIRV-Headers and emits a C++ include with:
  - kOpcodeFlags: one byte per opcode up to the largest one, bit 0 = the
    instruction has a result id, bit 1 = it has a result type;
  - kOpcodeNames: (opcode, name) pairs sorted by opcode, first name wins
    where an extension gives an opcode a second name.

usage: generate_spirv_opcode_table.py <spirv.core.grammar.json> <output.inc>
"""
import json
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: generate_spirv_opcode_table.py GRAMMAR OUTPUT")
    with open(sys.argv[1], encoding="utf-8") as f:
        grammar = json.load(f)

    names = {}
    flags = {}
    for instruction in grammar["instructions"]:
        opcode = int(instruction["opcode"])
        if opcode in names:
            continue
        kinds = [operand["kind"] for operand in instruction.get("operands", [])]
        value = 0
        if "IdResult" in kinds:
            value |= 1
        if "IdResultType" in kinds:
            value |= 2
        names[opcode] = instruction["opname"]
        flags[opcode] = value

    limit = max(names) + 1
    lines = [
        "// Generated from the SPIR-V core grammar by generate_spirv_opcode_table.py. Do not edit.",
        "#pragma once",
        "#include <cstdint>",
        "",
        "namespace Vosk::SpirvGrammar {",
        "",
        f"inline constexpr uint32_t kMajorVersion = {int(grammar['major_version'])};",
        f"inline constexpr uint32_t kMinorVersion = {int(grammar['minor_version'])};",
        f"inline constexpr uint32_t kOpcodeLimit = {limit};",
        "",
        "// Bit 0: has a result id. Bit 1: has a result type.",
        "inline constexpr uint8_t kOpcodeFlags[kOpcodeLimit] = {",
    ]
    row = []
    for opcode in range(limit):
        row.append(str(flags.get(opcode, 0)))
        if len(row) == 32:
            lines.append("  " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("  " + ", ".join(row) + ",")
    lines += [
        "};",
        "",
        "struct OpcodeName {",
        "  uint16_t opcode;",
        "  const char* name;",
        "};",
        "",
        "inline constexpr OpcodeName kOpcodeNames[] = {",
    ]
    for opcode in sorted(names):
        lines.append(f'  {{{opcode}, "{names[opcode]}"}},')
    lines += ["};", "", "}  // namespace Vosk::SpirvGrammar", ""]

    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
