// The present ring and the "Vosk Present" thread's slot loop.
#include "vosk/app/present_ring.h"
#include "vosk/app/inspector.h"

#include "vosk/core/helpers.h"

#include <chrono>

namespace Vosk {

// Defined where Inspector is a complete type, so that delete runs its destructor.
void InspectorDeleter::operator()(Inspector* inspector) const { delete inspector; }

PresentRing::~PresentRing() {
    stop();
    // The present thread is gone: an open inspector goes with the ring.
    std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
    inspector.reset();
}

// The pointers and the running flag are set before the thread exists, because its loop reads them
// without a lock.
void PresentRing::start(SlotPresenter* p, WorkloadRing* w) {
    presenter = p;
    workloads = w;
    running.exchange(true);
    thread = std::thread(&PresentRing::threadLoop, this);
}

// Wakes the waiters without joining the thread. Each mutex is taken before its notification, so a
// waiter that has just tested its condition and is about to sleep cannot miss it. The two locks
// are held one after the other, not nested.
void PresentRing::requestStop() {
    running.exchange(false);
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        stopped = true;
        cursorCondition.notify_all();
        slotReleased.notify_all();
        drained.notify_all();
    }
    std::lock_guard<std::mutex> lock(presentedMutex);
    presentedCondition.notify_all();
}

// Must not run on the present thread, which would join itself. A repeated call finds nothing left
// to join.
void PresentRing::stop() {
    requestStop();
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard<std::mutex> lock(presentedMutex);
    presentedCondition.notify_all();
}

// Blocks while the ring is full. One slot stays unused so that a full ring differs from an empty
// one: with the release cursor at 0 and the write cursor at SlotCount - 1, next is 0 and the
// caller waits. After a stop request it advances without waiting.
void PresentRing::advanceWriteCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex);
    const std::uint32_t next = (writeCursorValue + 1) % SlotCount;
    slotReleased.wait(lock, [&] { return next != releaseCursorValue || stopped; });
    writeCursorValue = next;
    cursorCondition.notify_all();
}

void PresentRing::repeatLastPresent() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    presentCursor = lastWrittenIndex();
    cursorCondition.notify_all();
}

// The present thread holds workMutex while it works on a slot, so getting the lock means that work
// is over. It does not keep the next slot from starting.
void PresentRing::waitForIdle() { std::lock_guard<std::mutex> lock(workMutex); }

void PresentRing::waitUntilDrained() {
    std::unique_lock<std::mutex> lock(cursorMutex);
    // Equal cursors are not enough: the present cursor moves on before the slot's work begins, and
    // presenting covers that time.
    drained.wait(lock, [&] { return (presentCursor == writeCursorValue && !presenting) || stopped; });
}

// Also returns when the ring stops, so the id may not have been reached.
void PresentRing::waitForPresentId(std::uint64_t id) {
    std::unique_lock<std::mutex> lock(presentedMutex);
    presentedCondition.wait(lock, [&] { return presentedIdValue >= id || !running.load(); });
}

void PresentRing::publishPresentedId(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(presentedMutex);
    presentedIdValue = id;
    presentedCondition.notify_all();
}

std::uint64_t PresentRing::presentedId() {
    std::lock_guard<std::mutex> lock(presentedMutex);
    return presentedIdValue;
}

std::uint32_t PresentRing::releaseCursor() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return releaseCursorValue;
}

// Takes cursorMutex itself, so the caller must not hold it. The newer slot's workload id is copied
// under the lock and compared after the lock is released.
bool PresentRing::overtaken(std::uint32_t index) {
    std::uint64_t newerWorkload = 0;
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        const std::uint32_t next = (index + 1) % SlotCount;
        if (writeCursorValue == next) {
            return false; // nothing queued behind it
        }
        newerWorkload = slots[next].workloadId;
    }
    // A newer slot whose workload is still being processed does not overtake this one: dropping
    // this frame (drawn already) would show the next no sooner, and the workload thread, which
    // waits for the present a workload names, would then draw frames that are never shown.
    return workloads == nullptr || workloads->processedWorkloadId() >= newerWorkload;
}

void PresentRing::threadLoop() {
    setCurrentThreadName("Vosk Present");
    if (presenter != nullptr) {
        presenter->threadStarted(*this);
    }
    while (running.load()) {
        std::uint32_t index = SlotCount;
        bool again = false;
        {
            std::unique_lock<std::mutex> lock(cursorMutex);
            auto ready = [&] { return writeCursorValue != presentCursor || !running.load(); };
            // The presenter is asked only when no slot is waiting. A result of 0 means no timed
            // repeat, and the thread then sleeps until it is notified.
            const std::uint64_t againIn = presenter != nullptr && !ready() ? presenter->presentAgainIn() : 0;
            if (againIn == 0) {
                cursorCondition.wait(lock, ready);
            } else {
                // The wait returns false only when the time ran out with nothing queued and no
                // stop, so a new slot wins over a repeat of the old picture.
                again = !cursorCondition.wait_for(lock, std::chrono::nanoseconds(againIn), ready);
            }
            if (!running.load()) {
                break;
            }
            if (!again) {
                index = presentCursor;
                presentCursor = (index + 1) % SlotCount;
                presenting = true;
            }
        }
        if (again) {
            std::lock_guard<std::mutex> work(workMutex);
            presenter->presentAgain(*this);
            continue;
        }
        // Declared before the work lock and therefore destroyed after it, on every way out
        // including the break. The cursor lock further down sits in an inner block and is released
        // by then.
        SlotEndNotice slotEnd{cursorMutex, presenting, drained};
        std::lock_guard<std::mutex> work(workMutex);
        PresentSlot& s = slots[index];
        const bool drawable = presenter == nullptr || presenter->prepare(*this);
        if (workloads != nullptr) {
            workloads->waitForWorkloadId(s.workloadId);
        }
        // A stop may have arrived during the wait for the workload. Leaving here publishes no id;
        // waitForPresentId ends through the running flag instead.
        if (!running.load()) {
            break;
        }
        const bool skipped = overtaken(index) || !drawable;
        if (skipped || presenter == nullptr) {
            if (presenter != nullptr) {
                presenter->performSkippedOperations(*this, s);
                presenter->consumeFrames(*this);
            }
            // A dropped slot must publish its id too, or a caller waiting for it would hang until
            // a later one arrives.
            publishPresentedId(s.presentId);
            slotsDropped.fetch_add(1);
        } else {
            presenter->present(*this, s);
            slotsPresented.fetch_add(1);
        }
        // A repeated slot leaves the release cursor alone, since a second advance would free a
        // slot not yet handled. For the others the operations are released first: once the cursor
        // moves, the writer may refill the slot.
        if (!s.repeat) {
            if (presenter != nullptr && !s.framebufferOperations.empty()) {
                std::lock_guard<std::mutex> lock(operationsMutex);
                presenter->releaseSlot(*this, s);
                s.framebufferOperations.clear();
            }
            std::lock_guard<std::mutex> lock(cursorMutex);
            releaseCursorValue = (releaseCursorValue + 1) % SlotCount;
            slotReleased.notify_all();
        }
    }
    if (presenter != nullptr) {
        presenter->threadEnding(*this);
    }
}

} // namespace Vosk
