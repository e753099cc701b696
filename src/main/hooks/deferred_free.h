// Deferred frees past the game's own list of 420: the host keeps them and frees each through
// the game's free function once its frames ran out.
//
// Thread: the game thread; the host list has its own mutex, as freeing calls back into game
// code (entries are taken out under the mutex and freed after it is released).
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstddef>
#include <cstdint>

namespace vare::deferred_free {

inline constexpr std::int16_t kGameListSize = 420;

// Entry of 0x800175D4 (a0 = the block). 1: the game's list is full; the host keeps the block
// for the game's frame count (byte at 0x800B179F) and the game function returns at once.
int hook_overflow(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x80017344: one frame passes; blocks whose frames ran out are freed.
void hook_tick(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x80017254: with a0 = 0 every kept block is freed; otherwise nothing.
void hook_flush(std::uint8_t* rdram, GuestContext* ctx);

std::size_t waiting();
void reset_for_tests();

} // namespace vare::deferred_free
