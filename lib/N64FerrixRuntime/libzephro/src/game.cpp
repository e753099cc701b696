/*
 * Keeps the process-wide game registry, the project version and the app folder, and parses version
 * text. Registration stores a copy of the description under its game id, then hands a non-empty
 * mod game id to the mod services. Lookups and listings take the same mutex as registration. The
 * config store builds its paths from the app folder when its layout names none.
 */
#include "zephro/game.h"

#include "corvane/error_handling.h"
#include "zephro/mod_services.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>

namespace zephro {

namespace {

std::mutex registry_mutex;
std::unordered_map<std::string, GameDescription> game_registry;
// These two are read by the mod-config saver while it writes its last batch during static
// destruction, so they are built on first use and never destroyed.
Version& project_version_storage() {
    static Version* version = new Version();
    return *version;
}
std::filesystem::path& app_folder_storage() {
    static std::filesystem::path* folder = new std::filesystem::path();
    return *folder;
}

// One or more decimal digits and nothing else, at most 65535.
bool parse_component(std::string_view text, int& out) {
    if (text.empty()) {
        return false;
    }
    unsigned value = 0;
    // For an unsigned target from_chars takes no sign or leading space. It stops at the first
    // non-digit, so "1x" fails the end check, and a number too big for unsigned sets ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

} // namespace

bool Version::from_string(const std::string& text, Version& out) {
    if (text.empty()) {
        return false;
    }
    std::size_t first = text.find('.');
    if (first == std::string::npos) {
        return false;
    }
    std::size_t second = text.find('.', first + 1);
    if (second == std::string::npos || second + 1 >= text.size()) {
        return false;
    }
    // Filled locally so that a failed parse leaves the caller's version untouched.
    Version v;
    if (!parse_component(std::string_view(text).substr(0, first), v.major) ||
        !parse_component(std::string_view(text).substr(first + 1, second - first - 1), v.minor)) {
        return false;
    }
    std::size_t digits_end = second + 1;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') {
        digits_end++;
    }
    if (!parse_component(std::string_view(text).substr(second + 1, digits_end - second - 1), v.patch)) {
        return false;
    }
    if (digits_end < text.size()) {
        if (text[digits_end] != '-' && text[digits_end] != '+') {
            return false;
        }
        // The separator stays in the suffix, so to_string can append it as it is.
        v.suffix = text.substr(digits_end);
    }
    out = std::move(v);
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

bool register_game(const GameDescription& description) {
    if (description.display_name.empty()) {
        corvane::show_error_message("Game display name was not set.");
        corvane::fatal_exit(__FILE__, __LINE__, "register_game", 1);
    }
    {
        std::lock_guard lock(registry_mutex);
        // emplace leaves an existing entry alone: the first description for an id stays.
        game_registry.emplace(description.game_id, description);
    }
    // The registry lock is already released here, so the mod services' function may call back into
    // the registry without deadlocking.
    const ModServices& mods = mod_services();
    if (!description.mod_game_id.empty() && mods.register_game_id != nullptr) {
        mods.register_game_id(description.mod_game_id);
    }
    return true;
}

const GameDescription* find_game(const std::string& game_id) {
    std::lock_guard lock(registry_mutex);
    auto it = game_registry.find(game_id);
    // The pointer outlives the lock because rehashing an unordered_map does not move its elements;
    // clearing the registry ends its validity.
    return it == game_registry.end() ? nullptr : &it->second;
}

std::vector<GameDescription> registered_games() {
    std::lock_guard lock(registry_mutex);
    std::vector<GameDescription> games;
    games.reserve(game_registry.size());
    for (const auto& [id, game] : game_registry) {
        games.push_back(game);
    }
    // The map iterates in no fixed order; sorting by id makes the list repeatable.
    std::sort(games.begin(), games.end(),
              [](const GameDescription& a, const GameDescription& b) { return a.game_id < b.game_id; });
    return games;
}

void set_project_version(const Version& version) { project_version_storage() = version; }

Version get_project_version() { return project_version_storage(); }

void set_app_folder_path(std::filesystem::path path) { app_folder_storage() = std::move(path); }

std::filesystem::path get_app_folder_path() { return app_folder_storage(); }

void testing::reset_game_registry() {
    std::lock_guard lock(registry_mutex);
    game_registry.clear();
}

} // namespace zephro
