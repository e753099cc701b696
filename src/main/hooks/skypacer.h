// SkyPacer Fortress: the treasure lift lowers a player stepping in from the top, the baby on the
// unreachable balcony waits on the hall's floor, the wind over the shaft holds a player carrying
// a barrel, the wind lift's curve follows the wind level, and Oswa is freed when her path leaves
// her stuck on the deck.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::skypacer {

// 0x901A35A4 (s0 = the object in the lift, s1 = the lift, s3 = the lift's parameters).
void hook_treasure_lift(std::uint8_t* rdram, GuestContext* ctx);
// Whether `object` has a state block whose carried object (+0x868) is not 0.
bool carries_barrel(const std::uint8_t* rdram, std::uint32_t object);
// Entry of 0x901A60D4 (a0 = a baby SkyPacer).
void hook_baby_rescue(std::uint8_t* rdram, GuestContext* ctx);
// 0x90112B44 (v0 = the curve where the sidekick's path starts).
void hook_oswa_start(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x901BD830.
void hook_oswa_freed(std::uint8_t* rdram, GuestContext* ctx);
// 0x80045BF4 after the Velunei filter (s0 = the map being set up).
void hook_map_object_filter(std::uint8_t* rdram, GuestContext* ctx);
// Forgets the calling baby and the log's babies.
void reset_for_tests();

} // namespace vare::skypacer

namespace vare::wind_bridge {

// Whether the wind holds the player whose state block is `state` while it carries something.
bool holds_player(const std::uint8_t* rdram, std::uint32_t state);
// 0x902AB05C (a2 = the position's y as a float).
void hook_lift_curve(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare::wind_bridge
