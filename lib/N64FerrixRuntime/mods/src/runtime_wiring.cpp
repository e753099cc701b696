/*
 * Connects the runtime's mod service callbacks to the mod registry. Installation fills a table of
 * functions, publishes it, then hands the registry the ids of games registered earlier. The
 * callbacks that use the registry directly hold its mutex for the whole call and return results by
 * value, so callers keep no reference into it.
 */
#include "zephro/mods/runtime_wiring.h"

#include "zephro/game.h"
#include "zephro/mod_services.h"
#include "zephro/mods/mod_api.h"
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_registry.h"

#include <cstdio>
#include <mutex>

namespace zephro::mods {

namespace {

// Turns each result the registry reports into a failure entry, with the status as text. An empty
// list means nothing was reported. code_size is passed by reference for the registry to update.
std::vector<ModLoadFailure> load_mods(const GameDescription& game, const std::string& game_mode, std::uint8_t* rdram,
                                      std::uint32_t code_base, std::uint32_t& code_size) {
    std::lock_guard lock(mod_registry_mutex);
    std::vector<ModLoadFailure> failures;
    for (const ModLoadResult& result : mod_registry->load_mods_for_game(game, game_mode, rdram, code_base, code_size)) {
        failures.push_back({result.mod_id, describe_load_status(result.status), result.detail});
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
    // This callback and the next forward without taking the mutex here.
    services.prepare_mod_folders = [] { zephro::mods::prepare_mod_folders(); };
    services.rescan_mods = [] { zephro::mods::rescan_mods(); };
    services.register_exports = [] {
        register_config_exports();
        register_hook_return_exports();
        check_entries_at_start();
    };
    services.load_mods_for_game = &load_mods;
    services.unload_mods = [] {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->unload_game_mods();
    };
    services.set_latest_game_mode = [](const std::string& game_mode) {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->set_latest_game_mode(game_mode);
    };
    services.mod_display_name = [](const std::string& mod_id) -> std::optional<std::string> {
        std::lock_guard lock(mod_registry_mutex);
        // The name is copied while the lock is held; an id without a summary gives nullopt.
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
    services.mod_enabled = [](const std::string& mod_id) {
        std::lock_guard lock(mod_registry_mutex);
        // A mod counts as enabled also when only a dependent mod enables it.
        return mod_registry->query_enabled(mod_id) || mod_registry->query_enabled_by_dependent(mod_id);
    };
    // Published before the walk below, and before this function takes the mutex.
    set_mod_services(services);

    // Games registered before the services existed.
    std::lock_guard lock(mod_registry_mutex);
    for (const GameDescription& game : registered_games()) {
        // A game with an empty mod id is not added to the registry.
        if (!game.mod_game_id.empty()) {
            mod_registry->add_game_id(game.mod_game_id);
        }
    }
}

} // namespace zephro::mods
