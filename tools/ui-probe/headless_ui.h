// The UI framework headless: the layout library with a render interface that draws nothing, the
// colour element and parser, one 1280 x 720 layout context and the theme's base styles. For
// tools that drive the UI without a window; the library stays up until the process exits.
#pragma once

namespace uiprobe {

void start_headless_ui();

} // namespace uiprobe
