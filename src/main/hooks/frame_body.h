// The whole-body replacement of the game's once-per-frame function 0x800145AC: the test tools'
// frame step, then a warp when the test tools or the restoration options ask for one, and the
// register values the replaced guest code leaves.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::frame {

// The steps of the frame body, filled in by the components that own them (the input script
// and its warps, the restoration options' door warp). A missing step is skipped; a missing
// warp counts as "no warp" (-1).
struct FrameSteps {
    void (*run_frame)(std::uint8_t* rdram, GuestContext* ctx) = nullptr;
    std::int32_t (*next_warp)() = nullptr;
    std::int32_t (*door_warp)(std::uint8_t* rdram, GuestContext* ctx) = nullptr;
};
void set_frame_steps(const FrameSteps& steps);

// Runs in place of 0x800145AC. Each step runs on a saved context that is restored after it; a
// warp point of 0 or more calls the game's warp function 0x8004D1D4 (a1 = 0 for the test
// tools' warp, 1 for the door warp).
void frame_body(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare::frame
