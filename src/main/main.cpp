// Vareth Wilds: the native host program.
#include "app_main.h"
#include "frontend.h"
#include "sdl_output.h"
#include "termination.h"

#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"
#include "zephroui/ui_frame.h"
#include "zephroui_renderer/renderer_context.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/controls_page.h"
#include "zephromenus/launcher.h"
#include "zephromenus/mod_menu.h"
#include "zephromenus/player_assignment.h"

#include "zephro/runtime.h"

#include <deque>

namespace {

// The launcher as the game application's callbacks see it, over the menus' launcher page.
class LauncherEntries final : public vare::GameOptionsMenu {
public:
    explicit LauncherEntries(zephroui::GameOptionsMenu* menu) : menu(menu) {}
    void add_start_game_or_load_rom_option(const std::string& start_text, const std::string& load_text) override {
        menu->add_start_game_or_load_rom_option(load_text, start_text);
    }
    void add_setup_controls_option(const std::string& text) override { menu->add_setup_controls_option(text); }
    void add_settings_option(const std::string& text) override { menu->add_settings_option(text); }
    void add_mods_option(const std::string& text) override { menu->add_mods_option(text); }
    void add_exit_option(const std::string& text) override { menu->add_exit_option(text); }

private:
    zephroui::GameOptionsMenu* menu;
};

class LauncherPage final : public vare::LauncherMenu {
public:
    explicit LauncherPage(zephroui::LauncherMenu* page) : page(page) {}
    vare::GameOptionsMenu& init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                                  const std::string& display_name,
                                                  const std::vector<std::vector<std::uint8_t>>& thumbnails) override {
        // The page keeps a view of the thumbnail for the whole run: keep the bytes as long.
        static std::deque<std::vector<std::uint8_t>> kept;
        zephroui::ImageBytes thumbnail;
        if (!thumbnails.empty()) {
            kept.push_back(thumbnails.front());
            thumbnail = kept.back();
        }
        entries.emplace_back(
            page->init_game_options_menu(game_id, mod_game_id, display_name, thumbnail, zephroui::GameOptionsMenuLayout::Center));
        return entries.back();
    }

private:
    zephroui::LauncherMenu* page;
    std::deque<LauncherEntries> entries;
};

vare::LauncherCallback launcher_init = nullptr;
vare::LauncherCallback launcher_update = nullptr;

void run_launcher_callback(vare::LauncherCallback callback, zephroui::LauncherMenu* page) {
    if (!callback)
        return;
    LauncherPage adapter(page);
    callback(adapter);
}

// The frame loop's neighbours: the runtime's game state, the launcher, the prompt, the player
// assignment modal and the settings modal.
void install_frame_neighbours() {
    zephroui::FrameNeighbours neighbours;
    neighbours.game_running = [] { return zephro::game_running(); };
    zephroui::config::fill_frame_neighbours(neighbours);
    zephroui::fill_launcher_frame_neighbours(neighbours);
    zephroui::fill_controls_frame_neighbours(neighbours);
    zephroui::set_frame_neighbours(neighbours);
}

// The settings tabs and their getters come from the menus; the entries whose menus do not
// exist yet keep their stand-ins.
void install_menu_services() {
    namespace cfg = zephroui::config;
    vare::MenuServices services = vare::standin_menu_services();
    services.create_general_tab = [](bool rumble, bool gyro, bool mouse, const std::string& title) {
        cfg::create_general_tab({rumble, gyro, mouse}, title);
    };
    services.create_controls_tab = [](const std::string& title) { cfg::create_controls_tab(title); };
    services.close_assign_players_modal = zephroui::close_assign_players_modal;
    services.queue_controls_page_update = zephroui::queue_live_controls_page_update;
    services.create_graphics_tab = [](const std::string& title) { cfg::create_graphics_tab(title); };
    services.create_sound_tab = [](const std::string& title) { cfg::create_sound_tab(title); };
    services.create_mods_tab = cfg::create_mods_tab;
    services.drop_files = [](const std::vector<std::filesystem::path>& files) {
        zephroui::drop_files(std::list<std::filesystem::path>(files.begin(), files.end()));
    };
    services.refresh_mod_menu = zephroui::refresh_mod_menu;
    services.finalize = cfg::finalize;
    services.get_main_volume = cfg::get_main_volume;
    services.has_rumble_strength_option = cfg::has_rumble_strength_option;
    services.get_rumble_strength = cfg::get_rumble_strength;
    services.get_joystick_deadzone = cfg::get_joystick_deadzone;
    services.has_mouse_sensitivity_option = cfg::has_mouse_sensitivity_option;
    services.get_mouse_sensitivity = cfg::get_mouse_sensitivity;
    services.general_config = cfg::get_general_config;
    services.register_launcher_init_callback = [](vare::LauncherCallback callback) {
        launcher_init = callback;
        zephroui::register_launcher_init_callback(
            [](zephroui::LauncherMenu* page) { run_launcher_callback(launcher_init, page); });
    };
    services.register_launcher_update_callback = [](vare::LauncherCallback callback) {
        launcher_update = callback;
        zephroui::register_launcher_update_callback(
            [](zephroui::LauncherMenu* page) { run_launcher_callback(launcher_update, page); });
    };
    vare::set_menu_services(services);
}

// The UI framework's identity, fonts, app folder and error box, and its renderer context over
// the real renderer; the texture-pack entries keep their stand-ins.
void install_ui_services() {
    vare::UiServices services = vare::standin_ui_services();
    services.set_program_name = zephroui::programconfig::set_program_name;
    services.set_program_id = zephroui::programconfig::set_program_id;
    services.get_app_folder_path = [] { return zephroui::get_app_folder_path(); };
    services.register_primary_font = zephroui::register_primary_font;
    services.register_extra_font = zephroui::register_extra_font;
    services.message_box = zephroui::message_box;
    services.hide_all_contexts = zephroui::hide_all_contexts;
    services.create_render_context = [](std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t* rdram,
                                        corvane::WindowHandle window, bool, bool developer_mode) {
        // The renderer hooks the program's SDL window (a null one has it open its own).
        const auto* native = static_cast<const vare::NativeWindow*>(window.window);
        SDL_Window* sdl_window = native ? native->sdl_window : nullptr;
        zephroui::set_program_window(sdl_window);
        out = zephroui::renderer::create_render_context(rdram, corvane::WindowHandle{sdl_window, window.thread_id}, 1,
                                                        developer_mode);
    };
    vare::set_ui_services(services);
}

} // namespace

// SIGTERM's handler goes in before anything else of the process runs: the executable's
// pre-initialisers run right after the dynamic loader, before any library's or our own static
// initialisers, so a signal from then on is a clean quit and never the default action.
[[gnu::used, gnu::section(".preinit_array")]] void (*const install_termination_handler)() = vare::termination::install_handler;

int main(int argc, char** argv) {
    install_ui_services();
    install_menu_services();
    install_frame_neighbours();
    return vare::program_main(argc, argv);
}
