// ROM intake: the user's image is checked against the supported one, converted to big-endian
// and kept in the app folder as "<game id>.z64"; at game start it becomes the ROM image that
// cartridge DMA reads.
//
// Thread: select_rom on the UI's thread; check_stored_rom on the main thread in start;
// load_stored_rom on the Game Start Thread before guest threads exist. No lock.
#pragma once

#include "zephro/game.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zephro {

enum class RomValidationError {
    Good = 0,
    FailedToOpen = 1,
    NotARom = 2,
    IncorrectRom = 3,
    NotYet = 4,
    IncorrectVersion = 5,
    OtherError = 6,
};

// The launcher's text for a result (empty for Good).
const char* rom_validation_error_text(RomValidationError error);

// The largest image the cartridge bus can address (0x10000000 to 0x1FC00000): 252 MiB.
constexpr std::uint64_t kMaxRomSize = 0x0FC00000;

// Checks a user's ROM file for a registered game and stores it. A stored ROM that cannot be
// written is reported as OtherError. For a game that names no supported image (rom_hash 0) an
// image with the game's internal name is NotYet (this build cannot run the game yet), not the
// wrong version. What is not a regular file (a folder, a FIFO, a device)
// gives FailedToOpen and a file larger than kMaxRomSize NotARom, both before anything is read;
// nothing here throws for a bad file or blocks on one.
RomValidationError select_rom(const std::filesystem::path& path, const std::string& game_id);
bool check_rom_hash(std::span<const std::uint8_t> rom, std::uint64_t expected_hash);
// Reads and checks the game's stored ROM; a stored file that fails is deleted. A file that
// cannot be deleted (a folder, a read-only app folder) is reported on standard error and left;
// a game that names no supported image checks nothing and deletes nothing. Never throws.
bool check_stored_rom(const GameDescription& game);
// Records the games whose stored ROM passed at program start.
void set_rom_valid(const std::string& game_id, bool valid);
bool is_rom_valid(const std::string& game_id);
// Loads the game's stored ROM as the ROM image (a stored file that fails is deleted as by
// check_stored_rom).
bool load_stored_rom(const std::string& game_id);
std::span<const std::uint8_t> get_rom();
// Makes the vector the ROM image and hands back the previous one: spans from get_rom stay valid
// for as long as the caller keeps what it got back.
std::vector<std::uint8_t> replace_rom(std::vector<std::uint8_t> rom);
// How many times replace_rom has run in this process (the game start compares it around the
// mod load to learn whether a ROM patch changed the image).
std::uint64_t rom_replacement_count();

// Path of a game's stored ROM inside the app folder.
std::filesystem::path stored_rom_path(const std::string& game_id);

// Converts an image to big-endian order in place (after padding to a multiple of 4).
// False when the first word is not one of the three known orders.
bool normalize_rom_byte_order(std::vector<std::uint8_t>& rom);
// Copies an image into `out` in big-endian order, padded with zeros to a multiple of 4, and
// returns the XXH3-64 hash of the result (the value check_rom_hash compares), converting and
// hashing in one pass (a vector that already has the image's size is not filled first). None
// (and `out` unchanged) when the first word is not one of the three known orders. `source` must
// not be the bytes of `out`.
std::optional<std::uint64_t> normalize_rom_and_hash(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& out);
// Reads a user's ROM file as select_rom does, converting it to big-endian order and hashing it
// while it is read. Good, FailedToOpen or NotARom; `image` and `hash` are set only on Good.
RomValidationError read_rom_file(const std::filesystem::path& path, std::vector<std::uint8_t>& image, std::uint64_t& hash);

// The whole regular file, at most kMaxRomSize bytes; empty when it is missing, unreadable, not a
// regular file or larger.
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);
// Writes through a temporary file and a rename, so the target is never left half-written.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

} // namespace zephro
