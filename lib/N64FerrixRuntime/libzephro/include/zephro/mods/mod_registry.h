// The one registry of mods. Every use holds zephro::mods::mod_registry_mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace zephro::mods {

class ModRegistry {
public:
    ModRegistry();
    ~ModRegistry();
    ModRegistry(const ModRegistry&) = delete;
    ModRegistry& operator=(const ModRegistry&) = delete;

    // Adds a game id that mod manifests may name.
    void register_game(const std::string& mod_game_id);
    bool is_registered_game(const std::string& mod_game_id) const;

private:
    std::unordered_set<std::string> game_ids_;
};

// Created during static initialisation, destroyed at process exit.
extern std::unique_ptr<ModRegistry> mod_registry;
extern std::mutex mod_registry_mutex;

} // namespace zephro::mods
