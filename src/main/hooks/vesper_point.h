// The Desert Vesper Point (map 21): game bit 1523 keeps its value until the RuneCairn is placed,
// a lift joins the duct behind the round door, and the duct's corridor switches object group 7
// on. Pembo's run needs no hook of its own: the game asks vare::pembo_run::is_restored.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::desert_vesper_point {

inline constexpr std::uint32_t kMap = 21;
inline constexpr std::uint32_t kStoneBit = 1523;
inline constexpr std::uint32_t kCorridorGroup = 7;
inline constexpr float kLiftHeight = 113.0f;

// 0x9021DA94, about to set bit 1523 with a0 = 1523, a1 = 1: a1 becomes the bit's value.
void hook_stone_place(std::uint8_t* rdram, GuestContext* ctx);
// 0x80046BC8 after 0x8004A800: places the lift once per visit, switches group 7 on.
void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx);
// 0x90258E58 (two places): f12 = 113.0 for the restored lift (t0 = the updated lift's setup).
void hook_lift_height(std::uint8_t* rdram, GuestContext* ctx);

// The remembered lift setup (0 = none).
std::uint32_t lift_setup();
void reset_for_tests();

} // namespace vare::desert_vesper_point
