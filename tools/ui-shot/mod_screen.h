// Screens built by mods. The "mod-image" screen: built the way a mod builds UI, through the UI exports called from a
// synthetic guest caller. It makes an RGBA32 texture from a 4 x 4 pattern in its own guest memory
// and shows it in an image view of 128 x 128 px at (64, 32) px, in a context it shows itself.
#pragma once

#include "zephroui/handles.h"

#include <cstdint>
#include <string>

namespace uishot {

// The pattern's texel (x, y) as R, G, B (alpha 255).
void mod_image_texel(uint32_t x, uint32_t y, uint8_t rgb[3]);

// Registers the exports, builds the screen and shows it. Needs the UI initialised.
zephroui::ContextId build_mod_image_screen();

// Loads the code mods `mod_id` of the app folder as game start does (placement, translation,
// linking against the registered exports) and calls its exported function `function` on this
// thread, which builds and shows its own screen. Returns false with a line on standard error
// when the mod does not load or has no such export; `v0` gets what the function returned.
bool run_mod_function(const std::string& app_folder, const std::string& mod_id, const std::string& function, int32_t& v0);

} // namespace uishot
