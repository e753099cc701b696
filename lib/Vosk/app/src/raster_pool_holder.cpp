/*
 * Creates, sets up and deletes a RasterShaderPool behind an owning pointer, so that the complete
 * type is needed only here, and reads its shader count, with 0 for a null pool.
 */
#include "vosk/app/raster_pool_holder.h"

#include "vosk/raster/raster_shader_pool.h"

namespace Vosk {

void RasterShaderPoolDeleter::operator()(RasterShaderPool* pool) const { delete pool; }

RasterShaderPoolPointer makeRasterShaderPool(std::uint32_t compileThreads, std::uint32_t ubershaderThreads,
                                             glisk::RenderDevice* device, glisk::RenderShaderFormat format,
                                             const BuiltinPipelines* pipelines, const glisk::RenderMultisampling& multisampling) {
    // The pointer owns the pool before setup runs, so an exception there still frees it.
    RasterShaderPoolPointer pool(new RasterShaderPool(compileThreads, ubershaderThreads));
    pool->setup(device, format, pipelines, multisampling);
    return pool;
}

std::uint32_t specializedShaderCount(const RasterShaderPool* pool) { return pool != nullptr ? pool->shaderCount() : 0; }

} // namespace Vosk
