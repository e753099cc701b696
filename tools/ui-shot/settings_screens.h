// The settings screens of ui-shot ("settings:general", "settings:controls", "settings:graphics",
// "settings:sound", "settings:mods"):
// the tabs created as the program creates them, loaded from the app folder, and the modal opened
// on the named tab.
#pragma once

#include "zephroui/handles.h"

#include <string>

namespace uishot {

bool is_settings_screen(const std::string& name);
// Before init_ui: creates the tabs, loads them and installs the frame loop's builders.
void prepare_settings();
// After init_ui: opens the modal on the screen's tab; returns the modal's context.
zephroui::ContextId open_settings(const std::string& name);

} // namespace uishot
