// Shared set-up of the texture cache tests: built-in pipelines, the two texture workers and a
// cache on the test device, and the read-back of a texture's first mip.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vulkan_test_support.h"

namespace vosk_cache_test {

class CacheTest : public glisk_test::VulkanTest {
protected:
    static inline Vosk::BuiltinPipelines* pipelines = nullptr;
    Vosk::GpuWorkerPointer directWorker;
    Vosk::GpuWorkerPointer copyWorker;
    std::unique_ptr<Vosk::TextureCache> cache;

    void SetUp() override {
        VulkanTest::SetUp();
        ASSERT_NE(device(), nullptr);
        if (pipelines == nullptr) {
            pipelines = new Vosk::BuiltinPipelines(false, false);
            ASSERT_TRUE(pipelines->createCommonPipelines(renderInterface(), device())) << pipelines->failure();
        }
        directWorker.reset(new Vosk::GpuWorker(device(), "Texture Direct", glisk::RenderCommandListType::DIRECT));
        copyWorker.reset(new Vosk::GpuWorker(device(), "Texture Copy", glisk::RenderCommandListType::COPY));
        cache = std::make_unique<Vosk::TextureCache>(directWorker.get(), copyWorker.get(), 1, pipelines);
    }
    void TearDown() override {
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        VulkanTest::TearDown();
    }
    static void TearDownTestSuite() {
        delete pipelines;
        pipelines = nullptr;
    }

    // Mip `mip` of a texture, tightly packed, read on a queue of the test's own.
    std::vector<std::uint8_t> readTexture(glisk::RenderTexture* texture, glisk::RenderFormat format, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t texelBytes, std::uint32_t mip = 0) {
        const std::uint64_t size = std::uint64_t(width) * height * texelBytes;
        // The read-back buffer is allocated and mapped while the cache's threads may allocate.
        std::lock_guard staging(Vosk::stagingMutex());
        std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(size);
        record([&](glisk::RenderCommandList* list) {
            glisk::RenderTextureBarrier toCopy(texture, glisk::RenderTextureLayout::COPY_SOURCE);
            list->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(
                glisk::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, width, height, 1, width),
                glisk::RenderTextureCopyLocation::Subresource(texture, mip));
        });
        return readBack(readback.get(), size);
    }
};

} // namespace vosk_cache_test
