// The workload ring and the present ring with their real threads: blocking writers, repeats,
// dropped slots and shutdown. A processor or presenter that waits on a gate stands for a stalled
// GPU side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "vosk/app/present_ring.h"
#include "vosk/app/workload_ring.h"

namespace {

using namespace std::chrono_literals;

// Opened once per pass; the worker thread blocks in pass() until then.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(m);
        waiting++;
        c.notify_all();
        c.wait(lock, [&] { return permits > 0; });
        permits--;
        waiting--;
    }
    void open(int n = 1) {
        std::lock_guard<std::mutex> lock(m);
        permits += n;
        c.notify_all();
    }
    void waitUntilBlocked() {
        std::unique_lock<std::mutex> lock(m);
        c.wait(lock, [&] { return waiting > 0; });
    }

private:
    std::mutex m;
    std::condition_variable c;
    int permits = 0;
    int waiting = 0;
};

class RecordingProcessor : public Vosk::WorkloadProcessor {
public:
    Gate gate;
    bool gated = true;
    std::mutex m;
    std::vector<std::uint32_t> slots;
    void process(Vosk::WorkloadRing& ring, std::uint32_t slot) override {
        if (gated) {
            gate.pass();
        }
        {
            // Recorded before the id is published: a test that waits for the id then reads the slots.
            std::lock_guard<std::mutex> lock(m);
            slots.push_back(slot);
        }
        ring.publishProcessedId(ring.slot(slot).workloadId);
    }
    std::vector<std::uint32_t> taken() {
        std::lock_guard<std::mutex> lock(m);
        return slots;
    }
};

void publish(Vosk::WorkloadRing& ring, std::uint64_t id, bool repeat = false) {
    ring.writeSlot().workloadId = id;
    ring.writeSlot().repeat = repeat ? 1 : 0;
    ring.advanceWriteCursor();
}

template <class F>
bool finishesWithin(std::future<F>& f, std::chrono::milliseconds t) {
    return f.wait_for(t) == std::future_status::ready;
}

TEST(WorkloadRing, PublishingTheThirdSlotBlocksUntilTheFirstIsProcessed) {
    RecordingProcessor processor; // outlives the ring's thread
    Vosk::WorkloadRing ring;
    ring.start(&processor, nullptr, {});
    publish(ring, 1);
    publish(ring, 2);
    processor.gate.waitUntilBlocked();
    std::future<void> third = std::async(std::launch::async, [&] { publish(ring, 3); });
    EXPECT_FALSE(finishesWithin(third, 100ms));
    processor.gate.open(3);
    EXPECT_TRUE(finishesWithin(third, 5000ms));
    ring.waitForWorkloadId(3);
    EXPECT_EQ(ring.processedWorkloadId(), 3u);
    EXPECT_EQ(processor.taken(), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(WorkloadRing, ARepeatIsProcessedAgainWithoutAdvancingTheProcessedCursor) {
    RecordingProcessor processor; // outlives the ring's thread
    Vosk::WorkloadRing ring;
    processor.gated = false;
    ring.start(&processor, nullptr, {});
    publish(ring, 1);
    ring.waitForWorkloadId(1);
    ring.waitForIdle();
    EXPECT_EQ(ring.processedCursor(), 0u);
    ring.slot(ring.lastWrittenIndex()).repeat = 1;
    ring.slot(ring.lastWrittenIndex()).workloadId = 2;
    ring.repeatLastWorkload();
    ring.waitForWorkloadId(2);
    ring.waitForIdle();
    EXPECT_EQ(processor.taken(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(ring.processedCursor(), 0u);
}

TEST(WorkloadRing, DrainingWaitsForTakenAndPublishedSlots) {
    RecordingProcessor processor; // outlives the ring's thread
    Vosk::WorkloadRing ring;
    ring.start(&processor, nullptr, {});
    publish(ring, 1);
    publish(ring, 2);
    processor.gate.waitUntilBlocked(); // slot 0 taken, slot 1 published behind it
    std::future<void> drained = std::async(std::launch::async, [&] { ring.waitUntilDrained(); });
    EXPECT_FALSE(finishesWithin(drained, 50ms));
    processor.gate.open();
    processor.gate.waitUntilBlocked(); // slot 1 now being processed
    EXPECT_FALSE(finishesWithin(drained, 50ms));
    processor.gate.open();
    EXPECT_TRUE(finishesWithin(drained, 5000ms));
    EXPECT_EQ(processor.taken(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(WorkloadRing, ShutdownWakesEveryWaiter) {
    RecordingProcessor processor;
    auto ring = std::make_unique<Vosk::WorkloadRing>();
    ring->start(&processor, nullptr, {});
    std::future<void> waiter = std::async(std::launch::async, [&] { ring->waitForWorkloadId(99); });
    EXPECT_FALSE(finishesWithin(waiter, 50ms));
    ring->stop(); // the workload thread waits for a published slot: it is woken and joined
    EXPECT_TRUE(finishesWithin(waiter, 5000ms));
    // A writer that would block on a stopped ring goes on.
    publish(*ring, 1);
    publish(*ring, 2);
    publish(*ring, 3);
    ring.reset();
}

TEST(WorkloadRing, IdleWorkRunsOnlyWhileActive) {
    Vosk::WorkloadRing ring;
    std::atomic<int> runs{0};
    ring.start(nullptr, nullptr, [&] { runs++; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs.load(), 0);
    ring.setIdleWorkActive(true);
    for (int i = 0; i < 500 && runs.load() < 3; i++) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(runs.load(), 3);
    ring.setIdleWorkActive(false);
}

class GatedPresenter : public Vosk::SlotPresenter {
public:
    Gate gate;
    std::mutex m;
    std::vector<std::uint64_t> presented;
    std::atomic<int> consumed{0};
    std::atomic<int> released{0};
    std::atomic<int> skippedOperations{0}; // slots dropped with framebuffer operations
    void present(Vosk::PresentRing& ring, Vosk::PresentSlot& slot) override {
        gate.pass();
        {
            // Recorded before it is published: a test that waited for the id reads it.
            std::lock_guard<std::mutex> lock(m);
            presented.push_back(slot.presentId);
        }
        ring.publishPresentedId(slot.presentId);
    }
    void consumeFrames(Vosk::PresentRing&) override { consumed++; }
    void performSkippedOperations(Vosk::PresentRing&, Vosk::PresentSlot& slot) override {
        skippedOperations += slot.framebufferOperations.empty() ? 0 : 1;
    }
    void releaseSlot(Vosk::PresentRing&, Vosk::PresentSlot&) override { released++; }
    std::vector<std::uint64_t> ids() {
        std::lock_guard<std::mutex> lock(m);
        return presented;
    }
};

void queuePresent(Vosk::PresentRing& ring, std::uint64_t id, bool withOperation = false, std::uint64_t workloadId = 0) {
    Vosk::PresentSlot& s = ring.writeSlot();
    s.presentId = id;
    s.workloadId = workloadId;
    s.repeat = false;
    s.framebufferOperations.clear();
    if (withOperation) {
        s.framebufferOperations.emplace_back();
    }
    ring.advanceWriteCursor();
}

TEST(PresentRing, TheFourthQueuedSlotBlocksAndAnOvertakenSlotIsDroppedButPublished) {
    GatedPresenter presenter; // outlives the ring's thread
    Vosk::PresentRing ring;
    ring.start(&presenter, nullptr);
    queuePresent(ring, 1);
    presenter.gate.waitUntilBlocked(); // slot 1 is being presented
    queuePresent(ring, 2, true);
    queuePresent(ring, 3);
    std::future<void> fourth = std::async(std::launch::async, [&] { queuePresent(ring, 4); });
    EXPECT_FALSE(finishesWithin(fourth, 100ms));
    presenter.gate.open(10);
    EXPECT_TRUE(finishesWithin(fourth, 5000ms));
    ring.waitForPresentId(4);
    ring.waitForIdle();
    // Slot 2 was overtaken by 3 (queued behind it) and dropped: consumed, its id published, and
    // its framebuffer operations (pixels the CPU drew) performed all the same.
    std::vector<std::uint64_t> ids = presenter.ids();
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), 4u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2u), 0);
    EXPECT_GE(presenter.consumed.load(), 1);
    EXPECT_EQ(presenter.skippedOperations.load(), 1);
    EXPECT_EQ(ring.presentedId(), 4u);
}

TEST(PresentRing, AQueuedSlotOvertakesTheOneBeforeItOnlyOnceItsWorkloadIsProcessed) {
    GatedPresenter presenter; // both outlive the rings' threads
    RecordingProcessor processor;
    Vosk::WorkloadRing workloads;
    workloads.start(&processor, nullptr, {});
    Vosk::PresentRing presents;
    presents.start(&presenter, &workloads);
    // Slot 3 is queued behind slot 2 while workload 2 is still being drawn: slot 2 is shown once
    // workload 1 is done, and slot 3 once workload 2 is.
    queuePresent(presents, 1);
    presenter.gate.waitUntilBlocked(); // slot 1 is being presented
    publish(workloads, 1);
    publish(workloads, 2);
    queuePresent(presents, 2, false, 1);
    queuePresent(presents, 3, false, 2);
    presenter.gate.open(3);
    processor.gate.open();
    presents.waitForPresentId(2);
    const std::vector<std::uint64_t> shownBeforeWorkloadTwo = presenter.ids();
    processor.gate.open();
    presents.waitForPresentId(3);
    presents.waitForIdle();
    ASSERT_EQ(shownBeforeWorkloadTwo, (std::vector<std::uint64_t>{1, 2}));
    ASSERT_EQ(presenter.ids(), (std::vector<std::uint64_t>{1, 2, 3}));
    // Slot 6 is queued behind slot 5 and both their workloads are done before slot 5 is taken:
    // slot 5 is dropped.
    queuePresent(presents, 4, false, 2);
    presenter.gate.waitUntilBlocked(); // slot 4 is being presented
    publish(workloads, 3);
    publish(workloads, 4);
    queuePresent(presents, 5, false, 3);
    queuePresent(presents, 6, false, 4);
    processor.gate.open(2);
    workloads.waitForWorkloadId(4);
    presenter.gate.open(10);
    presents.waitForPresentId(6);
    presents.waitForIdle();
    EXPECT_EQ(presenter.ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(presents.slotsDropped.load(), 1u);
}

TEST(PresentRing, ARepeatIsPresentedAgainWithoutReleasingItsSlot) {
    GatedPresenter presenter; // outlives the ring's thread
    Vosk::PresentRing ring;
    presenter.gate.open(100);
    ring.start(&presenter, nullptr);
    queuePresent(ring, 1, true);
    ring.waitForPresentId(1);
    ring.waitForIdle();
    EXPECT_EQ(ring.releaseCursor(), 1u);
    EXPECT_EQ(presenter.released.load(), 1);
    Vosk::PresentSlot& last = ring.slot(ring.lastWrittenIndex());
    last.repeat = true;
    last.presentId = 2;
    last.framebufferOperations.emplace_back();
    ring.repeatLastPresent();
    ring.waitForPresentId(2);
    ring.waitForIdle();
    EXPECT_EQ(presenter.ids(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(ring.releaseCursor(), 1u);
    EXPECT_EQ(presenter.released.load(), 1);
}

TEST(PresentRing, ShutdownWakesPresentIdWaitersAndTheWorkloadThreadWaitsForPresents) {
    GatedPresenter presenter;
    RecordingProcessor processor;
    Vosk::PresentRing presents;
    presents.start(&presenter, nullptr);
    Vosk::WorkloadRing workloads;
    processor.gated = false;
    workloads.start(&processor, &presents, {});
    // The workload names present 1, which nobody queued yet: the workload thread waits.
    workloads.writeSlot().presentId = 1;
    publish(workloads, 7);
    std::future<void> waiter = std::async(std::launch::async, [&] { workloads.waitForWorkloadId(7); });
    EXPECT_FALSE(finishesWithin(waiter, 100ms));
    queuePresent(presents, 1);
    presenter.gate.open();
    EXPECT_TRUE(finishesWithin(waiter, 5000ms));
    std::future<void> never = std::async(std::launch::async, [&] { presents.waitForPresentId(50); });
    EXPECT_FALSE(finishesWithin(never, 50ms));
    // A workload naming a present that never comes: its thread waits on the present ring, and
    // waking both rings before joining either lets teardown finish.
    workloads.writeSlot().presentId = 60;
    publish(workloads, 8);
    std::future<void> teardown = std::async(std::launch::async, [&] {
        workloads.requestStop();
        presents.requestStop();
        workloads.stop();
        presents.stop();
    });
    EXPECT_TRUE(finishesWithin(teardown, 5000ms));
    EXPECT_TRUE(finishesWithin(never, 5000ms));
}

} // namespace
