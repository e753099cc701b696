// The display-list interpreter: selects the microcode family of each task, walks display
// lists and raw RDP command streams, and routes extended commands to their dispatcher.
//
// Gfx Thread only. The interpreter keeps no State: whoever owns both hands the State to every
// walk and every microcode selection, and the walk's bookkeeping lives on that State (its walk
// part). A walk is bounded: the cursor must stay in guest memory, a walk runs at most
// State::Walk::maxCommandsPerWalk commands, and calls nest at most State::MaxDisplayListDepth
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

    void selectMicrocodeCommands(State& state, std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask);
    // Makes a family current without detection (tools and tests).
    void selectFamily(State& state, GBIFamily family, bool fromTask = true);
    double processDisplayLists(State& state, std::uint32_t dlAddress, const GBIInstruction* first);
    // Convenience: the walk from a physical address.
    double processDisplayListsAt(State& state, std::uint32_t dlAddress);
    double processRDPLists(State& state, std::uint32_t dlAddress, const std::uint8_t* begin, const std::uint8_t* end);

    GBIRegistry gbiRegistry;
    GBI* currentGbi = nullptr;
    GBIHandler extendedDispatcher = nullptr;
    std::uint32_t lastTextAddress = 0;
    std::uint32_t lastDataAddress = 0;

private:
    void useTable(State& state, GBI* table);
    // The current family's reset hook for a task or a load-microcode command.
    void runResetHook(State& state, bool fromTask);
    void walkList(State& state, const GBIInstruction* cursor);
};

} // namespace Vosk
