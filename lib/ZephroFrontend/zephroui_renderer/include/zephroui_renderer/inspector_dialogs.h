// The renderer inspector's file dialogs, run through the UI's dialog layer (zephroui::dialogs):
// installed by set_ui_hooks as the inspector's dialog runner.
#pragma once

#include <string>
#include <vector>

#include "vosk/app/file_dialog.h"

namespace zephroui::renderer {

// A filter's comma-separated extensions become "*.ext" patterns ("VSZ Files" for "vsz" becomes
// "*.vsz"). The chosen path in UTF-8, or "" when cancelled, failed or no dialog program exists.
std::string run_inspector_dialog(Vosk::FileDialog::Kind kind, const std::vector<Vosk::FileFilter>& filters);

} // namespace zephroui::renderer
