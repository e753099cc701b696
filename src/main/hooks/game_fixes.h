// Fixes of faults in the game's own code: the audio frame's command list limit, object guards
// (a stale reference, a table index, a module object's one-time set-up, effects with a freed
// parent) and the Beryl Bay switch that no flame could light.
//
// Thread: the game thread (the audio hooks: the audio thread of the game, one at a time).
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::audio_limits {

inline constexpr std::uint32_t kListBytes = 16384;
// 0x800642F4: the frame's command list starts at `list_start`.
void hook_begin_frame(std::uint32_t list_start);
// Entry of the per-voice function 0x8006C840 (a2 = the voice's write address). 1: the list has
// no room for the voice; the function returns at once with v0 = a2.
int hook_check_full(std::uint8_t* rdram, GuestContext* ctx);
// After each call of 0x8006C840, with the end of what it wrote.
void hook_count_commands(std::uint32_t voice_end);
std::uint32_t full_frames();
void reset_for_tests();

} // namespace vare::audio_limits

namespace vare::fixes {

// Entry of 0x80022F94 (a0 = the object being freed).
void hook_clear_stale_reference(std::uint8_t* rdram, GuestContext* ctx);
// Entry of 0x80022AA4 (a0 = index). 1: the index lies outside the table; v0 = 0.
int hook_index_guard(std::uint8_t* rdram, GuestContext* ctx);
// 0x900E8734 (s2 = the object): runs the module's set-up calls once per object.
void hook_object_setup_once(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare::fixes

namespace vare::effects {
// 0x900342DC: v0 = the effect object's (s3) parent; one outside the console's RAM is freed.
void hook_freed_parent(std::uint8_t* rdram, GuestContext* ctx);
} // namespace vare::effects

namespace vare::beryl_bay {

// Whether the restoration option "third_stone" is Restored; the restoration options hand it
// in. Without one the option counts as Original.
void set_third_stone_query(bool (*restored)());

// 0x9027EC5C at entry (a0 = the switch object).
void hook_switch_bit(std::uint8_t* rdram, GuestContext* ctx);
// 0x9027EC5C after the switch's own test (v0 = its result; the switch at sp + 0x38).
void hook_flame_lights_switch(std::uint8_t* rdram, GuestContext* ctx);
// 0x9027557C, before each of two multiplications by f0.
void hook_abs_f0(std::uint8_t* rdram, GuestContext* ctx);
// 0x902CF024 at the end.
void hook_zero_result(std::uint8_t* rdram, GuestContext* ctx);
// 0x902CD168 (a0 = the object).
void hook_sync_object_flag(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare::beryl_bay
