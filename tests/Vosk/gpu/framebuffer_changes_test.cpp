// A framebuffer's change history on lavapipe: RAM uploads decoded into change images with the
// changed pixels counted on the GPU, render-target bands encoded and read back into guest RAM,
// and the collapse that keeps the latest state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "gpu_test_support.h"
#include "vosk/core/console_bytes.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/framebuffer_changes.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/render_target.h"

namespace {

using glisk::RenderFormat;
using glisk::RenderTextureLayout;
using Vosk::FramebufferChanges;

class FramebufferChangesTest : public vosk_gpu_test::GpuTest {
protected:
    // Shared by all tests of the suite: the first SetUp builds the pipelines and TearDownTestSuite
    // deletes them, while each test gets a worker of its own.
    static inline Vosk::BuiltinPipelines* pipelines = nullptr;
    Vosk::GpuWorkerPointer worker;

    void SetUp() override {
        // The base class goes first because the code below already uses its device and render
        // interface.
        GpuTest::SetUp();
        if (pipelines == nullptr) {
            pipelines = new Vosk::BuiltinPipelines(false, false);
            ASSERT_TRUE(pipelines->createCommonPipelines(renderInterface(), device())) << pipelines->failure();
            ASSERT_TRUE(pipelines->createMultisamplingPipelines(renderInterface(), device(), {})) << pipelines->failure();
        }
        worker = makeWorker();
    }
    static void TearDownTestSuite() {
        delete pipelines;
        // Cleared so that a later SetUp builds the pipelines again and does not use the deleted
        // ones.
        pipelines = nullptr;
    }

    // Runs fn on the worker's list, then submits and waits.
    template <class Fn>
    auto onWorker(Fn&& fn) {
        // The result of fn is taken while the list is still open, before the submission. It is
        // stored in a variable, so fn must return something; callers with nothing to report return
        // 0. As this begins and ends the list itself, it must not be called while the list is
        // open.
        worker->commandList->begin();
        auto result = fn();
        worker->commandList->end();
        worker->execute();
        worker->wait();
        return result;
    }

    // Adds one RAM state to the history and returns what addRAMChange reports, which the tests
    // hold against the number of changed pixels. `bytes` must hold `rows` full rows of `width`
    // pixels.
    std::uint32_t upload(FramebufferChanges& changes, Vosk::FramebufferTexturePool::Entry* texture, std::uint32_t width,
                         std::uint32_t rows, std::uint32_t siz, std::uint32_t fmt, const std::vector<std::uint8_t>& bytes,
                         bool noCompare = false) {
        return onWorker([&] {
            return changes.addRAMChange(worker.get(), texture, width, rows, siz, fmt, bytes.data(), noCompare, pipelines);
        });
    }

    // Copies a texture into a readback buffer and leaves it in the layout `after`, which should be
    // the one its next user expects. The rows come back tightly packed, so texel (x, y) starts at
    // (y * w + x) times the texel size.
    std::vector<std::uint8_t> readTexture(glisk::RenderTexture* texture, RenderFormat format, std::uint32_t w, std::uint32_t h,
                                          RenderTextureLayout after) {
        const std::uint64_t size = std::uint64_t(w) * h * glisk::RenderFormatSize(format);
        std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(size);
        {
            // The block ends the worker scope before readBack looks at the buffer.
            Vosk::GpuWorkerScope scope(worker.get());
            glisk::RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_SOURCE);
            worker->commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            worker->commandList->copyTextureRegion(
                glisk::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, w, h, 1, w),
                glisk::RenderTextureCopyLocation::Subresource(texture));
            glisk::RenderTextureBarrier back(texture, after);
            worker->commandList->barriers(glisk::RenderBarrierStage::COMPUTE | glisk::RenderBarrierStage::GRAPHICS, nullptr, 0,
                                          &back, 1);
        }
        return readBack(readback.get(), size);
    }

    // An 8 x 8 colour target of one byte value, its whole copy as 32-bit pixels recorded on the
    // worker's list, which is left open.
    std::unique_ptr<Vosk::RenderTarget> uniformCopy(FramebufferChanges& changes, std::uint8_t value) {
        auto target =
            std::make_unique<Vosk::RenderTarget>(0x100, Vosk::RenderTargetUsageColor, glisk::RenderMultisampling{}, false);
        target->resize(worker.get(), 8, 8);
        // The fill comes before the list is opened below, because fillTarget opens a scope of its
        // own on the same worker. The 8 * 8 * 4 = 256 bytes are also the size of the copy the
        // callers read back.
        fillTarget(*target, std::vector<std::uint8_t>(8 * 8 * 4, value));
        worker->commandList->begin();
        changes.addTargetCopy(worker.get(), target.get(), 8, 0, 8, 3, 0, 3, 0, pipelines);
        // The caller must keep the target alive until the GPU has finished, since the recorded
        // copy reads its texture.
        return target;
    }

    // Fills a colour render target with RGBA8 texels.
    void fillTarget(Vosk::RenderTarget& target, const std::vector<std::uint8_t>& texels) {
        // Declared before the scope, so the staging buffer is destroyed after it. `texels` must
        // hold width * height * 4 bytes, because the copy takes rows of the target's full width.
        std::unique_ptr<glisk::RenderBuffer> staging = makeUploadBuffer(texels.data(), texels.size());
        Vosk::GpuWorkerScope scope(worker.get());
        glisk::RenderTextureBarrier toCopy(target.texture.get(), RenderTextureLayout::COPY_DEST);
        worker->commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        worker->commandList->copyTextureRegion(glisk::RenderTextureCopyLocation::Subresource(target.texture.get()),
                                               glisk::RenderTextureCopyLocation::PlacedFootprint(
                                                   staging.get(), target.format, target.width, target.height, 1, target.width));
        // Leaves the texture readable by compute shaders, ready for the addTargetCopy that follows
        // in the tests.
        glisk::RenderTextureBarrier toRead(target.texture.get(), RenderTextureLayout::SHADER_READ);
        worker->commandList->barriers(glisk::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    }
};

// Pixels of `pixelBytes` bytes that differ between two console-order images.
std::uint32_t cpuChangedPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t pixelBytes,
                               std::vector<std::uint8_t>* marks) {
    // Both images must have the same size, a multiple of `pixelBytes`. A pixel counts once however
    // many of its bytes differ. The marks are appended in row order, 1 for changed and 0 for
    // equal, so the caller passes an empty vector, or null to get the count alone.
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < a.size(); i += pixelBytes) {
        const bool differs = std::memcmp(&a[i], &b[i], pixelBytes) != 0;
        count += differs;
        if (marks != nullptr) {
            marks->push_back(differs ? 1 : 0);
        }
    }
    return count;
}

TEST_F(FramebufferChangesTest, RamUploadsCountChangedPixelsLikeTheCpu) {
    struct Case {
        const char* name;
        std::uint32_t siz, fmt;
    };
    const Case cases[] = {{"16-bit colour", 2, 0}, {"32-bit colour", 3, 0}, {"depth", 2, 5}, {"8-bit intensity", 1, 4}};
    const std::uint32_t width = 13, rows = 7; // odd width: rows do not fall on word boundaries
    std::mt19937 random(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes per pixel from the size code: 1, 2 and 3 give 1, 2 and 4. The formula would give 0
        // for code 0, so it does not cover that size.
        const std::uint32_t pixelBytes = (1u << c.siz) / 2;
        const std::uint32_t bytes = Vosk::framebufferByteCount(width, rows, c.siz);
        std::vector<std::uint8_t> first(bytes), second(bytes);
        for (std::uint8_t& b : first)
            b = std::uint8_t(random());
        second = first;
        for (std::uint32_t p = 0; p < width * rows; p++) {
            if (random() % 3 == 0) {
                // The XOR value lies between 1 and 255 and so is never 0: a chosen pixel is
                // certain to differ, in exactly one of its bytes. About a third of the pixels are
                // chosen.
                second[p * pixelBytes + random() % pixelBytes] ^= std::uint8_t(1 + random() % 255);
            }
        }
        Vosk::FramebufferTexturePool pool;
        // Format 5 is the depth case and asks the pool for a depth entry.
        Vosk::FramebufferTexturePool::Entry* texture = pool.acquire(worker.get(), c.fmt == 5, width, rows, false);
        ASSERT_FALSE(texture->isEmpty());

        FramebufferChanges changes;
        EXPECT_EQ(upload(changes, texture, width, rows, c.siz, c.fmt, first), width * rows) << "the first state is all new";
        std::vector<std::uint8_t> expectedMarks;
        const std::uint32_t cpuCount = cpuChangedPixels(first, second, pixelBytes, &expectedMarks);
        // Without any changed pixel the comparison below would pass even if the GPU counted
        // nothing.
        ASSERT_GT(cpuCount, 0u);
        EXPECT_EQ(upload(changes, texture, width, rows, c.siz, c.fmt, second), cpuCount);
        EXPECT_EQ(changes.entryCount, 2u);

        // The mask belongs to the latest upload, so it is read before the uploads further down
        // compare again.
        const std::vector<std::uint8_t> mask = readTexture(texture->maskTexture.get(), RenderFormat::R8_UINT, texture->width,
                                                           texture->height, RenderTextureLayout::SHADER_READ);
        int wrong = 0;
        for (std::uint32_t y = 0; y < rows; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                // The two arrays have different row lengths: the mask uses the width of the pool's
                // texture, the expected marks that of the framebuffer. `wrong` goes up only on a
                // mismatch, and only the first three are reported.
                if (mask[y * texture->width + x] != expectedMarks[y * width + x] && wrong++ < 3) {
                    ADD_FAILURE() << "mark at " << x << "," << y;
                }
            }
        }

        EXPECT_EQ(upload(changes, texture, width, rows, c.siz, c.fmt, second), 0u) << "nothing changed";
        // The bytes equal the previous state, yet with noCompare set all 13 * 7 = 91 pixels count
        // as changed.
        EXPECT_EQ(upload(changes, texture, width, rows, c.siz, c.fmt, second, true), width * rows) << "no comparison asked";
    }
}

TEST_F(FramebufferChangesTest, CollapseKeepsTheLatestStateForTheNextComparison) {
    const std::uint32_t width = 16, rows = 4, siz = 2;
    Vosk::FramebufferTexturePool pool;
    Vosk::FramebufferTexturePool::Entry* texture = pool.acquire(worker.get(), false, width, rows, false);
    std::vector<std::vector<std::uint8_t>> states(3, std::vector<std::uint8_t>(width * rows * 2));
    for (std::size_t s = 0; s < states.size(); s++) {
        for (std::size_t i = 0; i < states[s].size(); i++) {
            // The three states multiply the byte index by 3, 4 and 5 and add 1 at every fifth
            // byte, starting at a different one each time. Byte 1 is 3, 5 and 5; byte 0 is 1, 0
            // and 0.
            states[s][i] = std::uint8_t(i * (s + 3) + (i % 5 == s ? 1 : 0));
        }
    }
    FramebufferChanges changes;
    for (const auto& state : states) {
        upload(changes, texture, width, rows, siz, 0, state);
    }
    ASSERT_EQ(changes.entryCount, 3u);
    // Remembers the newest state's buffer: after the collapse this very buffer must be in entry 0,
    // so the state is kept by moving the entry and not by copying its contents.
    const glisk::RenderBuffer* third = changes.entries[2]->buffer.get();
    changes.collapse();
    EXPECT_EQ(changes.entryCount, 1u);
    EXPECT_EQ(changes.entries[0]->buffer.get(), third);
    EXPECT_EQ(changes.entries.size(), 3u) << "the other entries stay for reuse";
    // Zero changes shows that the comparison runs against the third state; the first or second
    // would differ from it.
    EXPECT_EQ(upload(changes, texture, width, rows, siz, 0, states[2]), 0u);
    changes.collapse();
    // The history now ends with the third state again, so going back to the first must count the
    // pixels in which those two differ. The 2 is the pixel size in bytes.
    EXPECT_EQ(upload(changes, texture, width, rows, siz, 0, states[0]), cpuChangedPixels(states[2], states[0], 2, nullptr));

    // A history of its own on the same texture: what is compared comes from the FramebufferChanges
    // object, not from what the texture was last used for. All 16 * 4 = 64 pixels count as new.
    FramebufferChanges single;
    single.collapse();
    EXPECT_EQ(single.entryCount, 0u);
    EXPECT_EQ(upload(single, texture, width, rows, siz, 0, states[0]), width * rows)
        << "after an empty collapse nothing compares";
}

// Console-order RAM bytes the colour encoder makes of an RGBA8 texel with no dithering.
void encodeTexel(const std::uint8_t* t, std::uint32_t x, std::uint32_t siz, std::uint8_t* out) {
    // 32-bit pixels keep the texel's four bytes in order.
    if (siz == 3) {
        std::memcpy(out, t, 4);
    } else if (siz == 2) {
        // Five bits each of red, green and blue from the top down, then one alpha bit, stored high
        // byte first. The alpha bit is bit 2 of the alpha byte, so only its low three bits matter:
        // 4 to 7 give 1, 0 to 3 give 0. The texel FF 80 08 04 becomes F800 | 0400 | 0002 | 1 =
        // FC03.
        const std::uint32_t v = std::uint32_t(t[0] >> 3) << 11 | std::uint32_t(t[1] >> 3) << 6 | std::uint32_t(t[2] >> 3) << 1 |
                                std::uint32_t((t[3] % 8) >> 2);
        out[0] = std::uint8_t(v >> 8);
        out[1] = std::uint8_t(v);
    } else {
        // One byte per pixel: even columns take red, odd columns green. `x` counts from the start
        // of the framebuffer row.
        out[0] = x % 2 == 0 ? t[0] : t[1];
    }
}

TEST_F(FramebufferChangesTest, TargetBandsReachGuestRamAndNothingElse) {
    const std::uint32_t targetWidth = 16, targetHeight = 12;
    std::mt19937 random(5);
    std::vector<std::uint8_t> texels(targetWidth * targetHeight * 4);
    for (std::uint8_t& b : texels)
        b = std::uint8_t(random());
    Vosk::RenderTarget target(0x100, Vosk::RenderTargetUsageColor, {}, false);
    target.resize(worker.get(), targetWidth, targetHeight);
    ASSERT_FALSE(target.isEmpty());
    // The expected bytes are worked out from `texels` as RGBA8, so the target has to store exactly
    // that format.
    ASSERT_EQ(target.format, RenderFormat::R8G8B8A8_UNORM);
    fillTarget(target, texels);

    struct Band {
        std::uint32_t width, siz, fmt, firstRow, endRow;
    };
    struct Case {
        const char* name;
        std::uint32_t address;
        std::vector<Band> bands; // recorded in one batch, read back in order
    };
    const std::uint32_t ramSize = 4096;
    // In the second case rows are 24 bytes, so the first band needs 48 and the second, which ends
    // at row 9, needs 216. The third starts at 0x101 + 13 = 0x10E, off any word boundary. In the
    // last, 4 rows of 64 bytes start 40 bytes before the end of RAM, so only 40 of the 256 may be
    // written.
    const Case cases[] = {
        {"32-bit band below row 0", 0x200, {{16, 3, 0, 3, 7}}},
        {"16-bit, then a band that outgrows the state", 0x100, {{12, 2, 0, 0, 2}, {12, 2, 0, 2, 9}}},
        {"8-bit odd width: unaligned rows", 0x101, {{13, 1, 4, 1, 6}}},
        {"one 16-bit pixel", 0x300, {{1, 2, 0, 0, 1}}},
        {"a band running past the end of guest RAM", ramSize - 40, {{16, 3, 0, 0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> ram(ramSize);
        for (std::uint32_t i = 0; i < ramSize; i++)
            ram[i] = std::uint8_t(i * 13 + 7);
        std::vector<std::uint8_t> expected = ram; // host order

        FramebufferChanges changes;
        onWorker([&] {
            for (const Band& b : c.bands) {
                changes.addTargetCopy(worker.get(), &target, b.width, b.firstRow, b.endRow, b.siz, b.fmt, 3, 0, pipelines);
            }
            return 0;
        });
        EXPECT_EQ(changes.targetCopyCount, c.bands.size());
        EXPECT_TRUE(changes.targetCopiesReady()) << "the batch was waited for";
        // The copies are read in the order they were recorded, each with the width, size and rows
        // it was recorded with.
        for (const Band& b : c.bands) {
            const std::uint32_t rowBytes = Vosk::framebufferRowBytes(b.width, b.siz);
            std::vector<std::uint8_t> console((b.endRow - b.firstRow) * rowBytes);
            for (std::uint32_t y = b.firstRow; y < b.endRow; y++) {
                for (std::uint32_t x = 0; x < b.width; x++) {
                    // The source steps by the target's width and the packed output by the band's
                    // own row size; only the first b.width columns of the target are used.
                    encodeTexel(&texels[(y * targetWidth + x) * 4], x, b.siz,
                                &console[(y - b.firstRow) * rowBytes + x * ((1u << b.siz) / 2)]);
                }
            }
            const std::uint32_t start = c.address + b.firstRow * rowBytes;
            // The number of bytes that still fit into guest RAM, which is what the read must
            // return. The subtraction is unsigned and relies on the band starting inside RAM, as
            // it does in all cases.
            const std::uint32_t inside = std::min<std::uint32_t>(console.size(), ramSize - start);
            Vosk::writeConsoleBytes(expected.data(), ramSize, start, console.data(), console.size());
            EXPECT_EQ(changes.readTargetCopyIntoRAM(ram.data(), ramSize, c.address, b.width, b.siz, b.firstRow, b.endRow),
                      inside);
        }
        EXPECT_TRUE(changes.targetCopiesReady());
        // With every copy consumed the read returns 0, and the comparison of the whole RAM below
        // also shows that it wrote nothing.
        EXPECT_EQ(changes.readTargetCopyIntoRAM(ram.data(), ramSize, c.address, 16, 3, 0, 1), 0u) << "no copy left";
        int wrong = 0;
        for (std::uint32_t i = 0; i < ramSize; i++) {
            if (ram[i] != expected[i] && wrong++ < 4)
                ADD_FAILURE() << "guest byte " << i << ": " << int(ram[i]) << " expected " << int(expected[i]);
        }
        changes.collapse();
        // Collapsing drops the consumed target copies along with the older states, leaving one
        // entry.
        EXPECT_EQ(changes.targetCopyCount, 0u);
        EXPECT_EQ(changes.entryCount, 1u);
    }
}

TEST_F(FramebufferChangesTest, AStateGrownByATargetCopyKeepsItsEarlierRows) {
    // An uploaded RAM state of rows 0..2, then a copy of rows 2..6: the grown state holds the old
    // rows, so uploading the same first rows again finds no change in them.
    const std::uint32_t width = 8, siz = 3;
    std::vector<std::uint8_t> texels(width * 8 * 4);
    for (std::size_t i = 0; i < texels.size(); i++)
        texels[i] = std::uint8_t(i * 5 + 1);
    Vosk::RenderTarget target(0x100, Vosk::RenderTargetUsageColor, {}, false);
    target.resize(worker.get(), width, 8);
    fillTarget(target, texels);
    Vosk::FramebufferTexturePool pool;
    Vosk::FramebufferTexturePool::Entry* texture = pool.acquire(worker.get(), false, width, 6, false);

    // Two rows of 8 four-byte pixels, 64 bytes, all of one value that the copy must not overwrite.
    std::vector<std::uint8_t> top(width * 2 * 4, 0x42);
    FramebufferChanges changes;
    upload(changes, texture, width, 2, siz, 0, top);
    onWorker([&] {
        changes.addTargetCopy(worker.get(), &target, width, 2, 6, siz, 0, 3, 0, pipelines);
        return 0;
    });
    EXPECT_EQ(changes.entryCount, 2u) << "the copy outgrew the uploaded state";
    EXPECT_GE(changes.entries[1]->capacity, width * 6 * 4u);

    // The expected state after the copy: the 64 uploaded bytes, then rows 2 to 5 of the target,
    // 128 bytes from texel byte 64 on. The raw texels can be used directly because the 32-bit
    // encoding leaves them unchanged.
    std::vector<std::uint8_t> whole(width * 6 * 4);
    std::memcpy(whole.data(), top.data(), top.size());
    std::memcpy(whole.data() + top.size(), &texels[width * 2 * 4], width * 4 * 4);
    // Zero changes over all six rows covers both halves: the old rows survived the growth and the
    // copied rows landed right behind them.
    EXPECT_EQ(upload(changes, texture, width, 6, siz, 0, whole), 0u);
}

} // namespace

namespace {

TEST_F(FramebufferChangesTest, ReadinessFollowsTheBatchFence) {
    FramebufferChanges changes;
    EXPECT_TRUE(changes.targetCopiesReady()) << "nothing recorded";
    // The target stays in this variable until the test ends, because the GPU reads its texture
    // after the submission further down.
    std::unique_ptr<Vosk::RenderTarget> target = uniformCopy(changes, 0x80);
    EXPECT_FALSE(changes.targetCopiesReady()) << "recorded, not submitted";
    std::vector<std::uint8_t> ram(256, 0x11);
    EXPECT_EQ(changes.readTargetCopyIntoRAM(ram.data(), 256, 0, 8, 3, 0, 8), 0u) << "an unsubmitted copy is not read";
    // The refused read does not move the read index, so the same copy can still be read once it
    // has been submitted.
    EXPECT_EQ(changes.targetCopyReadIndex, 0u);
    worker->commandList->end();
    worker->execute();

    // Polled without waiting: it turns true once the GPU has finished.
    bool ready = false;
    // At most 2000 rounds of 5 ms, about ten seconds, so a batch that never finishes fails the
    // test and does not hang it.
    for (int i = 0; i < 2000 && !ready; i++) {
        ready = changes.targetCopiesReady();
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ready);
    // 8 * 8 pixels of 4 bytes fill the whole 256-byte RAM.
    EXPECT_EQ(changes.readTargetCopyIntoRAM(ram.data(), 256, 0, 8, 3, 0, 8), 256u);
    EXPECT_EQ(ram[3], 0x80) << "console byte 0 of pixel 0";
    worker->wait(); // the fence may be reset only by the wait
    // Readiness must not fall back to false after the wait, although the fence may have been reset
    // by then.
    EXPECT_TRUE(changes.targetCopiesReady());
}

TEST_F(FramebufferChangesTest, ReadingASubmittedCopyWaitsForIt) {
    FramebufferChanges changes;
    std::unique_ptr<Vosk::RenderTarget> target = uniformCopy(changes, 0x33);
    worker->commandList->end();
    worker->execute();
    // Neither the worker nor the test waits after the submission, so the read itself has to. RAM
    // starts at 0 and the copy is uniformly 0x33, which makes any byte read too early visible.
    std::vector<std::uint8_t> ram(256, 0);
    EXPECT_EQ(changes.readTargetCopyIntoRAM(ram.data(), 256, 0, 8, 3, 0, 8), 256u);
    EXPECT_EQ(ram, std::vector<std::uint8_t>(256, 0x33));
    // Shows that the wait inside the read went through the worker's own accounting, with no
    // submission left open.
    EXPECT_EQ(worker->completed, worker->submitted);
}

} // namespace

namespace {

TEST_F(FramebufferChangesTest, TheChangeSetWritesBackAtTheFramebuffersOwnAlignment) {
    // An 8-bit framebuffer of width 13 at an address two bytes into a word, as the CPU write
    // check hands it over: `bytes` is its address inside a run of words from 0x100.
    Vosk::Framebuffer framebuffer;
    framebuffer.addressStart = 0x102;
    framebuffer.siz = 1;
    framebuffer.width = 13;
    std::mt19937 random(9);
    std::vector<std::uint8_t> texels(16 * 8 * 4);
    for (std::uint8_t& b : texels)
        b = std::uint8_t(random());
    // The target is 16 pixels wide and the framebuffer 13, so the copies below take only the first
    // 13 columns of each row.
    Vosk::RenderTarget target(0x102, Vosk::RenderTargetUsageColor, {}, false);
    target.resize(worker.get(), 16, 8);
    fillTarget(target, texels);

    Vosk::FramebufferChangeSet set;
    Vosk::Framebuffer other;
    other.addressStart = 0x9000;
    EXPECT_TRUE(set.nextCopyReady(other)) << "no history: nothing to wait for";
    EXPECT_FALSE(set.hasPendingCopy(other));

    // The history is looked up by address, so this is the same one the set finds for `framebuffer`
    // through its addressStart.
    Vosk::FramebufferChanges& changes = set.forAddress(0x102);
    onWorker([&] {
        // Two copies are queued: rows 1 to 3, which are written back below, and rows 0 to 1, which
        // are skipped.
        changes.addTargetCopy(worker.get(), &target, 13, 1, 4, 1, 4, 3, 0, pipelines);
        changes.addTargetCopy(worker.get(), &target, 13, 0, 2, 1, 4, 3, 0, pipelines);
        return 0;
    });
    EXPECT_TRUE(set.nextCopyReady(framebuffer));
    ASSERT_TRUE(set.hasPendingCopy(framebuffer));

    std::vector<std::uint8_t> words(64);
    for (std::size_t i = 0; i < words.size(); i++)
        words[i] = std::uint8_t(0xC0 + i);
    std::vector<std::uint8_t> expected = words;
    std::vector<std::uint8_t> console(3 * 13);
    for (std::uint32_t y = 1; y < 4; y++) {
        for (std::uint32_t x = 0; x < 13; x++) {
            console[(y - 1) * 13 + x] = x % 2 == 0 ? texels[(y * 16 + x) * 4] : texels[(y * 16 + x) * 4 + 1];
        }
    }
    // Row 1 starts 2 + 13 = 15 bytes into the run of words, and the three rows cover bytes 15 to
    // 53.
    Vosk::writeConsoleBytes(expected.data(), 64, 2 + 13, console.data(), console.size());
    // The pointer is two bytes into a word, and the byte swap has to follow the real word
    // boundaries. Console byte 15 of the run belongs at host index 15 ^ 3 = 12; swapping relative
    // to the passed pointer would put it at 2 + (13 ^ 3) = 16.
    set.writeCopy(framebuffer, 13, 1, 4, words.data() + 2, words.size() - 2);
    EXPECT_EQ(words, expected);

    // writeCopy consumed one copy only, so the second is still queued.
    ASSERT_TRUE(set.hasPendingCopy(framebuffer));
    set.skipCopy(framebuffer);
    EXPECT_FALSE(set.hasPendingCopy(framebuffer));
    set.skipCopy(framebuffer); // nothing left: no effect
    // Writing and skipping both advance the read index, one each; the extra skip on an empty queue
    // did not move it past the two recorded copies.
    EXPECT_EQ(changes.targetCopyReadIndex, 2u);
    set.waitForCopies();
}

} // namespace
