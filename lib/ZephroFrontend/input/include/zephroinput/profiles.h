// Profiles: named sets of two bindings per game input, for one kind of device; the default
// mappings; the player profile table.
//
// Thread: any. The profile store is guarded by the input layer's state lock, so the guest
// thread's controller reads, the UI thread's menus and the main thread's event pump may use it
// together. Profiles are only appended and never move, so a name returned by reference stays
// valid for the run. Bindings are handed out as copies; change them through set_input_binding.
#pragma once

#include "zephroinput/game_inputs.h"

#include <string>
#include <vector>

namespace zephroinput {

enum class InputDevice : int32_t { Controller = 0, Keyboard = 1, None = 2 };

constexpr int bindings_per_input = 2;

struct InputProfile {
    std::string key;
    std::string name;
    InputDevice device = InputDevice::None;
    InputBinding mappings[game_input_count][bindings_per_input] = {};
    bool custom = false;
};

int32_t add_profile(const std::string& key, const std::string& name, InputDevice device, bool custom);
int32_t find_profile(const std::string& key);
const std::string& get_profile_name(int32_t profile);
std::vector<int32_t> get_profiles_for_device(InputDevice device);
// A copy of the whole profile (key, name, device, bindings, flag).
InputProfile get_profile(int32_t profile);
int32_t get_profile_count();

// Input of 24 or more throws std::out_of_range; slot 2 or more reads empty and writes nothing.
InputBinding get_input_binding(int32_t profile, GameInput input, int slot);
void set_input_binding(int32_t profile, GameInput input, int slot, InputBinding binding);
void clear_input_bindings(int32_t profile, GameInput input);
void reset_input_to_default(int32_t profile, InputDevice device, GameInput input);
void reset_profile_to_default(int32_t profile, InputDevice device);
void clear_profile_button_bindings(int32_t profile);

int32_t get_sp_keyboard_profile();
int32_t get_sp_controller_profile();

void set_player_profile(int player, int32_t profile, InputDevice device);
int32_t get_player_profile(int player, InputDevice device);

std::string make_keyboard_player_key(int player);
std::string make_keyboard_player_name(int player);
int32_t find_keyboard_player_profile(int player);
int32_t get_or_create_keyboard_player_profile(int player);
bool player_can_use_keyboard(int player);

// Default mappings. The returned list is fixed once any default has been read.
const std::vector<InputBinding>& get_default_mapping(InputDevice device, GameInput input);
// Throws std::runtime_error once any default has been read.
void set_default_controller_mapping(GameInput input, const std::vector<InputBinding>& bindings);

} // namespace zephroinput
