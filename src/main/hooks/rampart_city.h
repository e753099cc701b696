// The story past the third RuneCairn. "boss_gravemaw": beating the GraveMaw gives the stone.
// "rampart_city": the Queen MossTrotter waits outside, a GlumTusk angered by Pembo's flame drops
// teeth, ten teeth open the gate, a bowl takes the A button and the King activates the stone.
// "third_stone": the maps' acts move on with the story and four glowpods are laid in the cave
// under BrindleMoss Hollow.
//
// Thread: the game thread.
#pragma once

#include "hooks/restoration.h"
#include "zephro/abi/guest_context.h"

#include <cstddef>
#include <cstdint>

namespace vare::third_stone {

// Map 4's act to 2 (third_stone Restored), on a saved copy of the context.
void activate_stone(std::uint8_t* rdram, GuestContext* ctx);
// The act map `map` should be in, from its current act and the game bits. Saves the context.
std::uint32_t next_act(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, std::uint32_t act);
// 0x80045BF4 after the placement filters (s0 = the map being set up).
void hook_map_act(std::uint8_t* rdram, GuestContext* ctx);
// 0x9024D2F4 (a1 = 1, the act VVP_LevelControl is about to set for its map).
void hook_level_control_act(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare::third_stone

namespace vare::glowpods {

void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx); // 0x80046BC8
void hook_seed_result(std::uint8_t* rdram, GuestContext* ctx);  // 0x80021450
void hook_seed_object(std::uint8_t* rdram, GuestContext* ctx);  // 0x900EC710 (v0 = an object)
void hook_bits(std::uint8_t* rdram, GuestContext* ctx);         // 0x901DDA14
void reset_for_tests();

} // namespace vare::glowpods

namespace vare::rampart_city {

inline constexpr std::uint32_t kMap = 13;

// 0x902886EC after the patch function gave the GraveMaw's reward bits.
void hook_gravemaw_beaten(std::uint8_t* rdram, GuestContext* ctx);
// 0x80046BC8, once per frame.
void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx);
// 0x90107BC8: the restored GlumTusk (1286) is handled like type 404.
std::int32_t object_remap(std::int32_t type);
// Places one object in map 13 (setup byte +2 = length / 4, +4 = 1, the position, then `count`
// bytes from +0x18) and logs it; the object or 0.
std::uint32_t place_object(std::uint8_t* rdram, GuestContext* ctx, std::int16_t type, std::uint8_t length,
                           const float position[3], const std::uint8_t* bytes, std::size_t count);
// A tooth between the GlumTusk and the player, 5 above the player.
std::uint32_t drop_tooth(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t glumtusk, std::uint32_t player);

// The GlumTusk's state: 0 idle, 1 mad, 2 roaring, 3 going back.
int glumtusk_state();
void reset_for_tests();

} // namespace vare::rampart_city
