// The settings registry and its tabbed modal, and the General, Graphics and Sound tabs.
//
// Start-up (main thread): the tabs are created (stores and their options), then finalize loads
// every store and "controls.json". The UI thread then builds the modal once (init_modal). The
// registry only grows during start-up, so lookups take no lock afterwards; the stores live at
// fixed addresses for the whole run, so a reference from create_config_tab stays valid.
#pragma once

#include "zephroui/ui_frame.h"
#include "zephroui/widgets/modal.h"
#include "zephroui_renderer/renderer_context.h"

#include "zephro/config/config.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zephroui::config {

struct ConfigTabEntry {
    std::string name;
    std::string id;
    std::function<void(ContextId, Element*)> create_contents;
    std::function<bool(TabCloseContext)> can_close;
    std::function<void(TabCloseContext)> on_close;
};

// --- Registry ----------------------------------------------------------------------------------
zephro::config::Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation);
zephro::config::Config& get_config(const std::string& id);
void add_config_tab(const std::string& name, const std::string& id, std::function<void(ContextId, Element*)> create_contents,
                    std::function<bool(TabCloseContext)> can_close = nullptr,
                    std::function<void(TabCloseContext)> on_close = nullptr);
void finalize();
void init_modal();
ContextId get_modal_context();
void set_tab(const std::string& id);
void open_modal();
TabbedModal* get_modal();

// --- Sound ---------------------------------------------------------------------------------------
zephro::config::Config& create_sound_tab(const std::string& name);
// The applied "main_volume", 0 to 100.
double get_main_volume();

// --- General -------------------------------------------------------------------------------------
struct GeneralTabOptions {
    bool rumble_strength = true;
    bool gyro_sensitivity = true;
    bool mouse_sensitivity = false;
};
zephro::config::Config& create_general_tab(const GeneralTabOptions& options, const std::string& name);
zephro::config::Config& get_general_config();
bool has_rumble_strength_option();
bool has_mouse_sensitivity_option();
double get_rumble_strength();
double get_mouse_sensitivity();
double get_joystick_deadzone();
bool is_background_input_enabled();
bool get_debug_mode();

// --- Graphics ------------------------------------------------------------------------------------
zephro::config::Config& create_graphics_tab(const std::string& name);
void apply_graphics_config();
void toggle_fullscreen();
void set_msaa_availability(bool sample_positions_supported);
// What set_msaa_availability does for a device whose highest level is `max_level` (0 none, 1 2x,
// 2 4x, 3 8x).
void set_msaa_choices(bool sample_positions_supported, int32_t max_level);
void update_framerate_description(uint32_t refresh_rate);
zephro::config::ConfigValue get_graphics_option_value(const std::string& option_id, zephro::config::OptionChangeContext context);
void update_downsampling_description(uint32_t resolution, zephro::config::OptionChangeContext context);
std::string make_framerate_description(uint32_t refresh_rate);

// --- Hooks for the program ---------------------------------------------------------------------
// Fills the frame loop's entries that the settings answer: background input and debug mode, the
// modal's builder, its context and its opening (the menu hot key).
void fill_frame_neighbours(FrameNeighbours& neighbours);
// The renderer context's two calls into the Graphics tab.
zephroui::renderer::GraphicsSettingsHooks graphics_settings_hooks();

} // namespace zephroui::config
