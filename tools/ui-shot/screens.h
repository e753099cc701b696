// The screens ui-shot can show, built through the UI core in a new UI context.
#pragma once

#include "zephroui/handles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uishot {

using ImageSink = std::function<void(const std::string& source, const std::vector<uint8_t>& bytes)>;

bool screen_exists(const std::string& name);
// A small PNG (a gradient from ImageMagick when it is there, else a fixed 2 x 2 image).
std::vector<uint8_t> test_png();
// Builds the named screen in a new context (not shown). Images go to queue_image.
zephroui::ContextId build_screen(const std::string& name, const ImageSink& queue_image, int grid_count = 100);

// Opens the screen's dialogs (prompts, modals) over it, once the screen itself is shown.
void open_dialogs(const std::string& name);

// Adds one more cell to a grid screen (opens and closes the context).
void grow_grid(zephroui::ContextId ctx, int index);

} // namespace uishot
