// Frame completion costs, each as a ratio to a reference measured in the same process:
// - interpretation plus completion of a synthetic 10,000-command frame against interpreting
//   the same list without its full sync;
// - fullSync at 100, 1,000 and 10,000 draw calls (time per draw call against an empty sync);
// - TMEM replay of a 4 KiB load tile against memcpy of the same bytes.
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "vosk/core/interpreter.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace {

constexpr std::uint32_t MemorySize = 4u << 20;
// The list takes 10,000 commands of 8 bytes, so it ends at 0x113880, well below the colour image
// at 0x200000.
constexpr std::uint32_t ListAddress = 0x100000;
constexpr int CommandCount = 10000;

// Returns the mean time of one run; the repetitions smooth out the noise of a single short one.
template <class F>
double secondsPerRun(F&& run, int repetitions) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repetitions; i++) {
        run();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repetitions;
}

// The state keeps pointers into this object (memory, services, miRegister), so a Frame must stay
// where it was built. memory is declared before state because state's constructor takes its data
// pointer.
struct Frame {
    explicit Frame(bool withSync) : memory(MemorySize, 0), state(memory.data(), MemorySize) {
        state.setFrameServices(&services);
        state.setInterrupts(&miRegister, nullptr, nullptr);
        state.config.emulatorConfig.framebufferRenderToRAM = false;
        interpreter.selectFamily(state, Vosk::GBIFamily::F3DEX2);
        // Identity matrix at 0x2000, viewport at 0x2100, 32 vertices at 0x3000.
        for (int i = 0; i < 4; i++) {
            std::uint16_t one = 1;
            // Diagonal element i is the 16-bit value at byte i * 10, and ^ 2 swaps the halves of
            // each 32-bit word, since words are stored in host order. Offsets 0, 10, 20 and 30
            // become 2, 8, 22 and 28. The fractional halves stay zero.
            std::memcpy(memory.data() + (0x2000 + ((i * 10) ^ 2)), &one, 2);
        }
        std::uint32_t at = ListAddress;
        auto put = [&](std::uint32_t w0, std::uint32_t w1) {
            std::memcpy(memory.data() + at, &w0, 4);
            std::memcpy(memory.data() + at + 4, &w1, 4);
            at += 8;
        };
        put(0xFF10013F, 0x200000);   // colour image
        // The corner is in quarter pixels: 0x500 is 1280, or 320 pixels, and 0x3C0 is 960, or 240
        // pixels.
        put(0xED000000, 0x005003C0); // scissor
        // Two commands are already written, so counting starts at 2. The loop brings the total to
        // 9,998, and the sync and the end command make 10,000. Without the sync there are 9,999.
        int n = 2;
        while (n < CommandCount - 2) {
            switch (n % 10) {
            case 0: put(0xDA380003, 0x00002000); break;
            case 1: put(0x01020040, 0x00003000); break;
            case 2: put(0x05000204, 0); break;
            case 3: put(0x06000204, 0x00060810); break;
            case 4: put(0xD9FFFFFF, 0x00020000); break;
            case 5: put(0xE2001D00, 0x00000008); break;
            case 6: put(0xFB000000, static_cast<std::uint32_t>(n)); break;
            case 7: put(0xFC121824, 0xFF33FFFF); break;
            case 8: put(0xF5100000, 0x07000000 | static_cast<std::uint32_t>(n & 0xF)); break;
            default: put(0xE7000000, 0); break;
            }
            n++;
        }
        if (withSync) {
            put(0xE9000000, 0);
        }
        put(0xDF000000, 0);
    }
    void run() {
        // The workload is emptied before each run; otherwise the draws of the frame without a sync
        // would pile up from run to run.
        state.workload().begin(0);
        interpreter.processDisplayListsAt(state, ListAddress);
    }
    std::vector<std::uint8_t> memory;
    Vosk::Interpreter interpreter;
    Vosk::State state;
    Vosk::OfflineFrameServices services;
    std::uint32_t miRegister = 0;
};

void BM_InterpretAndCompleteFrame(benchmark::State& bench) {
    Frame reference(false);
    Frame complete(true);
    // Untimed runs first, so that first-use costs such as growing storage do not distort either
    // side of the ratio.
    for (int i = 0; i < 3; i++) {
        reference.run();
        complete.run();
    }
    double referenceTime = secondsPerRun([&] { reference.run(); }, 20);
    for (auto _ : bench) {
        complete.run();
        benchmark::ClobberMemory();
    }
    // The ratio uses this separate average of 20 runs, taken the same way as the reference, and
    // not the library's own loop time.
    double completeTime = secondsPerRun([&] { complete.run(); }, 20);
    bench.counters["ratio_to_interpretation"] = completeTime / referenceTime;
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * CommandCount);
}
BENCHMARK(BM_InterpretAndCompleteFrame)->Unit(benchmark::kMicrosecond);

void BM_FullSync(benchmark::State& bench) {
    auto calls = static_cast<int>(bench.range(0));
    std::vector<std::uint8_t> memory(MemorySize, 0);
    Vosk::Interpreter interpreter;
    Vosk::State state(memory.data(), MemorySize);
    Vosk::OfflineFrameServices services;
    state.setFrameServices(&services);
    std::uint32_t mi = 0;
    state.setInterrupts(&mi, nullptr, nullptr);
    state.config.emulatorConfig.framebufferRenderToRAM = false;
    interpreter.selectFamily(state, Vosk::GBIFamily::F3DEX2);
    // Records count rectangles without syncing. The environment colour changes before each one,
    // and the width argument runs from 40 to 103 and repeats every 64 calls.
    auto record = [&](int count) {
        state.rdp->setColorImage(0, 2, 320, 0x200000);
        state.rdp->setScissor(0, 0, 0, 1280, 960);
        for (int i = 0; i < count; i++) {
            state.rdp->setEnvColor(static_cast<std::uint32_t>(i));
            state.rdp->fillRect(0, 0, 40 + (i & 63), 40);
        }
    };
    record(0);
    // With no rectangles recorded, this is the fixed cost of a sync, the base of
    // ratio_to_empty_sync.
    double emptySync = secondsPerRun([&] { state.fullSync(); }, 50);
    double syncSeconds = 0.0;
    for (auto _ : bench) {
        // Recording is outside both clocks: the library's is paused, and the local one starts just
        // before the sync.
        bench.PauseTiming();
        record(calls);
        bench.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        state.fullSync();
        syncSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double perSync = syncSeconds / static_cast<double>(bench.iterations());
    bench.counters["draw_calls"] = calls;
    bench.counters["ratio_to_empty_sync"] = perSync / emptySync;
    // For example, 1 ms per sync with 1,000 draw calls gives 1,000 ns per call, with the fixed
    // cost included.
    bench.counters["ns_per_draw_call"] = perSync * 1e9 / calls;
}
BENCHMARK(BM_FullSync)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TMEMReplay(benchmark::State& bench) {
    std::vector<std::uint8_t> memory(MemorySize, 0x5A);
    Vosk::State state(memory.data(), MemorySize);
    // A 64x32 16-bit load tile: 4096 bytes, 32 rows of 128.
    Vosk::LoadOperation op;
    op.type = Vosk::LoadOperation::Tile;
    op.tile.size = 2;
    // A row is 64 texels of 2 bytes, 128 bytes, which is 16 words of 64 bits. The lower right
    // corner is inclusive and in quarter texels, hence 63 * 4 and 31 * 4.
    op.tile.line = 16;
    op.tile.lrs = 63 * 4;
    op.tile.lrt = 31 * 4;
    op.image = {0x10000, 0, 2, 64};
    std::vector<std::uint8_t> copy(4096);
    double memcpyTime = secondsPerRun(
        [&] {
            // The source address depends on the previous copy, so the compiler cannot hoist the
            // copy out of the loop. The bytes are 0 at first and then 0x5A, both even, so the
            // offset stays 0 and the source is the tile's own image address.
            std::memcpy(copy.data(), memory.data() + 0x10000 + (copy[0] & 1), 4096);
            benchmark::DoNotOptimize(copy.data());
        },
        20000);
    for (auto _ : bench) {
        state.rdp->replayLoad(op);
        benchmark::DoNotOptimize(state.rdp->tmem.data());
    }
    // Fewer repetitions than for memcpy are used; both figures are means per run, so the ratio
    // still holds.
    double replayTime = secondsPerRun([&] { state.rdp->replayLoad(op); }, 2000);
    bench.counters["ratio_to_memcpy"] = replayTime / memcpyTime;
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * 4096);
}
BENCHMARK(BM_TMEMReplay);

} // namespace
