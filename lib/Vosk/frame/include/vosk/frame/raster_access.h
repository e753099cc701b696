// The raster shader pool as its owners and the framebuffer renderer reach it, in a unit of its
// own: the pool's shader descriptions and the display-list records share a name that must not
// meet in one file.
#pragma once

#include <cstdint>
#include <memory>

#include "glisk/render_interface.h"

namespace Vosk {

class RasterShaderPool;

// The layout of every raster pipeline (the ubershader set's), or null when the pool has no set.
const glisk::RenderPipelineLayout* rasterPipelineLayout(RasterShaderPool* pool);
// Pipeline `index` (depth test + 2 x depth write + 4 x coverage accumulation) of the pool's
// ubershader set, and its post-blend noise pipelines. The set builds them on its own threads: a
// caller that needs one before it is built waits for that one alone. Null without a set or when
// the pipeline could not be made.
const glisk::RenderPipeline* ubershaderPipeline(RasterShaderPool* pool, std::uint32_t index);
enum class DitherNoise : std::uint32_t { Add, Subtract, Darken };
const glisk::RenderPipeline* ditherNoisePipeline(RasterShaderPool* pool, DitherNoise which);
// The finished specialised pipeline of a description (ccL, ccH, omL, omH, flags), or null.
const glisk::RenderPipeline* specialisedPipeline(RasterShaderPool* pool, const std::uint32_t words[5]);
// Changes whenever the pool gains or drops specialised pipelines (0 without a pool): a
// description specialisedPipeline did not find is not found while it stays the same.
std::uint32_t specialisedPipelineVersion(const RasterShaderPool* pool);

// A raster shader pool set up on the device for `multisampling`, its ubershader set building,
// with the threads for the caller's count of hardware threads n: n / 2 compile threads (+1 when
// n < 2) and the ubershader threads (RasterShaderPool::compileThreadCountFor and
// ubershaderThreadCountFor). With holdUbershaders the set builds nothing until
// releaseUbershaders, or until a caller waits for one of its pipelines.
struct RasterPoolDeleter {
    void operator()(RasterShaderPool* pool) const;
};
using RasterPoolPointer = std::unique_ptr<RasterShaderPool, RasterPoolDeleter>;
RasterPoolPointer makeRasterShaderPool(std::uint32_t hardwareThreads, glisk::RenderDevice* device,
                                       glisk::RenderShaderFormat format, const struct BuiltinPipelines* pipelines,
                                       const glisk::RenderMultisampling& multisampling, bool holdUbershaders = false);
// Lets a pool's held ubershader set build (and those of its later resets at once). On the
// thread that sets the pool up and resets it.
void releaseUbershaders(RasterShaderPool* pool);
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
// Waits until the pool's whole ubershader set is built (benchmarks that time frames, not builds;
// frames wait for the one pipeline they use).
void waitForUbershaderSet(RasterShaderPool* pool);

} // namespace Vosk
