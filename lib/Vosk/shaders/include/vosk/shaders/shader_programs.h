// The built-in shader programs stored in the program. Each has a SPIR-V form (built from the HLSL
// in hlsl/) and a DXIL form, which exists only in Direct3D 12 builds (null and size 0 here).
// Thread: any; the table is constant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "glisk/render_types.h"

namespace Vosk {

enum class ShaderProgramId : uint32_t {
    FullScreenVS,
    BicubicScalingCS,
    BoxFilterCS,
    ComposePS,
    IdleCS,
    FbChangesClearCS,
    FbReadChangesCS,
    FbReadAllCS,
    FbReinterpretCS,
    FbWriteColorCS,
    FbWriteDepthCS,
    FbWriteDepthMultisampledCS,
    TextureFilterCS,
    HistogramAverageCS,
    HistogramClearCS,
    HistogramSetCS,
    LuminanceHistogramCS,
    RSPModifyCS,
    RSPProcessCS,
    RSPSmoothNormalCS,
    RSPWorldCS,
    TextureCopyPS,
    TextureDecodeCS,
    VideoInterfacePS,
    VideoInterfacePixelScalingPS,
    FbChangesDrawColorPS,
    FbChangesDrawDepthPS,
    CopyDepthToColorPS,
    CopyDepthToColorMS2PS,
    CopyDepthToColorMS4PS,
    CopyDepthToColorMS8PS,
    CopyColorToDepthPS,
    CopyColorToDepthMS2PS,
    CopyColorToDepthMS4PS,
    CopyColorToDepthMS8PS,
    PostProcessPS,
    VisualizationPS,
    RSPVertexTestZCS,
    RSPVertexTestZMultisampledCS,
    TextureResolveMS2PS,
    TextureResolveMS4PS,
    TextureResolveMS8PS,
    Count
};

struct ShaderProgram {
    const char* name;       // file-style name, e.g. "texture_decode_cs"
    const char* entryPoint; // "VSMain", "PSMain" or "CSMain"
    const uint8_t* spirv;
    uint64_t spirvSize;  // bytes
    const uint8_t* dxil; // null: not part of this build
    uint64_t dxilSize;
};

const ShaderProgram& shaderProgram(ShaderProgramId id);
constexpr uint32_t shaderProgramCount() { return uint32_t(ShaderProgramId::Count); }

// The stored form for a shader format: SPIR-V for SPIRV, DXIL for DXIL, none (null, 0) otherwise.
struct ShaderCode {
    const void* data = nullptr;
    uint64_t size = 0;
};
ShaderCode shaderCode(ShaderProgramId id, glisk::RenderShaderFormat format);

// The per-sample-count programs; Count for a sample count that has none.
ShaderProgramId copyDepthToColorProgram(uint32_t sampleCount);
ShaderProgramId copyColorToDepthProgram(uint32_t sampleCount);
ShaderProgramId textureResolveProgram(uint32_t sampleCount);

} // namespace Vosk
