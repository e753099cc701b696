// The program's services: what the game application asks of the UI framework and the menus,
// filled with the real components (the program links them; tests of the game application alone
// keep the stand-ins of frontend_standins.cpp).
#include "program_services.h"

#include "frontend.h"
#include "sdl_output.h"

#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"
#include "zephroui_renderer/renderer_context.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/controls_page.h"
#include "zephromenus/launcher.h"
#include "zephromenus/mod_menu.h"
#include "zephromenus/player_assignment.h"

#include "zephro/runtime.h"

#include "platform/log.h"

#include <cstdlib>
#include <deque>
#include <list>
#include <sstream>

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
    // A list: the entries handed out stay where they are, and an empty one allocates nothing
    // (the launcher's update callback makes an adapter every frame).
    std::list<LauncherEntries> entries;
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
    services.toggle_fullscreen = cfg::toggle_fullscreen;
    services.set_rom_error_message = [](int result, const char* text) { zephroui::set_rom_error_message(result, text); };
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

// The UI framework's identity, fonts, app folder, error box and quit prompt, its renderer
// context over the real renderer, and the texture-pack actions that context drains.
void install_ui_services() {
    vare::UiServices services = vare::standin_ui_services();
    services.set_program_name = zephroui::programconfig::set_program_name;
    services.set_program_id = zephroui::programconfig::set_program_id;
    services.get_app_folder_path = [] { return zephroui::get_app_folder_path(); };
    services.register_primary_font = zephroui::register_primary_font;
    services.register_extra_font = zephroui::register_extra_font;
    services.message_box = zephroui::message_box;
    services.hide_all_contexts = zephroui::hide_all_contexts;
    services.open_quit_game_prompt = zephroui::open_quit_game_prompt;
    services.enable_texture_pack = [](zephro::mods::ModRegistry& registry, zephro::mods::OpenedMod& mod) {
        zephroui::renderer::enable_texture_pack(registry, mod);
    };
    services.disable_texture_pack = [](zephro::mods::OpenedMod& mod) { zephroui::renderer::disable_texture_pack(mod); };
    services.trigger_texture_pack_update = zephroui::renderer::trigger_texture_pack_update;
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

// VARE_TEXTURE_PACK_PROBE, a test switch read once: hexadecimal texture hashes, separated by
// commas, whose replacement is printed whenever the texture packs in use change.
void install_texture_pack_probe() {
    const char* text = std::getenv("VARE_TEXTURE_PACK_PROBE");
    if (text == nullptr) {
        return;
    }
    std::vector<std::uint64_t> hashes;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        char* end = nullptr;
        const unsigned long long hash = std::strtoull(item.c_str(), &end, 16);
        if (end != item.c_str() && *end == '\0') {
            hashes.push_back(hash);
        } else {
            platform::log::printf(platform::log::Category::Game, platform::log::Level::Warning,
                                  "texture packs: \"%s\" in VARE_TEXTURE_PACK_PROBE is not a hexadecimal hash\n", item.c_str());
        }
    }
    zephroui::renderer::set_texture_pack_probe(std::move(hashes));
}

} // namespace

namespace vare {

void install_program_services() {
    install_ui_services();
    install_menu_services();
    install_frame_neighbours();
    // The renderer context reports the device's multisampling and the display's refresh rate.
    zephroui::renderer::set_graphics_settings_hooks(zephroui::config::graphics_settings_hooks());
    install_texture_pack_probe();
}

} // namespace vare
