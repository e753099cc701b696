/*
 * Finds an opcode's name by binary search, so kOpcodeNames must be sorted by ascending opcode.
 */
#include "spirv_grammar.h"

#include <algorithm>
#include <iterator>

namespace Vosk::SpirvGrammar {

const char* opcodeName(uint32_t opcode) {
    auto it = std::lower_bound(std::begin(kOpcodeNames), std::end(kOpcodeNames), opcode,
                               [](const OpcodeName& entry, uint32_t value) { return entry.opcode < value; });
    // For an absent opcode the search stops at the next higher entry.
    if (it == std::end(kOpcodeNames) || it->opcode != opcode) {
        return "Unknown";
    }
    return it->name;
}

} // namespace Vosk::SpirvGrammar
