/*
 * Describes the hosted game to the runtime and wires up the functions the runtime calls back. The
 * game list is built once and shared by reference, while each configuration is assembled anew from
 * function pointers. Controller input passes through three stages in get_input: the input layer,
 * the camera's mouse buttons, then the input script. The UI services have to be installed before a
 * configuration is made, because the message box pointer is copied at that moment.
 */
#include "hosted_game.h"

#include "frontend.h"
#include "hooks/free_camera.h"
#include "sdl_output.h"
#include "testtools/input_script.h"

#include "platform/log.h"
#include "vare_generated/code_tables.h"
#include "zephroinput/controller_read.h"
#include "zephroinput/devices.h"
#include "zephroinput/players.h"
#include "zephroinput/rumble.h"

namespace vare {

namespace log = platform::log;

extern const std::uint64_t supported_rom_hash; // supported_rom_hash.cpp
extern const std::uint8_t launcher_thumbnail[];
extern const std::size_t launcher_thumbnail_size;

namespace {

constexpr std::uint32_t kAudioTask = 2;

std::vector<zephro::GameDescription> make_supported_games() {
    zephro::GameDescription game;
    game.rom_hash = supported_rom_hash;
    game.internal_name = "VARETH WILDS";
    game.display_name = "Vareth Wilds (prototype)";
    game.game_id = "varethwilds.n64.proto.2000-12";
    game.mod_game_id = "varethwilds";
    game.save_type = zephro::SaveType::Flashram;
    game.thumbnail = launcher_thumbnail;
    game.thumbnail_size = launcher_thumbnail_size;
    // The cast through a signed 32-bit type sign-extends the address, the form a 64-bit MIPS
    // register holds: 0x80000400 becomes 0xFFFFFFFF80000400.
    game.entrypoint_address = static_cast<std::int64_t>(static_cast<std::int32_t>(generated::kMainCodeAddress));
    game.entrypoint = boot_80000400;
    return {game};
}

} // namespace

const std::vector<zephro::GameDescription>& supported_games() {
    // A function-local static is initialised once, even if threads race to the first call, and the
    // reference stays good for the rest of the run. The launcher calls front() on it without a
    // check, so the list must never be empty.
    static const std::vector<zephro::GameDescription> games = make_supported_games();
    return games;
}

zephro::RspMicrocode* get_rsp_microcode(const corvane::OSTask* task) {
    if (task->type == kAudioTask) {
        return aspMain_run;
    }
    log::printf(log::Category::Game, log::Level::Error, "Unknown task: %u\n", task->type);
    return nullptr;
}

void create_render_context(std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t* rdram,
                           corvane::WindowHandle window, bool developer_mode) {
    // The UI record is looked up at call time here, unlike the message box in the configuration
    // below.
    ui().create_render_context(out, rdram, window, true, developer_mode);
}

std::uint64_t get_connected_device_info(int port) {
    constexpr std::uint64_t kController = 1;
    constexpr std::uint64_t kRumblePak = 1;
    if (port != 0) {
        return 0;
    }
    // In single-player mode port 0 reports a controller without asking for a player, since none
    // needs to be assigned.
    if (!zephroinput::is_single_player_mode() && !zephroinput::is_player_index_valid(0, false)) {
        return 0;
    }
    // The device sits in the low 32 bits and the pak in the high 32, giving 0x100000001. Both
    // constants are 64 bits wide because shifting a 32-bit value by 32 is undefined.
    return kController | (kRumblePak << 32);
}

void get_game_thread_name(std::string& out, const corvane::OSThread* thread) {
    out = "[Game] " + std::to_string(thread->id) + " (priority " + std::to_string(thread->priority) + ")";
}

bool get_input(int port, std::uint16_t* buttons, float* x, float* y) {
    const bool ok = zephroinput::get_n64_input(port, buttons, x, y);
    *buttons |= camera::mouse_buttons(port);
    // The script comes last, so it receives the buttons with the mouse's already merged, and its
    // return value replaces the input layer's.
    return input_script::overlay(port, buttons, x, y, ok);
}

zephro::RuntimeConfiguration make_runtime_configuration(const zephro::Version& version) {
    zephro::RuntimeConfiguration config;
    config.argc = 0;
    config.argv = nullptr;
    config.project_version = version;
    config.window_handle = corvane::WindowHandle{nullptr, 0xFFFFFFFFu};
    config.get_rsp_microcode = get_rsp_microcode;
    config.renderer_callbacks = {create_render_context, nullptr};
    config.audio_callbacks = {queue_samples, get_frames_remaining, set_frequency};
    config.input_callbacks = {zephroinput::poll_inputs, get_input, zephroinput::set_rumble, get_connected_device_info};
    config.gfx_callbacks = {create_gfx, create_window, update_gfx};
    config.events_callbacks = {zephroinput::update_rumble, nullptr};
    config.error_callbacks = {ui().message_box};
    config.thread_callbacks = {get_game_thread_name};
    // The flags are matched by position: timer, SP, SI and DP are on, AI, VI and PI are off. All
    // seven are copied, so the destination needs room for seven.
    const bool requeue[7] = {true, true, true, false, false, false, true}; // timer SP SI AI VI PI DP
    std::copy(std::begin(requeue), std::end(requeue), config.requeue_if_full);
    return config;
}

} // namespace vare
