// What the game's controller read reports: a 16-bit console button mask and one stick,
// from the bindings of the player's profiles. Thread: the guest thread that polls; the
// functions are safe to call from any thread.
#pragma once

#include "zephroinput/game_inputs.h"

#include <cstdint>
#include <span>

namespace zephroinput {

// Always true. x positive to the right, y positive upwards, both in -1 to 1.
bool get_n64_input(int port, uint16_t* buttons, float* x, float* y);
float get_input_analog(int player, std::span<const InputBinding> bindings);
bool get_input_digital(int player, std::span<const InputBinding> bindings);
bool get_controller_button(int player, int button);
float get_controller_axis(int player, int id, bool for_game_input);
void apply_deadzone(float x, float y, float* out_x, float* out_y);
// The right stick after the deadzone (y positive downwards); ignores the reservation.
void get_right_stick(int player, float* x, float* y);
void set_right_stick_reserved(bool reserved);
bool is_game_input_blocked();

} // namespace zephroinput
