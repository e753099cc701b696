// The workload ring and its two threads.
#include "vosk/app/workload_ring.h"

#include <chrono>

#include "vosk/core/helpers.h"

namespace Vosk {

// Passes workloads from a writer to a worker thread through a fixed ring of slots, with a second
// thread for idle work. The write, read and processed cursors share cursorMutex: the writer
// publishes by moving the first, the worker takes a slot by moving the second and frees one by
// moving the third. Processed ids have their own lock and condition, so callers can wait for a
// particular workload. Stopping clears the running flag, wakes the ring's waiters and joins both
// threads.
WorkloadRing::WorkloadRing() {
    for (auto& s : slots) {
        s = std::make_unique<Workload>();
        s->reset();
    }
}

// Destroying a std::thread that is still joinable terminates the program, so both are joined
// first. A repeated stop is harmless, as joinable() is then false.
WorkloadRing::~WorkloadRing() { stop(); }

void WorkloadRing::start(WorkloadProcessor* p, PresentIdSource* presentSource, std::function<void()> idle) {
    processor = p;
    presents = presentSource;
    idleWork = std::move(idle);
    // The flag and the members above must be set before the threads start: the loops read them
    // without a lock and leave at once when running is false.
    running.exchange(true);
    workloadThread = std::thread(&WorkloadRing::workloadLoop, this);
    idleThread = std::thread(&WorkloadRing::idleLoop, this);
}

void WorkloadRing::requestStop() {
    running.exchange(false);
    {
        // Each mutex is taken before its notify. A waiter has then either not tested its condition
        // yet and sees the stop, or is already asleep and gets the wake-up.
        std::lock_guard<std::mutex> lock(cursorMutex);
        stopped = true;
        workloadAvailable.notify_all();
        slotFreed.notify_all();
        drained.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        idleWake.notify_all();
    }
    std::lock_guard<std::mutex> lock(idMutex);
    idProcessed.notify_all();
}

void WorkloadRing::stop() {
    requestStop();
    if (workloadThread.joinable()) {
        workloadThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
    std::lock_guard<std::mutex> lock(idMutex);
    idProcessed.notify_all();
}

void WorkloadRing::advanceWriteCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex);
    const std::uint32_t next = (writeCursorValue + 1) % SlotCount;
    // A stopped ring never frees a slot again: its writer goes on (the slot is not read).
    slotFreed.wait(lock, [&] { return next != processedCursorValue || stopped; });
    writeCursorValue = next;
    workloadAvailable.notify_all();
}

void WorkloadRing::repeatLastWorkload() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    // Steps back to the last published slot. Adding SlotCount keeps the unsigned value from
    // wrapping below zero: a write cursor of 0 gives SlotCount - 1. The reader should have caught
    // up beforehand, since slots still queued would be passed over.
    readCursorValue = (writeCursorValue + SlotCount - 1) % SlotCount;
    workloadAvailable.notify_all();
}

// Taking the lock waits out the workload in progress only; queued ones need waitUntilDrained.
void WorkloadRing::waitForIdle() { std::lock_guard<std::mutex> lock(workMutex); }

void WorkloadRing::waitUntilDrained() {
    std::unique_lock<std::mutex> lock(cursorMutex);
    // Equal cursors are not enough, because the read cursor moves before the work on its slot
    // begins.
    drained.wait(lock, [&] { return (readCursorValue == writeCursorValue && !processing) || stopped; });
}

void WorkloadRing::waitForWorkloadId(std::uint64_t id) {
    std::unique_lock<std::mutex> lock(idMutex);
    // Also ends when the ring stops, so returning does not prove that the id was processed.
    idProcessed.wait(lock, [&] { return processedId >= id || !running.load(); });
}

void WorkloadRing::publishProcessedId(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(idMutex);
    processedId = id;
    idProcessed.notify_all();
}

bool WorkloadRing::newerWorkloadPublished() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    // During processing the read cursor is already past the current slot, so a difference means
    // further work.
    return writeCursorValue != readCursorValue;
}

void WorkloadRing::setIdleWorkActive(bool active) {
    std::lock_guard<std::mutex> lock(idleMutex);
    idleWorkActive = active;
    idleWake.notify_all();
}

std::uint64_t WorkloadRing::processedWorkloadId() {
    std::lock_guard<std::mutex> lock(idMutex);
    return processedId;
}

std::uint32_t WorkloadRing::processedCursor() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return processedCursorValue;
}

std::uint32_t WorkloadRing::readCursor() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return readCursorValue;
}

void WorkloadRing::workloadLoop() {
    setCurrentThreadName("Vosk Workload");
    while (running.load()) {
        std::uint32_t e = 0;
        {
            std::unique_lock<std::mutex> lock(cursorMutex);
            workloadAvailable.wait(lock, [&] { return writeCursorValue != readCursorValue || !running.load(); });
            if (!running.load()) {
                break;
            }
            e = readCursorValue;
            readCursorValue = (e + 1) % SlotCount;
            // Set under the same lock as the cursor move, so waitUntilDrained cannot slip in
            // between the two.
            processing = true;
        }
        // Declared before the workMutex guard and therefore destroyed after it is released, on
        // every way out of this pass.
        SlotEndNotice slotEnd{cursorMutex, processing, drained};
        std::lock_guard<std::mutex> work(workMutex);
        Workload& w = *slots[e];
        if (presents != nullptr) {
            presents->waitForPresentId(w.presentId);
        }
        // The wait above may have ended because of a shutdown.
        if (!running.load()) {
            break;
        }
        if (processor != nullptr) {
            processor->process(*this, e);
            processor->finishWorkload(*this, e);
        } else {
            // Without a processor the id still goes out, or callers waiting for it would sleep
            // until the stop.
            publishProcessedId(w.workloadId);
        }
        // A repeat uses a slot that its first pass already counted; advancing again would free one
        // slot too many.
        if (w.repeat == 0) {
            std::lock_guard<std::mutex> lock(cursorMutex);
            processedCursorValue = (processedCursorValue + 1) % SlotCount;
            slotFreed.notify_all();
        }
    }
}

void WorkloadRing::idleLoop() {
    setCurrentThreadName("Vosk Idle");
    while (running.load()) {
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleWake.wait(lock, [&] { return (idleWorkActive && idleWork) || !running.load(); });
        }
        if (!running.load()) {
            break;
        }
        // Only tries the lock, so idle work yields to drawing and gets another chance after the
        // sleep. idleMutex is not held here, so setIdleWorkActive need not wait for the callback.
        if (idleWork && gpuMutex.try_lock()) {
            idleWork();
            gpuMutex.unlock();
        }
        // Sleeps the idle period, waking at once for shutdown.
        std::unique_lock<std::mutex> lock(idleMutex);
        idleWake.wait_for(lock, std::chrono::milliseconds(1), [&] { return !running.load(); });
    }
}

} // namespace Vosk
