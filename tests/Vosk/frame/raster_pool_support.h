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

} // namespace vframe
