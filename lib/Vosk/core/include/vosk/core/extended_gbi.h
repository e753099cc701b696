// The renderer's extended display-list commands: switched on by a no-op carrying "VZd",
// then every command with the chosen opcode byte is dispatched by its 24-bit index.
#pragma once

#include <array>

#include "vosk/core/gbi.h"

namespace Vosk {

struct ExtendedGBI {
    static constexpr std::uint32_t CommandCount = 52;
    static std::array<GBIHandler, CommandCount> table;
    static void fillTable();
    static void dispatch(State* state, const GBIInstruction*& cursor);
    static const char* commandName(std::uint32_t index);
};

} // namespace Vosk
