/*
 * Holds the live device state: controllers with their motion data, mouse movement and the keyboard
 * snapshot. Events add to pending totals as they arrive; poll_inputs then moves those totals into
 * frame values, refreshes the keyboard view and rebuilds the list of open controllers, and the
 * getters read the result. Where both mutexes are needed, the controller mutex is taken before the
 * motion mutex; keep that order, as reversing it in one place could deadlock.
 */
#include "zephroinput/devices.h"

#include "input_state.h"
#include "zephroinput/testing.h"

#include <SDL.h>

#include <atomic>

namespace zephroinput {
namespace {

// Holds a pointer to the key array, not a copy: SDL's array stays valid while the program runs and
// changes as events are pumped.
struct KeyboardSnapshot {
    std::atomic<const uint8_t*> keys{nullptr};
    std::atomic<int> length{0};
    std::atomic<uint16_t> modifiers{0};
};

// Replaces SDL's keyboard while keys is not null; poll_inputs decides by that pointer alone.
struct KeyboardSource {
    std::atomic<const uint8_t*> keys{nullptr};
    std::atomic<int> length{0};
    std::atomic<uint16_t> modifiers{0};
};

// Pending movement gathers between polls; frame movement is what readers see until the next poll.
// The wheel is a running total that poll_inputs does not clear.
struct MotionState {
    AimDelta pending_mouse; // motion mutex
    AimDelta frame_mouse;   // motion mutex
    std::atomic<int32_t> wheel_total{0};
};

KeyboardSnapshot& snapshot() {
    static KeyboardSnapshot s;
    return s;
}
KeyboardSource& test_source() {
    static KeyboardSource s;
    return s;
}
MotionState& motion() {
    static MotionState m;
    return m;
}

} // namespace

detail::DeviceState& detail::devices() {
    static DeviceState d;
    return d;
}

int32_t detail::instance_id_of(SDL_GameController* controller) {
    SDL_Joystick* joystick = controller ? SDL_GameControllerGetJoystick(controller) : nullptr;
    return joystick ? SDL_JoystickInstanceID(joystick) : -1;
}

void poll_inputs() {
    auto& kb = snapshot();
    if (const uint8_t* injected = test_source().keys.load()) {
        kb.keys.store(injected);
        kb.length.store(test_source().length.load());
        kb.modifiers.store(test_source().modifiers.load());
    } else {
        int length = 0;
        const uint8_t* keys = SDL_GetKeyboardState(&length);
        kb.keys.store(keys);
        kb.length.store(length);
        kb.modifiers.store(static_cast<uint16_t>(SDL_GetModState()));
    }

    auto& d = detail::devices();
    // The map is walked under the controller mutex both times, so a controller removed by the
    // event pump meanwhile cannot be erased under the walk.
    std::lock_guard controller_lock(d.controller_mutex);
    // Reads that walk this list see a newly added controller only after this rebuild. Map entries
    // without a controller, which the motion calls can create for an unknown id, are left out.
    d.open_controllers.clear();
    for (const auto& [id, state] : d.controllers)
        if (state.controller) d.open_controllers.push_back(state.controller);

    std::lock_guard motion_lock(d.motion_mutex);
    // Three gyro samples of 0.5 since the last poll become a frame value of 1.5, and pending
    // restarts at 0. The motion mutex is held throughout, so a sample added by add_gyro_delta
    // cannot fall between the copy and the reset.
    for (auto& [id, state] : d.controllers) {
        state.frame_gyro = state.pending_gyro;
        state.pending_gyro = {};
    }
    motion().frame_mouse = motion().pending_mouse;
    motion().pending_mouse = {};
}

SDL_GameController* get_controller_by_instance_id(int32_t instance_id) {
    auto& d = detail::devices();
    std::lock_guard lock(d.controller_mutex);
    const auto it = d.controllers.find(instance_id);
    return it == d.controllers.end() ? nullptr : it->second.controller;
}

void add_controller(SDL_GameController* controller) {
    const int32_t id = detail::instance_id_of(controller);
    auto& d = detail::devices();
    std::lock_guard lock(d.controller_mutex);
    d.controllers[id].controller = controller;
}

void remove_controller(int32_t instance_id) {
    auto& d = detail::devices();
    std::lock_guard lock(d.controller_mutex);
    d.controllers.erase(instance_id);
}

std::vector<SDL_GameController*> get_open_controllers() {
    auto& d = detail::devices();
    std::lock_guard lock(d.controller_mutex);
    return d.open_controllers;
}

void add_mouse_delta(float x, float y) {
    std::lock_guard lock(detail::devices().motion_mutex);
    motion().pending_mouse.pitch += x;
    motion().pending_mouse.yaw += y;
}

void add_mouse_wheel(int32_t steps) { motion().wheel_total.fetch_add(steps); }

void add_gyro_delta(int32_t instance_id, float pitch, float yaw) {
    auto& d = detail::devices();
    std::lock_guard controller_lock(d.controller_mutex);
    std::lock_guard motion_lock(d.motion_mutex);
    // Creates the entry if the id is new, unlike get_frame_gyro_delta, which returns zeros and
    // adds nothing.
    ControllerState& state = d.controllers[instance_id];
    state.pending_gyro.pitch += pitch;
    state.pending_gyro.yaw += yaw;
}

ControllerState& get_controller_motion(int32_t instance_id) {
    auto& d = detail::devices();
    std::lock_guard lock(d.controller_mutex);
    return d.controllers[instance_id];
}

AimDelta get_frame_mouse_delta() {
    std::lock_guard lock(detail::devices().motion_mutex);
    return motion().frame_mouse;
}

AimDelta get_frame_gyro_delta(int32_t instance_id) {
    auto& d = detail::devices();
    std::lock_guard controller_lock(d.controller_mutex);
    std::lock_guard motion_lock(d.motion_mutex);
    const auto it = d.controllers.find(instance_id);
    return it == d.controllers.end() ? AimDelta{} : it->second.frame_gyro;
}

int32_t get_mouse_wheel_total() { return motion().wheel_total.load(); }

bool is_key_down_in_snapshot(int32_t scancode) {
    const auto& kb = snapshot();
    const uint8_t* keys = kb.keys.load();
    // Before the first poll the pointer is null and a key reads as up; so does a scancode outside
    // the array.
    return keys && scancode >= 0 && scancode < kb.length.load() && keys[scancode] != 0;
}

uint16_t get_snapshot_modifiers() { return snapshot().modifiers.load(); }

// keys is stored last because poll_inputs takes a non-null pointer as the sign that length and
// modifiers are ready. Passing null hands the keyboard back to SDL at the next poll.
void testing::set_keyboard_snapshot_source(const uint8_t* keys, int length, uint16_t modifiers) {
    test_source().length.store(length);
    test_source().modifiers.store(modifiers);
    test_source().keys.store(keys);
}

void detail::reset_devices() {
    auto& d = devices();
    {
        std::lock_guard controller_lock(d.controller_mutex);
        std::lock_guard motion_lock(d.motion_mutex);
        d.controllers.clear();
        d.open_controllers.clear();
        motion().pending_mouse = {};
        motion().frame_mouse = {};
    }
    motion().wheel_total.store(0);
    snapshot().keys.store(nullptr);
    snapshot().length.store(0);
    snapshot().modifiers.store(0);
    test_source().keys.store(nullptr);
}

} // namespace zephroinput
