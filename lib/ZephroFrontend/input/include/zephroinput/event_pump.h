// All SDL events of the program, taken from SDL on the main thread.
#pragma once

#include <cstdint>

union SDL_Event;

namespace zephroinput {

// Main thread only: the body of the game application's update_gfx callback.
void handle_events();
// Returns true when the program is to quit.
bool handle_event(const SDL_Event& event);
void forward_event_to_ui(const SDL_Event& event);
bool is_input_capture_active();
bool is_alt_enter(int32_t scancode, uint16_t modifiers);
// Feeds an SDL_CONTROLLERSENSORUPDATE event to the controller's gyro filter.
void handle_sensor_event(const SDL_Event& event);

} // namespace zephroinput
