// The per-frame appliers of the test options (timed bits, the time of day, a sidekick), the
// watch on the game's set-bit function, and the "--warp" list.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::debug_bits {

// "--bits" items with "@": each set once its time has come.
void apply_timed_bits(std::uint8_t* rdram, GuestContext* ctx, double now);
// "--time": once the time service, the game state and a player exist and its time has come.
void apply_time(std::uint8_t* rdram, GuestContext* ctx, double now);
// "--sidekick": whenever the game state and a player exist and no sidekick does.
void apply_sidekick(std::uint8_t* rdram, GuestContext* ctx, double now);

// Entry of the game's set-bit function 0x80014670 (a0 = bit, a1 = value): tells the input
// script, then prints the watched bits ("--watch-bits").
void hook_set_bit(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare::debug_bits

namespace vare::input_script {
// The next "--warp" entry whose time has come (printing its line), or -1.
std::int32_t next_warp();
} // namespace vare::input_script
