// Runs a display list that hooks wrote into the fake world's guest memory through the
// renderer's display-list interpreter (F3DEX2 and the extended command set) and keeps what
// the walk did: one trace line per command with the marker-group state after it, the fill
// rectangles drawn, and the RSP/RDP state it left.
#pragma once

#include "vosk/core/rdp.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

class GuestWorld;

struct Walk {
    // "NAME" per command, extended ones as "EXT_NAME", followed by " [model groups N id X]" or
    // " [projection groups N id X]" when the command changed that stack of marker groups, and
    // " [projection from X]" when it loaded the projection from physical address X.
    std::vector<std::string> commands;
    std::vector<std::array<std::int32_t, 4>> fills; // ulx, uly, lrx, lry in 10.2
    std::int32_t group_depth = 1;                   // model groups at the end (1: none open)
    std::int32_t projection_group_depth = 1;
    Vosk::RDPAlignment rect_alignment;
    Vosk::RDPAlignment scissor_alignment;
    std::array<std::int32_t, 4> scissor{}; // ulx, uly, lrx, lry
    std::uint32_t fill_color = 0;
    std::uint32_t projection_address = 0; // physical address the projection came from
    bool faulted = false;
};

// The renderer's dl-trace tool's trace of the list at `start`, over an image of guest memory
// up to `end` in the console's byte order.
std::string run_dl_trace(GuestWorld& world, std::uint32_t start, std::uint32_t end);

// Walks from guest address `start`; the list must end with an end-of-list command (0xDF).
Walk walk_display_list(GuestWorld& world, std::uint32_t start);

} // namespace vtest
