// The parts of the frontend that depend on the hosted game: the settings tabs, the launcher's
// entries and the "--boot" automatic start, and the texture-pack kind of mod content.
//
// Thread: the registrations and create_config_tabs run on the main thread at start-up; the
// frontend calls the launcher callbacks one at a time; the texture-pack callbacks run on the
// thread that changes the mods and only queue requests.
#pragma once

#include "frontend.h"

#include <cstdint>
#include <string>

namespace vare {

// Configuration keys shared with the input layer and the settings menus.
extern const std::string texture_pack_enabled_key; // "_zephro_texture_pack_enabled"
extern const std::string gyro_sensitivity_key;     // "gyro_sensitivity"
extern const std::string mouse_sensitivity_key;    // "mouse_sensitivity"
extern const std::string joystick_deadzone_key;    // "joystick_deadzone"
extern const std::string background_input_key;     // "background_input_mode"

// Creates the app folder, the General tab and the other tabs, and loads every setting.
void create_config_tabs();

void launcher_init(LauncherMenu& launcher);
void build_launcher_menu(GameOptionsMenu& menu);
void launcher_update(LauncherMenu& launcher);

// "--boot": start the first game from the launcher once `delay_seconds` have passed since
// the launcher's first frame.
void set_boot(bool enabled, double delay_seconds);
void reset_boot_state();

// Registers the texture-pack mod kind (marker "vosk.json", switchable while the game runs)
// and the package extension "vsz" for it, with no manifest required.
void register_texture_pack_kind();

void on_texture_pack_enabled(zephro::mods::ModRegistry& registry, zephro::mods::OpenedMod& mod);
void on_texture_pack_disabled(zephro::mods::ModRegistry& registry, zephro::mods::OpenedMod& mod);
void on_texture_packs_reordered(zephro::mods::ModRegistry& registry);

} // namespace vare
