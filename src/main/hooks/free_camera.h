// The free camera: the right stick and the mouse turn the game's camera around the player, the
// D-pad plays the C buttons in the stick's place, and mouse clicks press B and Z. Three General
// settings, controller defaults and a mouse-motion watch set up at start, and one hook in the
// game's camera function.
//
// Threads: the mouse watch runs on the thread that pumps SDL events, the hook on the game
// thread; the mouse totals are exchanged under a mutex, and the heading and the script stick
// are atomics read by other threads.
#pragma once

#include "zephro/abi/guest_context.h"

#include <SDL.h>

#include <cstdint>

namespace zephro::config {
class Config;
}

namespace vare::camera {

inline constexpr std::int32_t kFreeCameraMode = 84;
inline constexpr std::int16_t kLowestPitch = -4096;
inline constexpr std::int16_t kHighestPitch = 10240;

// Adds "free_camera", "mouse_sensitivity" and "invert_camera_y" to the General settings; the
// camera reads them from there afterwards.
void register_options(zephro::config::Config& general);
// "mouse_sensitivity", 0 to 100 (0 before the options are registered).
double mouse_sensitivity();

// The SDL event watch: relative mouse motion adds to the totals while the UI does not capture
// input and relative mouse mode is on.
int on_sdl_event(void* user, SDL_Event* event);
// B (0x4000) for the left and Z (0x2000) for the right mouse button, for controller 1 only and
// under the watch's two conditions.
std::uint16_t mouse_buttons(int port);
// The input script's stick, added to the right stick.
void set_script_stick(float x, float y);
// The camera's yaw as the hook last saw it, and whether it has seen one.
bool heading(std::uint16_t& yaw);

// Entry of the camera function 0x90009B2C (a0 = the camera record).
void hook_update(std::uint8_t* rdram, GuestContext* ctx);

bool is_active();
// Tests: the clock in ns (null: the steady clock), and a fresh start.
void set_clock_for_tests(std::int64_t (*now_ns)());
void reset_for_tests();

} // namespace vare::camera

namespace vare {
// At start-up: the controller defaults and the mouse watch.
void init_mouse_camera();
} // namespace vare
