// Hands the runtime core the mod system's services (what start and game start ask of it).
#pragma once

namespace zephro::mods {

// Fills the runtime's ModServices record from the mod registry. Call once on the main thread
// before zephro::start. Loading mod code at game start and the mod API exports come with the
// mod code loader; until then those entries stay empty and games start without mod code.
void install_runtime_services();

} // namespace zephro::mods
