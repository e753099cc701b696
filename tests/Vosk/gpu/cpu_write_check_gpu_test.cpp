// The CPU framebuffer-write check with real deferred readbacks: render-target bands copied on
// lavapipe and left in flight, applied by the display-list side's check through the framebuffer
// change set while a guest-like thread writes guest memory. Built also with ThreadSanitizer
// (-DZEPHRO_SANITIZE=thread), where it must run without a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gpu_test_support.h"
#include "vosk/core/state.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/render_target.h"

namespace {

using glisk::RenderTextureLayout;

constexpr std::uint32_t MemorySize = 4u << 20;
constexpr std::uint32_t Address = 0x100000;
constexpr std::uint32_t Width = 320, Rows = 24; // 16-bit pixels: 640 bytes a row
constexpr std::uint32_t Words = Width * 2 * Rows / 4;
// RGBA8 texel (F8, 10, 88, FF) as a 16-bit 5551 pixel is F8A3; two of them fill a word.
constexpr std::uint8_t Texel[4] = {0xF8, 0x10, 0x88, 0xFF};
constexpr std::uint32_t Rendered = 0xF8A3F8A3;
constexpr std::uint32_t Untouched = 0x5EE05EE0; // guest words around the framebuffer
constexpr std::uint32_t GuestTag = 0xC0000000;

// What the guest-like thread does: nothing, one write on request, or writes as fast as it can.
enum class Guest { Idle, WriteOnce, Race };

class CPUWriteCheckGpuTest : public vosk_gpu_test::GpuTest {
protected:
    static inline Vosk::BuiltinPipelines* pipelines = nullptr;

    void SetUp() override {
        GpuTest::SetUp();
        if (pipelines == nullptr) {
            pipelines = new Vosk::BuiltinPipelines(false, false);
            ASSERT_TRUE(pipelines->createCommonPipelines(renderInterface(), device())) << pipelines->failure();
        }
        worker = makeWorker("Framebuffer Graphics");
        state = std::make_unique<Vosk::State>(memory.data(), MemorySize);
        state->writeBacks.ramCopySource = &changeSet;
    }
    void TearDown() override {
        state.reset();
        GpuTest::TearDown();
    }
    static void TearDownTestSuite() {
        delete pipelines;
        pipelines = nullptr;
    }

    std::atomic_ref<std::uint32_t> word(std::uint32_t address) {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(memory.data() + address));
    }

    void fillTarget(Vosk::RenderTarget& target) {
        std::vector<std::uint8_t> texels;
        for (std::uint32_t i = 0; i < target.width * target.height; i++)
            texels.insert(texels.end(), Texel, Texel + 4);
        std::unique_ptr<glisk::RenderBuffer> staging = makeUploadBuffer(texels.data(), texels.size());
        Vosk::GpuWorkerScope scope(worker.get());
        glisk::RenderTextureBarrier toCopy(target.texture.get(), RenderTextureLayout::COPY_DEST);
        worker->commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        worker->commandList->copyTextureRegion(glisk::RenderTextureCopyLocation::Subresource(target.texture.get()),
                                               glisk::RenderTextureCopyLocation::PlacedFootprint(
                                                   staging.get(), target.format, target.width, target.height, 1, target.width));
        glisk::RenderTextureBarrier toRead(target.texture.get(), RenderTextureLayout::SHADER_READ);
        worker->commandList->barriers(glisk::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(MemorySize, 0);
    std::unique_ptr<Vosk::State> state;
    Vosk::FramebufferChangeSet changeSet;
    Vosk::GpuWorkerPointer worker;
};

TEST_F(CPUWriteCheckGpuTest, DeferredReadbacksMeetAWritingGuestThread) {
    Vosk::RenderTarget target(Address, Vosk::RenderTargetUsageColor, {}, false);
    target.resize(worker.get(), Width, Rows);
    ASSERT_FALSE(target.isEmpty());
    fillTarget(target);
    Vosk::Framebuffer& fb = state->framebuffers.framebufferTracker.get(Address, 2, Width, Rows);
    fb.ramCopyBytes = Width * 2 * Rows;
    Vosk::FramebufferChanges& changes = changeSet.forAddress(Address);

    std::atomic<Guest> mode{Guest::Idle};
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> writeRequest{0}; // a word index + 1 to write once, 0 for none
    std::atomic<std::uint32_t> guestWrites{0};
    std::atomic<bool> seenIdle{false}; // set by every pass of the guest loop that found it idle
    std::thread guest([&] {
        std::uint32_t n = 1;
        while (!stop.load()) {
            if (const std::uint32_t request = writeRequest.load(); request != 0) {
                word(Address + (request - 1) * 4).store(GuestTag | n++, std::memory_order_relaxed);
                guestWrites.fetch_add(1);
                writeRequest.store(0);
            } else if (mode.load() == Guest::Race) {
                word(Address + (n * 7 % Words) * 4).store(GuestTag | n, std::memory_order_relaxed);
                n++;
                guestWrites.fetch_add(1);
            } else {
                seenIdle.store(true);
                std::this_thread::yield();
            }
        }
    });

    std::uint32_t deferredCalls = 0, appliedRounds = 0, racedReports = 0, racedRendered = 0;
    const Guest modes[] = {Guest::Idle, Guest::WriteOnce, Guest::Race};
    for (std::uint32_t round = 0; round < 60; round++) {
        const Guest m = modes[round % 3];
        SCOPED_TRACE("round " + std::to_string(round));
        word(Address - 4).store(Untouched);
        word(Address + Words * 4).store(Untouched);
        for (std::uint32_t i = 0; i < Words; i++)
            word(Address + i * 4).store(0);

        // The band's readback is recorded and submitted, not waited for; the copy is deferred
        // with RAM as the renderer knows it.
        worker->commandList->begin();
        changes.addTargetCopy(worker.get(), &target, Width, 0, Rows, 2, 0, 3, 0, pipelines);
        worker->commandList->end();
        worker->execute();
        state->saveFramebufferRAM(fb, Width, Rows);
        state->writeBacks.pendingRAMCopies.push_back({Address, Width, 0, Rows});
        const std::uint32_t reportsBefore = state->writeBacks.cpuWriteReports;

        if (m == Guest::WriteOnce) {
            writeRequest.store(5 + 1);
            while (writeRequest.load() != 0)
                std::this_thread::yield();
        }
        if (m == Guest::Race) {
            // The guest starts writing once the readback is ready, so that it races the
            // comparison and the word-by-word exchange rather than only the wait.
            while (!changeSet.nextCopyReady(fb))
                std::this_thread::yield();
            mode.store(m);
        }
        // Asked while the GPU may still be busy: the check leaves the copy for a later call
        // until the readback has finished.
        for (int i = 0; i < 4000 && !state->writeBacks.pendingRAMCopies.empty(); i++) {
            state->checkHostFramebufferWrites(true);
            if (!state->writeBacks.pendingRAMCopies.empty()) {
                deferredCalls++;
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        }
        // No guest write of this round may land after it.
        mode.store(Guest::Idle);
        seenIdle.store(false);
        while (!seenIdle.load())
            std::this_thread::yield();
        ASSERT_TRUE(state->writeBacks.pendingRAMCopies.empty()) << "the readback never became ready";
        EXPECT_TRUE(state->writeBacks.ramCopyMap.empty());
        EXPECT_EQ(changes.targetCopyReadIndex, changes.targetCopyCount) << "the copy was applied or skipped";
        worker->wait(); // the worker's fence is reset before its next submission
        changes.collapse();

        EXPECT_EQ(word(Address - 4).load(), Untouched);
        EXPECT_EQ(word(Address + Words * 4).load(), Untouched);
        const std::uint32_t reports = state->writeBacks.cpuWriteReports - reportsBefore;
        switch (m) {
        case Guest::Idle:
            EXPECT_EQ(reports, 0u);
            for (std::uint32_t i = 0; i < Words; i++)
                EXPECT_EQ(word(Address + i * 4).load(), Rendered) << "word " << i;
            appliedRounds++;
            break;
        case Guest::WriteOnce:
            // Written before the check: the guest's word stays and nothing else is written.
            EXPECT_EQ(reports, 1u);
            for (std::uint32_t i = 0; i < Words; i++) {
                const std::uint32_t v = word(Address + i * 4).load();
                EXPECT_TRUE(i == 5 ? (v & GuestTag) == GuestTag : v == 0) << "word " << i << ": " << std::hex << v;
            }
            break;
        case Guest::Race:
            // Every word holds the renderer's value, a guest value, or the old 0 where the copy
            // stopped; never anything else.
            EXPECT_LE(reports, 1u);
            racedReports += reports;
            for (std::uint32_t i = 0; i < Words; i++) {
                const std::uint32_t v = word(Address + i * 4).load();
                EXPECT_TRUE(v == Rendered || (v & GuestTag) == GuestTag || v == 0) << "word " << i << ": " << std::hex << v;
                racedRendered += v == Rendered;
            }
            break;
        }
    }
    stop.store(true);
    guest.join();
    EXPECT_EQ(appliedRounds, 20u);
    EXPECT_GE(guestWrites.load(), 20u);
    RecordProperty("deferredCalls", std::to_string(deferredCalls));
    RecordProperty("racedReports", std::to_string(racedReports));
    RecordProperty("racedRenderedWords", std::to_string(racedRendered));
}

} // namespace
