// The CPU framebuffer-write check: deferred copies reach guest memory word by word and keep
// every word the CPU changed, while another thread writes guest words.
#include <atomic>
#include <functional>
#include <thread>

#include "dl_fixture.h"

using namespace vtest;

namespace {

constexpr std::uint32_t Address = 0x100000;
constexpr std::uint32_t Width = 16, Rows = 4; // 16-bit: 32 bytes a row, 32 words
constexpr std::uint32_t Rendered = 0xAAAA5555;

// The rendered copy: every word of the rows becomes Rendered. A hook may act on guest memory
// part-way, as a CPU running beside the check would.
struct FakeCopies : Vosk::RAMCopySource {
    int pending = 0;
    int skipped = 0;
    std::function<void()> during;
    bool nextCopyReady(const Vosk::Framebuffer&) override { return true; }
    void waitForCopies() override {}
    bool hasPendingCopy(const Vosk::Framebuffer&) override { return pending > 0; }
    void skipCopy(Vosk::Framebuffer&) override {
        pending--;
        skipped++;
    }
    void writeCopy(Vosk::Framebuffer& fb, std::uint32_t width, std::uint32_t firstRow, std::uint32_t endRow, std::uint8_t* bytes,
                   std::size_t size) override {
        pending--;
        std::size_t from = std::size_t(firstRow) * fb.rowBytes(width), to = std::size_t(endRow) * fb.rowBytes(width);
        for (std::size_t i = from; i + 4 <= to && i + 4 <= size; i += 4) {
            std::memcpy(bytes + i, &Rendered, 4);
        }
        if (during) during();
    }
};

class CPUWriteTest : public DisplayListTest {
protected:
    CPUWriteTest() { state->writeBacks.ramCopySource = &copies; }
    std::atomic_ref<std::uint32_t> word(std::uint32_t i) {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(memory.data() + Address + i * 4));
    }
    // One deferred copy of the framebuffer's rows, saved as the renderer last knew them.
    void defer() {
        Vosk::Framebuffer& fb = state->framebuffers.framebufferTracker.get(Address, 2, Width, Rows);
        fb.ramCopyBytes = Width * 2 * Rows;
        state->saveFramebufferRAM(fb, Width, Rows);
        state->writeBacks.pendingRAMCopies.push_back({Address, Width, 0, Rows});
        copies.pending = 1;
    }
    FakeCopies copies;
};

TEST_F(CPUWriteTest, CopiesReachMemoryWhenTheCPUWroteNothing) {
    defer();
    state->checkHostFramebufferWrites(false);
    for (std::uint32_t i = 0; i < 32; i++)
        EXPECT_EQ(word(i).load(), Rendered);
    EXPECT_EQ(state->writeBacks.cpuWriteReports, 0u);
    EXPECT_TRUE(state->writeBacks.ramCopyMap.empty());
    EXPECT_TRUE(state->writeBacks.pendingRAMCopies.empty());
    // The framebuffer's hash follows what was written.
    EXPECT_EQ(state->framebuffers.framebufferTracker.find(Address)->ramHash,
              Vosk::hashRDRAM(memory.data(), MemorySize, Address, 128));
}

TEST_F(CPUWriteTest, AWriteBeforeTheCheckKeepsTheCPUsWordsAndSkipsTheCopy) {
    defer();
    word(5).store(0x12345678);
    testing::internal::CaptureStderr();
    state->checkHostFramebufferWrites(false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Vosk: the CPU wrote to the framebuffer at 0x00100000 before its frame was copied to RAM a list "
                   "late; it keeps what the CPU wrote (1 times so far)\n");
    EXPECT_EQ(word(5).load(), 0x12345678u);
    EXPECT_EQ(word(0).load(), 0u);
    EXPECT_EQ(copies.skipped, 1);
}

TEST_F(CPUWriteTest, AWriteDuringTheCopyStopsItAtThatWord) {
    defer();
    copies.during = [&] { word(10).store(0x0BADF00D); };
    testing::internal::CaptureStderr();
    state->checkHostFramebufferWrites(false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" while its frame"), std::string::npos);
    for (std::uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(word(i).load(), Rendered);
    EXPECT_EQ(word(10).load(), 0x0BADF00Du);
    EXPECT_EQ(word(11).load(), 0u);
    EXPECT_EQ(state->writeBacks.cpuWriteReports, 1u);
}

TEST_F(CPUWriteTest, ReportsThinOutAfterTheSixteenth) {
    testing::internal::CaptureStderr();
    for (int round = 0; round < 40; round++) {
        defer();
        word(0).store(static_cast<std::uint32_t>(round + 1));
        state->checkHostFramebufferWrites(false);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 17); // 1 to 16, then 32
    EXPECT_NE(err.find("(32 times so far)"), std::string::npos);
    EXPECT_EQ(err.find("(17 times so far)"), std::string::npos);
    EXPECT_EQ(state->writeBacks.cpuWriteReports, 40u);
}

TEST_F(CPUWriteTest, RacingGuestWritesAreNeverOverwritten) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> written{0};
    std::thread guest([&] {
        std::uint32_t n = 1;
        while (!stop.load()) {
            word(n % 32).store(0xC0000000u | n);
            written.store(n);
            n++;
        }
    });
    while (written.load() == 0)
        std::this_thread::yield();
    // The copy waits until the guest has written a word after the copy began: the CPU always
    // wins a word. The guest publishes a count after each word, so the word behind the next
    // count may already have been written (and saved) before the copy began; the one after it
    // cannot have been.
    copies.during = [&] {
        std::uint32_t seen = written.load();
        while (written.load() < seen + 2)
            std::this_thread::yield();
    };
    testing::internal::CaptureStderr();
    std::uint32_t reportsBefore = state->writeBacks.cpuWriteReports;
    for (int round = 0; round < 200; round++) {
        std::uint32_t reports = state->writeBacks.cpuWriteReports;
        for (std::uint32_t i = 0; i < 32; i++)
            word(i).store(0);
        defer();
        state->checkHostFramebufferWrites(false);
        // Every word holds the renderer's value, a CPU value or (not reached yet) the old 0.
        for (std::uint32_t i = 0; i < 32; i++) {
            std::uint32_t v = word(i).load();
            EXPECT_TRUE(v == Rendered || (v & 0xC0000000u) == 0xC0000000u || v == 0u) << v;
        }
        EXPECT_EQ(state->writeBacks.cpuWriteReports - reports, 1u); // one report per copy
    }
    EXPECT_GT(state->writeBacks.cpuWriteReports, reportsBefore); // the CPU won some words
    stop.store(true);
    guest.join();
    testing::internal::GetCapturedStderr();
    EXPECT_GT(written.load(), 0u);
}

} // namespace
