// The launcher screens of ui-shot ("launcher", "game-modes") and the test game they show: the
// game registered as the program registers its own, with the internal name "VARETH WILDS" and
// the ROM hash given by --test-game (0 when none is given, so no ROM image is accepted).
#pragma once

#include "zephroui/handles.h"

#include <cstdint>
#include <string>

namespace uishot {

bool is_launcher_screen(const std::string& name);
// Registers the test game expecting a ROM image whose XXH3-64 is `rom_hash` (once).
void register_test_game(uint64_t rom_hash);
// Before init_ui: the test game (when none is registered yet) and the frame loop's launcher,
// prompt and settings builders; the settings tabs as the program creates them.
void prepare_launcher();
// After init_ui: shows the launcher; "game-modes" also opens the game mode menu.
zephroui::ContextId open_launcher(const std::string& name);

} // namespace uishot
