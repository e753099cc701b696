// The debugger's pause with the real display-list side and the real workload and present rings:
// F4 (handed to the debugger window in an inspector frame, as the inspector does) stops
// interpretation while every task still raises its interrupts, screen updates repeat the last
// workload and present unchanged, and F4 again resumes. The workload thread's stand-in reads
// the highlight colours of the slot it processes, slowly, so an inspector frame that wrote them
// before that thread was done with the slot is seen (and reported by ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "dl_fixture.h"
#include "headless_imgui.h"
#include "vosk/app/present_ring.h"
#include "vosk/app/workload_ring.h"
#include "vosk/tools/debugger.h"

namespace {

using namespace std::chrono_literals;
using namespace vtest::cmd;

struct ProcessedWorkload {
    std::uint32_t slot = 0;
    std::uint64_t id = 0;
    std::uint32_t drawCalls = 0;
    bool repeat = false;
};

// Stands in for workload processing: reads what the renderer reads of the slot (its draw calls
// and their highlight colours), taking its time, then publishes the id.
class SlowReader : public Vosk::WorkloadProcessor {
public:
    std::atomic<const Vosk::Workload*> reading{nullptr}; // the slot being read, null between slots
    std::atomic<std::uint32_t> colored{0};
    std::mutex m;
    std::vector<ProcessedWorkload> seen;
    void process(Vosk::WorkloadRing& ring, std::uint32_t slot) override {
        Vosk::Workload& w = ring.slot(slot);
        reading = &w;
        std::uint32_t colors = 0;
        for (int pass = 0; pass < 20; pass++) {
            for (std::uint32_t p = 0; p < w.fbPairCount; p++) {
                for (const Vosk::Projection& projection : w.fbPairs[p].projections) {
                    for (std::uint32_t i = 0; i < projection.drawCallCount; i++) {
                        colors += projection.drawCalls[i].highlightColor != 0 ? 1 : 0;
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back({slot, w.workloadId, w.drawCallTotal, w.repeat != 0});
        }
        reading = nullptr;
        colored += colors; // the reads count: they are not optimised away
        ring.publishProcessedId(w.workloadId);
    }
    std::vector<ProcessedWorkload> taken() {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
};

struct ShownPresent {
    std::uint64_t workloadId = 0;
    std::uint32_t line = 0; // the VI state's current line: it changes at every screen update
    bool repeat = false;
};

class RecordingPresenter : public Vosk::SlotPresenter {
public:
    std::mutex m;
    std::vector<ShownPresent> shown;
    void present(Vosk::PresentRing& ring, Vosk::PresentSlot& slot) override {
        {
            std::lock_guard<std::mutex> lock(m);
            shown.push_back({slot.workloadId, slot.vi.vCurrentLine, slot.repeat});
        }
        ring.publishPresentedId(slot.presentId);
    }
    std::vector<ShownPresent> presents() {
        std::lock_guard<std::mutex> lock(m);
        return shown;
    }
};

class DebuggerPause : public vtest::DisplayListTest {
protected:
    static constexpr std::uint32_t ColorImage = 0x100000;

    // One frame: a colour image and `rects` fill rectangles, then the full sync.
    std::uint32_t frameList(std::uint32_t address, int rects) {
        std::uint32_t end = put(address, {rdp::colorImage(0, 2, 320, ColorImage)});
        for (int i = 0; i < rects; i++) {
            const std::uint32_t x = 10u + 20u * static_cast<std::uint32_t>(i);
            end = put(end, {rdp::fillColor(0x00010001u * static_cast<std::uint32_t>(i + 1)), rdp::fillRect(x, 10, x + 10, 20)});
        }
        return put(end, {rdp::fullSync(), f3dex2::endDl()});
    }

    // A display-list task as the Application runs it.
    void task(std::uint32_t address) {
        if (!state->answerPausedTask(true)) {
            run(address);
        }
    }
};

TEST_F(DebuggerPause, F4StopsInterpretationWhileInterruptsComeAndTheShownFrameStays) {
    SlowReader reader;
    RecordingPresenter presenter;
    Vosk::WorkloadRing workloads;
    Vosk::PresentRing presents;
    workloads.start(&reader, &presents, {});
    presents.start(&presenter, &workloads);
    select(Vosk::GBIFamily::F3DEX2);
    state->setWorkloadQueue(&workloads);
    state->setPresentQueue(&presents);
    state->workload().begin(state->frames.workloadCounter);
    state->config.userConfig.developerMode = true;
    int dpInterrupts = 0;

    HeadlessImGui ui;
    Vosk::Debugger debugger;
    debugger.viewNativeSamplers = true; // every draw call gets a colour in each inspector frame
    bool f4 = false;
    int framesWhileProcessing = 0;
    int inspectorFrames = 0;
    Vosk::VI vi;
    vi.status = 2;
    vi.origin = ColorImage + 640;
    vi.width = 320;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 512;
    vi.yScale = 1024;
    state->debugger.inspectorFrame = [&](Vosk::State& s, Vosk::Workload& shown) {
        framesWhileProcessing += reader.reading.load() == &shown ? 1 : 0;
        inspectorFrames++;
        ui.begin();
        ImGui::Begin("Game editor");
        Vosk::DrawCallKey key;
        bool create = false;
        Vosk::DebuggerInput input;
        input.pauseKeyDown = f4;
        debugger.draw(shown, vi, s.framebuffers.framebufferTracker, nullptr, key, create, input);
        ImGui::End();
        ui.end();
        debugger.publishTo(s);
    };
    auto screenUpdate = [&] {
        state->updateScreen(vi, false);
        vi.vCurrentLine++; // a new VI state each time
    };
    auto dpCount = [&] {
        const int raised = (miInterrupt & 0x20) != 0 ? 1 : 0;
        miInterrupt = 0;
        return raised;
    };

    // A frame of one rectangle is drawn and shown twice; F4 goes down in the second one's
    // inspector frame.
    const std::uint32_t oneRect = 0x10000;
    const std::uint32_t threeRectsAt = 0x20000;
    frameList(oneRect, 1);
    frameList(threeRectsAt, 3);
    task(oneRect);
    dpInterrupts += dpCount();
    screenUpdate();
    ASSERT_FALSE(debugger.paused);
    f4 = true;
    task(oneRect);
    dpInterrupts += dpCount();
    screenUpdate();
    ASSERT_TRUE(debugger.paused);
    ASSERT_TRUE(state->debugger.debuggerPaused);
    f4 = false;

    // Paused: tasks raise DP (and SP) but interpret nothing; screen updates repeat the frame.
    auto interpreted = [&] {
        return std::count_if(sink.events.begin(), sink.events.end(), [](const std::string& e) { return e != "dp"; });
    };
    const auto interpretedBefore = interpreted();
    for (int i = 0; i < 5; i++) {
        task(threeRectsAt);
        dpInterrupts += dpCount();
        screenUpdate();
    }
    EXPECT_EQ(dpInterrupts, 7);
    EXPECT_EQ(state->debugger.pausedTasks, 5u);
    EXPECT_EQ(state->debugger.pausedRepeats, 6u); // the screen update of the frame F4 paused on, and five more
    EXPECT_EQ(interpreted(), interpretedBefore) << "a paused task was interpreted";
    EXPECT_EQ(state->workload().drawCallTotal, 0u);
    workloads.waitUntilDrained();
    presents.waitUntilDrained();
    const std::vector<ProcessedWorkload> pausedWork = reader.taken();
    ASSERT_EQ(pausedWork.size(), 8u); // two frames, then six repeats of the second
    for (std::size_t i = 1; i < pausedWork.size(); i++) {
        EXPECT_EQ(pausedWork[i].slot, pausedWork[1].slot);
        EXPECT_EQ(pausedWork[i].drawCalls, 1u);
        EXPECT_EQ(pausedWork[i].repeat, i >= 2);
    }
    // Every present while paused repeats the last one (its VI state stays although the screen
    // updates brought new ones), each after its repeated workload.
    const std::vector<ShownPresent> pausedPresents = presenter.presents();
    ASSERT_GE(pausedPresents.size(), 7u);
    ASSERT_FALSE(pausedPresents.front().repeat);
    for (std::size_t i = 1; i < pausedPresents.size(); i++) {
        EXPECT_TRUE(pausedPresents[i].repeat);
        EXPECT_EQ(pausedPresents[i].line, pausedPresents.front().line);
    }
    EXPECT_EQ(pausedPresents.back().workloadId, pausedWork.back().id);
    // The inspector never wrote colours into the slot while the workload thread was reading it.
    EXPECT_EQ(framesWhileProcessing, 0);
    EXPECT_GE(inspectorFrames, 6);

    // F4 again: the next task is interpreted and its frame handed over.
    f4 = true;
    screenUpdate();
    EXPECT_FALSE(state->debugger.debuggerPaused);
    f4 = false;
    task(threeRectsAt);
    dpInterrupts += dpCount();
    EXPECT_EQ(dpInterrupts, 8);
    screenUpdate();
    workloads.waitForWorkloadId(state->screen.submittedWorkloadId);
    workloads.waitUntilDrained();
    const std::vector<ProcessedWorkload> after = reader.taken();
    EXPECT_EQ(after.back().drawCalls, 3u);
    EXPECT_FALSE(after.back().repeat);

    presents.stop();
    workloads.stop();
    state->setWorkloadQueue(nullptr);
    state->setPresentQueue(nullptr);
    state->debugger.inspectorFrame = nullptr;
}

} // namespace
