// The two sections of the patch image as the runtime registers them: the seven patch
// routines with the ten jumps into the game's main code, and the version export.
#include "vare_generated/code_tables.h"

namespace vare::generated {

namespace {

SectionFunctionRecord patch_functions[] = {
    {patch_80801000, 0x000, 0x038}, {patch_80801038, 0x038, 0x0BC}, {patch_808010F4, 0x0F4, 0x074},
    {patch_80801168, 0x168, 0x02C}, {patch_808011A0, 0x1A0, 0x0F4}, {patch_808012A0, 0x2A0, 0x234},
    {patch_808014D4, 0x4D4, 0x034},
};

SectionFunctionRecord version_functions[] = {
    {vare_patches_version, 0x000, 0x008},
};

} // namespace

CodeSectionRecord patch_sections[kPatchSectionCount] = {
    {0x000, 0x80801000, 0x508, patch_functions, std::size(patch_functions), patch_relocs, patch_reloc_count, 1},
    {0x508, 0x80801508, 0x008, version_functions, std::size(version_functions), nullptr, 0, 2},
};

const zephro::overlays::BaseExportEntry patch_base_exports[2] = {
    {"vare_patches_version", 0x80801508},
    {nullptr, 0},
};

} // namespace vare::generated
