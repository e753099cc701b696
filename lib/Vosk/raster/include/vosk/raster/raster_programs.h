// The raster programs stored in the program as SPIR-V, each in a build for devices with
// descriptor indexing (texture arrays) and one without (tile textures and the TMEM pool).
// Thread: any; the table is constant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vosk {

enum class RasterProgramId : uint32_t {
    Vertex,                               // ubershader vertex stage, flat colour output
    Pixel,                                // ubershader pixel stage, single-sampled target
    PixelMultisampled,                    // ubershader pixel stage, multisampled target
    SpecializableVertexSmooth,            // slot 0: no flat colour output
    SpecializableVertexFlat,              // slot 1
    SpecializablePixelSmooth,             // slot 2: flat colour taken from the smooth colour
    SpecializablePixelSmoothMultisampled, // slot 3
    SpecializablePixelFlat,               // slot 8
    SpecializablePixelFlatMultisampled,   // slot 9
    DitherNoiseAdd,
    DitherNoiseSubtract,
    DitherNoiseDarken,
    Count
};

struct RasterProgram {
    const char* name;       // file-style name, e.g. "raster_ps_di"
    const char* entryPoint; // "VSMain" or "PSMain"
    const uint8_t* data;
    size_t size;
    bool specializable; // takes RenderParams from specialization constants 0..4
};

const RasterProgram& rasterProgram(RasterProgramId id, bool descriptorIndexing);

} // namespace Vosk
