// Recording state of command lists: the implicit render pass, what closes it, what `end` forgets,
// depth-stencil framebuffers, and submissions from several threads to one native queue.
#include <cstring>
#include <thread>

#include "fixed_frame.h"
#include "triangle_pipeline.h"
#include "vulkan_test_support.h"

using namespace glisk;

namespace {

// Looks at a command list's internal state while it records, and checks which calls open, keep or
// close the implicit render pass. The tests cast the public objects to their Vulkan classes to
// read that state between calls. Other tests put unusual but accepted input through recording:
// stencil-only clears, null views, an index past the end of a set. One runs four threads, each
// with its own queue, list and fence, so that the device and its native queues are the only things
// they have in common.
class VulkanRecordingTest : public glisk_test::VulkanTest {
protected:
    std::unique_ptr<RenderTexture> makeTarget() {
        return device()->createTexture(
            RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    }
    std::unique_ptr<RenderFramebuffer> makeFramebuffer(const RenderTexture* target) {
        return glisk_test::makeColorFramebuffer(device(), target);
    }
};

// The calls are in a deliberate order: each expectation relies on the pass state left by the call
// before it.
TEST_F(VulkanRecordingTest, PassOpensAtClearAndClosesOnlyAtWorkThatNeedsItClosed) {
    std::unique_ptr<RenderTexture> target = makeTarget();
    std::unique_ptr<RenderFramebuffer> framebuffer = makeFramebuffer(target.get());
    std::unique_ptr<RenderBuffer> a = device()->createBuffer(RenderBufferDesc::make(64, RenderHeapType::DEFAULT, 0));
    std::unique_ptr<RenderBuffer> b = device()->createBuffer(RenderBufferDesc::make(64, RenderHeapType::DEFAULT, 0));
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(RenderPipelineLayoutDesc());
    record([&](RenderCommandList* list) {
        auto* vl = static_cast<VulkanCommandList*>(list);
        RenderTextureBarrier toTarget(target.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        // Only remembered for later. The pass opens at the first clear, so a framebuffer that is
        // set and then replaced costs no pass.
        list->setFramebuffer(framebuffer.get());
        list->setGraphicsPipelineLayout(layout.get());
        EXPECT_EQ(vl->activeRenderPass, VK_NULL_HANDLE) << "setting a framebuffer opens nothing";
        list->clearColor(0, RenderColor{1, 0, 0, 1});
        EXPECT_NE(vl->activeRenderPass, VK_NULL_HANDLE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
        EXPECT_NE(vl->activeRenderPass, VK_NULL_HANDLE) << "an empty barrier call keeps the pass open";
        const RenderViewport viewports[3] = {{0, 0, 8, 8, 0, 1}, {0, 0, 4, 4, 0, 1}, {4, 4, 4, 4, 0, 1}};
        list->setViewports(viewports, 1);
        const RenderRect scissors[1] = {{0, 0, 8, 8}};
        list->setScissors(scissors, 1);
        // Buffer a appears twice in one call. Its last entry, READ, matches its use as the source
        // of the copy below, while b is made writable as the destination.
        RenderBufferBarrier buffers[] = {
            {a.get(), RenderBufferAccess::WRITE}, {a.get(), RenderBufferAccess::READ}, {b.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, buffers, 3, nullptr, 0);
        EXPECT_EQ(vl->activeRenderPass, VK_NULL_HANDLE) << "a barrier with work closes the pass";
        list->copyBuffer(b.get(), a.get());
        // The pass opens again without another setFramebuffer, so closing a pass does not drop the
        // framebuffer.
        list->clearColor(0, RenderColor{0, 1, 0, 1});
        EXPECT_NE(vl->activeRenderPass, VK_NULL_HANDLE);
        // Here no barrier comes first: the copy itself has to close the pass, since Vulkan does
        // not allow copies inside one.
        list->copyBufferRegion(RenderBufferReference(b.get(), 16), RenderBufferReference(a.get()), 16);
        EXPECT_EQ(vl->activeRenderPass, VK_NULL_HANDLE) << "a copy closes the pass";
        list->clearColor(0, RenderColor{0, 0, 1, 1});
        // A null framebuffer is a valid argument; the pass opened by the clear just before must
        // still be closed.
        list->setFramebuffer(nullptr);
        EXPECT_EQ(vl->activeRenderPass, VK_NULL_HANDLE) << "changing the framebuffer closes the pass";
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, RenderColor{0, 0, 0, 1});
        // `end` (run by record) closes the open pass.
    });
    // A second list that is never submitted; only what end resets is of interest.
    std::unique_ptr<RenderCommandList> list = queue()->createCommandList();
    auto* vl = static_cast<VulkanCommandList*>(list.get());
    list->begin();
    list->setFramebuffer(framebuffer.get());
    list->setGraphicsPipelineLayout(layout.get());
    list->setComputePipelineLayout(layout.get());
    list->end();
    EXPECT_EQ(vl->targetFramebuffer, nullptr);
    EXPECT_EQ(vl->activeGraphicsPipelineLayout, nullptr);
    EXPECT_EQ(vl->activeComputePipelineLayout, nullptr);
    // Barrier state lives in the buffer and not in the list, so the COPY stage recorded earlier is
    // still there after the list has ended.
    EXPECT_EQ(static_cast<VulkanBuffer*>(a.get())->barrierStages, RenderBarrierStage::COPY);
}

TEST_F(VulkanRecordingTest, DepthStencilFramebufferClearsBothAspects) {
    RenderTextureDesc desc =
        RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<RenderTexture> depth = device()->createTexture(desc);
    RenderFramebufferDesc fbDesc;
    fbDesc.depthAttachment = depth.get();
    std::unique_ptr<RenderFramebuffer> framebuffer = device()->createFramebuffer(fbDesc);
    auto* vf = static_cast<VulkanFramebuffer*>(framebuffer.get());
    ASSERT_NE(vf->vk, VK_NULL_HANDLE);
    EXPECT_NE(vf->depthView, nullptr) << "a depth-stencil attachment gets a view of its own";
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toDepth(depth.get(), RenderTextureLayout::DEPTH_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
        list->setFramebuffer(framebuffer.get());
        // The first clear names both aspects. The second names stencil only, so its depth value of
        // 0.0 must not be applied. The contents are not read back here.
        list->clearDepth(true, true, 1.0f, 3);
        list->clearDepth(false, true, 0.0f, 7, nullptr, 0);
    });

    // A second framebuffer over the same texture while the first still exists; the read-only form
    // must also get a handle.
    RenderFramebufferDesc readOnly;
    readOnly.depthAttachment = depth.get();
    readOnly.depthAttachmentReadOnly = true;
    std::unique_ptr<RenderFramebuffer> readOnlyFramebuffer = device()->createFramebuffer(readOnly);
    EXPECT_NE(static_cast<VulkanFramebuffer*>(readOnlyFramebuffer.get())->vk, VK_NULL_HANDLE);
}

// Vulkan requires host access to one VkQueue to be synchronised by the caller. The threads here
// take no lock, so the layer has to do it when their queues share a native one.
TEST_F(VulkanRecordingTest, QueuesOnOneNativeQueueSubmitFromSeveralThreads) {
    constexpr int threads = 4, rounds = 25;
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    for (int t = 0; t < threads; t++)
        queues.push_back(device()->createCommandQueue(RenderCommandListType::DIRECT));
    std::vector<std::unique_ptr<RenderBuffer>> sources, targets;
    for (int t = 0; t < threads; t++) {
        // Each thread copies its own value, for instance 0xC0DE0002 for thread 2, so a mixed-up
        // submission shows in the result.
        const uint32_t value = 0xC0DE0000u + t;
        sources.push_back(makeUploadBuffer(&value, 4));
        targets.push_back(makeReadbackBuffer(4));
    }
    // The vectors are completely filled before the first thread starts, so none of them can
    // reallocate while the workers index into them.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those locals go
        // away.
        workers.emplace_back([&, t] {
            std::unique_ptr<RenderCommandList> list = queues[t]->createCommandList();
            std::unique_ptr<RenderCommandFence> fence = device()->createCommandFence();
            for (int r = 0; r < rounds; r++) {
                list->begin();
                list->copyBuffer(targets[t].get(), sources[t].get());
                list->end();
                const RenderCommandList* lists[] = {list.get()};
                queues[t]->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
                // Waiting each round makes it valid to record the same list again and to submit
                // the same fence.
                queues[t]->waitForCommandFence(fence.get());
            }
        });
    }
    // Joined before the checks below, so the last copies have finished before the targets are
    // read.
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; t++) {
        const std::vector<uint8_t> bytes = readBack(targets[t].get(), 4);
        uint32_t value;
        std::memcpy(&value, bytes.data(), 4);
        EXPECT_EQ(value, 0xC0DE0000u + t);
    }
}

TEST_F(VulkanRecordingTest, FixedFrameOfTheBenchmarkIsValidWork) {
    // The allocation test and the benchmark run this frame without the validation layer.
    glisk_test::FixedFrame frame;
    frame.create(device());
    record([&](RenderCommandList* list) { frame.record(list); });
    // Recorded a second time so that the frame also starts from the resource states its first run
    // left behind.
    record([&](RenderCommandList* list) { frame.record(list); });
}

TEST_F(VulkanRecordingTest, MissingVertexBufferAndNullIndexViewDrawSafely) {
    std::unique_ptr<RenderTexture> target = makeTarget();
    std::unique_ptr<RenderFramebuffer> framebuffer = makeFramebuffer(target.get());
    glisk_test::FixedFrame frame;
    frame.create(device());
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toTarget(target.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(framebuffer.get());
        const RenderViewport viewport = {0, 0, 8, 8, 0, 1};
        const RenderRect scissor = {0, 0, 8, 8};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // Borrows the pipeline, layout, set and indices of the fixed frame, but draws into this
        // test's own target.
        list->setPipeline(frame.pipeline.get());
        list->setGraphicsPipelineLayout(frame.layout.get());
        list->setGraphicsDescriptorSet(frame.set.get(), 0);
        const float color[4] = {1, 1, 1, 1};
        list->setGraphicsPushConstants(0, color);
        const RenderIndexBufferView indexView = {RenderBufferReference(frame.indices.get()), 12, RenderFormat::R16_UINT};
        list->setIndexBuffer(&indexView);
        list->setIndexBuffer(nullptr); // keeps the earlier binding on Vulkan
        // A view without a buffer must still lead to a valid binding or none at all, never to a
        // dereference.
        const RenderVertexBufferView missing = {RenderBufferReference(nullptr), 0};
        list->setVertexBuffers(0, &missing, 1, nullptr);
        // A null array is allowed when the count is zero.
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        // An indexed draw needs a bound index buffer, so this relies on the binding made before
        // the null view.
        list->drawIndexedInstanced(3, 1, 0, 0, 0);
    });
}

TEST_F(VulkanRecordingTest, BoundlessRangeNeedsDescriptorIndexing) {
    if (!device()->getCapabilities().descriptorIndexing) {
        GTEST_SKIP() << "the driver has no descriptor indexing (Debian 12's lavapipe); boundless sets are not made here";
    }
    RenderDescriptorRange ranges[2];
    ranges[0] = {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr};
    ranges[1] = {RenderDescriptorRangeType::TEXTURE, 1024, 1, nullptr};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    desc.lastRangeIsBoundless = true;
    // The boundless size replaces the 1024 of the last range, and 0 counts as 1. With the constant
    // buffer that makes 2 descriptors, at indices 0 and 1.
    desc.boundlessRangeSize = 0; // one descriptor on Vulkan
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(desc);
    auto* vs = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vs->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vs->setLayout->descriptorCount, 2u);
    std::unique_ptr<RenderTexture> texture =
        device()->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
    set->setTexture(1, texture.get(), RenderTextureLayout::SHADER_READ);
    testing::internal::CaptureStderr();
    // The texture is the same valid one as before, so only the index is wrong: 2 is the first past
    // the end. The call has to report it and return.
    set->setTexture(2, texture.get(), RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Descriptor index 2 is past the end of a set of 2 descriptors.\n");
}

} // namespace
