// A specialised raster shader: the ubershader programs with one draw's RDP state baked in as
// specialization constants, made into one raster pipeline whose fixed-function state follows from
// the same state. Built on the raster shader cache's threads, several at once; a shader whose
// specialisation or pipeline creation failed has no pipeline (built() is false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "glisk/render_interface.h"
#include "vosk/raster/raster_pipeline.h"
#include "vosk/spirv/shader_description.h"
#include "vosk/spirv/spirv_specializer.h"

namespace Vosk {

struct RasterShaderSource {
    std::string vertexShader;
    std::string pixelShader;
};

// The slots of prepared specialisable modules; 4 to 7 stay empty.
constexpr uint32_t RasterSpecializerSlotCount = 10;

class RasterShader {
public:
    ShaderDescription description;
    glisk::RenderDevice* device = nullptr;
    std::unique_ptr<glisk::RenderPipeline> pipeline;

    // spirvSpecializers: the cache's RasterSpecializerSlotCount slots, parsed.
    RasterShader(glisk::RenderDevice* device, const ShaderDescription& description,
                 const glisk::RenderPipelineLayout* pipelineLayout, glisk::RenderShaderFormat shaderFormat,
                 const glisk::RenderMultisampling& multisampling, const SpirvSpecializer* spirvSpecializers);
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;
    ~RasterShader() = default;

    bool built() const { return pipeline != nullptr; }

    // HLSL entry texts that fix a description's RenderParams around the raster library functions.
    static RasterShaderSource generateShaderText(const ShaderDescription& description);
    // Sample count and positions of the render targets for the asked sample count.
    static glisk::RenderMultisampling generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported);
    // The pipeline switches a description implies (device, layout, stages and multisampling unset).
    static RasterPipelineInput pipelineSwitches(const ShaderDescription& description);
    // The blender reads the render target, so the draw blends with the second colour output.
    static bool blenderReadsTarget(const ShaderDescription& description);
    // The slots used for a description: vertex, then pixel.
    static uint32_t vertexSlot(const ShaderDescription& description);
    static uint32_t pixelSlot(const ShaderDescription& description, uint32_t sampleCount);
};

} // namespace Vosk
