// The hosted-game registry, versions and the app folder.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zephro {

enum class SaveType : std::uint32_t {
    None = 0,
    Eep4k = 1,    // 512 bytes
    Eep16k = 2,   // 2,048 bytes
    Sram = 3,     // 32,768 bytes
    Flashram = 4, // 131,072 bytes
    AllowAll = 5, // 131,072 bytes
};

struct GameDescription {
    std::uint64_t rom_hash = 0; // XXH3-64 of the whole big-endian image; 0: no supported image is known
    std::string internal_name;  // the name at ROM offset 0x20
    std::string display_name;   // must not be empty
    std::string game_id;        // registry key and stored ROM name
    std::string mod_game_id;    // empty: the game takes no mods
    SaveType save_type = SaveType::None;
    const std::uint8_t* thumbnail = nullptr; // PNG bytes shown by the launcher
    std::size_t thumbnail_size = 0;
    bool is_enabled = true;           // carried for the description's format; not read
    std::uint64_t reserved = 0;       // carried for the description's format; not read
    bool has_compressed_code = false; // carried for the description's format; not read
    std::int64_t entrypoint_address = 0;
    GuestFunction* entrypoint = nullptr;
    GuestFunction* thread_start_hook = nullptr;
    GuestFunction* game_start_hook = nullptr;
    // Where mods read base-game code: when set, from what the provider makes of the ROM image;
    // when clear, from the ROM image itself. This program sets neither.
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)> rom_view_provider;
    bool uses_rom_view_provider = false;
};

struct Version {
    int major = -1;
    int minor = -1;
    int patch = -1;
    std::string suffix; // empty, or beginning with "-" or "+"

    // Parses "major.minor.patch[suffix]"; the target changes only on success.
    static bool from_string(const std::string& text, Version& out);
    std::string to_string() const;
    friend bool operator==(const Version&, const Version&) = default;
};

// Registers a game (before start). An empty display name is fatal; a repeated game id keeps
// its first description. Returns true.
bool register_game(const GameDescription& description);
// The registered description of a game id, or null.
const GameDescription* find_game(const std::string& game_id);
// Copies of every registered description, ordered by game id.
std::vector<GameDescription> registered_games();

void set_project_version(const Version& version);
Version get_project_version();

void set_app_folder_path(std::filesystem::path path);
std::filesystem::path get_app_folder_path();

namespace testing {
void reset_game_registry();
}

} // namespace zephro
