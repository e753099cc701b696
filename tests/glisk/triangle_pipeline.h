// The triangle pipeline and colour framebuffers shared by the drawing tests and the recording
// benchmark: positions (two floats) from vertex slot 0, a colour from 16 bytes of pixel push
// constants, one R8G8B8A8_UNORM target.
#pragma once

#include <memory>

#include "glisk/render_interface.h"

namespace glisk_test {

inline std::unique_ptr<glisk::RenderPipeline>
makeTrianglePipeline(glisk::RenderDevice* device, const glisk::RenderPipelineLayout* layout,
                     const glisk::RenderShader* vertexShader, const glisk::RenderShader* pixelShader, uint32_t sampleCount = 1) {
    using namespace glisk;
    static const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    static const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetCount = 1;
    desc.multisampling.sampleCount = sampleCount;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = &element;
    desc.inputElementsCount = 1;
    return device->createGraphicsPipeline(desc);
}

inline std::unique_ptr<glisk::RenderFramebuffer> makeColorFramebuffer(glisk::RenderDevice* device,
                                                                      const glisk::RenderTexture* target) {
    const glisk::RenderTexture* attachments[] = {target};
    glisk::RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 1;
    return device->createFramebuffer(desc);
}

} // namespace glisk_test
