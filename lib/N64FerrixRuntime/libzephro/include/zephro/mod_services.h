// What the runtime core asks of the mod system: the only way the runtime reaches it (the mod
// system sits above the runtime and links it, never the other way). The mod system fills this
// record once, before zephro::start; a null entry means "nothing to do" (no mods), so the
// runtime also runs without a mod system. Every entry takes the mod system's locks itself.
//
// Thread: set on the main thread before start; read afterwards without a lock.
#pragma once

#include "zephro/game.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephro {

// What the game-mode listing shows of one mod.
struct GameModeSummary {
    std::string mod_id;
    std::string display_name;
    bool custom_gamemode = false;
};

// One mod that failed to load at game start.
struct ModLoadFailure {
    std::string mod_id;
    std::string status_text; // the text of the mod's load status
    std::string detail;      // may be empty
};

struct ModServices {
    // Tells the mod system a game's mod game id (games registered before the record was set
    // are passed on when it is set).
    void (*register_game_id)(const std::string& mod_game_id) = nullptr;
    // Creates the "mods" and "mod_config" folders (throws the file-system error on failure).
    void (*prepare_mod_folders)() = nullptr;
    // Scans the mods folder and applies the stored mod list.
    void (*rescan_mods)() = nullptr;
    // Registers the mod configuration exports, then the hook return exports.
    void (*register_exports)() = nullptr;
    // Remembers the started game mode.
    void (*set_latest_game_mode)(const std::string& game_mode) = nullptr;
    // Loads the enabled mods of the game, placing their code from `code_base`; sets
    // `code_size` to the total size of their code and returns the mods that failed.
    std::vector<ModLoadFailure> (*load_mods_for_game)(const GameDescription& game, const std::string& game_mode,
                                                      std::uint8_t* rdram, std::uint32_t code_base,
                                                      std::uint32_t& code_size) = nullptr;
    // Unloads the mods of a game whose boot code gave its start up (their code, and the kinds'
    // hold on them: each loaded mod's kinds hear that it is off).
    void (*unload_mods)() = nullptr;
    // The display name of a known mod.
    std::optional<std::string> (*mod_display_name)(const std::string& mod_id) = nullptr;
    // The mods that support a game (by its mod game id), in load order.
    std::vector<GameModeSummary> (*summaries_for_game)(const std::string& mod_game_id) = nullptr;
    // Whether the mod is enabled, or switched on because an enabled mod needs it.
    bool (*mod_enabled)(const std::string& mod_id) = nullptr;
};

void set_mod_services(const ModServices& services);
const ModServices& mod_services();

} // namespace zephro
