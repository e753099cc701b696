// One debugger frame (the frame pass and the tree) over a frame of 10,000 draw calls, against the
// full sync that completed that frame. Argument 0: the tree collapsed; 1: the path to the last
// draw call open (every call's header listed, the last one's details drawn). The frame
// is interpreted from a display list of fill rectangles, each with its own fill colour (so each
// is its own draw call); the full sync is timed on its own, then the debugger frame is drawn in a
// headless Dear ImGui frame over the handed-over workload. "perFullSync" is the debugger frame's
// time divided by the full sync's, both measured in each iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <imgui.h>
#include <zephro/abi/guest_memory.h>

#include "headless_imgui.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"
#include "vosk/tools/debugger.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t DrawCalls = 10000;
constexpr std::uint32_t MemorySize = 4u << 20;

// Two slots taken in turn, with nothing behind them: the slot handed over stays as it was.
class TwoSlots : public Vosk::WorkloadQueue {
public:
    TwoSlots() {
        for (auto& slot : slots) {
            slot = std::make_unique<Vosk::Workload>();
        }
    }
    Vosk::Workload& writeSlot() override { return *slots[cursor]; }
    std::uint32_t writeCursor() const override { return cursor; }
    void advanceWriteCursor() override { cursor ^= 1u; }
    Vosk::Workload* lastWrittenSlot() override { return slots[cursor ^ 1u].get(); }

private:
    std::unique_ptr<Vosk::Workload> slots[2];
    std::uint32_t cursor = 0;
};

struct Frame {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(MemorySize);
    Vosk::Interpreter interpreter;
    std::unique_ptr<Vosk::State> state;
    TwoSlots slots;
    std::uint32_t miInterrupt = 0;
    std::uint32_t drawList = 0x10000;
    std::uint32_t syncList = 0;

    std::uint32_t put(std::uint32_t address, std::uint32_t w0, std::uint32_t w1) {
        zephro::mem_write_u32(memory.data(), 0x80000000u + address, w0);
        zephro::mem_write_u32(memory.data(), 0x80000000u + address + 4, w1);
        return address + 8;
    }

    Frame() {
        state = std::make_unique<Vosk::State>(memory.data(), MemorySize);
        state->setInterrupts(&miInterrupt, nullptr, nullptr);
        state->setWorkloadQueue(&slots);
        interpreter.selectFamily(*state, Vosk::GBIFamily::F3DEX2);
        state->workload().begin(state->frames.workloadCounter);
        // Colour image; then per draw call a fill colour and a rectangle; then the end.
        std::uint32_t a = put(drawList, 0xFF10013Fu, 0x00100000u);
        for (std::uint32_t i = 0; i < DrawCalls; i++) {
            const std::uint32_t x = (i % 300) << 2, y = ((i / 300) % 220) << 2;
            a = put(a, 0xF7000000u, 0x00010001u * (i + 1));
            a = put(a, 0xF6000000u | ((x + 16) << 12) | (y + 16), (x << 12) | y);
        }
        put(a, 0xDF000000u, 0);
        syncList = a + 16;
        put(put(syncList, 0xE9000000u, 0), 0xDF000000u, 0);
    }
};

void drawDebuggerFrame(Vosk::Debugger& debugger, Vosk::Workload& workload, const Vosk::VI& vi,
                       Vosk::FramebufferTracker& tracker) {
    ImGui::NewFrame(); // headless: no back end
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("Game editor");
    Vosk::DrawCallKey key;
    bool create = false;
    debugger.draw(workload, vi, tracker, nullptr, key, create);
    ImGui::End();
    ImGui::Render();
}

void BM_DebuggerFrameOf10000DrawCalls(benchmark::State& state) {
    HeadlessImGui ui;

    Frame frame;
    Vosk::Debugger debugger;
    debugger.viewNativeSamplers = true; // every call gets a colour
    if (state.range(0) == 1) {
        debugger.selectedCall = DrawCalls - 1;
        debugger.revealPending = true; // the headers stay open after the first frame
    }
    Vosk::VI vi;
    double fullSyncSeconds = 0, debuggerSeconds = 0;
    std::uint32_t calls = 0;
    for (auto _ : state) {
        frame.interpreter.processDisplayListsAt(*frame.state, frame.drawList);
        const auto t0 = Clock::now();
        frame.interpreter.processDisplayListsAt(*frame.state, frame.syncList);
        const auto t1 = Clock::now();
        Vosk::Workload& shown = *frame.slots.lastWrittenSlot();
        drawDebuggerFrame(debugger, shown, vi, frame.state->framebuffers.framebufferTracker);
        const auto t2 = Clock::now();
        calls = shown.drawCallTotal;
        const double debuggerFrame = std::chrono::duration<double>(t2 - t1).count();
        fullSyncSeconds += std::chrono::duration<double>(t1 - t0).count();
        debuggerSeconds += debuggerFrame;
        state.SetIterationTime(debuggerFrame);
    }
    state.counters["drawCalls"] = calls;
    state.counters["perFullSync"] = debuggerSeconds / fullSyncSeconds;
    state.counters["fullSyncMs"] = fullSyncSeconds * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DebuggerFrameOf10000DrawCalls)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
