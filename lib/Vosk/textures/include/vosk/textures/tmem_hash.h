// TMEM hashing: the 64-bit key of every texture the game loads, the name under which texture
// packs list their replacements. Six revisions (0 to 5) are reproduced exactly: version 5 keys
// the texture cache; older ones are computed to look replacements up in packs made with them.
//
// Pure functions: any thread, no allocation.
#pragma once

#include <cstdint>

namespace Vosk {

inline constexpr std::uint32_t TMEMBytes = 4096;
inline constexpr std::uint32_t TMEMHashVersionCurrent = 5;

// The tile-descriptor fields the hash reads.
struct TMEMHashTile {
    std::uint8_t fmt = 0;     // 0 = RGBA
    std::uint8_t siz = 0;     // 0 = 4, 1 = 8, 2 = 16, 3 = 32 bits per texel
    std::uint16_t line = 0;   // row stride in 64-bit words
    std::uint16_t tmem = 0;   // start address in 64-bit words
    std::uint8_t palette = 0; // palette number of 4-bit textures
};

// XXH3-64 (seed 0) of the texel bytes, the used palette bytes and a 12-byte trailer.
std::uint64_t hashTMEM(const std::uint8_t* tmem, const TMEMHashTile& tile, std::uint16_t width, std::uint16_t height,
                       std::uint32_t tlut, std::uint32_t version);

} // namespace Vosk
