/*
 * Holds the process-wide mod registry and its mutex; the methods here take no lock themselves, so
 * callers sharing the registry must hold the mutex.
 */
#include "zephro/mods/mod_registry.h"

namespace zephro::mods {

std::mutex mod_registry_mutex;
std::unique_ptr<ModRegistry> mod_registry = std::make_unique<ModRegistry>();

ModRegistry::ModRegistry() = default;
ModRegistry::~ModRegistry() = default;

void ModRegistry::register_game(const std::string& mod_game_id) {
    game_ids_.insert(mod_game_id);
}

bool ModRegistry::is_registered_game(const std::string& mod_game_id) const {
    return game_ids_.contains(mod_game_id);
}

} // namespace zephro::mods
