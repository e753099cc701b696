// The hand-off between the display-list side and the GPU side: four workload slots, the
// cursors over them, the processed-id wait, and the "Vosk Workload" and "Vosk Idle" threads.
//
// The display-list state fills the write slot and publishes it (advanceWriteCursor, which blocks
// while the next slot is the last processed one); the workload thread takes published slots in
// order and hands each to its WorkloadProcessor; the present thread waits for processed ids.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vosk/core/helpers.h"
#include "vosk/core/state_seams.h"
#include "vosk/core/workload.h"

namespace Vosk {

class WorkloadRing;

// Clears a ring thread's busy flag under the ring's cursor mutex and wakes those who wait for the
// ring to drain, when the slot the thread took ends (also when it ends early at shutdown).
struct SlotEndNotice {
    std::mutex& mutex;
    bool& busy;
    std::condition_variable& drained;
    ~SlotEndNotice() {
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
        drained.notify_all();
    }
};

// What the workload thread does with one taken slot (holding the ring's work mutex).
class WorkloadProcessor {
public:
    virtual ~WorkloadProcessor() = default;
    virtual void process(WorkloadRing& ring, std::uint32_t slotIndex) = 0;
    // After the slot: the configuration change the workload took up is acknowledged here.
    virtual void finishWorkload(WorkloadRing&, std::uint32_t) {}
};

// The present side's wait, as the workload thread sees it.
class PresentIdSource {
public:
    virtual ~PresentIdSource() = default;
    virtual void waitForPresentId(std::uint64_t id) = 0;
};

class WorkloadRing : public WorkloadQueue {
public:
    static constexpr std::uint32_t SlotCount = 4;

    WorkloadRing();
    // Shutdown: stops and joins both threads, then wakes every waitForWorkloadId caller and
    // every writer blocked in advanceWriteCursor.
    ~WorkloadRing() override;
    WorkloadRing(const WorkloadRing&) = delete;
    WorkloadRing& operator=(const WorkloadRing&) = delete;

    // Starts "Vosk Workload" and "Vosk Idle". `idleWork` runs for each idle period while the
    // idle flag is on and may be empty (then the idle thread only waits for the stop). Throws std::system_error when a thread
    // cannot start.
    void start(WorkloadProcessor* processor, PresentIdSource* presents, std::function<void()> idleWork);
    // Wakes every thread and waiter without joining: a thread blocked on the other ring's
    // wait returns at once. stop also joins.
    void requestStop();
    void stop();

    // WorkloadQueue ------------------------------------------------------------------------
    Workload& writeSlot() override { return *slots[writeCursorValue]; }
    std::uint32_t writeCursor() const override { return writeCursorValue; }
    // Publishes the write slot. Blocks while the next slot is the last processed one (at most
    // two published slots ahead of it), waking when a workload finishes or at shutdown.
    void advanceWriteCursor() override;

    Workload& slot(std::uint32_t index) { return *slots[index % SlotCount]; }
    std::uint32_t lastWrittenIndex() const { return (writeCursorValue + SlotCount - 1) % SlotCount; }
    Workload* lastWrittenSlot() override { return slots[lastWrittenIndex()].get(); }
    // The caller already stamped the last written slot as a repeat.
    void repeatLastWorkload() override;
    // Returns when the workload thread is between workloads.
    void waitForIdle();
    // Returns once every published slot was taken and processed (or at shutdown). Unlike
    // waitForIdle, a slot published but not yet taken is waited for too.
    void waitUntilDrained() override;
    // Returns when the workload with this id was submitted, or at shutdown.
    void waitForWorkloadId(std::uint64_t id);
    // Called by the processing after the first produced frame of a workload.
    void publishProcessedId(std::uint64_t id);
    // Whether a newer workload is already published (read under the cursor lock).
    bool newerWorkloadPublished();
    void setIdleWorkActive(bool active);
    bool isRunning() const { return running.load(); }

    std::uint64_t processedWorkloadId();
    std::uint32_t processedCursor();
    std::uint32_t readCursor();
    std::uint64_t lastPresentId = 0; // the workload thread's own

    std::mutex gpuMutex;
    // Written by the workload thread, shown by the inspector's "Render" tab (milliseconds): each
    // produced frame's CPU time (interpolation passes and drawing) and GPU time, each workload's
    // interpolation build and matching, and each workload's whole processing.
    SharedFrameTimeHistory frameTime{120};
    SharedFrameTimeHistory gpuTime{120};
    SharedFrameTimeHistory matchTime{120};
    SharedFrameTimeHistory workloadTime{120};
    std::atomic<std::uint8_t> f2Switch{0};
    std::atomic<std::uint8_t> ubershadersOnly{0};
    std::atomic<std::uint8_t> ubershadersVisible{0};

private:
    void workloadLoop();
    void idleLoop();

    std::array<std::unique_ptr<Workload>, SlotCount> slots;
    std::uint32_t readCursorValue = 0;
    std::uint32_t writeCursorValue = 0;
    std::uint32_t processedCursorValue = 3;
    bool stopped = false;
    std::mutex cursorMutex;
    std::condition_variable workloadAvailable;
    std::condition_variable slotFreed;
    bool processing = false; // a taken slot is being processed (under cursorMutex)
    std::condition_variable drained;
    std::uint64_t processedId = 0;
    std::mutex idMutex;
    std::condition_variable idProcessed;
    std::mutex workMutex;
    bool idleWorkActive = false;
    std::mutex idleMutex;
    std::condition_variable idleWake;
    std::atomic<bool> running{false};
    WorkloadProcessor* processor = nullptr;
    PresentIdSource* presents = nullptr;
    std::function<void()> idleWork;
    std::thread workloadThread;
    std::thread idleThread;
};

} // namespace Vosk
