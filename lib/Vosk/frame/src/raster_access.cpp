/*
 * Free functions that stand between callers and a RasterShaderPool, handing out borrowed pipeline
 * pointers and passing on shader requests. A null pool is accepted throughout: lookups then give
 * null or 0 and actions do nothing. Pipelines come either from the pool's ubershader set, which
 * may be absent, or from shaders found by a five-word description. Creation and reset both end in
 * the pool's setup with the device, format and multisampling to build for.
 */
#include "vosk/frame/raster_access.h"

#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/raster/raster_shader_pool.h"

namespace Vosk {

const glisk::RenderPipelineLayout* rasterPipelineLayout(RasterShaderPool* pool) {
    RasterUbershader* set = pool != nullptr ? pool->getUbershader() : nullptr;
    return set != nullptr ? set->pipelineLayout.get() : nullptr;
}

const glisk::RenderPipeline* ubershaderPipeline(RasterShaderPool* pool, std::uint32_t index) {
    RasterUbershader* set = pool != nullptr ? pool->getUbershader() : nullptr;
    // The low three bits of index become the three flags, lowest first: 5 gives true, false, true.
    // Higher bits are ignored, so 8 selects the same pipeline as 0.
    return set != nullptr ? set->waitForPipeline((index & 1) != 0, (index & 2) != 0, (index & 4) != 0) : nullptr;
}

const glisk::RenderPipeline* ditherNoisePipeline(RasterShaderPool* pool, DitherNoise which) {
    RasterUbershader* set = pool != nullptr ? pool->getUbershader() : nullptr;
    // The cast maps by number alone, so both enums must keep matching values.
    return set != nullptr ? set->waitForDitherPipeline(static_cast<RasterUbershader::Dither>(which)) : nullptr;
}

const glisk::RenderPipeline* specialisedPipeline(RasterShaderPool* pool, const std::uint32_t words[5]) {
    if (pool == nullptr) {
        return nullptr;
    }
    // The array parameter is really a pointer: callers must pass five readable words, in this
    // order.
    const ShaderDescription description{words[0], words[1], words[2], words[3], words[4]};
    RasterShader* shader = pool->findShader(description);
    // Null also means that no shader was found; nothing is submitted for it here.
    return shader != nullptr ? shader->pipeline.get() : nullptr;
}

std::uint32_t specialisedPipelineVersion(const RasterShaderPool* pool) {
    // Acquire ordering lets a reader that sees a version stored with release also see the writes
    // made before it.
    return pool != nullptr ? pool->shaderMapVersion.load(std::memory_order_acquire) : 0;
}

void RasterPoolDeleter::operator()(RasterShaderPool* pool) const { delete pool; }

RasterPoolPointer makeRasterShaderPool(std::uint32_t hardwareThreads, glisk::RenderDevice* device,
                                       glisk::RenderShaderFormat format, const BuiltinPipelines* pipelines,
                                       const glisk::RenderMultisampling& multisampling, bool holdUbershaders) {
    RasterPoolPointer pool(new RasterShaderPool(RasterShaderPool::compileThreadCountFor(hardwareThreads),
                                                RasterShaderPool::ubershaderThreadCountFor(hardwareThreads)));
    // Set ahead of setup, so that the flag already holds its value while setup runs.
    pool->holdUbershaders = holdUbershaders;
    pool->setup(device, format, pipelines, multisampling);
    return pool;
}

void releaseUbershaders(RasterShaderPool* pool) {
    if (pool != nullptr) {
        pool->releaseUbershaders();
    }
}

std::uint32_t specializedShaderCount(const RasterShaderPool* pool) { return pool != nullptr ? pool->shaderCount() : 0; }

void resetRasterShaderPool(RasterShaderPool* pool, glisk::RenderDevice* device, glisk::RenderShaderFormat format,
                           const BuiltinPipelines* pipelines, const glisk::RenderMultisampling& multisampling) {
    if (pool == nullptr) {
        return;
    }
    // The same pool object is kept, so callers' pool pointers stay valid, and holdUbershaders is
    // not assigned again here.
    pool->flushQueue();
    pool->reset();
    pool->setup(device, format, pipelines, multisampling);
}

glisk::RenderMultisampling multisamplingPattern(std::uint32_t sampleCount, bool sampleLocationsSupported) {
    return RasterShader::generateMultisamplingPattern(sampleCount, sampleLocationsSupported);
}

void submitRasterShader(RasterShaderPool* pool, const std::uint32_t words[5]) {
    if (pool != nullptr) {
        pool->submit(ShaderDescription{words[0], words[1], words[2], words[3], words[4]});
    }
}

void waitForUbershaderSet(RasterShaderPool* pool) {
    // Without an ubershader set this returns at once.
    if (pool != nullptr && pool->getUbershader() != nullptr) {
        pool->getUbershader()->waitUntilBuilt();
    }
}

} // namespace Vosk
