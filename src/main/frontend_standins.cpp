// The stand-ins behind the UI and menu service records until those components exist.
#include "frontend.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "zephro/config/config.h"
#include "zephroinput/controls_file.h"
#include "zephroui/ui_api.h"

#include <system_error>

namespace vare {

namespace log = platform::log;

namespace {

// Valid, draws nothing, presents nothing: the program runs its threads and windows without a
// renderer.
class EmptyRendererContext final : public corvane::renderer::RendererContext {
public:
    bool valid() override { return true; }
    corvane::renderer::SetupResult get_setup_result() override { return corvane::renderer::SetupResult::Success; }
    corvane::renderer::GraphicsApi get_chosen_api() override { return corvane::renderer::GraphicsApi::Vulkan; }
    // Nothing is reconfigured here; the result only tells whether the requested settings differ
    // from the applied ones, so two equal configurations yield false.
    bool update_config(const corvane::renderer::GraphicsConfig& applied,
                       const corvane::renderer::GraphicsConfig& requested) override {
        return !(applied == requested);
    }
    void enable_instant_present() override {}
    void send_dl(const corvane::OSTask&) override {}
    void send_dummy_workload(std::uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    std::uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};

UiServices& ui_services() {
    static UiServices services = standin_ui_services();
    return services;
}

MenuServices& menu_services() {
    static MenuServices services = standin_menu_services();
    return services;
}

// An empty program folder is skipped because the test would otherwise look for a relative
// "portable.txt" in the working directory. The error_code overload turns a failed file check into
// false instead of an exception, and the per-user folder is then used.
std::filesystem::path standin_app_folder() {
    const std::filesystem::path program_folder = platform::program_folder();
    std::error_code error;
    if (!program_folder.empty() && std::filesystem::exists(program_folder / "portable.txt", error)) {
        return program_folder;
    }
    // The id is read at call time, so set_program_id has to run first; before that an empty id is
    // passed on.
    return platform::user_data_folder(standin_record().program_id);
}

} // namespace

// The service entries are plain function pointers, so their lambdas can't capture anything; what
// they are given is kept in this one shared object.
StandinRecord& standin_record() {
    static StandinRecord record;
    return record;
}

UiServices standin_ui_services() {
    UiServices s{};
    s.set_program_name = [](const std::string& name) { standin_record().program_name = name; };
    s.set_program_id = [](const std::string& id) { standin_record().program_id = id; };
    s.get_app_folder_path = standin_app_folder;
    s.register_primary_font = [](const std::string& file, const std::string&) { standin_record().fonts.push_back(file); };
    s.register_extra_font = [](const std::string& file) { standin_record().fonts.push_back(file); };
    s.register_ui_exports = zephroui::register_ui_exports; // the UI framework's own, not a stand-in
    s.message_box = [](const char* text) { log::printf(log::Category::Game, log::Level::Error, "[ERROR] %s\n", text); };
    s.hide_all_contexts = [] {};
    s.create_render_context = [](std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t*, corvane::WindowHandle,
                                 bool, bool) { out = std::make_unique<EmptyRendererContext>(); };
    s.open_quit_game_prompt = nullptr;
    s.enable_texture_pack = [](zephro::mods::ModRegistry&, zephro::mods::OpenedMod&) {};
    s.disable_texture_pack = [](zephro::mods::OpenedMod&) {};
    s.trigger_texture_pack_update = [] {};
    return s;
}

MenuServices standin_menu_services() {
    // Value initialisation leaves the entries not assigned below null: drop_files,
    // refresh_mod_menu, close_assign_players_modal, queue_controls_page_update, toggle_fullscreen
    // and set_rom_error_message. Callers must test these before calling.
    MenuServices s{};
    s.register_launcher_init_callback = [](LauncherCallback callback) { standin_record().launcher_init = callback; };
    s.register_launcher_update_callback = [](LauncherCallback callback) { standin_record().launcher_update = callback; };
    s.create_general_tab = [](bool, bool, bool, const std::string& title) { standin_record().tabs.push_back(title); };
    s.create_controls_tab = [](const std::string& title) { standin_record().tabs.push_back(title); };
    s.create_graphics_tab = [](const std::string& title) { standin_record().tabs.push_back(title); };
    s.create_sound_tab = [](const std::string& title) { standin_record().tabs.push_back(title); };
    s.create_mods_tab = [](const std::string& title) { standin_record().tabs.push_back(title); };
    // The folder is asked for through ui() when finalize runs, so a component's replacement of
    // get_app_folder_path is followed here too.
    s.finalize = [] { zephroinput::load_controls(ui().get_app_folder_path() / "controls.json"); };
    s.get_main_volume = [] { return standin_record().main_volume; };
    s.has_rumble_strength_option = [] { return true; };
    s.get_rumble_strength = [] { return 25.0; };
    s.get_joystick_deadzone = [] { return 5.0; };
    s.has_mouse_sensitivity_option = [] { return false; };
    s.get_mouse_sensitivity = [] { return 0.0; };
    s.general_config = []() -> zephro::config::Config& {
        // Built on the first call and shared by later ones, so options added by different callers
        // collect in the same Config.
        static zephro::config::Config general("General", "general", true);
        return general;
    };
    return s;
}

const UiServices& ui() { return ui_services(); }
const MenuServices& menus() { return menu_services(); }
// The whole record is copied over, null entries included, so a partial replacement starts from
// standin_ui_services(). References obtained earlier from ui() stay valid and see the new entries.
void set_ui_services(const UiServices& services) { ui_services() = services; }
void set_menu_services(const MenuServices& services) { menu_services() = services; }

} // namespace vare
