// The raster shader pool for the frame tests, in a unit of its own (its shader descriptions and
// the display-list records share a name).
#include "raster_pool_support.h"

#include "vosk/frame/raster_access.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/raster/raster_shader_pool.h"

namespace vframe {

Vosk::RasterShaderPool* makeRasterPool(glisk::RenderDevice* device, const Vosk::BuiltinPipelines* pipelines) {
    auto* pool = new Vosk::RasterShaderPool(1, 2);
    pool->setup(device, glisk::RenderShaderFormat::SPIRV, pipelines, Vosk::RasterShader::generateMultisamplingPattern(1, false));
    pool->getUbershader()->waitUntilBuilt();
    return pool;
}

void deleteRasterPool(Vosk::RasterShaderPool* pool) { delete pool; }

const glisk::RenderPipeline* ubershaderPipeline(Vosk::RasterShaderPool* pool, std::uint32_t index) {
    return pool->getUbershader()->pipelines[index & 7u].get();
}

void submitShader(Vosk::RasterShaderPool* pool, const std::uint32_t words[5]) {
    Vosk::ShaderDescription d;
    d.ccL = words[0];
    d.ccH = words[1];
    d.omL = words[2];
    d.omH = words[3];
    d.flags = words[4];
    pool->submit(d);
}

const glisk::RenderPipeline* specialisedPipelineOf(Vosk::RasterShaderPool* pool, const std::uint32_t words[5]) {
    return Vosk::specialisedPipeline(pool, words);
}

} // namespace vframe
