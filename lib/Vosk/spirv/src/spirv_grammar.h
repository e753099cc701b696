// Lookups into the opcode table generated from the SPIR-V core grammar.
#pragma once

#include <cstdint>

#include "spirv_opcode_table.inc"

namespace Vosk::SpirvGrammar {

inline bool hasResult(uint32_t opcode) { return opcode < kOpcodeLimit && (kOpcodeFlags[opcode] & 1) != 0; }

inline bool hasResultType(uint32_t opcode) { return opcode < kOpcodeLimit && (kOpcodeFlags[opcode] & 2) != 0; }

// The grammar's name of an opcode, "Unknown" when the grammar does not know it.
const char* opcodeName(uint32_t opcode);

} // namespace Vosk::SpirvGrammar
