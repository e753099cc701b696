// Buffer uploads on lavapipe: the sizing rule, what is copied (read back from the GPU buffer),
// the calling order with two workers on one list, failed creations and the upload thread's
// shutdown.
#include <cstring>
#include <numeric>
#include <thread>

#include "glisk/vulkan/render_vulkan_fault.h"
#include "gpu_test_support.h"

namespace {

using Vosk::BufferPair;
using Vosk::BufferUploadWorker;
using vosk_gpu_test::GpuTest;

BufferUploadWorker::Upload request(const void* data, std::uint64_t first, std::uint64_t end, std::uint64_t stride,
                                   BufferPair* pair) {
    BufferUploadWorker::Upload u;
    u.data = data;
    u.first = first;
    u.end = end;
    u.stride = stride;
    u.bufferFlags = glisk::RenderBufferFlag::STORAGE;
    u.bufferPair = pair;
    return u;
}

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; i++) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return out;
}

TEST(BufferSizing, GrowsByHalfAgainInStepsOf256Bytes) {
    struct Row {
        const char* label;
        std::uint64_t needed;
        std::uint64_t capacity;
    };
    const Row rows[] = {
        {"empty", 0, 256},       {"ten 16-byte elements", 160, 256},       {"171 bytes", 171, 256},
        {"172 bytes", 172, 512}, {"hundred 16-byte elements", 1600, 2560}, {"exact step", 1024, 1536},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Vosk::bufferCapacityFor(row.needed), row.capacity) << row.label;
    }
}

TEST_F(GpuTest, NewPairIsSizedAndReceivesTheWholeArrayThenGrows) {
    auto worker = makeWorker();
    BufferUploadWorker uploader(device());
    BufferPair pair;
    std::vector<std::uint8_t> data = bytes(100 * 16, 3);

    // A new pair takes every element, whatever `first` said.
    uploader.submit({request(data.data(), 5, 10, 16, &pair)});
    uploadAll(worker.get(), {&uploader});
    EXPECT_EQ(pair.capacity, 256u);
    EXPECT_EQ(readGpu(worker.get(), pair.gpuBuffer.get(), 160), std::vector<std::uint8_t>(data.begin(), data.begin() + 160));

    // Growing to 100 elements reallocates (one version) and copies (another).
    const std::uint64_t before = pair.version;
    uploader.submit({request(data.data(), 10, 100, 16, &pair)});
    uploadAll(worker.get(), {&uploader});
    EXPECT_EQ(pair.capacity, 2560u);
    EXPECT_EQ(pair.version, before + 2);
    EXPECT_EQ(readGpu(worker.get(), pair.gpuBuffer.get(), 1600), data);
}

TEST_F(GpuTest, OnlyTheChangedRangeIsCopied) {
    auto worker = makeWorker();
    BufferUploadWorker uploader(device());
    BufferPair pair;
    std::vector<std::uint32_t> data(64, 0xAAAAAAAAu);
    uploader.submit({request(data.data(), 0, 64, 4, &pair)});
    uploadAll(worker.get(), {&uploader});

    // Every element changes on the CPU, but only [10, 20) is said to have changed.
    std::iota(data.begin(), data.end(), 1000u);
    const std::uint64_t before = pair.version;
    uploader.submit({request(data.data(), 10, 20, 4, &pair)});
    uploadAll(worker.get(), {&uploader});
    EXPECT_EQ(pair.version, before + 1);
    std::vector<std::uint8_t> raw = readGpu(worker.get(), pair.gpuBuffer.get(), 64 * 4);
    std::vector<std::uint32_t> got(64);
    std::memcpy(got.data(), raw.data(), raw.size());
    for (std::uint32_t i = 0; i < 64; i++) {
        const std::uint32_t expected = (i >= 10 && i < 20) ? 1000u + i : 0xAAAAAAAAu;
        EXPECT_EQ(got[i], expected) << "element " << i;
    }
}

TEST_F(GpuTest, EmptyRangeOrNoDataRecordsNothing) {
    auto worker = makeWorker();
    BufferUploadWorker uploader(device());
    std::vector<std::uint8_t> data = bytes(4096, 9);

    // `first` equal to `end` on a pair that is too small: kept as it is, nothing copied.
    BufferPair small;
    uploader.submit({request(data.data(), 0, 4, 16, &small)});
    uploadAll(worker.get(), {&uploader});
    glisk::RenderBuffer* kept = small.gpuBuffer.get();
    std::uint64_t version = small.version;
    uploader.submit({request(data.data(), 200, 200, 16, &small)});
    uploadAll(worker.get(), {&uploader});
    EXPECT_EQ(small.gpuBuffer.get(), kept);
    EXPECT_EQ(small.capacity, 256u);
    EXPECT_EQ(small.version, version);

    // Null data on a new pair: sized by the rule (one version for the allocation), no copy.
    BufferPair sized;
    uploader.submit({request(nullptr, 0, 100, 16, &sized)});
    version = Vosk::nextBufferVersion();
    uploadAll(worker.get(), {&uploader});
    ASSERT_FALSE(sized.isEmpty());
    EXPECT_EQ(sized.capacity, 2560u);
    EXPECT_LT(sized.version, version);
    EXPECT_EQ(sized.formattedViews.size(), 0u);
}

TEST_F(GpuTest, TwoWorkersShareOneCommandListAndFormattedViewsAreMade) {
    auto worker = makeWorker();
    BufferUploadWorker first(device());
    BufferUploadWorker second(device());
    BufferPair a, b;
    std::vector<std::uint8_t> dataA = bytes(300, 1), dataB = bytes(2000, 77);
    BufferUploadWorker::Upload ua = request(dataA.data(), 0, 300, 1, &a);
    ua.bufferFlags = glisk::RenderBufferFlag::FORMATTED | glisk::RenderBufferFlag::STORAGE;
    ua.formattedViewFormats = {static_cast<std::uint32_t>(glisk::RenderFormat::R8_UINT),
                               static_cast<std::uint32_t>(glisk::RenderFormat::R8_SINT)};
    first.submit({ua});
    second.submit({request(dataB.data(), 0, 500, 4, &b)});
    uploadAll(worker.get(), {&first, &second});
    EXPECT_EQ(a.formattedViews.size(), 2u);
    EXPECT_EQ(readGpu(worker.get(), a.gpuBuffer.get(), 300), dataA);
    EXPECT_EQ(readGpu(worker.get(), b.gpuBuffer.get(), 2000), dataB);
}

TEST_F(GpuTest, FailedBufferCreationLeavesThePairEmptyAndIsSkipped) {
    auto worker = makeWorker();
    BufferUploadWorker uploader(device());
    BufferPair pair;
    std::vector<std::uint8_t> data = bytes(64, 5);
    glisk::vulkanFaultArm("vmaCreateBuffer");
    uploader.submit({request(data.data(), 0, 64, 1, &pair)});
    uploadAll(worker.get(), {&uploader});
    glisk::vulkanFaultDisarm();
    EXPECT_TRUE(pair.isEmpty());
    EXPECT_EQ(pair.capacity, 0u);

    // The next frame tries again.
    uploader.submit({request(data.data(), 0, 64, 1, &pair)});
    uploadAll(worker.get(), {&uploader});
    ASSERT_FALSE(pair.isEmpty());
    EXPECT_EQ(readGpu(worker.get(), pair.gpuBuffer.get(), 64), data);
}

TEST_F(GpuTest, FailedWorkerCreationIsEmptyAndSkipsItsWork) {
    glisk::vulkanFaultArm("vkCreateFence");
    auto worker = makeWorker("Broken");
    glisk::vulkanFaultDisarm();
    EXPECT_TRUE(worker->isEmpty());
    { Vosk::GpuWorkerScope scope(worker.get()); }
    worker->execute();
    worker->wait();
}

TEST_F(GpuTest, WaitWithoutSubmitReturnsAtOnce) {
    BufferUploadWorker uploader(device());
    uploader.wait();
}

// Shutdown must always join: right after construction (the thread may not have started),
// while the thread sleeps, and right after a submission (the thread may be copying).
TEST_F(GpuTest, UploadThreadAlwaysJoinsOnDestruction) {
    std::vector<std::uint8_t> data = bytes(1024, 2);
    for (int i = 0; i < 200; i++) {
        BufferPair pair;
        {
            BufferUploadWorker uploader(device());
            if (i % 3 == 1) {
                std::this_thread::yield();
            } else if (i % 3 == 2) {
                uploader.submit({request(data.data(), 0, 1024, 1, &pair)});
            }
        }
    }
}

} // namespace
