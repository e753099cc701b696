// Ground rescue: a player found inside the ground (a floor above, none below) goes back to the
// last good position when it is near; and the map grid of the player's cell is marked for the
// game's own map display.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::ground {

// 0x80046BC8, after the restoration hooks of that function.
void hook_rescue(std::uint8_t* rdram, GuestContext* ctx);
// 0x80046BC8, earlier: the grid is the word at the object whose address is at sp + 0x70.
void hook_mark_cell(std::uint8_t* rdram, GuestContext* ctx);

bool has_good_position();
void reset_for_tests();

} // namespace vare::ground
