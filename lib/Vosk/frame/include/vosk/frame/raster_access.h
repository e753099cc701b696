// The raster shader pool as its owners and the framebuffer renderer reach it, in a unit of its
// own: the pool's shader descriptions and the display-list records share a name that must not
// meet in one file.
#pragma once

#include <cstdint>
#include <memory>

#include "glisk/render_interface.h"

namespace Vosk {

class RasterShaderPool;

struct UbershaderPipelines {
    const glisk::RenderPipelineLayout* layout = nullptr;
    const glisk::RenderPipeline* pipelines[8] = {};
    const glisk::RenderPipeline* ditherA = nullptr;
    const glisk::RenderPipeline* ditherB = nullptr;
    const glisk::RenderPipeline* ditherSingle = nullptr;
};

// False when the pool has no ubershader set.
bool readUbershaderSet(RasterShaderPool* pool, UbershaderPipelines& out);
// The finished specialised pipeline of a description (ccL, ccH, omL, omH, flags), or null.
const glisk::RenderPipeline* specialisedPipeline(RasterShaderPool* pool, const std::uint32_t words[5]);

// A raster shader pool set up on the device with one sample per pixel, its ubershader set
// building: n / 2 compile threads (+1 when n < 2) and the ubershader threads for n hardware
// threads.
struct RasterPoolDeleter {
    void operator()(RasterShaderPool* pool) const;
};
using RasterPoolPointer = std::unique_ptr<RasterShaderPool, RasterPoolDeleter>;
RasterPoolPointer makeRasterShaderPool(glisk::RenderDevice* device, glisk::RenderShaderFormat format,
                                       const struct BuiltinPipelines* pipelines);
// A pool with the given thread counts, set up on the device for `multisampling`.
RasterPoolPointer makeRasterShaderPool(std::uint32_t compileThreads, std::uint32_t ubershaderThreads, glisk::RenderDevice* device,
                                       glisk::RenderShaderFormat format, const struct BuiltinPipelines* pipelines,
                                       const glisk::RenderMultisampling& multisampling);
// The pool's count of specialised raster shaders (0 without a pool).
std::uint32_t specializedShaderCount(const RasterShaderPool* pool);
// Drops the pool's queued and finished shaders and sets it up again for `multisampling` (a new
// ubershader set starts building). Only while no frame is recorded.
void resetRasterShaderPool(RasterShaderPool* pool, glisk::RenderDevice* device, glisk::RenderShaderFormat format,
                           const struct BuiltinPipelines* pipelines, const glisk::RenderMultisampling& multisampling);
// The render targets' multisampling for a sample count: without programmable sample locations
// one sample per pixel (RasterShader::generateMultisamplingPattern).
glisk::RenderMultisampling multisamplingPattern(std::uint32_t sampleCount, bool sampleLocationsSupported);
void submitRasterShader(RasterShaderPool* pool, const std::uint32_t words[5]);
void waitForUbershaderSet(RasterShaderPool* pool);

} // namespace Vosk
