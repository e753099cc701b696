// The raster shader pool behind an opaque owner. The pool's shader description and the display
// list side's one share a name, so no file may include both; the Application reaches the pool
// only through these.
#pragma once

#include <cstdint>
#include <memory>

#include "glisk/render_interface.h"

namespace Vosk {

class RasterShaderPool;
struct BuiltinPipelines;

struct RasterShaderPoolDeleter {
    void operator()(RasterShaderPool* pool) const;
};
using RasterShaderPoolPointer = std::unique_ptr<RasterShaderPool, RasterShaderPoolDeleter>;

// Creates the pool with its thread counts and sets it up on the device.
RasterShaderPoolPointer makeRasterShaderPool(std::uint32_t compileThreads, std::uint32_t ubershaderThreads,
                                             glisk::RenderDevice* device, glisk::RenderShaderFormat format,
                                             const BuiltinPipelines* pipelines, const glisk::RenderMultisampling& multisampling);

// The pool's count of specialised raster shaders (0 without a pool).
std::uint32_t specializedShaderCount(const RasterShaderPool* pool);

} // namespace Vosk
