// The Velunei quest line: "velunei_shrines" makes all eight shrines reachable and finishable and
// lets each released spirit reach Hexen Mountain; "velunei_tablets" gives the first tablet with
// FernDome's scene, places Cape Mirth's third tablet, keeps the tablet room until it is solved
// and opens the Transporter to Velunei Palace; "velunei_palace" fills the palace's four wings,
// opens its last door and lets the red Velunei send the player on to Velgrim. Three tables
// drive most of it: warp destinations, placement patches and restored objects.
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::velunei {

// 0x8004D1D4 after its destination lookup (warp number at sp + 0x20, the destination record's
// address at sp + 0x1C); also called by the story-point start.
void hook_warp_destination(std::uint8_t* rdram, GuestContext* ctx);
// 0x80045BF4 after the map's objects are placed (s0 = the map).
void hook_map_object_filter(std::uint8_t* rdram, GuestContext* ctx);
// 0x80046BC8, once per frame.
void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx);

// The spirits' release at Hexen Mountain.
void hook_spirit_mask(std::uint8_t* rdram, GuestContext* ctx);  // 0x90243008 (v0 = the act)
void hook_release_mask(std::uint8_t* rdram, GuestContext* ctx); // 0x90246B20 (a1 = the mask)

// The shrine tests.
void hook_test_progress(std::uint8_t* rdram, GuestContext* ctx);      // 0x901F7090, state 3
void hook_test_advance(std::uint8_t* rdram, GuestContext* ctx);       // 0x901F7090, state 4
void hook_answer_timeout(std::uint8_t* rdram, GuestContext* ctx);     // 0x901EA3B8, state 5
void hook_answer_state(std::uint8_t* rdram, GuestContext* ctx);       // 0x901EA3B8, state 6
void hook_amber_test_passed(std::uint8_t* rdram, GuestContext* ctx);  // 0x901ECEBC, state 4
void hook_amber_test_timeout(std::uint8_t* rdram, GuestContext* ctx); // 0x901ECEBC, time out
void hook_amber_test_event(std::uint8_t* rdram, GuestContext* ctx);   // 0x901EDC50

// The tablets.
void hook_tablet_room_solved(std::uint8_t* rdram, GuestContext* ctx); // 0x901E35E8
void hook_tablet_room_state(std::uint8_t* rdram, GuestContext* ctx);  // 0x901E2BF0
void hook_third_tablet(std::uint8_t* rdram, GuestContext* ctx);       // 0x9017A59C
void hook_tablet_room_stays(std::uint8_t* rdram, GuestContext* ctx);  // 0x901E42B4
// 0x90184D10, command 18 with parameter 16948: 1 makes the game skip the command.
std::int32_t hook_lantern_falls_plane(std::uint8_t* rdram, GuestContext* ctx);
void hook_ferndome_scene(std::uint8_t* rdram, GuestContext* ctx); // 0x9017AC20

// The palace.
void hook_palace_text_block(std::uint8_t* rdram, GuestContext* ctx);   // 0x90260D8C
void hook_palace_wing_objects(std::uint8_t* rdram, GuestContext* ctx); // entry of 0x90179DB4

void reset_for_tests();

} // namespace vare::velunei
