// Tables the translator emits beside the translated functions. Field order and widths are
// fixed: generated code initialises these records positionally.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

struct SectionFunctionRecord {
    GuestFunction* func;
    std::uint32_t offset;   // start of the function inside its section
    std::uint32_t rom_size; // size of its MIPS code; 0 marks a runtime replacement
};

struct SectionRelocRecord {
    std::uint32_t offset;
    std::uint32_t target_section_offset;
    std::uint32_t target_section;
    std::uint32_t type; // 4 = 26-bit jump target, 5 = high half, 6 = low half
};

struct CodeSectionRecord {
    std::uint32_t rom_addr; // ROM address (patch sections: offset in the patch image)
    std::uint32_t ram_addr; // link address
    std::uint64_t size;
    SectionFunctionRecord* funcs;
    std::uint64_t num_funcs;
    SectionRelocRecord* relocs; // may be null when num_relocs is 0
    std::uint64_t num_relocs;
    std::uint64_t index; // slot in zephro::overlays::base_section_addresses
};

inline constexpr std::uint32_t kRelocJumpTarget = 4;
inline constexpr std::uint32_t kRelocHi16 = 5;
inline constexpr std::uint32_t kRelocLo16 = 6;
