/*
 * Turns on/off rumble requests from the game into smoothly rising and falling motor strength.
 * set_rumble stores a flag per port, and each update_rumble call moves that slot's level towards
 * the flag, shapes and scales it, then hands it to drive. The flags are atomic because they cross
 * threads, while the levels belong to the updating thread.
 */
#include "zephroinput/rumble.h"

#include "input_state.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace zephroinput {
namespace {

std::array<std::atomic<uint8_t>, max_players> requests{}; // guest threads write, VI Thread reads
std::array<float, max_players> levels{};                  // VI Thread only

// These apply per update, not per second: from rest, six updates reach full level (five give 0.85,
// the sixth is capped at 1.0).
constexpr float ramp_up = 0.17f;
constexpr float decay_factor = 0.92f;
constexpr float decay_step = 0.01f;
// Each new SDL rumble call replaces the one before, so this long duration merely keeps the motor
// running between updates.
constexpr Uint32 hold_ms = 1000000;

void drive(SDL_GameController* controller, Uint16 intensity) {
    // Caller holds the controller mutex.
    const int32_t id = detail::instance_id_of(controller);
    ControllerState& state = detail::devices().controllers[id];
    // A failure is remembered per controller, so one without rumble is not tried again on each
    // update while the flag stays set.
    if (state.rumble_failed) return;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    if (!joystick || SDL_JoystickRumble(joystick, 0, intensity, hold_ms) != 0) state.rumble_failed = true;
}

} // namespace

void set_rumble(int port, bool on) {
    if (port < 0 || port >= max_players) return;
    requests[port].store(on ? 1 : 0, std::memory_order_relaxed);
}

float get_rumble_level(int slot) { return slot >= 0 && slot < max_players ? levels[slot] : 0.0f; }

void update_rumble() {
    const HostHooks& hooks = host_hooks();
    if (!hooks.has_rumble_strength_option || !hooks.has_rumble_strength_option()) return;
    const bool single = is_single_player_mode();
    // In single-player mode only slot 0 is advanced, and its level drives every open controller.
    const uint64_t slots = single ? 1 : std::min<uint64_t>(get_active_player_count(), max_players);

    for (uint64_t i = 0; i < slots; ++i) {
        float& level = levels[i];
        if (requests[i].load(std::memory_order_relaxed) == 1)
            level = std::min(level + ramp_up, 1.0f);
        else
            level = std::max(level * decay_factor - decay_step, 0.0f);
        // Smoothstep curve: it keeps 0, 0.5 and 1 in place but softens both ends, so a level of
        // 0.17 gives about 0.077.
        const float shaped = (3 - 2 * level) * level * level;
        // The option is a percentage of the 16-bit range. The fallback of 25 gives 16383.75, which
        // at level 0.5 becomes 8191 after the cast.
        const double strength = (hooks.get_rumble_strength ? hooks.get_rumble_strength() : 25.0) * 65535.0 / 100.0;
        // Strengths above 100% would overflow the 16-bit motor value.
        const double intensity = std::clamp(strength * shaped, 0.0, 65535.0);

        SDL_GameController* player_controller = single ? nullptr : get_player_controller(static_cast<int>(i), false);
        auto& d = detail::devices();
        std::lock_guard lock(d.controller_mutex);
        if (single) {
            for (SDL_GameController* controller : d.open_controllers)
                drive(controller, static_cast<Uint16>(intensity));
        } else if (player_controller) {
            // Zero intensity is sent as well, which is what stops the motor once the level has
            // decayed.
            drive(player_controller, static_cast<Uint16>(intensity));
        }
    }
}

void detail::reset_rumble() {
    for (auto& request : requests)
        request.store(0);
    levels.fill(0.0f);
}

} // namespace zephroinput
