// The "mod-image" screen: built the way a mod builds UI, through the UI exports called from a
// synthetic guest caller. It makes an RGBA32 texture from a 4 x 4 pattern in its own guest memory
// and shows it in an image view of 128 x 128 px at (64, 32) px, in a context it shows itself.
#pragma once

#include "zephroui/handles.h"

#include <cstdint>

namespace uishot {

// The pattern's texel (x, y) as R, G, B (alpha 255).
void mod_image_texel(uint32_t x, uint32_t y, uint8_t rgb[3]);

// Registers the exports, builds the screen and shows it. Needs the UI initialised.
zephroui::ContextId build_mod_image_screen();

} // namespace uishot
