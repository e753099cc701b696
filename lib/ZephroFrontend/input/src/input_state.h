// State shared between the input layer's source files.
//
// Lock order: the state lock (recursive; profiles, defaults, known controllers, players,
// assignment and binding scan), then the controller mutex, then the motion mutex. Code that
// holds the controller or motion mutex never takes the state lock.
#pragma once

#include "zephroinput/devices.h"
#include "zephroinput/profiles.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace zephroinput::detail {

std::recursive_mutex& state_mutex();
using StateLock = std::lock_guard<std::recursive_mutex>;

struct DeviceState {
    std::mutex controller_mutex;
    std::mutex motion_mutex;
    std::unordered_map<int32_t, ControllerState> controllers; // controller mutex
    std::vector<SDL_GameController*> open_controllers;        // controller mutex
};
DeviceState& devices();

// Instance id of a controller's joystick, -1 when there is none.
int32_t instance_id_of(SDL_GameController* controller);

// The single-player profile indexes, recorded when the controls file creates them.
void set_sp_profiles(int32_t keyboard, int32_t controller);

// Copies a profile's 24 x 2 bindings; false (out untouched) for an index with no profile.
bool copy_mappings(int32_t profile, InputBinding (&out)[game_input_count][bindings_per_input]);

// Per-module returns to the start-up state (testing::reset_state).
void reset_profiles();
void reset_identities();
void reset_players();
void reset_binding_scan();
void reset_devices();
void reset_rumble();
void reset_event_pump();
void reset_controller_read();

} // namespace zephroinput::detail
