/*
 * Connects the runtime's service callbacks to the mod registry. install_runtime_services fills a
 * table of functions, hands it over and then adds the games that were registered earlier. The
 * callbacks that use the registry directly lock its mutex for their whole run; as that mutex is
 * not recursive, they must not be called by code already holding it. Loading picks the enabled
 * mods of a game, refuses the launch if one needs a ROM patch, and otherwise runs the code stages.
 */
#include "zephro/mods/runtime_wiring.h"

#include "zephro/game.h"
#include "zephro/mod_services.h"
#include "zephro/mods/mod_api.h"
#include "zephro/mods/mod_registry.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace zephro::mods {

namespace {

// Whether a mod carries a ROM patch, which this build cannot apply yet.
bool carries_rom_patch(const ModRegistry& registry, const std::string& mod_id) {
    for (std::size_t i = 0; i < registry.opened_mod_count(); i++) {
        const OpenedMod& mod = registry.opened_mod(i);
        if (mod.manifest.mod_id == mod_id) {
            // The first opened mod with this id decides; an id that is not among the opened mods
            // counts as carrying no patch.
            return std::find(mod.kinds.begin(), mod.kinds.end(), registry.patch_mod_kind) != mod.kinds.end();
        }
    }
    return false;
}

// Places, translates and links the enabled code mods of the game (a game-mode mod only when it
// is the chosen mode). Hooks, function replacements and ROM patches are not applied yet: a mod
// with hooks fails to load, and an enabled mod with a ROM patch is reported as not loadable, so
// that the game never starts without it unannounced.
std::vector<ModLoadFailure> load_code_mods_for_game(const GameDescription& game, const std::string& game_mode,
                                                    std::uint8_t* rdram, std::uint32_t code_base,
                                                    std::uint32_t& code_size) {
    // Held until the code stages finish, so other users of this mutex cannot change the registry
    // between selecting the mods and linking them.
    std::lock_guard lock(mod_registry_mutex);
    // Cleared first, so that the early returns below report no code space used.
    code_size = 0;
    std::optional<std::size_t> game_index = mod_registry->find_game_index(game.mod_game_id);
    if (!game_index) {
        return {{game.mod_game_id, "Invalid game", ""}};
    }
    std::vector<ModLoadFailure> failures;
    std::vector<std::string> ids;
    for (const ModSummary& summary : mod_registry->fetch_summaries_for_game(game.mod_game_id)) {
        // A mod the user has not enabled still loads when an enabled mod depends on it.
        if (!mod_registry->query_enabled(summary.mod_id) && !mod_registry->query_enabled_by_dependent(summary.mod_id)) {
            continue;
        }
        // With game_mode \"x\", a game-mode mod \"y\" is skipped even if enabled, while ordinary
        // mods are not affected.
        if (summary.custom_gamemode && summary.mod_id != game_mode) {
            continue;
        }
        if (carries_rom_patch(*mod_registry, summary.mod_id)) {
            failures.push_back({summary.mod_id, "Failed to load mod code", "this build cannot apply ROM patches yet"});
            // The loop goes on after a failure, so one attempt reports every selected mod that has
            // a ROM patch.
            continue;
        }
        std::printf("Loading mod %s\n", summary.mod_id.c_str());
        ids.push_back(summary.mod_id);
    }
    // Flushed so that the mod names are visible even if a later stage ends the process.
    std::fflush(stdout);
    if (!failures.empty()) {
        // Returns before the code stages, so no mod code is placed when any selected mod was
        // refused.
        return failures;
    }
    CodeStagesResult result =
        mod_registry->run_code_stages(static_cast<std::int64_t>(*game_index), ids, rdram, code_base, false);
    for (const CodeStagesFailure& failure : result.failures) {
        failures.push_back({failure.mod_id, "Failed to load mod code", failure.result.describe()});
    }
    // Set even when some mods failed; the caller has to look at the failures, not the size, to
    // judge success.
    code_size = result.size_used;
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
    services.register_exports = [] { register_config_exports(); };
    services.load_mods_for_game = &load_code_mods_for_game;
    services.set_latest_game_mode = [](const std::string& game_mode) {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->set_latest_game_mode(game_mode);
    };
    services.mod_display_name = [](const std::string& mod_id) -> std::optional<std::string> {
        std::lock_guard lock(mod_registry_mutex);
        if (auto summary = mod_registry->fetch_summary(mod_id)) {
            return summary->display_name;
        }
        // An unknown mod id gives no name, which leaves the fallback to the caller.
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
    services.mod_enabled = [](const std::string& mod_id) {
        std::lock_guard lock(mod_registry_mutex);
        // The same test that load_code_mods_for_game applies, so a mod needed by another one
        // counts as enabled here too.
        return mod_registry->query_enabled(mod_id) || mod_registry->query_enabled_by_dependent(mod_id);
    };
    // The table is handed over before the mutex is taken below, since most of its callbacks would
    // block on that mutex.
    set_mod_services(services);

    // Games registered before the services existed.
    std::lock_guard lock(mod_registry_mutex);
    for (const GameDescription& game : registered_games()) {
        // A game without a mod id cannot have mods and is left out.
        if (!game.mod_game_id.empty()) {
            mod_registry->add_game_id(game.mod_game_id);
        }
    }
}

} // namespace zephro::mods
