/*
 * Translates the switches of a RasterPipelineInput into a full graphics pipeline description and
 * has the input's device create the pipeline from it. createRasterPipeline asks the device whether
 * it can blend with two sources and passes the answer to describeRasterPipeline, which touches no
 * device itself. The layout is made separately by createRasterPipelineLayout and has to exist
 * first, because the input carries a pointer to it.
 */
#include "vosk/raster/raster_pipeline.h"

#include "glisk/render_builders.h"
#include "vosk/raster/raster_programs.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

namespace {

// Position, texture coordinate and colour come from three separate slots. The strides of 16, 8 and
// 16 bytes equal the sizes of the formats in inputElements, so a changed format needs a changed
// stride.
const glisk::RenderInputSlot inputSlots[RasterInputCount] = {
    {0, 16, glisk::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, glisk::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, glisk::RenderInputSlotClassification::PER_VERTEX_DATA},
};

const glisk::RenderInputElement inputElements[RasterInputCount] = {
    {"POSITION", 0, 0, glisk::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, glisk::RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, glisk::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

} // namespace

const glisk::RenderInputSlot* rasterInputSlots() { return inputSlots; }
const glisk::RenderInputElement* rasterInputElements() { return inputElements; }

// The result points into input.specConstants and at the static input arrays, so input must stay
// alive and unchanged until the pipeline has been created.
glisk::RenderGraphicsPipelineDesc describeRasterPipeline(const RasterPipelineInput& input, bool dualSourceBlending) {
    glisk::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = input.pipelineLayout;
    desc.vertexShader = input.vertexShader;
    desc.geometryShader = nullptr;
    desc.pixelShader = input.pixelShader;
    // A draw that writes depth without comparing still needs the depth test on, since a disabled
    // test also stops depth writes. With zCmp false and zUpd true this gives ALWAYS, enabled and
    // writing.
    desc.depthFunction = input.zCmp ? glisk::RenderComparisonFunction::LESS : glisk::RenderComparisonFunction::ALWAYS;
    desc.depthEnabled = input.zCmp || input.zUpd;
    desc.depthWriteEnabled = input.zUpd;
    desc.depthClipEnabled = !input.depthClipDisabled;
    desc.depthBias = 0;
    desc.depthBiasClamp = 0.0f;
    desc.gradientScaledDepthBias = 0.0f;
    desc.dynamicDepthBiasEnabled = false;
    desc.stencilEnabled = false;
    desc.stencilReadMask = 0xFF;
    desc.stencilWriteMask = 0xFF;
    desc.stencilReference = 0;
    desc.stencilFrontFace = glisk::RenderStencilFaceDesc();
    desc.stencilBackFace = glisk::RenderStencilFaceDesc();
    desc.multisampling = input.multisampling;
    desc.alphaToCoverageEnabled = false;
    desc.primitiveTopology = glisk::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = input.culling ? glisk::RenderCullMode::FRONT : glisk::RenderCullMode::NONE;
    desc.frontFace = glisk::RenderFrontFace::CLOCKWISE;
    desc.renderTargetFormat[0] = BuiltinPipelines::colorTargetFormat(input.usesHDR);
    desc.renderTargetCount = 1;
    glisk::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend = glisk::RenderBlendDesc();
    // Colour becomes source * a + target * (1 - a). With dual-source blending a is the alpha of
    // the second colour output, otherwise that of the first.
    if (input.alphaBlend) {
        blend.blendEnabled = true;
        blend.srcBlend = dualSourceBlending ? glisk::RenderBlend::SRC1_ALPHA : glisk::RenderBlend::SRC_ALPHA;
        blend.dstBlend = dualSourceBlending ? glisk::RenderBlend::INV_SRC1_ALPHA : glisk::RenderBlend::INV_SRC_ALPHA;
        blend.blendOp = glisk::RenderBlendOperation::ADD;
    }
    // Independent of alphaBlend: a draw may add coverage without mixing colours, so blending has
    // to be switched on here as well.
    if (input.cvgAdd) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = glisk::RenderBlend::ONE;
    }
    desc.logicOpEnabled = false;
    desc.logicOp = glisk::RenderLogicOperation::NOOP;
    desc.depthTargetFormat = BuiltinPipelines::depthTargetFormat();
    desc.inputSlots = inputSlots;
    desc.inputSlotsCount = RasterInputCount;
    desc.inputElements = inputElements;
    desc.inputElementsCount = RasterInputCount;
    desc.specConstants = input.specConstants.empty() ? nullptr : input.specConstants.data();
    desc.specConstantsCount = uint32_t(input.specConstants.size());
    return desc;
}

std::unique_ptr<glisk::RenderPipeline> createRasterPipeline(const RasterPipelineInput& input) {
    const glisk::RenderGraphicsPipelineDesc desc =
        describeRasterPipeline(input, input.device->getCapabilities().dualSourceBlending);
    return input.device->createGraphicsPipeline(desc);
}

std::unique_ptr<glisk::RenderPipelineLayout> createRasterPipelineLayout(glisk::RenderDevice* device,
                                                                        const BuiltinPipelines* shaderLibrary) {
    const glisk::RenderDeviceCapabilities capabilities = device->getCapabilities();
    glisk::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, true);
    layoutBuilder.addPushConstant(0, 0, 0, 32, glisk::RenderShaderStageFlag::VERTEX | glisk::RenderShaderStageFlag::PIXEL);
    // Built with a null device because just the set's description is needed here.
    FramebufferRendererDescriptorSet frameSet(nullptr, shaderLibrary, capabilities.raytracing);
    layoutBuilder.addDescriptorSet(frameSet.description());
    addFramebufferRendererTextureSets(layoutBuilder, capabilities);
    FramebufferRendererDrawDescriptorSet drawSet(nullptr);
    layoutBuilder.addDescriptorSet(drawSet.description());
    layoutBuilder.end();
    return layoutBuilder.create(device);
}

} // namespace Vosk
