/*
 * Turns polled keyboard and controller state into game input: a 16-bit button mask and a stick in
 * -1..1 for a port, plus single reads of bindings, buttons and axes. A read first picks the
 * player's devices with devices_for, then resolves each binding through key_down, button_pressed
 * or axis_value. Keys and, in single-player mode, the controller list come from what poll_inputs
 * last stored, so it must have run before a read. The one state kept here is right_stick_reserved,
 * which takes the right stick away from bindings.
 */
#include "zephroinput/controller_read.h"

#include "input_state.h"
#include "zephroinput/devices.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace zephroinput {
namespace {

// While set, axis_value gives 0 for a right-stick axis read on behalf of a binding, yet
// get_right_stick still sees the stick because it passes for_game_input as false.
std::atomic<bool> right_stick_reserved{false};

// Indexed by the numeric value of GameInput, so the rows must keep that enum's order. Entries of 0
// add nothing to the mask; A together with Start gives 0x8000 | 0x1000 = 0x9000.
constexpr uint16_t button_bits[game_input_count] = {
    0,      0,      0,      0,                 // stick directions
    0x8000, 0x4000, 0x2000, 0x0020, 0x0010,    // A, B, Z, L, R
    0x1000,                                    // Start
    0x0008, 0x0004, 0x0002, 0x0001,            // C Up, Down, Left, Right
    0x0800, 0x0400, 0x0200, 0x0100,            // D-Pad Up, Down, Left, Right
    0,      0,      0,      0,      0,      0, // menu inputs
};

constexpr uint16_t alt_modifiers = KMOD_LALT | KMOD_RALT;

// The controllers that count for a player: every open controller in single-player mode,
// otherwise the player's own controller.
struct PlayerDevices {
    bool single_player = false;
    SDL_GameController* controller = nullptr;
};

PlayerDevices devices_for(int player) {
    PlayerDevices out;
    out.single_player = is_single_player_mode();
    if (!out.single_player) out.controller = get_player_controller(player, false);
    return out;
}

// Runs fn with the controller mutex held, so the open list stays put during the walk. Keep fn from
// calling functions that lock this mutex themselves, such as get_controller_by_instance_id.
template <typename Fn>
void for_each_controller(const PlayerDevices& devices, Fn&& fn) {
    auto& d = detail::devices();
    std::lock_guard lock(d.controller_mutex);
    if (devices.single_player) {
        for (SDL_GameController* controller : d.open_controllers)
            fn(controller);
    } else if (devices.controller) {
        fn(devices.controller);
    }
}

bool key_down(int32_t scancode) {
    if (!is_key_down_in_snapshot(scancode)) return false;
    // Alt+Enter switches full screen and never reaches the game as Enter.
    return !(scancode == SDL_SCANCODE_RETURN && (get_snapshot_modifiers() & alt_modifiers));
}

bool button_pressed(const PlayerDevices& devices, int button) {
    if (button < 0 || button > SDL_CONTROLLER_BUTTON_TOUCHPAD) return false;
    bool pressed = false;
    for_each_controller(devices, [&](SDL_GameController* controller) {
        pressed = pressed || SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button));
    });
    return pressed;
}

// An id packs axis and direction: its magnitude is the SDL axis plus one, its sign the half that
// is wanted. Id 3 is the right stick's X axis pushed positive, -3 the same axis pushed negative; 0
// could carry no sign and means no axis. The result lies in 0..1, and a push the other way reads
// as 0.
float axis_value(const PlayerDevices& devices, int id, bool for_game_input) {
    if (id == 0 || std::abs(id) > SDL_CONTROLLER_AXIS_MAX) return 0.0f;
    const int axis = std::abs(id) - 1;
    const bool right_stick = axis == SDL_CONTROLLER_AXIS_RIGHTX || axis == SDL_CONTROLLER_AXIS_RIGHTY;
    if (for_game_input && right_stick && right_stick_reserved.load()) return 0.0f;
    float best = 0.0f;
    for_each_controller(devices, [&](SDL_GameController* controller) {
        // Raw values run from -32768 to 32767, so -16384 becomes -0.5, which a negative id then
        // turns into 0.5.
        float value = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis)) / 32768.0f;
        if (id < 0) value = -value;
        // With several controllers the strongest push wins, so an idle pad cannot cancel a held
        // one.
        best = std::max(best, std::clamp(value, 0.0f, 1.0f));
    });
    return std::min(best, 1.0f);
}

float binding_analog(const PlayerDevices& devices, const InputBinding& binding) {
    switch (static_cast<InputType>(binding.input_type)) {
    case InputType::Keyboard: return key_down(binding.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerButton: return button_pressed(devices, binding.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerAxis: return axis_value(devices, binding.input_id, true);
    default: return 0.0f;
    }
}

bool binding_digital(const PlayerDevices& devices, const InputBinding& binding) {
    switch (static_cast<InputType>(binding.input_type)) {
    case InputType::Keyboard: return key_down(binding.input_id);
    case InputType::ControllerButton: return button_pressed(devices, binding.input_id);
    // Half travel counts as a press: a raw 16384 is 0.5 and down, 16383 is just under and up.
    case InputType::ControllerAxis: return axis_value(devices, binding.input_id, true) >= 0.5f;
    default: return false;
    }
}

bool any_digital(const PlayerDevices& devices, std::span<const InputBinding> bindings) {
    return std::any_of(bindings.begin(), bindings.end(), [&](const InputBinding& b) { return binding_digital(devices, b); });
}

float analog_sum(const PlayerDevices& devices, std::span<const InputBinding> bindings) {
    float sum = 0.0f;
    for (const InputBinding& binding : bindings)
        sum += binding_analog(devices, binding);
    return std::clamp(sum, 0.0f, 1.0f);
}

float deadzone_axis(float v, float dz) {
    if (dz >= 1.0f) return 0.0f; // a deadzone of 100% swallows the whole range
    if (std::abs(v) < dz) return 0.0f;
    // Rescales what is left, so the output starts from 0 at the edge of the deadzone and still
    // reaches 1 at full push: with dz 0.05, 0.5 becomes 0.45 / 0.95, about 0.47.
    return v > 0 ? (v - dz) / (1 - dz) : (v + dz) / (1 - dz);
}

using Mappings = InputBinding[game_input_count][bindings_per_input];

std::span<const InputBinding> row(const Mappings& mappings, GameInput input) {
    return {mappings[static_cast<int>(input)], bindings_per_input};
}

// Stick from the four direction inputs of a profile.
void stick_from(const PlayerDevices& devices, const Mappings& mappings, float& x, float& y) {
    // Opposite directions held together cancel: 1 - 1 = 0. Each sum lies in 0..1, so the
    // difference stays within -1..1.
    x = analog_sum(devices, row(mappings, GameInput::X_AXIS_POS)) - analog_sum(devices, row(mappings, GameInput::X_AXIS_NEG));
    y = analog_sum(devices, row(mappings, GameInput::Y_AXIS_POS)) - analog_sum(devices, row(mappings, GameInput::Y_AXIS_NEG));
}

} // namespace

bool is_game_input_blocked() {
    const auto capturing = host_hooks().is_context_capturing_input;
    return capturing && capturing();
}

float get_input_analog(int player, std::span<const InputBinding> bindings) { return analog_sum(devices_for(player), bindings); }

bool get_input_digital(int player, std::span<const InputBinding> bindings) { return any_digital(devices_for(player), bindings); }

bool get_controller_button(int player, int button) { return button_pressed(devices_for(player), button); }

float get_controller_axis(int player, int id, bool for_game_input) { return axis_value(devices_for(player), id, for_game_input); }

void apply_deadzone(float x, float y, float* out_x, float* out_y) {
    const auto getter = host_hooks().get_joystick_deadzone;
    // The hook gives a percentage; without a hook 5 percent applies, so dz is 0.05. Each axis is
    // cut on its own, not by the length of the stick vector.
    const float dz = static_cast<float>((getter ? getter() : 5.0) / 100.0);
    *out_x = deadzone_axis(x, dz);
    *out_y = deadzone_axis(y, dz);
}

void get_right_stick(int player, float* x, float* y) {
    const PlayerDevices devices = devices_for(player);
    const float raw_x = axis_value(devices, 3, false) - axis_value(devices, -3, false);
    const float raw_y = axis_value(devices, 4, false) - axis_value(devices, -4, false);
    apply_deadzone(raw_x, raw_y, x, y);
}

void set_right_stick_reserved(bool reserved) { right_stick_reserved.store(reserved); }

bool get_n64_input(int port, uint16_t* buttons, float* x, float* y) {
    *buttons = 0;
    *x = 0;
    *y = 0;
    // The outputs are zeroed before this test, so a menu that holds the input leaves the game with
    // a released pad instead of stale values. The result is true all the same.
    if (is_game_input_blocked()) return true;

    const PlayerDevices devices = devices_for(port);
    int32_t controller_profile = -1, keyboard_profile = -1;
    // Single-player mode does not look at port: the shared single-player profiles and the open
    // controllers answer for whichever port is asked.
    if (devices.single_player) {
        controller_profile = get_sp_controller_profile();
        keyboard_profile = get_sp_keyboard_profile();
    } else {
        controller_profile = get_player_profile(port, InputDevice::Controller);
        keyboard_profile = get_player_profile(port, InputDevice::Keyboard);
    }
    // Copies taken under the state lock, so the menus may change bindings meanwhile.
    Mappings controller_map{}, keyboard_map{};
    const bool has_controller = controller_profile >= 0 && detail::copy_mappings(controller_profile, controller_map);
    const bool has_keyboard = keyboard_profile >= 0 && detail::copy_mappings(keyboard_profile, keyboard_map);

    uint16_t mask = 0;
    for (int input = static_cast<int>(GameInput::A); input <= static_cast<int>(GameInput::DPAD_RIGHT); ++input) {
        const auto game_input = static_cast<GameInput>(input);
        const bool down = (has_controller && any_digital(devices, row(controller_map, game_input))) ||
                          (has_keyboard && any_digital(devices, row(keyboard_map, game_input)));
        if (down) mask |= button_bits[input];
    }

    float stick_x = 0, stick_y = 0;
    if (has_controller) stick_from(devices, controller_map, stick_x, stick_y);
    apply_deadzone(stick_x, stick_y, &stick_x, &stick_y);
    // Keys are added after the deadzone, so a light analog push is filtered but a held key counts
    // in full. A stick at 0.47 plus a key at 1 makes 1.47, which the clamp below cuts to 1.
    if (has_keyboard) {
        float kx = 0, ky = 0;
        stick_from(devices, keyboard_map, kx, ky);
        stick_x += kx;
        stick_y += ky;
    }
    *buttons = mask;
    *x = std::clamp(stick_x, -1.0f, 1.0f);
    *y = std::clamp(stick_y, -1.0f, 1.0f);
    return true;
}

void detail::reset_controller_read() { right_stick_reserved.store(false); }

} // namespace zephroinput
