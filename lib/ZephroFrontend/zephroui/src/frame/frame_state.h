// The one process-wide UI record, from init_ui to shutdown_ui. Guarded by the layout lock.
#pragma once

#include "zephroui/render_interface.h"
#include "zephroui/ui_frame.h"

#include "rml/SystemInterface_SDL.h"

#include <vector>

namespace Rml {
class Context;
}

namespace zephroui {

struct UiState {
    bool mode_changed = false;
    std::vector<ShownContext> shown;
    bool input_mode_known = false;
    bool mouse_active = false;
    bool controller_active = false;
    bool stick_held[2] = {};
    int32_t last_mouse_x = 0;
    int32_t last_mouse_y = 0;
    SystemInterface_SDL system;
    RmlRenderInterface_Vosk render;
    Rml::Context* context = nullptr;
};

extern UiState* g_ui;

} // namespace zephroui
