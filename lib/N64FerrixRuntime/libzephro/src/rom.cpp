#include "zephro/rom.h"

#include "zephro/files.h"

#include <platform/read_file.h>

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_set>

namespace zephro {

namespace {

std::vector<std::uint8_t> rom_image;
std::uint64_t rom_replacements = 0;
std::unordered_set<std::string> valid_roms;

void remove_stored_rom(const GameDescription& game) {
    std::error_code ec;
    std::filesystem::remove(stored_rom_path(game.game_id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("remove", stored_rom_path(game.game_id), ec);
    }
}

} // namespace

const char* rom_validation_error_text(RomValidationError error) {
    switch (error) {
    case RomValidationError::Good: return "";
    case RomValidationError::FailedToOpen: return "Failed to open ROM file.";
    case RomValidationError::NotARom: return "This is not a valid ROM file.";
    case RomValidationError::IncorrectRom: return "This ROM is not the correct game.";
    case RomValidationError::NotYet: return "This game isn't supported yet.";
    case RomValidationError::IncorrectVersion:
        return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of the game.";
    case RomValidationError::OtherError: break;
    }
    return "An unknown error has occurred.";
}

std::filesystem::path stored_rom_path(const std::string& game_id) {
    return get_app_folder_path() / (game_id + ".z64");
}

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
    return platform::read_regular_file(path, kMaxRomSize).bytes;
}

bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    {
        std::ofstream out = open_temp_for_write(path, std::ios::binary);
        if (!out.is_open()) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out.good()) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(with_suffix(path, ".temp"), path, ec);
    return !ec;
}

bool normalize_rom_byte_order(std::vector<std::uint8_t>& rom) {
    rom.resize((rom.size() + 3) & ~std::size_t{3}, 0);
    if (rom.size() < 4) {
        return false;
    }
    const std::uint8_t b0 = rom[0], b1 = rom[1], b2 = rom[2], b3 = rom[3];
    if (b0 == 0x80 && b1 == 0x37 && b2 == 0x12 && b3 == 0x40) {
        return true;
    }
    if (b0 == 0x37 && b1 == 0x80 && b2 == 0x40 && b3 == 0x12) {
        for (std::size_t i = 0; i < rom.size(); i += 4) {
            std::uint32_t v;
            std::memcpy(&v, &rom[i], 4);
            v = ((v >> 8) & 0x00FF00FFu) | ((v << 8) & 0xFF00FF00u);
            std::memcpy(&rom[i], &v, 4);
        }
        return true;
    }
    if (b0 == 0x40 && b1 == 0x12 && b2 == 0x37 && b3 == 0x80) {
        for (std::size_t i = 0; i < rom.size(); i += 4) {
            std::uint32_t v;
            std::memcpy(&v, &rom[i], 4);
            v = __builtin_bswap32(v);
            std::memcpy(&rom[i], &v, 4);
        }
        return true;
    }
    return false;
}

bool check_rom_hash(std::span<const std::uint8_t> rom, std::uint64_t expected_hash) {
    return XXH3_64bits(rom.data(), rom.size()) == expected_hash;
}

RomValidationError select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const GameDescription* game = find_game(game_id);
    if (game == nullptr) {
        return RomValidationError::OtherError;
    }
    platform::ReadFileResult file = platform::read_regular_file(path, kMaxRomSize);
    switch (file.error) {
    case platform::ReadFileError::None: break;
    // No cartridge is that large: refused before a byte of it is read.
    case platform::ReadFileError::TooLarge: return RomValidationError::NotARom;
    // Missing, unreadable, or not a file at all (a folder, a FIFO, a device).
    case platform::ReadFileError::CannotOpen:
    case platform::ReadFileError::NotRegularFile:
    case platform::ReadFileError::ReadFailed: return RomValidationError::FailedToOpen;
    }
    std::vector<std::uint8_t> rom = std::move(file.bytes);
    if (rom.empty()) {
        return RomValidationError::FailedToOpen;
    }
    if (!normalize_rom_byte_order(rom)) {
        return RomValidationError::NotARom;
    }
    if (!check_rom_hash(rom, game->rom_hash)) {
        const std::string& name = game->internal_name;
        bool name_matches = rom.size() >= 0x20 + name.size() &&
                            std::equal(name.begin(), name.end(), rom.begin() + 0x20,
                                       [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
        return name_matches ? RomValidationError::IncorrectVersion : RomValidationError::IncorrectRom;
    }
    if (!write_whole_file(stored_rom_path(game_id), rom)) {
        return RomValidationError::OtherError;
    }
    return RomValidationError::Good;
}

bool check_stored_rom(const GameDescription& game) {
    std::vector<std::uint8_t> rom = read_whole_file(stored_rom_path(game.game_id));
    if (!check_rom_hash(rom, game.rom_hash)) {
        remove_stored_rom(game);
        return false;
    }
    return true;
}

void set_rom_valid(const std::string& game_id, bool valid) {
    if (valid) {
        valid_roms.insert(game_id);
    } else {
        valid_roms.erase(game_id);
    }
}

bool is_rom_valid(const std::string& game_id) {
    return valid_roms.contains(game_id);
}

bool load_stored_rom(const std::string& game_id) {
    const GameDescription* game = find_game(game_id);
    if (game == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> rom = read_whole_file(stored_rom_path(game_id));
    if (!check_rom_hash(rom, game->rom_hash)) {
        remove_stored_rom(*game);
        return false;
    }
    rom_image = std::move(rom);
    return true;
}

std::span<const std::uint8_t> get_rom() {
    return rom_image;
}

std::vector<std::uint8_t> replace_rom(std::vector<std::uint8_t> rom) {
    std::swap(rom_image, rom);
    rom_replacements++;
    return rom;
}

std::uint64_t rom_replacement_count() {
    return rom_replacements;
}

} // namespace zephro
