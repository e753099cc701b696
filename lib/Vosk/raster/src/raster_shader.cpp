/*
 * Turns one draw's RDP state words into a specialised pipeline. The constructor picks a vertex and
 * a pixel module by slot, writes the five state words into them as constants, creates both shaders
 * and joins them with the fixed-function switches read from the same words. The constants and
 * output buffers are per-thread scratch, which lets several threads construct shaders at once
 * without sharing them. The HLSL generator is a separate path that the constructor doesn't use,
 * but it makes the same smooth or flat choice from bit 3 of the flags.
 */
#include "vosk/raster/raster_shader.h"

#include <vector>

namespace Vosk {

namespace {

// count must stay below 32, because shifting 1u by 32 is undefined. field(0x00200000, 20, 2) moves
// bit 21 down to bit 1 and returns 2.
uint32_t field(uint32_t v, uint32_t first, uint32_t count) { return (v >> first) & ((1u << count) - 1u); }
bool flag(uint32_t v, uint32_t n) { return ((v >> n) & 1u) != 0; }

// Selector 1 for P or M picks the target's colour. With full set, both P * A and M * B count, and
// selector 3 for A or B is a zero weight, so that term reads nothing; otherwise P passes through
// alone. For omL 0x00400000 and shift 16, M is 1 and B is 0: the result is true with full and
// false without.
bool cycleReadsTarget(uint32_t omL, uint32_t shift, bool full) {
    // P, A, M, B of one blender cycle at bits shift + 14, + 10, + 6, + 2 (first cycle: shift 16).
    const uint32_t p = field(omL, shift + 14, 2);
    const uint32_t a = field(omL, shift + 10, 2);
    const uint32_t m = field(omL, shift + 6, 2);
    const uint32_t b = field(omL, shift + 2, 2);
    if (!full) {
        return p == 1;
    }
    return (p == 1 && a != 3) || (m == 1 && b != 3);
}

// Per thread: the constant set and the two output modules, reused from one shader to the next.
struct SpecializationScratch {
    std::vector<SpecConstant> constants;
    std::vector<uint8_t> vertexWords;
    std::vector<uint8_t> pixelWords;
};

// The sizing runs once per thread; later calls reuse the five entries and their memory. The
// reference is to thread-local storage, so it mustn't be handed to another thread, and the next
// shader built on this thread overwrites the contents.
SpecializationScratch& scratch() {
    thread_local SpecializationScratch s;
    if (s.constants.empty()) {
        s.constants.resize(5);
        for (uint32_t i = 0; i < 5; i++) {
            s.constants[i].specId = i;
            s.constants[i].values.assign(1, 0);
        }
    }
    return s;
}

const char* const TextPrefix =
    "uint select_uint(bool cond, uint val1, uint val2) {\r\n    return select(cond, val1, val2);\r\n}\r\n"
    "int select_int(bool cond, int val1, int val2) {\r\n    return select(cond, val1, val2);\r\n}\r\n"
    " typedef uint RenderFlags;\r\n    struct RenderParams {\r\n        uint ccL;\r\n        uint ccH;\r\n        uint omL;\r\n"
    "        uint omH;\r\n        RenderFlags flags;\r\n    };\r\n\r\n";

} // namespace

bool RasterShader::blenderReadsTarget(const ShaderDescription& d) {
    const uint32_t cycle = field(d.omH, 20, 2);
    // Force blend, or antialiasing with coverage times alpha (partial-alpha pixels blend).
    const bool alwaysBlend = flag(d.omL, 14) || (flag(d.omL, 3) && flag(d.omL, 12));
    switch (cycle) {
    case 3: return false;
    // The first cycle's result feeds the second, so its whole formula counts whatever the blend
    // bits say; they matter for the last cycle, whose selectors sit two bits lower, hence shift
    // 14.
    case 1: return cycleReadsTarget(d.omL, 14, alwaysBlend) || cycleReadsTarget(d.omL, 16, true);
    default: return cycleReadsTarget(d.omL, 16, alwaysBlend);
    }
}

RasterPipelineInput RasterShader::pipelineSwitches(const ShaderDescription& d) {
    RasterPipelineInput input;
    const uint32_t cycle = field(d.omH, 20, 2);
    // Copy and fill write pixels as they are: no depth, no coverage, no blending.
    if (cycle >= 2) {
        input.alphaBlend = false;
        input.culling = false;
        input.zCmp = false;
        input.zUpd = false;
        input.cvgAdd = false;
    } else {
        input.alphaBlend = blenderReadsTarget(d);
        input.culling = flag(d.flags, 2);
        // Depth mode 3 marks decals, which lie at the depth of the surface beneath, where the LESS
        // test would reject them. For omL 0x0C10 the compare bit 4 is set, but bits 10 and 11 give
        // 3, so zCmp is false.
        input.zCmp = flag(d.omL, 4) && field(d.omL, 10, 2) != 3;
        input.zUpd = flag(d.omL, 5);
        input.cvgAdd = flag(d.omL, 8);
    }
    input.depthClipDisabled = flag(d.flags, 1);
    input.usesHDR = flag(d.flags, 29);
    return input;
}

uint32_t RasterShader::vertexSlot(const ShaderDescription& d) { return flag(d.flags, 3) ? 0 : 1; }

// Tests the same flag bit as vertexSlot, because a flat pixel module reads a colour output that
// the smooth vertex module lacks. Flags 0x8 with 4 samples give slots 0 and 3; flags 0 with 1
// sample give 1 and 8.
uint32_t RasterShader::pixelSlot(const ShaderDescription& d, uint32_t sampleCount) {
    const bool multisampled = sampleCount >= 2;
    if (flag(d.flags, 3)) {
        return multisampled ? 3 : 2;
    }
    return multisampled ? 9 : 8;
}

RasterShader::RasterShader(glisk::RenderDevice* device, const ShaderDescription& description,
                           const glisk::RenderPipelineLayout* pipelineLayout, glisk::RenderShaderFormat shaderFormat,
                           const glisk::RenderMultisampling& multisampling, const SpirvSpecializer* spirvSpecializers)
    : description(description), device(device) {
    if (shaderFormat != glisk::RenderShaderFormat::SPIRV || spirvSpecializers == nullptr) {
        return; // compiled entry texts are a Direct3D 12 path, not built here
    }
    SpecializationScratch& s = scratch();
    // The position in this array is the specialization constant id: omL is 0, omH 1, ccL 2, ccH 3
    // and flags 4. The order must match the ids in the SPIR-V modules; it differs from the member
    // order in TextPrefix.
    const uint32_t values[5] = {description.omL, description.omH, description.ccL, description.ccH, description.flags};
    for (uint32_t i = 0; i < 5; i++) {
        s.constants[i].values[0] = values[i];
    }
    const SpirvSpecializer& vertexModule = spirvSpecializers[vertexSlot(description)];
    const SpirvSpecializer& pixelModule = spirvSpecializers[pixelSlot(description, multisampling.sampleCount)];
    if (!vertexModule.prepared || !pixelModule.prepared) {
        return;
    }
    if (!SpirvSpecializer::specialize(vertexModule, s.constants.data(), uint32_t(s.constants.size()), s.vertexWords, true) ||
        !SpirvSpecializer::specialize(pixelModule, s.constants.data(), uint32_t(s.constants.size()), s.pixelWords, true)) {
        return;
    }
    std::unique_ptr<glisk::RenderShader> vertexShader =
        device->createShader(s.vertexWords.data(), s.vertexWords.size(), "VSMain", glisk::RenderShaderFormat::SPIRV);
    std::unique_ptr<glisk::RenderShader> pixelShader =
        device->createShader(s.pixelWords.data(), s.pixelWords.size(), "PSMain", glisk::RenderShaderFormat::SPIRV);
    if (vertexShader == nullptr || pixelShader == nullptr) {
        return;
    }
    RasterPipelineInput input = pipelineSwitches(description);
    input.device = device;
    input.pipelineLayout = pipelineLayout;
    input.vertexShader = vertexShader.get();
    input.pixelShader = pixelShader.get();
    input.multisampling = multisampling;
    pipeline = createRasterPipeline(input);
}

RasterShaderSource RasterShader::generateShaderText(const ShaderDescription& description) {
    std::string common = TextPrefix;
    common += "RenderParams getRenderParams() {";
    common += description.toRenderParamsText();
    common += "; return rp; }";
    const bool smooth = flag(description.flags, 3);

    RasterShaderSource source;
    source.vertexShader = common;
    source.vertexShader +=
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out float4);"
        "[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in float4 iColor : "
        "COLOR,"
        "   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0";
    // RasterVS has a flat colour output parameter in both cases. The smooth variant catches it in
    // a local, so there is no COLOR1; the flat variant exports it, and the pixel text below
    // declares the matching input.
    source.vertexShader += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    source.vertexShader += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    source.pixelShader = common;
    source.pixelShader +=
        "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);[shader(\"pixel\")]"
        "void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : "
        "COLOR0";
    if (!smooth) {
        source.pixelShader += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    source.pixelShader += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smooth) {
        source.pixelShader += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    source.pixelShader +=
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
        "vertexSmoothColor,"
        " vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = resultAlpha;}";
    return source;
}

glisk::RenderMultisampling RasterShader::generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported) {
    glisk::RenderMultisampling multisampling;
    multisampling.sampleCount = 1;
    multisampling.sampleLocationsEnabled = false;
    // Without custom sample positions the result is single-sampled, whatever count was asked for,
    // so a caller has to take sampleCount from the result and not from its own argument.
    if (!sampleLocationsSupported) {
        return multisampling;
    }
    multisampling.sampleCount = sampleCount;
    if (sampleCount < 2) {
        return multisampling;
    }
    multisampling.sampleLocationsEnabled = true;
    static const int8_t two[][2] = {{2, 2}, {6, 6}};
    static const int8_t four[][2] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const int8_t eight[][2] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const int8_t(*positions)[2] = nullptr;
    switch (sampleCount) {
    case 2: positions = two; break;
    case 4: positions = four; break;
    case 8: positions = eight; break;
    default: return multisampling;
    }
    for (uint32_t i = 0; i < sampleCount; i++) {
        multisampling.sampleLocations[i].x = positions[i][0];
        multisampling.sampleLocations[i].y = positions[i][1];
    }
    return multisampling;
}

} // namespace Vosk
