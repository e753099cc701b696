// Open controllers keyed by SDL joystick instance id, the keyboard snapshot, and the mouse and
// gyro motion gathered between two polls.
//
// Threads: the event pump (main thread) adds and removes controllers and feeds motion; the
// guest thread that reads the controllers polls; the VI Thread drives rumble; the UI thread
// looks controllers up. The controller mutex guards the map and the open-controller list;
// the motion mutex guards the deltas; when both are held, the controller mutex comes first.
#pragma once

#include "zephroinput/motion_filter.h"

#include <cstdint>
#include <vector>

typedef struct _SDL_GameController SDL_GameController;

namespace zephroinput {

struct AimDelta {
    float pitch = 0, yaw = 0;
};

struct ControllerState {
    SDL_GameController* controller = nullptr;
    Vec3 accelerometer;
    MotionFilter filter;
    uint32_t last_sensor_time = 0; // SDL event time (ms) of the latest gyro event
    bool has_sensor_time = false;  // false until the first gyro event
    AimDelta frame_gyro;
    AimDelta pending_gyro;
    bool rumble_failed = false;
};

// The console-OS layer's poll: keyboard snapshot, open-controller list, latched deltas.
void poll_inputs();

SDL_GameController* get_controller_by_instance_id(int32_t instance_id);
void add_controller(SDL_GameController* controller);
void remove_controller(int32_t instance_id);
// Handles of the open-controller list as of the last poll.
std::vector<SDL_GameController*> get_open_controllers();

void add_mouse_delta(float x, float y);
void add_mouse_wheel(int32_t steps);
void add_gyro_delta(int32_t instance_id, float pitch, float yaw);
// Creates an entry when there is none. Main thread only; the record stays valid until the
// controller is removed (which also happens on the main thread).
ControllerState& get_controller_motion(int32_t instance_id);

// Latched by the last poll.
AimDelta get_frame_mouse_delta();
AimDelta get_frame_gyro_delta(int32_t instance_id);
int32_t get_mouse_wheel_total();

// The keyboard snapshot of the last poll: key state for a scancode (false when out of range or
// before the first poll) and the modifier bits.
bool is_key_down_in_snapshot(int32_t scancode);
uint16_t get_snapshot_modifiers();

} // namespace zephroinput
