// Shared set-up of the tests that run the built-in programs on lavapipe: one set of built-in
// pipelines per test suite and helpers for device buffers and read-back.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "vosk/shaders/builtin_pipelines.h"
#include "vulkan_test_support.h"

namespace vosk_test {

using namespace glisk;

// Gives shader tests a fixture that builds the built-in pipelines once and keeps them in a static
// pointer between tests. Buffer and texture helpers record their own copies and barriers through
// record, so a test can upload inputs, dispatch its program and then copy the results back into a
// vector. The texture copy-out helper differs: it adds commands to a list the caller is already
// recording. SetUp has to run first, because the helpers need the device it prepares.
class ShaderCompute : public glisk_test::VulkanTest {
protected:
    // Null means not built yet. The pointer is static because gtest makes a new fixture object for
    // each test, so an ordinary member would be lost between them.
    static inline Vosk::BuiltinPipelines* pipelines = nullptr;

    void SetUp() override {
        VulkanTest::SetUp();
        // Without a device nothing is built and the pointer stays null, so a test body that uses
        // it depends on the base set-up having obtained a device.
        if (pipelines == nullptr && device() != nullptr) {
            pipelines = new Vosk::BuiltinPipelines(false, false);
            ASSERT_TRUE(pipelines->createCommonPipelines(renderInterface(), device())) << pipelines->failure();
            RenderMultisampling one;
            ASSERT_TRUE(pipelines->createMultisamplingPipelines(renderInterface(), device(), one)) << pipelines->failure();
        }
    }
    static void TearDownTestSuite() {
        delete pipelines;
        // Resetting to null lets a later suite that shares this static build its own set instead
        // of using a deleted one.
        pipelines = nullptr;
    }

    std::unique_ptr<RenderTexture> storageTexture(uint32_t width, uint32_t height, RenderFormat format) {
        return device()->createTexture(RenderTextureDesc::Texture2D(
            width, height, 1, format, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
    }

    // A device buffer holding data (when given), left ready for compute work.
    std::unique_ptr<RenderBuffer> deviceBuffer(const void* data, uint64_t size, uint32_t flags) {
        std::unique_ptr<RenderBuffer> buffer =
            device()->createBuffer(RenderBufferDesc::make(size, RenderHeapType::DEFAULT, flags));
        // With null data no copy or barrier is recorded and the contents stay unset, so an output
        // buffer needs its own barrier to WRITE before a dispatch.
        if (data != nullptr) {
            // The upload buffer is destroyed at the end of this block, so the copy must have
            // finished by the time record returns.
            std::unique_ptr<RenderBuffer> upload = makeUploadBuffer(data, size);
            record([&](RenderCommandList* list) {
                RenderBufferBarrier toCopy(buffer.get(), RenderBufferAccess::WRITE);
                list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
                list->copyBuffer(buffer.get(), upload.get());
                RenderBufferBarrier toCompute(buffer.get(), RenderBufferAccess::READ);
                list->barriers(RenderBarrierStage::COMPUTE, &toCompute, 1, nullptr, 0);
            });
        }
        return buffer;
    }

    // T has to be trivially copyable, since the result is filled by memcpy. Elements count from
    // the start of the buffer, so an index in the vector equals the index the shader used.
    template <class T>
    std::vector<T> readBuffer(RenderBuffer* buffer, size_t count) {
        std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(count * sizeof(T));
        record([&](RenderCommandList* list) {
            // Makes earlier shader writes available to the copy; without it the read-back could
            // see stale data.
            RenderBufferBarrier toCopy(buffer, RenderBufferAccess::READ);
            list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
            list->copyBufferRegion(RenderBufferReference(readback.get()), RenderBufferReference(buffer), count * sizeof(T));
        });
        const std::vector<uint8_t> bytes = readBack(readback.get(), count * sizeof(T));
        std::vector<T> out(count);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // A sampled 2D texture holding tightly packed texels, in SHADER_READ layout.
    std::unique_ptr<RenderTexture> sampledTexture(uint32_t width, uint32_t height, RenderFormat format, const void* texels,
                                                  uint32_t texelSize, uint32_t flags = 0) {
        std::unique_ptr<RenderTexture> texture =
            device()->createTexture(RenderTextureDesc::Texture2D(width, height, 1, format, flags));
        std::unique_ptr<RenderBuffer> upload = makeUploadBuffer(texels, uint64_t(width) * height * texelSize);
        record([&](RenderCommandList* list) {
            RenderTextureBarrier toCopy(texture.get(), RenderTextureLayout::COPY_DEST);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            // The footprint's row length is the width itself, so the rows in the upload buffer
            // follow each other without padding.
            list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                                    RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, width, height, 1, width));
            RenderTextureBarrier toRead(texture.get(), RenderTextureLayout::SHADER_READ);
            list->barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        });
        return texture;
    }

    // Texels of a 2D texture in GENERAL layout, copied out after the recorded work.
    void copyOut(RenderCommandList* list, RenderTexture* texture, RenderBuffer* readback, RenderFormat format, uint32_t width,
                 uint32_t height) {
        // The texture is left in COPY_SOURCE layout, so further shader access needs another
        // barrier. The read-back buffer holds the texels once the caller's list has executed.
        RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_SOURCE);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback, format, width, height, 1, width),
                                RenderTextureCopyLocation::Subresource(texture));
    }
};

} // namespace vosk_test
