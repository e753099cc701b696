/*
 * Creates the "general" settings tab and gives typed access to its values. create_general_tab must
 * run before any other function here, since they all go through general(), which throws until
 * then. Rumble, gyro and mouse options are added only when the caller's options ask for them, so a
 * game may lack them.
 */
#include "zephromenus/config_registry.h"

#include <stdexcept>

namespace zephroui::config {

using zephro::config::Config;

namespace {

// Set by create_general_tab and not cleared in this code.
bool general_tab_created = false;

// Looks the tab up by id on each call instead of keeping a reference. The id must stay the same as
// the one create_general_tab registers.
Config& general() {
    if (!general_tab_created)
        throw std::runtime_error("General config has not been created yet. Call create_general_tab() first.");
    return get_config("general");
}

} // namespace

// The name is what the caller wants the tab called, while the id stays "general". The option keys
// are repeated as plain strings in the getters below, so rename them in both places.
Config& create_general_tab(const GeneralTabOptions& options, const std::string& name) {
    general_tab_created = true;
    Config& store = create_config_tab(name, "general", false);
    store.add_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
    if (options.rumble_strength)
        store.add_percent_number_option(
            "rumble_strength", "Rumble Strength",
            "Controls the strength of rumble when using a controller that supports it. <b>Setting this to zero will "
            "disable rumble.</b>",
            25.0, false);
    if (options.gyro_sensitivity)
        store.add_percent_number_option(
            "gyro_sensitivity", "Gyro Sensitivity",
            "Controls the sensitivity of gyro aiming when using items in first person for controllers that support "
            "it.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To recalibrate controller gyro, set "
            "the controller down on a still, flat surface for 5 seconds.</b>",
            25.0, false);
    if (options.mouse_sensitivity)
        store.add_percent_number_option(
            "mouse_sensitivity", "Mouse Sensitivity",
            "Controls the sensitivity of mouse aiming when using items in first person. <b>Setting this to zero will "
            "disable mouse aiming.</b><br /><br /><b>Note: This option does not allow mouse buttons to activate items. "
            "Mouse aiming is intended to be used with inputs that are mapped to mouse movement, such as gyro on Steam "
            "Deck.</b>",
            0.0, false);
    store.add_percent_number_option("joystick_deadzone", "Joystick Deadzone", "Applies a deadzone to joystick inputs.", 5.0,
                                    false);
    // The numbers are the stored values: is_background_input_enabled compares with 1, so "On" must
    // keep that number.
    store.add_enum_option("background_input_mode", "Background Input Mode",
                          "Allows the game to read controller input when out of focus.<br/><b>This setting does not "
                          "affect keyboard input.</b>",
                          {{0, "Off"}, {1, "On"}}, 1, false);
    return store;
}

Config& get_general_config() { return general(); }

// Tells whether create_general_tab was asked for this option; check it before get_rumble_strength,
// as the option may not exist.
bool has_rumble_strength_option() { return general().has_option("rumble_strength"); }

bool has_mouse_sensitivity_option() { return general().has_option("mouse_sensitivity"); }

// std::get throws std::bad_variant_access if the stored value is not a double, so the type here
// must follow the kind of option added above. The same holds for the other getters.
double get_rumble_strength() { return std::get<double>(general().get_option_value("rumble_strength")); }

double get_mouse_sensitivity() { return std::get<double>(general().get_option_value("mouse_sensitivity")); }

double get_joystick_deadzone() { return std::get<double>(general().get_option_value("joystick_deadzone")); }

bool is_background_input_enabled() {
    // Asked every frame: the key is made once (it is longer than a short string's buffer).
    static const std::string key = "background_input_mode";
    const auto value = general().get_option_value(key);
    // Enum options are read as their uint32_t number, not as a bool or a label.
    return std::get<uint32_t>(value) == 1;
}

bool get_debug_mode() { return std::get<bool>(general().get_option_value("debug_mode")); }

} // namespace zephroui::config
