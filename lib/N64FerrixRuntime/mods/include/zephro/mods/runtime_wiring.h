// Hands the runtime core the mod system's services (what start and game start ask of it).
#pragma once

namespace zephro::mods {

// Fills the runtime's ModServices record from the mod registry. Call once on the main thread
// before zephro::start. Game start places, translates and links the enabled code mods of the
// game; hooks, function replacements and ROM patches are not applied yet (an enabled mod with
// a ROM patch is reported through the "Error loading mods" message).
void install_runtime_services();

} // namespace zephro::mods
