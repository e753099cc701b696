// The supported ROM's hash, a build option (VARE_SUPPORTED_ROM_HASH; 0: no image is known), in an
// object of its own: a test build of the program links one of its own in its place.
#include <cstdint>

#ifndef VARE_SUPPORTED_ROM_HASH
#define VARE_SUPPORTED_ROM_HASH 0
#endif

namespace vare {
extern const std::uint64_t supported_rom_hash = VARE_SUPPORTED_ROM_HASH;
}
