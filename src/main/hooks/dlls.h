// The bridge between the game's own loader of code modules and the function table, and the
// boot code's read of a ROM word.
//
// Thread: the guest thread running the loader (one at a time): the map needs no lock.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <unordered_map>

namespace vare::dlls {

// Every module comes from file 70 of the game's file system, which starts here in the ROM.
inline constexpr std::uint32_t kFile70Rom = 0x38317CC;

// In the loader (0x8000C3CC), after the module was read and the caches flushed: s0 = the load
// address, the stack words at sp + 0x30 and sp + 0x2C = its offset in file 70 and its size.
// A module loaded again at an address still in the map first unloads the older range.
void hook_load(std::uint8_t* rdram, GuestContext* ctx);
// In the unloader (0x8000C258), before the module's memory is freed: a0 = the load address.
// An address never loaded is reported on stderr and changes nothing.
void hook_unload(std::uint8_t* rdram, GuestContext* ctx);

// Load address -> loaded size, for every module now loaded.
const std::unordered_map<std::uint32_t, std::uint32_t>& loaded_modules();
void reset_for_tests();

} // namespace vare::dlls

namespace vare {
// The big-endian word at a byte offset of the loaded ROM image; 0 when offset + 4 passes its end.
std::uint32_t read_rom_word(std::uint32_t offset);
} // namespace vare
