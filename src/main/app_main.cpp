#include "app_main.h"

#include "crash_report.h"
#include "frontend.h"
#include "guest_printf.h"
#include "hooks/ending_dragon.h"
#include "hooks/frame_body.h"
#include "hooks/free_camera.h"
#include "hosted_game.h"
#include "launcher.h"
#include "program_identity.h"
#include "sdl_output.h"
#include "testtools/debug_bits.h"
#include "testtools/input_script.h"
#include "testtools/test_options.h"

#include "vare_generated/code_tables.h"

#include "corvane/error_handling.h"
#include "corvane/timers.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "zephro/mods/runtime_wiring.h"
#include "zephro/overlays.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"
#include "zephro/start.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"
#include "zephroinput/profiles.h"
#include "zephroui/ui_frame.h"

#include <SDL.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vare {

void register_overlays() {
    zephro::overlays::register_overlays({generated::section_table, generated::kSectionCount, generated::kSectionCount},
                                        {generated::overlays_by_index, std::size(generated::overlays_by_index)});
}

void register_patches() {
    static const char* const no_events[] = {nullptr};
    static const zephro::overlays::ManualPatchSymbol no_symbols[] = {{0, nullptr}};
    zephro::overlays::register_patches(generated::patch_image, generated::kPatchSize, generated::patch_sections,
                                       generated::kPatchSectionCount);
    zephro::overlays::register_base_exports(generated::patch_base_exports);
    zephro::overlays::register_base_events(no_events);
    zephro::overlays::register_manual_patch_symbols(no_symbols);
}

namespace {

// When the working folder has no "assets", the program's own folder becomes the working
// folder if it has them (a start from another folder, for example through a launcher entry).
void choose_working_folder() {
    std::error_code error;
    if (std::filesystem::is_directory("assets", error)) {
        return;
    }
    const std::filesystem::path folder = platform::program_folder();
    if (folder.empty() || !std::filesystem::is_directory(folder / "assets", error)) {
        return;
    }
    std::filesystem::current_path(folder, error);
}

// The launcher's answer to the game's own ROM in a build without the game's code.
constexpr const char* kNoGameCodeRomText =
    "This is the game's ROM, but this build has no translated game code, so the game cannot run. Build the program with the "
    "translator's output in the folder \"generated\" in place of the stand-in (see the README).";

void load_controller_mappings() {
    if (SDL_GameControllerAddMappingsFromFile("zephrocontrollerdb.txt") < 0) {
        platform::log::printf(platform::log::Category::Game, platform::log::Level::Warning,
                              "Failed to load controller mappings: %s\n", SDL_GetError());
    }
}

} // namespace

void apply_default_mappings() {
    using zephroinput::GameInput;
    using zephroinput::InputBinding;
    constexpr auto kAxis = static_cast<std::uint32_t>(zephroinput::InputType::ControllerAxis);
    constexpr auto kButton = static_cast<std::uint32_t>(zephroinput::InputType::ControllerButton);
    // Right stick: axis 2 (x) and 3 (y), as +/-(axis + 1); D-pad buttons 11 up, 12 down,
    // 13 left, 14 right.
    zephroinput::set_default_controller_mapping(GameInput::C_LEFT, {InputBinding{kAxis, -3}, InputBinding{kButton, 13}});
    zephroinput::set_default_controller_mapping(GameInput::C_RIGHT, {InputBinding{kAxis, 3}, InputBinding{kButton, 14}});
    zephroinput::set_default_controller_mapping(GameInput::C_UP, {InputBinding{kAxis, -4}, InputBinding{kButton, 11}});
    zephroinput::set_default_controller_mapping(GameInput::C_DOWN, {InputBinding{kAxis, 4}, InputBinding{kButton, 12}});
    for (const GameInput input : {GameInput::DPAD_LEFT, GameInput::DPAD_RIGHT, GameInput::DPAD_UP, GameInput::DPAD_DOWN}) {
        zephroinput::set_default_controller_mapping(input, {});
    }
}

void install_input_hooks() {
    zephroinput::HostHooks hooks;
    hooks.game_running = zephro::game_running;
    hooks.request_exit = zephro::request_exit;
    hooks.time_since_start = [] { return static_cast<std::int64_t>(corvane::time_since_start()); };
    hooks.has_rumble_strength_option = [] { return menus().has_rumble_strength_option(); };
    hooks.get_rumble_strength = [] { return menus().get_rumble_strength(); };
    hooks.get_joystick_deadzone = [] { return menus().get_joystick_deadzone(); };
    // The mouse sensitivity is the free camera's own General option.
    hooks.has_mouse_sensitivity_option = [] { return true; };
    hooks.get_mouse_sensitivity = camera::mouse_sensitivity;
    hooks.drop_files = menus().drop_files;
    hooks.refresh_mod_menu = menus().refresh_mod_menu;
    hooks.close_assign_players_modal = menus().close_assign_players_modal;
    hooks.queue_controls_page_update = menus().queue_controls_page_update;
    hooks.toggle_fullscreen = menus().toggle_fullscreen;
    hooks.open_quit_game_prompt = ui().open_quit_game_prompt;
    // The pump hands every event to the UI, which drains them in its next frame.
    hooks.queue_event = zephroui::queue_event;
    hooks.is_context_capturing_input = zephroui::is_context_capturing_input;
    hooks.is_mouse_active = zephroui::is_mouse_active;
    hooks.activate_mouse = zephroui::activate_mouse;
    zephroinput::set_host_hooks(hooks);
}

int program_main(int argc, char** argv) {
    crash::install_handlers();
    options::parse(argc, argv);
    set_window_size(options::state().window_width, options::state().window_height);
    set_boot(options::state().boot, options::state().boot_delay);
    frame::set_frame_steps({input_script::run_frame, input_script::next_warp, ostrevan_dragon::hook_door_warp});

    zephro::Version version;
    if (!zephro::Version::from_string(kVersionText, version)) {
        corvane::show_error_message((std::string("Invalid version string: ") + kVersionText).c_str());
        return 1;
    }
    choose_working_folder();
    // Timer resolution, console code page and COM need nothing here; SDL picks its own audio
    // driver unless SDL_AUDIODRIVER says otherwise.

    ui().set_program_name(kProgramName);
    ui().set_program_id(kProgramId);

    SDL_InitSubSystem(SDL_INIT_AUDIO); // a failure shows when the device cannot be opened
    open_audio(48000);
    load_controller_mappings();
    if (!generated::has_translated_game_code && menus().set_rom_error_message != nullptr) {
        // No supported image is known to a build without the game's code: the game's own ROM
        // gets this answer instead of "isn't supported yet".
        menus().set_rom_error_message(static_cast<int>(zephro::RomValidationError::NotYet), kNoGameCodeRomText);
    }
    ui().register_primary_font("ChiaroNormal.otf", "Chiaro");
    ui().register_extra_font("ChiaroBold.otf");
    zephro::set_app_folder_path(ui().get_app_folder_path());

    zephro::mods::install_runtime_services();
    install_input_hooks();
    for (const zephro::GameDescription& game : supported_games()) {
        zephro::register_game(game);
    }
    ui().register_ui_exports();
    register_overlays();
    register_patches();
    register_printf_export();
    zephroinput::set_single_player_mode(true);
    init_mouse_camera();
    create_config_tabs();
    menus().register_launcher_init_callback(launcher_init);
    menus().register_launcher_update_callback(launcher_update);
    register_texture_pack_kind();

    zephro::start(make_runtime_configuration(version));
    return 0;
}

} // namespace vare
