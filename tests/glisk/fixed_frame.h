// A fixed frame of typical renderer work (barriers, clears, draws, copies, timestamps), recorded
// the same way every time. The allocation test checks that recording and submitting it allocate
// nothing once warm; the benchmark measures how fast it records.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "glisk/render_builders.h"
#include "glisk/render_interface.h"
#include "triangle_pipeline.h"
#include "triangle_ps.spv.h"
#include "triangle_vs.spv.h"

namespace glisk_test {

// Holds the resources in unique_ptrs, which are released in reverse declaration order: the
// framebuffer goes before the textures it was built from, and the pipeline before its layout and
// shaders. Call create() once before record(). The object must outlive any submitted work, because
// the commands refer to these resources through raw pointers.
struct FixedFrame {
    static constexpr uint32_t Size = 64;
    // Native commands one record() issues (for commands-per-second figures).
    static constexpr uint32_t CommandsPerFrame = 35;

    std::unique_ptr<glisk::RenderShader> vertexShader, pixelShader;
    std::unique_ptr<glisk::RenderPipelineLayout> layout;
    std::unique_ptr<glisk::RenderPipeline> pipeline;
    std::unique_ptr<glisk::RenderTexture> target, copyTarget;
    std::unique_ptr<glisk::RenderFramebuffer> framebuffer;
    std::unique_ptr<glisk::RenderBuffer> vertices, indices, constants, scratchA, scratchB;
    std::unique_ptr<glisk::RenderDescriptorSet> set;
    std::unique_ptr<glisk::RenderQueryPool> queries;

    // Order matters here: the layout is needed to build the pipeline, and the target to build the
    // framebuffer. Buffers that record() reads as vertices or indices are filled once, so
    // recording does no uploads.
    void create(glisk::RenderDevice* device) {
        using namespace glisk;
        vertexShader = device->createShader(triangle_vs_spirv, sizeof(triangle_vs_spirv), "main", RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(triangle_ps_spirv, sizeof(triangle_ps_spirv), "main", RenderShaderFormat::SPIRV);
        RenderDescriptorSetBuilder setBuilder;
        setBuilder.begin();
        setBuilder.addConstantBuffer(0);
        setBuilder.end();
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin(false, true);
        // The 16 bytes are the float[4] color that record() pushes before each draw.
        layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
        layoutBuilder.addDescriptorSet(setBuilder);
        layoutBuilder.end();
        layout = layoutBuilder.create(device);
        // Built from the same builder as the layout's only set, so the two agree and record() can
        // bind it at index 0.
        set = setBuilder.create(device);

        pipeline = makeTrianglePipeline(device, layout.get(), vertexShader.get(), pixelShader.get());

        target = device->createTexture(
            RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
        copyTarget = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
        framebuffer = makeColorFramebuffer(device, target.get());

        vertices = device->createBuffer(RenderBufferDesc::make(64, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
        // Four x, y corners, 32 bytes in all. The first three form the non-indexed triangle; the
        // indices reuse all four for a quad.
        const float triangle[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        std::memcpy(vertices->map(), triangle, sizeof(triangle));
        vertices->unmap();
        indices = device->createBuffer(RenderBufferDesc::make(64, RenderHeapType::UPLOAD, RenderBufferFlag::INDEX));
        const uint16_t quad[] = {0, 1, 2, 2, 1, 3};
        std::memcpy(indices->map(), quad, sizeof(quad));
        indices->unmap();
        constants = device->createBuffer(RenderBufferDesc::make(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT));
        set->setBuffer(0, constants.get());
        scratchA = device->createBuffer(RenderBufferDesc::make(4096, RenderHeapType::DEFAULT, 0));
        scratchB = device->createBuffer(RenderBufferDesc::make(4096, RenderHeapType::DEFAULT, 0));
        queries = device->createQueryPool(2);
    }

    // Neither begins nor ends the list, so the caller does both. Every array is a local of fixed
    // size: a std::vector here would add heap allocations of its own to the ones being counted.
    void record(glisk::RenderCommandList* list) {
        using namespace glisk;
        // Both slots are reset before either timestamp is written, since a query has to be reset
        // before it is reused on each new recording.
        list->resetQueryPool(queries.get(), 0, 2);
        list->writeTimestamp(queries.get(), 0);
        RenderBufferBarrier buffers[] = {{scratchA.get(), RenderBufferAccess::READ}, {scratchB.get(), RenderBufferAccess::WRITE}};
        RenderTextureBarrier toTarget(target.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::COPY | RenderBarrierStage::GRAPHICS, buffers, 2, &toTarget, 1);
        // Destination comes first: bytes 1024 to 2047 of scratchA go to the start of scratchB,
        // matching the READ and WRITE access set just above.
        list->copyBufferRegion(RenderBufferReference(scratchB.get(), 0), RenderBufferReference(scratchA.get(), 1024), 1024);
        list->setFramebuffer(framebuffer.get());
        const RenderViewport viewports[3] = {
            {0, 0, float(Size), float(Size), 0, 1}, {0, 0, 32, 32, 0, 1}, {32, 32, 32, 32, 0, 1}};
        // The last two rectangles deliberately reach outside the 64x64 target, at -4 and at 100.
        const RenderRect scissors[3] = {{0, 0, int32_t(Size), int32_t(Size)}, {-4, -4, 40, 40}, {32, 32, 100, 100}};
        list->setViewports(viewports, 1);
        list->setScissors(scissors, 1);
        list->clearColor(0, RenderColor{0, 0, 0, 1});
        // Passes only the second and third rectangles, so this clear takes the partial path while
        // the one before covers the whole target.
        list->clearColor(0, RenderColor{0, 0, 1, 1}, scissors + 1, 2);
        list->setPipeline(pipeline.get());
        list->setGraphicsPipelineLayout(layout.get());
        list->setGraphicsDescriptorSet(set.get(), 0);
        const RenderVertexBufferView vertexView = {RenderBufferReference(vertices.get()), 32};
        list->setVertexBuffers(0, &vertexView, 1, nullptr);
        const RenderIndexBufferView indexView = {RenderBufferReference(indices.get()), 12, RenderFormat::R16_UINT};
        list->setIndexBuffer(&indexView);
        for (int i = 0; i < 8; i++) {
            const float color[4] = {float(i) / 8.0f, 0.5f, 0.25f, 1.0f};
            list->setGraphicsPushConstants(0, color);
            // Even steps draw 3 vertices and odd steps 6 indices, giving four draws of each kind.
            if (i % 2 == 0) {
                list->drawInstanced(3, 1, 0, 0);
            } else {
                list->drawIndexedInstanced(6, 1, 0, 0, 0);
            }
        }
        // No draw follows, so these affect only the recording work, covering the calls with
        // several entries.
        list->setViewports(viewports, 3);
        list->setScissors(scissors, 3);
        // The target leaves COLOR_WRITE only after the last draw, and both textures must be in
        // their copy layouts before copyTexture.
        RenderTextureBarrier toCopy[] = {{target.get(), RenderTextureLayout::COPY_SOURCE},
                                         {copyTarget.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        list->copyTexture(copyTarget.get(), target.get());
        list->writeTimestamp(queries.get(), 1);
    }
};

} // namespace glisk_test
