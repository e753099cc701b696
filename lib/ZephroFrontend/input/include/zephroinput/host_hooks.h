// What the input layer asks of its neighbours: the runtime core, the UI framework and the
// settings menus. Those sit above the input layer, so they reach it only through this record,
// which the game application installs once at start-up before any other thread runs.
// An entry left null answers as described beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

union SDL_Event;

namespace zephroinput {

struct HostHooks {
    // Runtime core.
    bool (*game_running)() = nullptr;        // null: false
    void (*request_exit)() = nullptr;        // null: nothing
    int64_t (*time_since_start)() = nullptr; // null: monotonic nanoseconds since first use

    // UI framework.
    void (*queue_event)(const SDL_Event& event) = nullptr; // null: the event is dropped
    bool (*is_context_capturing_input)() = nullptr;        // null: false
    bool (*is_mouse_active)() = nullptr;                   // null: false
    void (*activate_mouse)() = nullptr;
    void (*open_quit_game_prompt)() = nullptr;

    // Settings menus. Getters answer in percent where the setting is a percentage.
    bool (*has_rumble_strength_option)() = nullptr;   // null: false (rumble stays off)
    double (*get_rumble_strength)() = nullptr;        // null: 25
    double (*get_joystick_deadzone)() = nullptr;      // null: 5
    bool (*has_mouse_sensitivity_option)() = nullptr; // null: false
    double (*get_mouse_sensitivity)() = nullptr;      // null: 0
    void (*toggle_fullscreen)() = nullptr;
    void (*refresh_mod_menu)() = nullptr;
    void (*drop_files)(const std::vector<std::filesystem::path>& files) = nullptr;
    void (*close_assign_players_modal)() = nullptr;
    void (*queue_controls_page_update)() = nullptr; // only when the controls page exists
};

// Copies the record. Call before the event pump, the guest threads or the VI Thread start.
void set_host_hooks(const HostHooks& hooks);
const HostHooks& host_hooks();

// Nanoseconds since start (the runtime's clock, or the monotonic clock when none is installed).
int64_t now_ns();

} // namespace zephroinput
