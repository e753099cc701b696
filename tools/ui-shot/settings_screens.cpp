#include "settings_screens.h"

#include "zephroui/menus/config_registry.h"
#include "zephroui/menus/controls_page.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/prompt.h"

namespace uishot {

namespace cfg = zephroui::config;

namespace {
const std::string kPrefix = "settings:";
}

bool is_settings_screen(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0)
        return false;
    const std::string tab = name.substr(kPrefix.size());
    return tab == "general" || tab == "controls" || tab == "graphics" || tab == "sound";
}

void prepare_settings() {
    // The Mods page comes with its own menu; an empty tab holds its place here.
    auto empty = [](zephroui::ContextId, zephroui::Element*) {};
    cfg::create_general_tab({true, true, false}, "General");
    cfg::create_controls_tab("Controls");
    cfg::create_graphics_tab("Graphics");
    cfg::create_sound_tab("Sound");
    cfg::add_config_tab("Mods", "mods", empty);
    cfg::finalize();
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
