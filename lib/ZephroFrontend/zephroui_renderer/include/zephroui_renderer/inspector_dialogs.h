// The renderer inspector's file dialogs, run through the UI's dialog layer (zephroui::dialogs) on
// its worker, one at a time with the menus' dialogs, and ended with the UI: installed by
// set_ui_hooks as the inspector's dialog runner.
#pragma once

namespace zephroui::renderer {

// Installs the runner. A filter's comma-separated extensions become "*.ext" patterns ("VSZ
// Files" for "vsz" becomes "*.vsz"); the answer is the chosen path in UTF-8, or "" when
// cancelled, failed or no dialog program exists.
void install_inspector_dialogs();

} // namespace zephroui::renderer
