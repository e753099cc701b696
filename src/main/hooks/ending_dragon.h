// The end of the game and Cinder Crag. "ending": once Velgrim's fall has played, the game's own
// credits run and then the title. "ostrevan_dragon": the ice spell can be taken, the Pallorix
// arena fills the player's magic, the Loam Sentinel takes the blue mushrooms, a door warp leads
// from the won arena into the dragon's room and back out, and the dragon dies when its health
// runs out, leaving the fourth RuneCairn at the player's feet.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::ending {

// Entry of 0x9017AC20 (a0 = a sequence object).
void hook_velgrim_fall(std::uint8_t* rdram, GuestContext* ctx);
// 0x80013FB4, then game mode 15 (the credits), each on a saved copy of the context.
void start_credits(std::uint8_t* rdram, GuestContext* ctx);
// 0x900ACE70 (v0 = the credits' page counter): past page 9, the title.
void hook_credits_done(std::uint8_t* rdram, GuestContext* ctx);
// 0x800137B4: sets bit 0 of v1 while the credits run.
void hook_skip_flag(std::uint8_t* rdram, GuestContext* ctx);
void reset_for_tests();

} // namespace vare::ending

namespace vare::ostrevan_dragon {

// The dragon's room and the arena's door warps.
inline constexpr std::int32_t kIntoRoomWarp = 89;
inline constexpr std::int32_t kOutOfRoomWarp = 84;

// Entry of 0x9028C4F0 and 0x9028DA9C (a0 = the dragon): nonzero makes the function return.
std::int32_t hook_dragon_state(std::uint8_t* rdram, GuestContext* ctx);
// 0x9028C4F0 after a hit (s4 = the address of the dragon's state word).
void hook_dragon_update(std::uint8_t* rdram, GuestContext* ctx);
// Game bit 1960 set, else game bit 1524 nonzero. Saves the context.
bool dragon_gone(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x90160A98 (a0 = an object).
void hook_ice_spell(std::uint8_t* rdram, GuestContext* ctx);
// 0x900E9BDC (t6 = a type) and 0x90100CAC (a2 = 45): type 1486 passes the check for type 45.
void hook_mark_object(std::uint8_t* rdram, GuestContext* ctx);
void hook_object_type(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x900032DC and 0x90003798 (a0 = an item list).
void hook_item_list(std::uint8_t* rdram, GuestContext* ctx);
// 0x902978FC (s1 = the warrior, t2 = its flag byte about to be stored).
void hook_warrior_health(std::uint8_t* rdram, GuestContext* ctx);
// Asked once per game frame by the frame body: the door warp to take now, or -1. Same shape as
// vare::frame::FrameSteps::door_warp.
std::int32_t hook_door_warp(std::uint8_t* rdram, GuestContext* ctx);
// Tops the player's magic up to its maximum when it is below a fifth of it. Saves the context.
void fill_magic(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player);
// 0x8004D1D4 after vare::velunei::hook_warp_destination (and the story-point start): the door
// warps' destinations (warp number at sp + 0x20, destination record's address at sp + 0x1C).
void hook_warp_position(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x90197BFC (a0 = an object).
void hook_object_flag(std::uint8_t* rdram, GuestContext* ctx);

// The door warp's clock (monotonic nanoseconds); nullptr restores the steady clock.
void set_clock(std::uint64_t (*now_ns)());
// VARE_DRAGON_HEALTH as read at the first use: -1 when absent.
std::int32_t health_setting();
// Reads VARE_DRAGON_HEALTH again and forgets every piece of state (tests).
void reset_for_tests();

} // namespace vare::ostrevan_dragon
