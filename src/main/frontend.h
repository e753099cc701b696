// What the game application asks of the UI framework and the frontend menus. Those are built
// by their own components; until they exist, the game application reaches them only through
// these two records, which start out filled with the stand-ins of frontend_standins.cpp (a
// renderer context that is valid and draws nothing, a message box on standard error, menus
// that keep what they are given). A component that implements a service replaces its entry
// with set_ui_services / set_menu_services before program_main runs.
//
// Thread: the records are set once on the main thread before start-up and only read after.
#pragma once

#include "corvane/renderer_context.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zephro::config {
class Config;
}

namespace zephro::mods {
class ModRegistry;
struct OpenedMod;
} // namespace zephro::mods

namespace vare {

// The launcher's game options menu: one entry per call, in call order.
class GameOptionsMenu {
public:
    virtual ~GameOptionsMenu() = default;
    // "start" when the game has a valid stored ROM, else "load" (which runs the ROM selection).
    virtual void add_start_game_or_load_rom_option(const std::string& start_text, const std::string& load_text) = 0;
    virtual void add_setup_controls_option(const std::string& text) = 0;
    virtual void add_settings_option(const std::string& text) = 0;
    virtual void add_mods_option(const std::string& text) = 0;
    virtual void add_exit_option(const std::string& text) = 0;
};

// The launcher as the game application's callbacks see it.
class LauncherMenu {
public:
    virtual ~LauncherMenu() = default;
    // Creates the game options menu (owned by the launcher) and returns it.
    virtual GameOptionsMenu& init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                                    const std::string& display_name,
                                                    const std::vector<std::vector<std::uint8_t>>& thumbnails) = 0;
};

using LauncherCallback = void (*)(LauncherMenu& launcher);

struct UiServices {
    void (*set_program_name)(const std::string& name);
    void (*set_program_id)(const std::string& id);
    // The program folder when "portable.txt" lies beside the program, else the per-user data
    // folder named by the program id (empty when there is none).
    std::filesystem::path (*get_app_folder_path)();
    void (*register_primary_font)(const std::string& file, const std::string& family);
    void (*register_extra_font)(const std::string& file);
    void (*register_ui_exports)();
    // Prints "[ERROR] <text>" on standard error and shows the text to the user.
    void (*message_box)(const char* text);
    void (*hide_all_contexts)();
    // "Are you sure you want to quit?": the window was closed while a game runs (null: nothing).
    void (*open_quit_game_prompt)();
    void (*create_render_context)(std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t* rdram,
                                  corvane::WindowHandle window, bool flag, bool developer_mode);
    // Texture packs: each only queues a request for the Gfx Thread and returns at once. Enabling
    // also follows the pack's "_zephro_texture_pack_enabled" option, when it has one.
    void (*enable_texture_pack)(zephro::mods::ModRegistry& registry, zephro::mods::OpenedMod& mod);
    void (*disable_texture_pack)(zephro::mods::OpenedMod& mod);
    void (*trigger_texture_pack_update)();
};

struct MenuServices {
    void (*register_launcher_init_callback)(LauncherCallback callback);
    void (*register_launcher_update_callback)(LauncherCallback callback);
    void (*create_general_tab)(bool rumble_option, bool gyro_option, bool mouse_sensitivity_option, const std::string& title);
    void (*create_controls_tab)(const std::string& title);
    void (*create_graphics_tab)(const std::string& title);
    void (*create_sound_tab)(const std::string& title);
    void (*create_mods_tab)(const std::string& title);
    // Loads every configuration, then "controls.json" from the app folder.
    void (*finalize)();
    // Sound tab "main_volume", 0 to 100.
    double (*get_main_volume)();
    // General tab.
    bool (*has_rumble_strength_option)();
    double (*get_rumble_strength)();
    double (*get_joystick_deadzone)();
    bool (*has_mouse_sensitivity_option)();
    double (*get_mouse_sensitivity)();
    // The General settings, which the free camera and the restoration options add to.
    zephro::config::Config& (*general_config)();
    // The input layer's calls into the mod menu: a completed file drop, and the first pump after
    // the game has started (null: nothing).
    void (*drop_files)(const std::vector<std::filesystem::path>& files);
    void (*refresh_mod_menu)();
    // The input layer's calls into the controls menus from the event pump (null: none).
    void (*close_assign_players_modal)();
    void (*queue_controls_page_update)();
    // F11 and Alt+Enter: the Graphics tab's window mode, applied at once (null: nothing).
    void (*toggle_fullscreen)();
    // The launcher's text for a ROM check's result (zephro::RomValidationError), replacing the
    // runtime's (null: the runtime's texts stay).
    void (*set_rom_error_message)(int result, const char* text);
};

const UiServices& ui();
const MenuServices& menus();
void set_ui_services(const UiServices& services);
void set_menu_services(const MenuServices& services);
// The stand-ins, for a component that replaces only some entries.
UiServices standin_ui_services();
MenuServices standin_menu_services();

// What the stand-ins were given (program name and id, tab titles, launcher callbacks, fonts).
struct StandinRecord {
    std::string program_name;
    std::string program_id;
    std::vector<std::string> tabs;
    std::vector<std::string> fonts;
    LauncherCallback launcher_init = nullptr;
    LauncherCallback launcher_update = nullptr;
    double main_volume = 100.0;
};
StandinRecord& standin_record();

} // namespace vare
