// The display-list interpreter: selects the microcode family of each task, walks display
// lists and raw RDP command streams, and routes extended commands to their dispatcher.
//
// Gfx Thread only. A walk is bounded: the cursor must stay in guest memory, a walk runs at
// most State::MaxCommandsPerWalk commands, and calls nest at most State::MaxDisplayListDepth
// deep; a violation ends the walk and is recorded on the State (lastFault).
#pragma once

#include <cstdint>

#include "vosk/core/gbi.h"
#include "vosk/core/gbi_registry.h"

namespace Vosk {

class State;

class Interpreter {
public:
    Interpreter();
    void setState(State* state);

    void selectMicrocodeCommands(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask);
    // Makes a family current without detection (tools and tests).
    void selectFamily(GBIFamily family, bool fromTask = true);
    double processDisplayLists(std::uint32_t dlAddress, const GBIInstruction* first);
    // Convenience: the walk from a physical address.
    double processDisplayListsAt(std::uint32_t dlAddress);
    double processRDPLists(std::uint32_t dlAddress, const std::uint8_t* begin, const std::uint8_t* end);

    State* state = nullptr;
    GBIRegistry gbiRegistry;
    GBI* currentGbi = nullptr;
    std::uint8_t extendedOpcode = 0;
    GBIHandler extendedDispatcher = nullptr;
    std::uint32_t lastTextAddress = 0;
    std::uint32_t lastDataAddress = 0;

private:
    void useTable(GBI* table, bool fromTask);
    void walk(const GBIInstruction* cursor);
};

} // namespace Vosk
