/*
 * Turns the game's camera around its target from the right stick, the mouse and a scripted stick.
 * The SDL watch only adds mouse motion to shared totals; hook_update drains them, makes one yaw
 * and one pitch step from the inputs and, in the one camera mode it handles, lets turn move the
 * eye before run_game_camera has the game's own functions work from it. Settings are read from the
 * config at each use, so register_options has to come first: until then they read as 0, which
 * leaves the free camera off.
 */
#include "hooks/free_camera.h"

#include "app_main.h"
#include "hooks/guest_access.h"

#include "zephro/config/config.h"
#include "zephroinput/controller_read.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>

namespace vare::camera {

namespace {

constexpr float kStickSpeed = 2.617994f;         // rad/s at full stick (150 degrees)
constexpr float kRadiansPerCount = 0.001745329f; // at 50 %: 0.1 degrees
// 65536 units make a full turn, so one mouse count at 50% is 0.001745329 * 10430.378 = 18.2 units,
// which the integer casts in turn cut to 18.
constexpr float kUnitsPerRadian = 10430.378f;
constexpr std::int64_t kMouseMaxAgeNs = 100'000'000; // 0.1 s
// A longer gap between two updates counts as 0.1 s, so after a pause a full stick turns the camera
// 15 degrees at most.
constexpr double kMaxStep = 0.1;

zephro::config::Config* general = nullptr;

struct MouseTotals {
    std::mutex mutex;
    float x = 0, y = 0;
    std::int64_t taken_ns = 0;
} mouse;

std::atomic<std::uint32_t> script_x{0}, script_y{0}; // float bits
std::atomic<std::uint32_t> published_yaw{0};
std::atomic<std::uint8_t> yaw_known{0};

std::int64_t last_run_ns = 0;
bool has_run = false;
// True from the first turn until the option, the target or the camera mode rules the free camera
// out; in between, run_game_camera also runs on updates without input.
bool active = false;
std::int64_t (*clock_override)() = nullptr;

std::int64_t now_ns() {
    if (clock_override != nullptr) {
        return clock_override();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// With no config yet, or a value of another type, the answer is 0, the first choice of both enum
// options.
std::uint32_t enum_value(const char* id) {
    if (general == nullptr) {
        return 0;
    }
    const zephro::config::ConfigValue v = general->get_option_value(id);
    const auto* value = std::get_if<std::uint32_t>(&v);
    return value != nullptr ? *value : 0;
}

bool mouse_in_game() { return !zephroinput::is_game_input_blocked() && SDL_GetRelativeMouseMode() == SDL_TRUE; }

struct Vec3 {
    float x, y, z;
};
Vec3 read_vec(const std::uint8_t* rdram, std::uint32_t at) {
    return {zephro::mem_read_f32(rdram, at), zephro::mem_read_f32(rdram, at + 4), zephro::mem_read_f32(rdram, at + 8)};
}
void write_vec(std::uint8_t* rdram, std::uint32_t at, const Vec3& v) {
    zephro::mem_write_f32(rdram, at, v.x);
    zephro::mem_write_f32(rdram, at + 4, v.y);
    zephro::mem_write_f32(rdram, at + 8, v.z);
}

// Turns the camera's offset from the target by the two steps (radians).
void turn(std::uint8_t* rdram, std::uint32_t camera, const Vec3& target, float yaw_step, float pitch_step) {
    const Vec3 eye = read_vec(rdram, camera + 0x0C);
    const float dx = eye.x - target.x, dz = eye.z - target.z;
    float dy = eye.y - target.y;
    float x = dx * std::cos(yaw_step) + dz * std::sin(yaw_step);
    float z = dz * std::cos(yaw_step) - dx * std::sin(yaw_step);
    // The 16-bit cast wraps the yaw around the circle: 65500 + 100 becomes 64.
    const auto yaw =
        static_cast<std::uint16_t>(zephro::mem_read_u16(rdram, camera) + static_cast<std::int32_t>(yaw_step * kUnitsPerRadian));
    zephro::mem_write_u16(rdram, camera, yaw);
    const auto pitch = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, camera + 2));
    // The limits are -22.5 and 56.25 degrees. From pitch 10000 a step of 0.1 rad (1043 units) asks
    // for 11043 and gets 10240, so the eye below is turned by the 240 units that are left, not by
    // the full step.
    const std::int32_t wanted =
        std::clamp<std::int32_t>(pitch + static_cast<std::int32_t>(pitch_step * kUnitsPerRadian), kLowestPitch, kHighestPitch);
    const float across = std::sqrt(x * x + z * z);
    // With the eye almost straight above or below the target, the division by across would blow
    // up, so the pitch stays as it is.
    if (across > 1 && wanted != pitch) {
        const float d = static_cast<float>(wanted - pitch) / kUnitsPerRadian;
        // Rotates the pair (across, dy) by d, which keeps the eye's distance: across 100 and dy 0
        // with d = 0.1 give 99.5 and 9.98. The scale needs the old dy, so it is worked out before
        // dy is overwritten.
        const float scale = (across * std::cos(d) - dy * std::sin(d)) / across;
        x *= scale;
        z *= scale;
        dy = dy * std::cos(d) + across * std::sin(d);
        zephro::mem_write_u16(rdram, camera + 2, static_cast<std::uint16_t>(wanted));
    }
    write_vec(rdram, camera + 0x0C, {target.x + x, target.y + dy, target.z + z});
}

// The game's camera functions place the eye and the camera's records; the last may move the eye.
void run_game_camera(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t camera, std::uint32_t target, const Vec3& target_at) {
    const std::uint32_t sp = reg(ctx, kSp);
    // Scratch records in the guest stack below the hooked function's frame; hook_update has
    // checked these 0x80 bytes. The calls run with sp lowered to sp - 0x80, so their own frames
    // lie beneath the records.
    const std::uint32_t look = sp - 0x40, eye = sp - 0x30, record = sp - 0x60;
    const Vec3 e = read_vec(rdram, camera + 0x0C);
    write_vec(rdram, eye, e);
    write_vec(rdram, look, {target_at.x, e.y, target_at.z});
    {
        SavedContext saved(ctx);
        set_reg(ctx, kSp, sp - 0x80);
        // This is 0x10 above the lowered sp, where the MIPS calling convention puts the fifth
        // argument; sp - 0x6C is the sixth. The slot is refilled before the last call, so the
        // order of these writes matters.
        zephro::mem_write_u32(rdram, sp - 0x70, 1);
        call_game(rdram, ctx, 0x80053438, {record, look, eye, camera + 0x74});
        call_game(rdram, ctx, 0x80053750, {target, record, 1});
        zephro::mem_write_u32(rdram, sp - 0x70, camera + 0x34);
        zephro::mem_write_u32(rdram, sp - 0x6C, 0);
        call_game(rdram, ctx, 0x8005509C, {target, look, eye, 1});
    }
    // The eye is read back from the stack because the last call works on that copy, not on the
    // camera record. A change in height alone is ignored.
    const Vec3 moved = read_vec(rdram, eye);
    if (moved.x == e.x && moved.z == e.z) {
        return;
    }
    // Takes over a quarter of the sideways move in each update, which eases the eye along: pushed
    // from x = 100 to 60, it goes to 90.
    const float x = e.x + (moved.x - e.x) / 4, z = e.z + (moved.z - e.z) / 4;
    zephro::mem_write_f32(rdram, camera + 0x0C, x);
    zephro::mem_write_f32(rdram, camera + 0x14, z);
    const float facing = -32768.0f - std::atan2(x - target_at.x, z - target_at.z) * kUnitsPerRadian;
    // The angle is 0 or negative here, and converting a negative float straight to an unsigned
    // type is undefined, so it goes through a signed integer first.
    zephro::mem_write_u16(rdram, camera, static_cast<std::uint16_t>(static_cast<std::int32_t>(facing)));
}

} // namespace

void register_options(zephro::config::Config& config) {
    using zephro::config::EnumChoice;
    config.add_enum_option("free_camera", "Free Camera",
                           "The right stick and the mouse turn the camera around the player, and the D-pad plays the C "
                           "buttons in the stick's place. <b>Original is the console's camera</b>: it follows by "
                           "itself, and the right stick plays the C buttons.",
                           {EnumChoice(0, "Original"), EnumChoice(1, "On")}, 1);
    config.add_percent_number_option("mouse_sensitivity", "Mouse Sensitivity",
                                     "How far the mouse turns the camera: at 50% a count turns it 0.1 degrees. Left "
                                     "click is B and right click Z. <b>0% is the original game</b>: no mouse, and the "
                                     "pointer stays free.",
                                     50);
    config.add_enum_option("invert_camera_y", "Invert Camera Y", "Moving the mouse or the right stick up looks down.",
                           {EnumChoice(0, "Off"), EnumChoice(1, "On")}, 0);
    // Only the address is kept, so the config object must outlive every later read of the
    // settings.
    general = &config;
}

double mouse_sensitivity() {
    if (general == nullptr) {
        return 0;
    }
    const zephro::config::ConfigValue v = general->get_option_value("mouse_sensitivity");
    const auto* value = std::get_if<double>(&v);
    return value != nullptr ? *value : 0;
}

int on_sdl_event(void*, SDL_Event* event) {
    if (event->type != SDL_MOUSEMOTION || !mouse_in_game()) {
        // SDL ignores the result of an event watch, so the motion still reaches the other readers
        // of the queue.
        return 1;
    }
    const std::lock_guard lock(mouse.mutex);
    mouse.x += static_cast<float>(event->motion.xrel);
    mouse.y += static_cast<float>(event->motion.yrel);
    return 1;
}

std::uint16_t mouse_buttons(int port) {
    if (port != 0 || !mouse_in_game()) {
        return 0;
    }
    const Uint32 pressed = SDL_GetMouseState(nullptr, nullptr);
    std::uint16_t buttons = 0;
    if (pressed & SDL_BUTTON(SDL_BUTTON_LEFT)) {
        buttons |= 0x4000;
    }
    if (pressed & SDL_BUTTON(SDL_BUTTON_RIGHT)) {
        buttons |= 0x2000;
    }
    return buttons;
}

void set_script_stick(float x, float y) {
    script_x.store(std::bit_cast<std::uint32_t>(x));
    script_y.store(std::bit_cast<std::uint32_t>(y));
}

bool heading(std::uint16_t& yaw) {
    if (yaw_known.load() == 0) {
        return false;
    }
    yaw = static_cast<std::uint16_t>(published_yaw.load());
    return true;
}

void hook_update(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx, kA0);
    if (!in_guest(camera, 0xA4) || !in_guest(reg(ctx, kSp) - 0x80, 0x80)) {
        warn_outside("the free camera", "the camera record or the stack", camera);
        return;
    }
    const bool on = enum_value("free_camera") == 1;
    zephroinput::set_right_stick_reserved(on);
    // The yaw is stored before the flag, so a thread that sees yaw_known set also finds a yaw. It
    // is the value before this update's turn, and it is published with the free camera off as
    // well.
    published_yaw.store(zephro::mem_read_u16(rdram, camera));
    yaw_known.store(1);

    const std::int64_t now = now_ns();
    // The first run has no earlier time to measure from, so its dt is 0 and the stick does not
    // turn the camera yet.
    const double dt = has_run ? std::min(kMaxStep, static_cast<double>(now - last_run_ns) * 1e-9) : 0.0;
    last_run_ns = now;
    has_run = true;

    float stick_x = 0, stick_y = 0;
    if (!zephroinput::is_game_input_blocked()) {
        zephroinput::get_right_stick(0, &stick_x, &stick_y);
    }
    stick_x += std::bit_cast<float>(script_x.load());
    stick_y += std::bit_cast<float>(script_y.load());

    float mouse_x, mouse_y;
    {
        // The totals are emptied on each update, even when the camera is not turned below, so
        // motion cannot pile up. If the last update was 0.1 s ago or more, the motion gathered
        // since then is dropped instead of swinging the camera.
        const std::lock_guard lock(mouse.mutex);
        const bool fresh = now - mouse.taken_ns < kMouseMaxAgeNs;
        mouse_x = fresh ? mouse.x : 0;
        mouse_y = fresh ? mouse.y : 0;
        mouse.x = mouse.y = 0;
        mouse.taken_ns = now;
    }
    const float k = static_cast<float>(mouse_sensitivity() / 50.0) * kRadiansPerCount;
    // Stick deflection is a speed and is multiplied by the time step; mouse counts are already a
    // distance and are not.
    const float yaw_step = stick_x * kStickSpeed * static_cast<float>(dt) + mouse_x * k;
    float pitch_step = stick_y * kStickSpeed * static_cast<float>(dt) + mouse_y * k;
    if (enum_value("invert_camera_y") == 1) {
        pitch_step = -pitch_step;
    }

    const std::uint32_t target = zephro::mem_read_u32(rdram, camera + 0xA0);
    const std::uint32_t gp_record = reg(ctx, kGp) + 0x0C;
    const std::uint32_t module = in_guest(gp_record, 4) ? zephro::mem_read_u32(rdram, gp_record) : 0;
    const bool mode_ok = module != 0 && in_guest(module + 0x178, 4) &&
                         static_cast<std::int32_t>(zephro::mem_read_u32(rdram, module + 0x178)) == kFreeCameraMode;
    if (!on || target == 0 || !mode_ok || !in_guest(target + 0x18, 12)) {
        active = false;
        return;
    }
    const Vec3 target_at = read_vec(rdram, target + 0x18);
    // Until the first input the hook leaves the camera to the game.
    if (yaw_step == 0 && pitch_step == 0) {
        if (!active) {
            return;
        }
    } else {
        turn(rdram, camera, target_at, yaw_step, pitch_step);
        active = true;
    }
    run_game_camera(rdram, ctx, camera, target, target_at);
}

bool is_active() { return active; }

void set_clock_for_tests(std::int64_t (*now)()) { clock_override = now; }

// The clock override and the registered config are left in place.
void reset_for_tests() {
    {
        const std::lock_guard lock(mouse.mutex);
        mouse.x = mouse.y = 0;
        mouse.taken_ns = 0;
    }
    set_script_stick(0, 0);
    yaw_known.store(0);
    has_run = false;
    active = false;
}

} // namespace vare::camera

namespace vare {

void init_mouse_camera() {
    apply_default_mappings();
    SDL_AddEventWatch(camera::on_sdl_event, nullptr);
}

} // namespace vare
