// What the generated game code gives the game application: the code-section tables of the
// game, the overlays-by-index table, the game's boot function, the translated audio
// microcode, and the patch code (its image, its two sections and their host functions).
//
// The tables are read by the runtime core after registration (main thread, before start) and
// by the guest thread that runs; nothing here changes after start-up.
#pragma once

#include "zephro/overlays.h"
#include "zephro/sections.h"

#include <cstddef>
#include <cstdint>

namespace vare::generated {

// The game: section 0 is the main code (ROM 0x1000, loaded at 0x80000400); sections 1 to 796
// are the relocatable code modules.
inline constexpr std::size_t kSectionCount = 797;
inline constexpr std::uint32_t kMainCodeRom = 0x1000;
inline constexpr std::uint32_t kMainCodeAddress = 0x80000400;
extern CodeSectionRecord section_table[kSectionCount];
extern const std::int32_t overlays_by_index[1];

// The patch code, linked at 0x80801000: 0x534 bytes in the console's byte order.
inline constexpr std::uint32_t kPatchAddress = 0x80801000;
inline constexpr std::size_t kPatchSize = 0x534;
extern const char patch_image[kPatchSize];
// The ten 26-bit jumps of the patch code into section 0.
extern SectionRelocRecord patch_relocs[];
extern const std::size_t patch_reloc_count;
// The two patch sections (base-section slots 1 and 2).
inline constexpr std::size_t kPatchSectionCount = 2;
extern CodeSectionRecord patch_sections[kPatchSectionCount];
// "vare_patches_version" at 0x80801508, ended by a null name.
extern const zephro::overlays::BaseExportEntry patch_base_exports[2];

// True when this build carries the translator's output; false for the stand-in.
extern const bool has_translated_game_code;

} // namespace vare::generated

extern "C" {
// The game's boot function (guest address 0x80000400).
void boot_80000400(std::uint8_t* rdram, GuestContext* ctx);
// The translated audio microcode: (guest memory, microcode address) -> 1 on a normal end.
std::uint32_t aspMain_run(std::uint8_t* rdram, std::uint32_t ucode_addr);

// The patch functions (translated from patches.s; behaviour in patch_functions.cpp).
void patch_80801000(std::uint8_t* rdram, GuestContext* ctx);
void patch_80801038(std::uint8_t* rdram, GuestContext* ctx);
void patch_808010F4(std::uint8_t* rdram, GuestContext* ctx);
void patch_80801168(std::uint8_t* rdram, GuestContext* ctx);
void patch_808011A0(std::uint8_t* rdram, GuestContext* ctx);
void patch_808012A0(std::uint8_t* rdram, GuestContext* ctx);
void patch_808014D4(std::uint8_t* rdram, GuestContext* ctx);
void vare_patches_version(std::uint8_t* rdram, GuestContext* ctx);
}
