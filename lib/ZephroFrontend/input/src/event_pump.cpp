/*
 * Drains SDL's event queue and routes each event: to the host's UI, to a running binding scan, to
 * the device state, or to the quit and file-drop hooks. handle_events loops over handle_event,
 * which switches on the type and then offers the event to player assignment; a true result means
 * exit and skips that last step. While a capture runs, ordinary_path withholds events from the UI.
 * Gyro and accelerometer samples meet in handle_sensor_event, which turns them into aim movement
 * for the next poll_inputs.
 */
#include "zephroinput/event_pump.h"

#include "input_state.h"
#include "zephroinput/binding_scan.h"
#include "zephroinput/controller_read.h"
#include "zephroinput/devices.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"

#include "platform/log.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace zephroinput {

namespace log = platform::log;

namespace {

// Main thread only.
struct PumpState {
    bool quit = false;
    // Set by a window close event and used up by the next SDL_QUIT, which can thus tell closing
    // the window from other ways of quitting.
    bool close_requested = false;
    std::vector<std::filesystem::path> dropped_files;
    bool mod_menu_refreshed = false;
};

PumpState& pump() {
    static PumpState p;
    return p;
}

// SDL reports acceleration in metres per second squared and rotation in radians per second; the
// filter is fed units of g and degrees, so 9.80665 becomes 1.
constexpr float standard_gravity = 9.80665f;
constexpr float degrees_per_radian = 57.29578f;

// A hook the host did not set counts as false.
bool call(bool (*fn)()) { return fn && fn(); }

bool game_running() { return call(host_hooks().game_running); }

// The ordinary path: to the UI unless a capture runs or a scan just ended.
void ordinary_path(const SDL_Event& event) {
    if (is_input_capture_active() || did_binding_scan_finish()) return;
    if (const auto queue = host_hooks().queue_event) queue(event);
}

void handle_key_down(const SDL_Event& event) {
    const HostHooks& hooks = host_hooks();
    // Repeats pass only while a menu takes the input; elsewhere a held key acts once, so holding
    // F11 in the game does not keep flipping full screen.
    if (!call(hooks.is_context_capturing_input) && event.key.repeat) return;
    const SDL_Scancode code = event.key.keysym.scancode;
    // There is no return after the toggle: F11 goes on to the scan or the UI, while Alt+Enter is
    // held back from the UI by the last test.
    if (code == SDL_SCANCODE_F11 || (code == SDL_SCANCODE_RETURN && (event.key.keysym.mod & (KMOD_LALT | KMOD_RALT)))) {
        if (hooks.toggle_fullscreen) hooks.toggle_fullscreen();
    }
    if (is_binding_scan_active()) {
        scan_key_down(event);
        return;
    }
    if (!is_alt_enter(code, event.key.keysym.mod)) forward_event_to_ui(event);
}

void handle_controller_added(const SDL_Event& event) {
    // For an added device SDL puts the device index here; a removal event carries the instance id
    // instead, which is the key of the controller map.
    const int index = event.cdevice.which;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (controller) {
        SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
        const char* path = SDL_JoystickPath(joystick);
        log::output(log::Category::Input, log::Level::Info, "Controller added: %d\n  Instance ID: %d\n  Path: %s\n", index,
                    SDL_JoystickInstanceID(joystick), path ? path : "");
        add_controller(controller);
        if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) &&
            SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL)) {
            SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE);
            SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_ACCEL, SDL_TRUE);
        }
    } else {
        log::output(log::Category::Input, log::Level::Info, "Controller added: %d\n", index);
    }
    const ControllerIdentity identity = make_controller_identity(controller);
    if (find_controller_entry(identity) >= 0) return;
    if (is_single_player_mode()) {
        add_pending_controller(identity);
    } else {
        assign_controller_profile(identity, get_or_create_controller_profile(identity));
    }
}

void update_mouse_mode() {
    const HostHooks& hooks = host_hooks();
    bool relative = false;
    // The mouse is captured only while the game runs, the option exists with a nonzero sensitivity
    // and no menu takes the input. handle_events repeats this after each event, so the mode
    // follows such changes.
    if (call(hooks.has_mouse_sensitivity_option) && hooks.get_mouse_sensitivity && hooks.get_mouse_sensitivity() != 0 &&
        !is_game_input_blocked())
        relative = game_running();
    SDL_ShowCursor(!relative && call(hooks.is_mouse_active) ? SDL_ENABLE : SDL_DISABLE);
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
}

} // namespace

bool is_alt_enter(int32_t scancode, uint16_t modifiers) {
    return scancode == SDL_SCANCODE_RETURN && (modifiers & (KMOD_LALT | KMOD_RALT)) != 0;
}

bool is_input_capture_active() { return needs_more_players() || is_binding_scan_active(); }

void forward_event_to_ui(const SDL_Event& event) { ordinary_path(event); }

void handle_sensor_event(const SDL_Event& event) {
    const auto& sensor = event.csensor;
    ControllerState& state = get_controller_motion(sensor.which);
    if (sensor.sensor == SDL_SENSOR_ACCEL) {
        state.accelerometer = {sensor.data[0] / standard_gravity, sensor.data[1] / standard_gravity,
                               sensor.data[2] / standard_gravity};
        return;
    }
    if (sensor.sensor != SDL_SENSOR_GYRO) return;
    const float gx = sensor.data[0] * degrees_per_radian;
    const float gy = sensor.data[1] * degrees_per_radian;
    const float gz = sensor.data[2] * degrees_per_radian;
    // The first sample has no predecessor to measure from: it gets no time step instead of
    // the whole time since SDL started.
    const float dt = state.has_sensor_time
                         ? static_cast<float>(static_cast<uint32_t>(sensor.timestamp - state.last_sensor_time)) * 0.001f
                         : 0.0f;
    const Vec3 a = state.accelerometer;
    state.filter.update(gx, gy, gz, a.x, a.y, a.z, dt);
    // The unsigned subtraction above survives a wrap of the millisecond counter: from 4294967290
    // to 10 it gives 16, a step of 0.016 s.
    state.last_sensor_time = sensor.timestamp;
    state.has_sensor_time = true;

    const Vec3 c = state.filter.calibrated_gyro();
    const Vec3 g = state.filter.gravity();
    // Compares rotation with gravity in the Y-Z plane; the sign of t gives the direction of the
    // turn. Its size is the Y-Z rate, capped at yaw_relax times |t|, so rotation across gravity
    // adds little yaw. With g.y = -1, c.y = 20, yaw_relax 1.5 and both z parts 0, t is -20,
    // min(20, 30) is 20 and yaw is +20.
    const float t = g.y * c.y + g.z * c.z;
    float yaw = std::min(std::sqrt(c.y * c.y + c.z * c.z), state.filter.parameters().yaw_relax * std::fabs(t));
    if (t > 0) yaw = -yaw;
    add_gyro_delta(sensor.which, c.x, yaw);
}

bool handle_event(const SDL_Event& event) {
    const HostHooks& hooks = host_hooks();
    auto& p = pump();
    switch (event.type) {
    case SDL_QUIT: {
        // Copied and cleared at once, so a prompt the player dismisses does not affect a later
        // quit. Closing the window during a running game asks first; other quits go to
        // request_exit.
        const bool close_requested = p.close_requested;
        p.close_requested = false;
        if (game_running() && close_requested) {
            if (hooks.open_quit_game_prompt) hooks.open_quit_game_prompt();
            if (hooks.activate_mouse) hooks.activate_mouse();
            break;
        }
        if (hooks.request_exit) hooks.request_exit();
        return true;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) p.close_requested = true;
        ordinary_path(event);
        break;
    case SDL_KEYDOWN: handle_key_down(event); break;
    case SDL_MOUSEMOTION:
        if (!is_game_input_blocked())
            add_mouse_delta(static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
        ordinary_path(event);
        break;
    case SDL_MOUSEWHEEL:
        add_mouse_wheel(event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y);
        ordinary_path(event);
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (scan_accepts_controller(event.caxis.which))
            scan_controller_axis(event);
        else
            ordinary_path(event);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (is_binding_scan_active() && scan_accepts_controller(event.cbutton.which))
            scan_controller_button(event);
        else
            ordinary_path(event);
        break;
    case SDL_CONTROLLERBUTTONUP:
        // Sent past the capture checks, so the UI learns of a release even if a capture began
        // after the press.
        if (hooks.queue_event) hooks.queue_event(event);
        break;
    case SDL_CONTROLLERDEVICEADDED: handle_controller_added(event); break;
    case SDL_CONTROLLERDEVICEREMOVED:
        log::output(log::Category::Input, log::Level::Info, "Controller removed: %d\n", event.cdevice.which);
        remove_controller(event.cdevice.which);
        break;
    case SDL_CONTROLLERSENSORUPDATE: handle_sensor_event(event); break;
    case SDL_DROPBEGIN: p.dropped_files.clear(); break;
    case SDL_DROPFILE:
        if (event.drop.file) {
            p.dropped_files.push_back(std::filesystem::u8path(event.drop.file));
            SDL_free(event.drop.file);
        }
        break;
    case SDL_DROPCOMPLETE:
        if (hooks.drop_files) hooks.drop_files(p.dropped_files);
        break;
    default: ordinary_path(event); break;
    }
    handle_assignment_event(event);
    return false;
}

void handle_events() {
    auto& p = pump();
    SDL_Event event;
    while (SDL_PollEvent(&event) && !p.quit) {
        p.quit = handle_event(event);
        update_mouse_mode();
    }
    // Cleared only once the loop is done, so the remaining events of the batch in which a scan
    // ended do not reach the UI through ordinary_path.
    clear_binding_scan_finished();
    if (!p.mod_menu_refreshed && game_running()) {
        p.mod_menu_refreshed = true;
        if (host_hooks().refresh_mod_menu) host_hooks().refresh_mod_menu();
    }
}

void detail::reset_event_pump() { pump() = PumpState{}; }

} // namespace zephroinput
