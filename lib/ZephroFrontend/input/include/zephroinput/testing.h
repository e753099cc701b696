// Test seams of the input layer.
#pragma once

#include <cstdint>

namespace zephroinput::testing {

// Returns every table, list, flag and device record to its start-up state (the default
// mapping tables too). Call only while no other thread uses the input layer.
void reset_state();

// Replaces the keyboard source of the poll: the array (one byte per scancode), its length and
// the modifier bits. A null array restores SDL's own keyboard state.
void set_keyboard_snapshot_source(const uint8_t* keys, int length, uint16_t modifiers);

// The number of player slots in multiplayer mode (4 in the program), held to 1..128; reset_state
// puts it back to 4.
void set_multiplayer_player_count(int count);

} // namespace zephroinput::testing
