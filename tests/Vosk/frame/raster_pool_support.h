#pragma once

#include <cstdint>

#include "glisk/render_interface.h"

namespace Vosk {
class RasterShaderPool;
struct BuiltinPipelines;
} // namespace Vosk

namespace vframe {

Vosk::RasterShaderPool* makeRasterPool(glisk::RenderDevice* device, const Vosk::BuiltinPipelines* pipelines);
void deleteRasterPool(Vosk::RasterShaderPool* pool);
const glisk::RenderPipeline* ubershaderPipeline(Vosk::RasterShaderPool* pool, std::uint32_t index);
// Queues the specialised shader of a description (ccL, ccH, omL, omH, flags) to the pool.
void submitShader(Vosk::RasterShaderPool* pool, const std::uint32_t words[5]);
// The description's specialised pipeline as the renderer finds it in the pool (none until built).
const glisk::RenderPipeline* specialisedPipelineOf(Vosk::RasterShaderPool* pool, const std::uint32_t words[5]);

} // namespace vframe
