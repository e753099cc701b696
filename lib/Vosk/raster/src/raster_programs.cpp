/*
 * Maps a program id and a device capability to embedded SPIR-V. The included .spv.h headers supply
 * byte arrays, and a constant two-column table pairs each with its entry point and size; sizeof
 * gives the byte count here because the names are still arrays, not pointers. Lookup is plain
 * indexing, with no locking or set-up, and the records point at static data. Of the twelve rows,
 * the six with the specializable flag are those RasterShaderPool::createSpirvSpecializer parses.
 */
#include "vosk/raster/raster_programs.h"

#include "dither_noise_add_ps_di.spv.h"
#include "dither_noise_add_ps_plain.spv.h"
#include "dither_noise_darken_ps_di.spv.h"
#include "dither_noise_darken_ps_plain.spv.h"
#include "dither_noise_subtract_ps_di.spv.h"
#include "dither_noise_subtract_ps_plain.spv.h"
#include "raster_ps_di.spv.h"
#include "raster_ps_ms_di.spv.h"
#include "raster_ps_ms_plain.spv.h"
#include "raster_ps_plain.spv.h"
#include "raster_spec_ps_flat_di.spv.h"
#include "raster_spec_ps_flat_ms_di.spv.h"
#include "raster_spec_ps_flat_ms_plain.spv.h"
#include "raster_spec_ps_flat_plain.spv.h"
#include "raster_spec_ps_smooth_di.spv.h"
#include "raster_spec_ps_smooth_ms_di.spv.h"
#include "raster_spec_ps_smooth_ms_plain.spv.h"
#include "raster_spec_ps_smooth_plain.spv.h"
#include "raster_spec_vs_flat_di.spv.h"
#include "raster_spec_vs_flat_plain.spv.h"
#include "raster_spec_vs_smooth_di.spv.h"
#include "raster_spec_vs_smooth_plain.spv.h"
#include "raster_vs_di.spv.h"
#include "raster_vs_plain.spv.h"

namespace Vosk {

namespace {

// In RasterProgramId order; [0] plain, [1] descriptor indexing.
const RasterProgram programs[][2] = {
    {{"raster_vs_plain", "VSMain", raster_vs_plain_spirv, sizeof(raster_vs_plain_spirv), false},
     {"raster_vs_di", "VSMain", raster_vs_di_spirv, sizeof(raster_vs_di_spirv), false}},
    {{"raster_ps_plain", "PSMain", raster_ps_plain_spirv, sizeof(raster_ps_plain_spirv), false},
     {"raster_ps_di", "PSMain", raster_ps_di_spirv, sizeof(raster_ps_di_spirv), false}},
    {{"raster_ps_ms_plain", "PSMain", raster_ps_ms_plain_spirv, sizeof(raster_ps_ms_plain_spirv), false},
     {"raster_ps_ms_di", "PSMain", raster_ps_ms_di_spirv, sizeof(raster_ps_ms_di_spirv), false}},
    {{"raster_spec_vs_smooth_plain", "VSMain", raster_spec_vs_smooth_plain_spirv, sizeof(raster_spec_vs_smooth_plain_spirv),
      true},
     {"raster_spec_vs_smooth_di", "VSMain", raster_spec_vs_smooth_di_spirv, sizeof(raster_spec_vs_smooth_di_spirv), true}},
    {{"raster_spec_vs_flat_plain", "VSMain", raster_spec_vs_flat_plain_spirv, sizeof(raster_spec_vs_flat_plain_spirv), true},
     {"raster_spec_vs_flat_di", "VSMain", raster_spec_vs_flat_di_spirv, sizeof(raster_spec_vs_flat_di_spirv), true}},
    {{"raster_spec_ps_smooth_plain", "PSMain", raster_spec_ps_smooth_plain_spirv, sizeof(raster_spec_ps_smooth_plain_spirv),
      true},
     {"raster_spec_ps_smooth_di", "PSMain", raster_spec_ps_smooth_di_spirv, sizeof(raster_spec_ps_smooth_di_spirv), true}},
    {{"raster_spec_ps_smooth_ms_plain", "PSMain", raster_spec_ps_smooth_ms_plain_spirv,
      sizeof(raster_spec_ps_smooth_ms_plain_spirv), true},
     {"raster_spec_ps_smooth_ms_di", "PSMain", raster_spec_ps_smooth_ms_di_spirv, sizeof(raster_spec_ps_smooth_ms_di_spirv),
      true}},
    {{"raster_spec_ps_flat_plain", "PSMain", raster_spec_ps_flat_plain_spirv, sizeof(raster_spec_ps_flat_plain_spirv), true},
     {"raster_spec_ps_flat_di", "PSMain", raster_spec_ps_flat_di_spirv, sizeof(raster_spec_ps_flat_di_spirv), true}},
    {{"raster_spec_ps_flat_ms_plain", "PSMain", raster_spec_ps_flat_ms_plain_spirv, sizeof(raster_spec_ps_flat_ms_plain_spirv),
      true},
     {"raster_spec_ps_flat_ms_di", "PSMain", raster_spec_ps_flat_ms_di_spirv, sizeof(raster_spec_ps_flat_ms_di_spirv), true}},
    {{"dither_noise_add_ps_plain", "PSMain", dither_noise_add_ps_plain_spirv, sizeof(dither_noise_add_ps_plain_spirv), false},
     {"dither_noise_add_ps_di", "PSMain", dither_noise_add_ps_di_spirv, sizeof(dither_noise_add_ps_di_spirv), false}},
    {{"dither_noise_subtract_ps_plain", "PSMain", dither_noise_subtract_ps_plain_spirv,
      sizeof(dither_noise_subtract_ps_plain_spirv), false},
     {"dither_noise_subtract_ps_di", "PSMain", dither_noise_subtract_ps_di_spirv, sizeof(dither_noise_subtract_ps_di_spirv),
      false}},
    {{"dither_noise_darken_ps_plain", "PSMain", dither_noise_darken_ps_plain_spirv, sizeof(dither_noise_darken_ps_plain_spirv),
      false},
     {"dither_noise_darken_ps_di", "PSMain", dither_noise_darken_ps_di_spirv, sizeof(dither_noise_darken_ps_di_spirv), false}},
};
// Catches an enumerator added without a row, or the reverse, at compile time: Count is 12 and so
// is the number of rows. It compares the numbers alone, not the order. Two swapped rows would
// still compile and rasterProgram would hand out the wrong module, so a new row goes at the same
// position as its enumerator, before Count.
static_assert(sizeof(programs) / sizeof(programs[0]) == size_t(RasterProgramId::Count));

} // namespace

// The id must be below Count, as the index isn't checked. SpecializablePixelFlat, for example, has
// the value 7, so with descriptor indexing the result is programs[7][1], raster_spec_ps_flat_di.
// That 7 is a table row and not the specializer slot, which is 8 for the same program. The
// reference stays valid for the life of the program, so callers may keep it.
const RasterProgram& rasterProgram(RasterProgramId id, bool descriptorIndexing) {
    return programs[uint32_t(id)][descriptorIndexing ? 1 : 0];
}

} // namespace Vosk
