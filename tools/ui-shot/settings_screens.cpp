#include "settings_screens.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/controls_page.h"
#include "zephromenus/launcher.h"
#include "zephromenus/mod_menu.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"

#include "zephro/mods/mod_registry.h"

namespace uishot {

namespace cfg = zephroui::config;

namespace {
const std::string kPrefix = "settings:";
// The hosted game's mod game id, as the program registers it.
const std::string kModGameId = "varethwilds";
}

bool is_settings_screen(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0)
        return false;
    const std::string tab = name.substr(kPrefix.size());
    return tab == "general" || tab == "controls" || tab == "graphics" || tab == "sound" || tab == "mods";
}

void prepare_settings() {
    cfg::create_general_tab({true, true, false}, "General");
    cfg::create_controls_tab("Controls");
    cfg::create_graphics_tab("Graphics");
    cfg::create_sound_tab("Sound");
    cfg::create_mods_tab("Mods");
    cfg::finalize();
    // The mods folder scanned and "mods.json" applied, as the runtime's start does, with the
    // program's texture-pack kind (its database read through at the scan).
    {
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->add_game_id(kModGameId);
    }
    zephro::mods::ModKind texture_pack;
    texture_pack.marker_file = "vosk.json";
    texture_pack.runtime_toggleable = true;
    texture_pack.marker_read_at_scan = true;
    zephro::mods::register_mod_archive_extension("vsz", {zephro::mods::register_mod_kind(texture_pack)}, false);
    zephro::mods::rescan_mods();
    zephroui::update_game_mod_id(kModGameId);
    zephroui::FrameNeighbours neighbours;
    neighbours.init_prompt = zephroui::init_prompt;
    cfg::fill_frame_neighbours(neighbours);
    zephroui::set_frame_neighbours(neighbours);
}

zephroui::ContextId open_settings(const std::string& name) {
    cfg::set_tab(name.substr(kPrefix.size()));
    cfg::open_modal();
    return cfg::get_modal_context();
}

} // namespace uishot
