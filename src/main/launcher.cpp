/*
 * Connects the hosted game to the settings tabs and the launcher page, and can start the game
 * without a click. The automatic start is a small state machine: set_boot arms it, launcher_update
 * starts its clock on the first armed call and fires once the delay is over. Texture-pack
 * callbacks pass straight through to the UI services, which must be installed before any of this
 * runs.
 */
#include "launcher.h"

#include "hooks/free_camera.h"
#include "hooks/restoration.h"

#include "hosted_game.h"

#include "platform/log.h"
#include "zephro/mods/mod_queries.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace vare {

const std::string texture_pack_enabled_key = "_zephro_texture_pack_enabled";
const std::string gyro_sensitivity_key = "gyro_sensitivity";
const std::string mouse_sensitivity_key = "mouse_sensitivity";
const std::string joystick_deadzone_key = "joystick_deadzone";
const std::string background_input_key = "background_input_mode";

namespace {

// start_ns stays empty until the first armed update, so time spent before the launcher runs does
// not count towards the delay. fired ends the sequence whether or not the game could start.
struct BootState {
    bool enabled = false;
    double delay_seconds = 0.0;
    bool fired = false;
    std::optional<std::int64_t> start_ns;
};

BootState boot;

// The steady clock never steps back, so a change of the system time can't shorten or stretch the
// delay.
std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void create_config_tabs() {
    const std::filesystem::path app_folder = ui().get_app_folder_path();
    if (!app_folder.empty()) {
        std::filesystem::create_directories(app_folder); // throws filesystem_error "create_directories"
    }
    // The flags are rumble, gyro and mouse, in that order, so mouse is off. The camera and
    // restoration options go into this tab's configuration, so they follow its creation; finalize
    // comes after every tab and option.
    menus().create_general_tab(true, true, false, "General");
    camera::register_options(menus().general_config());
    restoration::add_all(menus().general_config());
    menus().create_controls_tab("Controls");
    menus().create_graphics_tab("Graphics");
    menus().create_sound_tab("Sound");
    menus().create_mods_tab("Mods");
    menus().finalize();
}

void launcher_init(LauncherMenu& launcher) {
    const zephro::GameDescription& game = supported_games().front();
    std::vector<std::vector<std::uint8_t>> thumbnails;
    // Copies the image into a local vector that is gone when this function returns, so a launcher
    // that needs the bytes longer has to keep its own copy.
    thumbnails.emplace_back(game.thumbnail, game.thumbnail + game.thumbnail_size);
    GameOptionsMenu& menu = launcher.init_game_options_menu(game.game_id, game.mod_game_id, game.display_name, thumbnails);
    build_launcher_menu(menu);
}

void build_launcher_menu(GameOptionsMenu& menu) {
    menu.add_start_game_or_load_rom_option("Start Game", "Load ROM");
    menu.add_setup_controls_option("Controls");
    menu.add_settings_option("Settings");
    menu.add_mods_option("Mods");
    menu.add_exit_option("Exit");
}

// Leaves fired and start_ns alone: once the start has fired, arming it again does nothing until
// reset_boot_state.
void set_boot(bool enabled, double delay_seconds) {
    boot.enabled = enabled;
    boot.delay_seconds = delay_seconds;
}

void reset_boot_state() { boot = BootState{}; }

void launcher_update(LauncherMenu&) {
    if (!boot.enabled || boot.fired) {
        return;
    }
    const std::int64_t now = steady_now_ns();
    if (!boot.start_ns) {
        boot.start_ns = now;
    }
    // With a delay of 1.5, an elapsed 1,400,000,000 ns is 1.4 s and waits. A delay of 0 passes on
    // the first call, as 0 < 0 is false.
    if (static_cast<double>(now - *boot.start_ns) / 1e9 < boot.delay_seconds) {
        return;
    }
    // Set before the ROM check, so a missing ROM is reported once and not every frame, and a ROM
    // loaded later does not start by itself.
    boot.fired = true;
    const std::string& game_id = supported_games().front().game_id;
    if (zephro::is_rom_valid(game_id)) {
        zephro::start_game(game_id, "");
        ui().hide_all_contexts();
    } else {
        platform::log::printf(platform::log::Category::Game, platform::log::Level::Warning,
                              "--boot: no valid stored ROM, staying in the launcher\n");
    }
}

void on_texture_pack_enabled(zephro::mods::ModRegistry& registry, zephro::mods::OpenedMod& mod) {
    ui().enable_texture_pack(registry, mod);
}

void on_texture_pack_disabled(zephro::mods::ModRegistry&, zephro::mods::OpenedMod& mod) { ui().disable_texture_pack(mod); }

void on_texture_packs_reordered(zephro::mods::ModRegistry&) { ui().trigger_texture_pack_update(); }

void register_texture_pack_kind() {
    zephro::mods::ModKind kind;
    kind.marker_file = "vosk.json";
    kind.runtime_toggleable = true;
    kind.marker_read_at_scan = true; // a damaged database is a broken pack, said at the scan
    kind.on_enabled = on_texture_pack_enabled;
    kind.on_disabled = on_texture_pack_disabled;
    kind.on_reordered = on_texture_packs_reordered;
    // The kind is registered first because the archive extension refers to it by the returned
    // index.
    const std::size_t index = zephro::mods::register_mod_kind(kind);
    zephro::mods::register_mod_archive_extension("vsz", {index}, false);
}

} // namespace vare
