// The framebuffer texture pool (sizes, reuse by lowest id, colour and depth kept apart, idle
// entries freed) and a pool entry drawn into a render target at its scaled placement.
#include <cstring>

#include "glisk/vulkan/render_vulkan_fault.h"
#include "gpu_test_support.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/render_target.h"

namespace {

using glisk::RenderFormat;
using glisk::RenderTextureLayout;
using Vosk::FramebufferTexturePool;
using vosk_gpu_test::GpuTest;

// Requests are matched on their rounded size, not on the size asked for: widths 300 and 320 both
// end at 320, and heights 237, 240 and 250 all end at 256. The ids expected below depend on the
// exact order of the calls, so inserting an acquire shifts those after it.
TEST_F(GpuTest, PoolRoundsSizesAndReusesTheLowestFreeIdOfAKind) {
    auto worker = makeWorker();
    FramebufferTexturePool pool;
    FramebufferTexturePool::Entry* a = pool.acquire(worker.get(), false, 320, 237, false);
    ASSERT_FALSE(a->isEmpty());
    EXPECT_EQ(a->width, 320u);
    EXPECT_EQ(a->height, 256u);
    EXPECT_EQ(a->id, 1u);
    // 300 x 240 rounds to the same 320 x 256 as the first entry. As that one is still in use, a
    // second entry is made instead of sharing it.
    FramebufferTexturePool::Entry* b = pool.acquire(worker.get(), false, 300, 240, false);
    EXPECT_EQ(b->id, 2u) << "same rounded size while the first is in use";
    // Colour and depth entries draw their ids from one sequence, so the first depth entry gets 3
    // and not 1.
    FramebufferTexturePool::Entry* depth = pool.acquire(worker.get(), true, 320, 256, false);
    EXPECT_EQ(depth->id, 3u);

    pool.release(99); // never handed out: nothing happens
    EXPECT_TRUE(a->inUse);
    // Releasing only marks the entries as free; they stay in the pool, and the requests below get
    // them back by their old ids.
    pool.releaseAll();
    EXPECT_EQ(pool.acquire(worker.get(), false, 320, 250, false)->id, 1u);
    EXPECT_EQ(pool.acquire(worker.get(), false, 320, 250, false)->id, 2u);
    // Ids 1 and 2 are taken again and id 3 is free but holds depth, so the third colour request
    // has to make entry 4.
    EXPECT_EQ(pool.acquire(worker.get(), false, 320, 250, false)->id, 4u) << "colour never takes the depth entry";
    EXPECT_EQ(pool.acquire(worker.get(), true, 320, 250, false)->id, 3u);
    // With 1 and 4 still in use, freeing 2 leaves one colour entry that the next request can take.
    pool.release(2);
    EXPECT_EQ(pool.acquire(worker.get(), false, 320, 256, false)->id, 2u);
    EXPECT_EQ(pool.find(3)->isDepth, 1u);
    EXPECT_EQ(pool.find(42), nullptr);
}

// An entry that no request takes is dropped after a few releaseAll calls. The depth entry is
// requested once and then sits idle, while the colour entry is taken again in each round and must
// survive.
TEST_F(GpuTest, PoolFreesEntriesLeftIdleAndSkipsFailedOnes) {
    auto worker = makeWorker();
    FramebufferTexturePool pool(2);
    pool.acquire(worker.get(), false, 64, 64, false);
    pool.acquire(worker.get(), true, 32, 32, false);
    // Five bytes a pixel: four for the value texture and one for the mask. That makes 20480 bytes
    // for 64 x 64 plus 5120 for 32 x 32.
    EXPECT_EQ(pool.deviceBytes(), 64u * 64 * 5 + 32u * 32 * 5);
    for (int frame = 0; frame < 3; frame++) {
        pool.releaseAll();
        pool.acquire(worker.get(), false, 64, 64, false); // kept in use every frame
    }
    EXPECT_EQ(pool.size(), 1u) << "the idle depth entry is gone";
    EXPECT_EQ(pool.find(2), nullptr);

    // The fault makes image creation fail whatever memory the device has. It is disarmed right
    // after the one acquire so that later textures are not affected.
    glisk::vulkanFaultArm("vmaCreateImage");
    FramebufferTexturePool::Entry* failed = pool.acquire(worker.get(), false, 16384, 16384, false);
    glisk::vulkanFaultDisarm();
    // A failed acquire still returns an entry, not null, so callers have to test isEmpty before
    // they use its textures.
    EXPECT_TRUE(failed->isEmpty());
    pool.releaseAll();
    // The failed entry is gone after a single releaseAll, without the idle time a good one gets;
    // the one left is the 64 x 64 colour entry.
    EXPECT_EQ(pool.size(), 1u);
}

// With scale (2, 1.5) a 320 x 240 native image lands at x 80, width 480 (scissor 80..560) and
// y 0, height 360 of a 640 x 480 target: exactly those pixels change.
TEST_F(GpuTest, NativeImageIsDrawnAtItsScaledPlacement) {
    auto worker = makeWorker();
    Vosk::BuiltinPipelines pipelines(false, false);
    ASSERT_TRUE(pipelines.createCommonPipelines(renderInterface(), device())) << pipelines.failure();
    ASSERT_TRUE(pipelines.createMultisamplingPipelines(renderInterface(), device(), {})) << pipelines.failure();

    FramebufferTexturePool pool;
    // The entry's height is rounded up to 256, so the image fills only its first 240 rows. That is
    // why the copies and the draw below pass 320 x 240 instead of the entry's own size.
    FramebufferTexturePool::Entry* entry = pool.acquire(worker.get(), false, 320, 240, false);
    ASSERT_FALSE(entry->isEmpty());
    std::vector<std::uint8_t> values(320 * 240 * 4), mask(320 * 240, 1);
    for (std::size_t i = 0; i < values.size(); i += 4) {
        // The red of 200 is what the scan below looks for, since the clear leaves red at zero.
        values[i] = 200, values[i + 1] = 40, values[i + 2] = 10, values[i + 3] = 255;
    }
    auto valueUpload = makeUploadBuffer(values.data(), values.size());
    auto maskUpload = makeUploadBuffer(mask.data(), mask.size());
    Vosk::RenderTarget target(9, Vosk::RenderTargetUsageColor, {}, false);
    target.resize(worker.get(), 640, 480);
    // The smaller scale, 1.5, is used on both axes to keep the image's shape: 320 becomes 480 and
    // 240 becomes 360. The spare width of 640 - 480 is split evenly, which gives the left edge at
    // 80.
    target.resolutionScale = {2.0f, 1.5f, 0.0f, 0.0f};
    {
        Vosk::GpuWorkerScope scope(worker.get());
        glisk::RenderCommandList* list = worker->commandList.get();
        glisk::RenderTextureBarrier toCopy[] = {{entry->valueTexture.get(), RenderTextureLayout::COPY_DEST},
                                                {entry->maskTexture.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        // The last footprint argument is the row length in pixels, not bytes: it is 320 both here
        // with four bytes a pixel and for the one-byte mask.
        list->copyTextureRegion(
            glisk::RenderTextureCopyLocation::Subresource(entry->valueTexture.get()),
            glisk::RenderTextureCopyLocation::PlacedFootprint(valueUpload.get(), RenderFormat::R8G8B8A8_UNORM, 320, 240, 1, 320));
        list->copyTextureRegion(
            glisk::RenderTextureCopyLocation::Subresource(entry->maskTexture.get()),
            glisk::RenderTextureCopyLocation::PlacedFootprint(maskUpload.get(), RenderFormat::R8_UINT, 320, 240, 1, 320));
        // The clear has to come before the draw: it gives the pixels outside the placement a known
        // red of zero.
        target.clearColorTarget(worker.get());
        target.copyFromNativeTexture(worker.get(), entry->valueTexture.get(), entry->maskTexture.get(),
                                     entry->samplingSet->descriptorSet.get(), 320, 240, 0, &pipelines);
    }
    EXPECT_TRUE(target.needsResolve);
    std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(640 * 480 * 4);
    {
        Vosk::GpuWorkerScope scope(worker.get());
        glisk::RenderTextureBarrier toRead(target.texture.get(), RenderTextureLayout::COPY_SOURCE);
        worker->commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
        worker->commandList->copyTextureRegion(
            glisk::RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, 640, 480, 1, 640),
            glisk::RenderTextureCopyLocation::Subresource(target.texture.get()));
    }
    const std::vector<std::uint8_t> pixels = readBack(readback.get(), 640 * 480 * 4);
    // The bounds start inverted, so the first changed pixel sets all four. If nothing was drawn,
    // minX stays 640 and the checks fail.
    std::uint32_t minX = 640, maxX = 0, minY = 480, maxY = 0, changed = 0;
    for (std::uint32_t y = 0; y < 480; y++) {
        for (std::uint32_t x = 0; x < 640; x++) {
            if (pixels[(y * 640 + x) * 4] != 0) {
                changed++;
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    EXPECT_EQ(minX, 80u);
    // The bounds are inclusive: 80 + 480 - 1 is 559, and below 0 + 360 - 1 is 359.
    EXPECT_EQ(maxX, 559u);
    EXPECT_EQ(minY, 0u);
    EXPECT_EQ(maxY, 359u);
    // Together with the bounds, the count of 172800 shows that the rectangle is filled without
    // holes.
    EXPECT_EQ(changed, 480u * 360u);
    EXPECT_EQ(pixels[(100 * 640 + 100) * 4], 200);
}

} // namespace
