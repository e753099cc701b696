// ROM intake: a user's ROM file checked against the registered game (byte order, hash, name).
#include "fuzz_support.h"
#include "zephro/game.h"
#include "zephro/rom.h"

#include <cstdint>
#include <vector>

// Feeds each input down two paths: written to a scratch file for select_rom, then copied into
// memory for the byte-order step, whose success gates the hash check. The game is registered once
// per process, since the static initialiser runs only on the first call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        zephro::set_app_folder_path(fuzz::scratch());
        zephro::GameDescription game;
        game.rom_hash = 0x0123456789ABCDEFull;
        game.internal_name = "VARETH WILDS";
        game.display_name = "Vareth Wilds";
        game.game_id = "vareth";
        zephro::register_game(game);
        return true;
    }();
    (void)ready;
    const std::filesystem::path path = fuzz::scratch() / "input.z64";
    fuzz::write_file(path, data, size);
    (void)zephro::select_rom(path, "vareth");
    // A copy, because normalisation takes a mutable vector.
    std::vector<std::uint8_t> rom(data, data + size);
    if (zephro::normalize_rom_byte_order(rom)) {
        (void)zephro::check_rom_hash(rom, 0x0123456789ABCDEFull);
    }
    return 0;
}
