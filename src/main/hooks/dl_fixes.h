// Display-list fixes: commands added to or rewritten in the game's own display lists so that
// 2D drawing follows the screen's edges, no stray vertical offset is applied, the borders are
// filled, a model's projection is known before it is drawn, and strip-drawn textures sample
// the right rows.
//
// Thread: the game thread that builds the display lists; the reserved slot is used between
// the two matrix hooks of one call of the same game function.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::fixes {

// The three kinds of 2D alignment: 1 left edge, 2 centre, anything else right edge.
// Writes the enable, the two alignment commands and a full-screen scissor at the write pointer
// held in the word at `holder`, and advances it by 56.
void hook_align_2d(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t holder, std::int32_t type);
// The vertical offset the game adds to two screen positions: 6 while either halfword at
// 0x8008C524 and 0x8008C528 is nonzero, else 0.
std::int32_t hook_screen_offset(const std::uint8_t* rdram);
// Fills the screen's top and bottom borders black, with the view's values from the game's
// stack frame at `sp`.
void hook_border_fill(std::uint8_t* rdram, std::uint32_t holder, std::uint32_t sp);
// Before a model is drawn (a0 = the write pointer's word): reserves a projection slot.
void hook_reserve_matrix(std::uint8_t* rdram, GuestContext* ctx);
// After it was drawn: the word at sp + `stack_offset` holds the write pointer's word. Fills the
// slot from the model's last projection load, or turns the reserved load into a no-op.
void hook_fill_reserved_matrix(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t stack_offset);
// In the strip loop of 0x900AB6F4: s3 = the write pointer's word, s4 = the strip height factor,
// the word at sp + 0x100 = the strip index.
void hook_texture_rect(std::uint8_t* rdram, GuestContext* ctx);

// The reserved slot's guest address; 0 when none is open.
std::uint32_t reserved_slot();
void reset_for_tests();

} // namespace vare::fixes
