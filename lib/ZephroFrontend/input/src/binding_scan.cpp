/*
 * Turns the next suitable key press, button press or stick movement into a binding for one player,
 * input and slot. start_binding_scan records the target, the scan_ event functions filter what
 * comes in, and finish_binding_scan stores the result in the player's profile. They share one
 * record, read and written under the state lock. Finishing and cancelling both leave the scan idle
 * and raise the finished flag, which stays up until it is cleared or a new scan starts.
 */
#include "zephroinput/binding_scan.h"

#include "input_state.h"
#include "zephroinput/devices.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"

#include <SDL.h>

namespace zephroinput {
namespace {

struct BindingScanState {
    bool active = false;
    bool just_finished = false;
    int player = -1;
    GameInput input = GameInput::None;
    int slot = -1;
    InputDevice device = InputDevice::None;
};

BindingScanState& scan() {
    static BindingScanState s;
    return s;
}

// Inputs that a D-pad button or a stick must not be bound to (menu navigation needs them).
bool is_navigation_sensitive(GameInput input) {
    return input == GameInput::TOGGLE_MENU || input == GameInput::ACCEPT_MENU || input == GameInput::APPLY_MENU;
}

// The caller must hold the state lock. Sets just_finished after a cancel as well, so that flag
// alone does not tell whether a binding was stored.
void end_scan() {
    auto& s = scan();
    s.active = false;
    s.player = -1;
    s.input = GameInput::None;
    s.slot = -1;
    s.device = InputDevice::None;
    s.just_finished = true;
}

} // namespace

void start_binding_scan(int player, GameInput input, int slot, InputDevice device) {
    detail::StateLock lock(detail::state_mutex());
    scan() = {true, false, player, input, slot, device};
}

void cancel_binding_scan() {
    detail::StateLock lock(detail::state_mutex());
    end_scan();
}

void finish_binding_scan(InputBinding binding) {
    detail::StateLock lock(detail::state_mutex());
    const auto& s = scan();
    const int32_t profile = get_player_profile(s.player, s.device);
    // Store before end_scan, because s refers to the live record and its input and slot are wiped
    // there. With no valid profile nothing is stored, yet the scan still ends.
    if (profile >= 0 && profile < get_profile_count()) set_input_binding(profile, s.input, s.slot, binding);
    end_scan();
}

bool is_binding_scan_active() {
    detail::StateLock lock(detail::state_mutex());
    return scan().active;
}

InputDevice get_binding_scan_device() {
    detail::StateLock lock(detail::state_mutex());
    return scan().device;
}

GameInput get_binding_scan_input() {
    detail::StateLock lock(detail::state_mutex());
    return scan().input;
}

bool did_binding_scan_finish() {
    detail::StateLock lock(detail::state_mutex());
    return scan().just_finished;
}

void clear_binding_scan_finished() {
    detail::StateLock lock(detail::state_mutex());
    scan().just_finished = false;
}

bool scan_accepts_controller(int32_t instance_id) {
    int player = -1;
    {
        detail::StateLock lock(detail::state_mutex());
        // An idle scan has device None, so this also turns controllers away when no scan is
        // running.
        if (scan().device != InputDevice::Controller) return false;
        if (is_single_player_mode()) return true;
        player = scan().player;
    }
    SDL_GameController* controller = get_player_controller(player, false);
    return controller && detail::instance_id_of(controller) == instance_id;
}

void scan_key_down(const SDL_Event& event) {
    const SDL_Scancode code = event.key.keysym.scancode;
    // Escape cancels controller scans too, so it cannot be captured as a binding here.
    if (code == SDL_SCANCODE_ESCAPE) {
        cancel_binding_scan();
        return;
    }
    if (get_binding_scan_device() == InputDevice::Keyboard)
        finish_binding_scan({static_cast<uint32_t>(InputType::Keyboard), static_cast<int32_t>(code)});
}

void scan_controller_button(const SDL_Event& event) {
    const int button = event.cbutton.button;
    int32_t profile = -1;
    if (is_single_player_mode()) {
        profile = get_sp_controller_profile();
    } else {
        profile = get_controller_profile(get_controller_by_instance_id(event.cbutton.which));
    }
    if (profile >= 0 && profile < get_profile_count()) {
        for (int slot = 0; slot < bindings_per_input; ++slot) {
            // A button already bound to TOGGLE_MENU cancels the scan whatever input is being
            // captured, so this check has to come before the capture.
            if (get_input_binding(profile, GameInput::TOGGLE_MENU, slot).matches(InputType::ControllerButton, button)) {
                cancel_binding_scan();
                return;
            }
        }
    }
    // A refused press leaves the scan running, waiting for another button.
    if (is_navigation_sensitive(get_binding_scan_input()) && button >= SDL_CONTROLLER_BUTTON_DPAD_UP &&
        button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT)
        return;
    finish_binding_scan({static_cast<uint32_t>(InputType::ControllerButton), button});
}

void scan_controller_axis(const SDL_Event& event) {
    if (is_navigation_sensitive(get_binding_scan_input())) return;
    const int axis = event.caxis.axis;
    const float value = static_cast<float>(event.caxis.value) / 32768.0f;
    int32_t id = 0;
    // The added 1 lets axis 0 carry a sign: at 20000 it reads about 0.61 and becomes 1, at -20000
    // it becomes -1. A raw value of 16384 is exactly 0.5 and is ignored.
    if (value > 0.5f)
        id = axis + 1;
    else if (value < -0.5f)
        id = -(axis + 1);
    else
        return;

    // The UI treats that stick axis as held, so the capture does not also navigate.
    SDL_Event held{};
    held.type = SDL_USEREVENT;
    held.user.code = axis;
    if (const auto queue = host_hooks().queue_event) queue(held);
    finish_binding_scan({static_cast<uint32_t>(InputType::ControllerAxis), id});
}

void detail::reset_binding_scan() {
    StateLock lock(state_mutex());
    scan() = BindingScanState{};
}

} // namespace zephroinput
