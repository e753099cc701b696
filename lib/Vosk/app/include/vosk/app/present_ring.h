// The last stage of the frame pipeline: four present slots that the screen update fills, and
// the "Vosk Present" thread that takes them in order, waits for the workload each names, and
// hands it to its SlotPresenter (the swap-chain drawing and pacing, or a test's stand-in).
//
// At most three slots are queued: a writer that would fill the fourth blocks until the thread
// releases one. A slot overtaken by a newer one (queued behind it, its workload processed too)
// is dropped: not drawn, but its frames count as consumed and its present id is published, so
// nobody waiting on it stalls.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "vosk/app/workload_ring.h"
#include "vosk/core/state_seams.h"

namespace Vosk {

class PresentRing;
class Inspector;

// Destroys an inspector where its type is complete, so the ring's users need not see it.
struct InspectorDeleter {
    void operator()(Inspector* inspector) const;
};

// The per-slot work of the present thread.
class SlotPresenter {
public:
    virtual ~SlotPresenter() = default;
    virtual void threadStarted(PresentRing&) {}
    // Before a slot is used: swap-chain resize and refresh-rate checks. False when nothing can
    // be drawn now (a minimised window): the slot is then skipped like a dropped one.
    virtual bool prepare(PresentRing&) { return true; }
    // Draws and presents the slot; publishes its present id (publishPresentedId) after the
    // first frame.
    virtual void present(PresentRing& ring, PresentSlot& slot) = 0;
    // A dropped or skipped slot: its frames count as consumed.
    virtual void consumeFrames(PresentRing&) {}
    // A dropped or skipped slot's framebuffer operations still reach the framebuffers (what the
    // CPU drew shows in a later present).
    virtual void performSkippedOperations(PresentRing&, PresentSlot&) {}
    // Frees what a released slot's framebuffer operations hold.
    virtual void releaseSlot(PresentRing&, PresentSlot&) {}
    // While no slot comes: nanoseconds from now until the last picture is to be shown again
    // (so that the UI over a screen the game no longer updates still gets its frames), or 0
    // when it is not shown again. Asked holding the cursor mutex.
    virtual std::uint64_t presentAgainIn() { return 0; }
    // Shows the last picture again under the current UI; no ids are published and no slot is
    // taken. Called holding the work mutex.
    virtual void presentAgain(PresentRing&) {}
    virtual void threadEnding(PresentRing&) {}
};

class PresentRing : public PresentQueue, public PresentIdSource {
public:
    static constexpr std::uint32_t SlotCount = 4;

    PresentRing() = default;
    // Stops and joins the thread, then wakes every waitForPresentId caller and blocked writer.
    ~PresentRing() override;
    PresentRing(const PresentRing&) = delete;
    PresentRing& operator=(const PresentRing&) = delete;

    // `workloads` may be null (nothing to wait for).
    void start(SlotPresenter* presenter, WorkloadRing* workloads);
    // Wakes every thread and waiter without joining: a thread blocked on the other ring's
    // wait returns at once. stop also joins.
    void requestStop();
    void stop();

    // PresentQueue ----------------------------------------------------------------------------
    PresentSlot& writeSlot() override { return slots[writeCursorValue]; }
    // Publishes the write slot; blocks while three slots are queued (until one is released or
    // the ring stops).
    void advanceWriteCursor() override;
    bool skipFramebufferLookup() const override { return skipFramebufferLookupFlag.load(); }

    PresentSlot& slot(std::uint32_t index) { return slots[index % SlotCount]; }
    std::uint32_t lastWrittenIndex() const { return writeCursorValue == 0 ? 3 : writeCursorValue - 1; }
    PresentSlot* lastWrittenSlot() override { return &slots[lastWrittenIndex()]; }
    void repeatLastPresent() override;
    void waitForIdle();
    // Returns once every written slot was taken and presented or dropped (or at shutdown).
    void waitUntilDrained() override;
    // PresentIdSource: returns once the id was presented, or at shutdown.
    void waitForPresentId(std::uint64_t id) override;
    void publishPresentedId(std::uint64_t id);
    std::uint64_t presentedId();
    std::uint32_t releaseCursor();
    bool isRunning() const { return running.load(); }

    // Flipped by the F3 shortcut: every present takes the RAM path while set.
    std::atomic<bool> skipFramebufferLookupFlag{false};
    // The open inspector (null while closed) and the mutex that guards it and every use of its
    // ImGui context.
    std::recursive_mutex inspectorMutex;
    std::unique_ptr<Inspector, InspectorDeleter> inspector;
    std::mutex operationsMutex;
    // Counters for tools and tests.
    std::atomic<std::uint64_t> slotsPresented{0};
    std::atomic<std::uint64_t> slotsDropped{0};

private:
    void threadLoop();
    // True when the slot behind `index` is queued and its workload processed (present thread).
    bool overtaken(std::uint32_t index);

    std::array<PresentSlot, SlotCount> slots;
    std::uint32_t presentCursor = 0;
    std::uint32_t writeCursorValue = 0;
    std::uint32_t releaseCursorValue = 0;
    bool stopped = false;
    std::mutex cursorMutex;
    std::condition_variable cursorCondition;
    std::condition_variable slotReleased;
    bool presenting = false; // a taken slot is being presented (under cursorMutex)
    std::condition_variable drained;
    std::uint64_t presentedIdValue = 0;
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;
    std::mutex workMutex;
    std::atomic<bool> running{false};
    SlotPresenter* presenter = nullptr;
    WorkloadRing* workloads = nullptr;
    std::thread thread;
};

} // namespace Vosk
