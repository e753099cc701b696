// Hands the runtime core the mod system's services (what start and game start ask of it).
#pragma once

namespace zephro::mods {

// Fills the runtime's ModServices record from the mod registry. Call once on the main thread
// before zephro::start. Loading mod code at game start and the mod API exports come with the
// mod code loader; until then the game start reports every enabled mod of the game that
// carries code (MIPS code or native libraries) or a ROM patch as one that failed to load,
// through the same "Error loading mods" message as a failed load; a game with no such mod
// starts as usual.
void install_runtime_services();

} // namespace zephro::mods
