// Capturing a new binding for one player, game input, slot and device.
// Thread: started on the UI thread, fed by the event pump; guarded by the state lock.
#pragma once

#include "zephroinput/profiles.h"

union SDL_Event;

namespace zephroinput {

void start_binding_scan(int player, GameInput input, int slot, InputDevice device);
void cancel_binding_scan();
void finish_binding_scan(InputBinding binding);
bool is_binding_scan_active();
InputDevice get_binding_scan_device();
GameInput get_binding_scan_input();
bool did_binding_scan_finish();
void clear_binding_scan_finished();
bool scan_accepts_controller(int32_t instance_id);

// Capture rules for the event pump while a scan is active.
void scan_key_down(const SDL_Event& event);
void scan_controller_button(const SDL_Event& event);
void scan_controller_axis(const SDL_Event& event);

} // namespace zephroinput
