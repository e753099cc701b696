// The program's wiring of the game application to the UI framework, the renderer context and
// the menus: every entry of the UI and menu service records that the real components answer,
// the frame loop's neighbours, and the Graphics tab's two hooks in the renderer context.
//
// Thread: the main thread, once, before program_main.
#pragma once

namespace vare {

void install_program_services();

} // namespace vare
