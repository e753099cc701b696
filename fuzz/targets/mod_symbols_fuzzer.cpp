// A mod's symbol file and code file ("mod_syms.bin", "mod_binary.bin"), framed as one input:
// a little-endian u32 length of the symbol file, the symbol file, then the code file.
#include "fuzz_support.h"

#include "N64Zephro/mod_symbols.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TwoFiles files = fuzz::split_two(data, size);
    static const N64Zephro::GameSectionMap game_sections = {{0x00001000u, 0}, {0x00100000u, 1}};
    N64Zephro::ProgramContext context;
    (void)N64Zephro::parse_mod_symbols(files.first, files.second, game_sections, context);
    return 0;
}
