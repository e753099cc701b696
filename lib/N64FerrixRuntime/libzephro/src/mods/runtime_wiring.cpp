#include "zephro/mods/runtime_wiring.h"

#include "zephro/game.h"
#include "zephro/mod_services.h"
#include "zephro/mods/mod_registry.h"

#include <algorithm>
#include <mutex>

namespace zephro::mods {

namespace {

// Whether a mod carries what only the mod loader can apply: MIPS code, native libraries or a
// ROM patch.
bool needs_mod_loader(const ModRegistry& registry, const OpenedMod& mod) {
    for (std::size_t kind : mod.kinds) {
        if (kind == registry.code_mod_kind || kind == registry.patch_mod_kind) {
            return true;
        }
    }
    return !mod.manifest.native_libraries.empty();
}

// Game start while this build has no mod loader: the enabled mods of the game that carry code
// or a ROM patch cannot be loaded, and each is reported, so that the game never starts without
// them unannounced. Other mods (texture packs) need no loading here.
std::vector<ModLoadFailure> report_code_mods_not_loadable(const GameDescription& game, const std::string& game_mode,
                                                          std::uint8_t*, std::uint32_t, std::uint32_t& code_size) {
    code_size = 0;
    std::vector<ModLoadFailure> failures;
    std::lock_guard lock(mod_registry_mutex);
    for (std::size_t i = 0; i < mod_registry->opened_mod_count(); i++) {
        const OpenedMod& mod = mod_registry->opened_mod(i);
        const ModManifestData& manifest = mod.manifest;
        const auto& games = manifest.mod_game_ids;
        if (std::find(games.begin(), games.end(), game.mod_game_id) == games.end()) {
            continue;
        }
        if (!mod_registry->query_enabled(manifest.mod_id) && !mod_registry->query_enabled_by_dependent(manifest.mod_id)) {
            continue;
        }
        if (manifest.custom_gamemode && manifest.mod_id != game_mode) {
            continue;
        }
        if (needs_mod_loader(*mod_registry, mod)) {
            failures.push_back({manifest.mod_id, "Failed to load mod code", "this build cannot load mod code yet"});
        }
    }
    return failures;
}

} // namespace

void install_runtime_services() {
    ModServices services;
    services.register_game_id = [](const std::string& mod_game_id) {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_game_id(mod_game_id);
    };
    services.prepare_mod_folders = [] { zephro::mods::prepare_mod_folders(); };
    services.rescan_mods = [] { zephro::mods::rescan_mods(); };
    services.set_latest_game_mode = [](const std::string& game_mode) {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->set_latest_game_mode(game_mode);
    };
    services.mod_display_name = [](const std::string& mod_id) -> std::optional<std::string> {
        std::lock_guard lock(mod_registry_mutex);
        if (auto summary = mod_registry->fetch_summary(mod_id)) {
            return summary->display_name;
        }
        return std::nullopt;
    };
    services.summaries_for_game = [](const std::string& mod_game_id) {
        std::lock_guard lock(mod_registry_mutex);
        std::vector<GameModeSummary> result;
        for (const ModSummary& s : mod_registry->fetch_summaries_for_game(mod_game_id)) {
            result.push_back({s.mod_id, s.display_name, s.custom_gamemode});
        }
        return result;
    };
    services.load_mods_for_game = report_code_mods_not_loadable;
    services.mod_enabled = [](const std::string& mod_id) {
        std::lock_guard lock(mod_registry_mutex);
        return mod_registry->query_enabled(mod_id) || mod_registry->query_enabled_by_dependent(mod_id);
    };
    set_mod_services(services);

    // Games registered before the services existed.
    std::lock_guard lock(mod_registry_mutex);
    for (const GameDescription& game : registered_games()) {
        if (!game.mod_game_id.empty()) {
            mod_registry->add_game_id(game.mod_game_id);
        }
    }
}

} // namespace zephro::mods
