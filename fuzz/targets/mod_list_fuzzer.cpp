// "mods.json": the mod list read from its file (with the backup fallback).
#include "fuzz_support.h"
#include "zephro/mods/mod_registry.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = fuzz::scratch() / "mods.json";
    fuzz::write_file(path, data, size);
    std::string latest_game_mode;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    zephro::JsonSource source = zephro::JsonSource::None;
    (void)zephro::mods::parse_mod_list_file(path, latest_game_mode, enabled, order, &source);
    return 0;
}
