// Vareth Wilds: the native host program.
#include "app_main.h"
#include "frontend.h"

#include "zephroui/menus/config_registry.h"

namespace {

// The settings tabs and their getters come from the menus; the entries whose menus do not
// exist yet keep their stand-ins.
void install_menu_services() {
    namespace cfg = zephroui::config;
    vare::MenuServices services = vare::standin_menu_services();
    services.create_general_tab = [](bool rumble, bool gyro, bool mouse, const std::string& title) {
        cfg::create_general_tab({rumble, gyro, mouse}, title);
    };
    services.create_graphics_tab = [](const std::string& title) { cfg::create_graphics_tab(title); };
    services.create_sound_tab = [](const std::string& title) { cfg::create_sound_tab(title); };
    services.finalize = cfg::finalize;
    services.get_main_volume = cfg::get_main_volume;
    services.has_rumble_strength_option = cfg::has_rumble_strength_option;
    services.get_rumble_strength = cfg::get_rumble_strength;
    services.get_joystick_deadzone = cfg::get_joystick_deadzone;
    services.has_mouse_sensitivity_option = cfg::has_mouse_sensitivity_option;
    services.get_mouse_sensitivity = cfg::get_mouse_sensitivity;
    services.general_config = cfg::get_general_config;
    vare::set_menu_services(services);
}

} // namespace

int main(int argc, char** argv) {
    install_menu_services();
    return vare::program_main(argc, argv);
}
