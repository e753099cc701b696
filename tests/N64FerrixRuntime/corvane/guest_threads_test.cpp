// Guest threads, thread queues, message queues and external messages, exercised by synthetic
// guest programs: host functions that follow the translated-code contract.
#include "support/guest_harness.h"
#include "test_parts.h"

#include "corvane/callbacks.h"
#include "corvane/guest_records.h"
#include "corvane/message_queues.h"
#include "corvane/threads.h"

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>

using namespace std::chrono_literals;
using harness::queue_array;
using harness::queue_record;
using harness::scratch;
using harness::thread_record;
using zephro::mem_read_u16;
using zephro::mem_read_u32;
using zephro::mem_write_u32;

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace guest_threads {

// Records 0 and 1 are taken by every program that run() starts, so tests number their own threads
// from 2. Reusing either index would overwrite the record of a live thread.
constexpr std::uint32_t kMain = thread_record(0);
constexpr std::uint32_t kIdle = thread_record(1);
constexpr std::int32_t BLOCK = corvane::OS_MESG_BLOCK;
constexpr std::int32_t NOBLOCK = corvane::OS_MESG_NOBLOCK;

using Body = std::function<void(std::uint8_t*, GuestContext*)>;

// For the guest-thread and service tests (this part of the test program) only.
class LayerProcess : public ::testing::Environment {
public:
    void SetUp() override {
        // A suite that relies on the single-runner check or the cleanup thread has to be in this
        // list. Otherwise it runs without them when none of the listed suites is selected with it.
        active_ = testparts::runs_suite(
            {"GuestProgram", "GuestThreadsDeathTest", "ThreadQueue", "AddressTranslation", "ArmedTimers", "Services"});
        if (!active_) {
            return;
        }
        corvane::set_single_runner_check(true);
        corvane::start_thread_cleanup();
    }
    void TearDown() override {
        if (!active_) {
            return;
        }
        // Quit is set before the join, and the count is read only after the join, so a host thread
        // that the cleanup is still taking down is not counted as live.
        harness::set_quit(true);
        corvane::join_thread_cleanup();
        EXPECT_EQ(corvane::live_guest_thread_count(), 0u);
    }

private:
    // Carries SetUp's decision to TearDown, which must not join a cleanup thread that was never
    // started.
    bool active_ = false;
};
// The initializer registers the environment before main() runs, early enough for RUN_ALL_TESTS to
// see it. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LayerProcess);

// With every flag off, an event that finds its queue full is dropped instead of being kept for a
// later try. The flags are process-wide, so the fixture resets them on both sides of each test.
void no_requeue() { corvane::set_event_requeue_flags(false, false, false, false, false, false, false); }

class GuestProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests write only the record fields they need and count on the rest being zero, for
        // instance the first index of a queue that is filled by hand.
        harness::clear_console_ram();
        no_requeue();
    }

    void TearDown() override {
        // Guest threads go first because they use the RAM that is cleared next and the functions
        // that are cleared last. Requeueing is off before the leftover external messages are
        // drained, so a message for a full queue is not put back and carried into the next test.
        corvane::end_guest_threads();
        harness::clear_console_ram();
        no_requeue();
        corvane::dequeue_external_messages(harness::rdram());
        harness::clear_guest_functions();
    }

    // Runs `body` as the first guest thread (started from boot code), with an idle thread of
    // priority 0 beside it, and waits until the body has returned.
    void run(Body body, std::int32_t priority = 10) {
        // The idle thread keeps the run queue from becoming empty when the body blocks. Without
        // it, a blocking receive in the main thread would end the process with "No threads left to
        // run!". It also gives external messages a place to be delivered while the other threads
        // wait.
        std::uint32_t idle = harness::guest_function([](std::uint8_t* rdram, GuestContext*) { corvane::run_idle_loop(rdram); });
        std::uint32_t entry = harness::guest_function([this, body, idle](std::uint8_t* rdram, GuestContext* ctx) {
            corvane::osCreateThread(rdram, kIdle, 99, idle, 0, harness::stack_top(1), 0);
            // Priority 0 is below the body's, so this call only makes the idle thread ready and
            // the body goes on at once.
            corvane::osStartThread(rdram, kIdle);
            body(rdram, ctx);
            done_.release();
        });
        EXPECT_FALSE(harness::boot(kMain, 1, entry, priority)) << "the boot code went on beside the started thread";
        // The release after the body makes its writes visible here, so tests can read plain locals
        // that the guest threads filled in once run() has returned, without a lock.
        ASSERT_TRUE(done_.try_acquire_for(20s)) << "the guest program did not finish";
    }

    // A guest thread that logs `name` and then runs `then`.
    std::uint32_t thread_body(const std::string& name, Body then = nullptr) {
        // The name is logged when the thread first gets the processor, not when it is started, so
        // the order of log entries shows the scheduling. The lambda keeps a pointer to the
        // fixture, which is valid because TearDown ends the guest threads before the fixture is
        // destroyed.
        return harness::guest_function([this, name, then](std::uint8_t* rdram, GuestContext* ctx) {
            log_.add(name);
            if (then) {
                then(rdram, ctx);
            }
        });
    }

    void create(std::uint8_t* rdram, unsigned index, std::int32_t priority, std::uint32_t entry) {
        // One index selects the record, the id and the stack, so two live threads must not share
        // it. The thread does not run until osStartThread is called on it.
        corvane::osCreateThread(rdram, thread_record(index), static_cast<std::int32_t>(index), entry, 0,
                                harness::stack_top(index), priority);
    }

    std::vector<std::string> log() const { return log_.entries(); }

    harness::Log log_;
    // Starts at zero and is released once per run(), after the body has returned. Threads the body
    // started may still be blocked at that point.
    std::binary_semaphore done_{0};
};

using Strings = std::vector<std::string>;

// ---- thread queues ----------------------------------------------------------------------

struct QueueOrderCase {
    const char* label;
    std::vector<std::pair<unsigned, std::int32_t>> inserts; // (thread index, priority)
    // Thread indexes in the order in which they are popped.
    std::vector<unsigned> expected;
};

TEST(ThreadQueue, OrdersByPriorityAndPutsNewcomersAheadOfTheirEquals) {
    // Second case, step by step: 2 (priority 5) gives {2}; 3 (10) goes ahead, giving {3, 2}; 4 (5)
    // goes behind 3 but ahead of its equal 2, giving {3, 4, 2}; 5 (20) goes to the front, giving
    // {5, 3, 4, 2}.
    const QueueOrderCase cases[] = {
        {"three equals come out newest first", {{2, 10}, {3, 10}, {4, 10}}, {4, 3, 2}},
        {"higher priorities first", {{2, 5}, {3, 10}, {4, 5}, {5, 20}}, {5, 3, 4, 2}},
        {"a lower one goes to the end", {{2, 10}, {3, 5}}, {2, 3}},
        {"a higher one goes to the front", {{2, 5}, {3, 10}}, {3, 2}},
    };
    std::uint8_t* rdram = harness::rdram();
    for (const auto& c : cases) {
        // The scheduler's run queue and a queue in guest memory have to follow the same order, so
        // each case goes through both. No guest thread is needed: the queue functions work on the
        // records alone.
        for (std::uint32_t queue : {corvane::kRunQueue, scratch(0)}) {
            SCOPED_TRACE(std::string(c.label) + (queue == corvane::kRunQueue ? " (run queue)" : " (guest queue)"));
            // Clears the links and queue fields left by the previous pass, since the same records
            // are used again.
            harness::clear_console_ram();
            for (auto [index, priority] : c.inserts) {
                mem_write_u32(rdram, thread_record(index) + corvane::os_thread::priority, static_cast<std::uint32_t>(priority));
                corvane::thread_queue_insert(rdram, queue, thread_record(index));
                EXPECT_EQ(mem_read_u32(rdram, thread_record(index) + corvane::os_thread::queue), queue);
            }
            std::vector<unsigned> order;
            while (!corvane::thread_queue_empty(rdram, queue)) {
                std::uint32_t t = corvane::thread_queue_pop(rdram, queue);
                EXPECT_EQ(mem_read_u32(rdram, t + corvane::os_thread::queue), 0u) << "pop clears the queue field";
                // Thread records lie 0x200 bytes apart, so the distance from record 0 gives the
                // index back: 0x600 / 0x200 = 3.
                order.push_back((t - thread_record(0)) / 0x200);
            }
            EXPECT_EQ(order, c.expected);
        }
    }
    // These tests have no fixture to clean up after them, so they clear the RAM themselves.
    harness::clear_console_ram();
}

TEST(ThreadQueue, RemoveUnlinksOneThreadAndKeepsTheOthersInOrder) {
    std::uint8_t* rdram = harness::rdram();
    harness::clear_console_ram();
    const std::uint32_t queue = scratch(0);
    // Equal priorities queue newest first, so the list is 4, 3, 2 and thread 3 sits in the middle.
    // Removing it means linking 4 to 2.
    for (unsigned i : {2u, 3u, 4u}) {
        mem_write_u32(rdram, thread_record(i) + corvane::os_thread::priority, 10);
        corvane::thread_queue_insert(rdram, queue, thread_record(i));
    }
    EXPECT_FALSE(corvane::thread_queue_remove(rdram, 0, thread_record(3))) << "queue 0 holds nothing";
    // Thread 7 was never inserted; removing it must report false and leave the list alone.
    EXPECT_FALSE(corvane::thread_queue_remove(rdram, queue, thread_record(7)));
    EXPECT_TRUE(corvane::thread_queue_remove(rdram, queue, thread_record(3)));
    // A removed thread must not keep its link to thread 2, or a later walk from it would run into
    // a queue it has left.
    EXPECT_EQ(mem_read_u32(rdram, thread_record(3) + corvane::os_thread::next), 0u);
    EXPECT_EQ(corvane::thread_queue_pop(rdram, queue), thread_record(4));
    EXPECT_EQ(corvane::thread_queue_pop(rdram, queue), thread_record(2));
    EXPECT_TRUE(corvane::thread_queue_empty(rdram, queue));
    harness::clear_console_ram();
}

TEST(ThreadQueue, InsertingAThreadTwiceWarnsOnceAndChangesNothing) {
    std::uint8_t* rdram = harness::rdram();
    harness::clear_console_ram();
    const std::uint32_t queue = scratch(0);
    mem_write_u32(rdram, thread_record(2) + corvane::os_thread::priority, 10);
    // The warning names the thread by this id field, not by its record address or index.
    mem_write_u32(rdram, thread_record(2) + corvane::os_thread::id, 42);
    mem_write_u32(rdram, thread_record(3) + corvane::os_thread::priority, 10);
    corvane::thread_queue_insert(rdram, queue, thread_record(2));
    corvane::thread_queue_insert(rdram, queue, thread_record(3));

    ::testing::internal::CaptureStderr();
    // The queue is 3, 2 here. Putting 2 in again would place it ahead of 3 while 3 still links to
    // it, closing the list into a loop. Two repeats are made because only one line of output is
    // expected for both.
    corvane::thread_queue_insert(rdram, queue, thread_record(2));
    corvane::thread_queue_insert(rdram, queue, thread_record(2));
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "corvane: thread 42 was put in a queue it was in already\n");

    EXPECT_EQ(corvane::thread_queue_pop(rdram, queue), thread_record(3));
    EXPECT_EQ(corvane::thread_queue_pop(rdram, queue), thread_record(2));
    EXPECT_TRUE(corvane::thread_queue_empty(rdram, queue));
    harness::clear_console_ram();
}

// ---- scheduling -------------------------------------------------------------------------

TEST_F(GuestProgram, HigherPriorityThreadRunsAtOnceAndEqualPriorityWaitsForTheStarterToBlock) {
    const std::uint32_t q = queue_record(0);
    harness::make_queue(q, queue_array(0), 4);
    run([&](std::uint8_t* rdram, GuestContext*) {
        create(rdram, 2, 20, thread_body("t20 runs"));
        create(rdram, 3, 10,
               thread_body("t10 runs", [q](std::uint8_t* r, GuestContext*) { corvane::osSendMesg(r, q, 7, BLOCK); }));
        log_.add("start t20");
        // Priority 20 beats main's 10, so t20 runs to its end inside this call and "after t20"
        // comes second.
        corvane::osStartThread(rdram, thread_record(2));
        log_.add("after t20");
        log_.add("start t10");
        // An equal priority does not preempt: t10 only becomes ready, and main carries on to the
        // receive.
        corvane::osStartThread(rdram, thread_record(3));
        log_.add("after t10");
        // The queue is empty, so main blocks and t10 gets the processor. Its message makes main
        // ready again. "t10 runs" is logged before the send, so it precedes "main received"
        // whichever thread goes on first after it.
        corvane::osRecvMesg(rdram, q, 0, BLOCK);
        log_.add("main received");
    });
    EXPECT_EQ(log(), (Strings{"start t20", "t20 runs", "after t20", "start t10", "after t10", "t10 runs", "main received"}));
}

TEST_F(GuestProgram, PriorityChangesReorderAndPreemptButAnUnchangedPriorityDoesNothing) {
    std::int32_t own = 0;
    std::int32_t raised = 0;
    run([&](std::uint8_t* rdram, GuestContext*) {
        create(rdram, 2, 5, thread_body("t runs"));
        create(rdram, 3, 8, thread_body("u runs"));
        corvane::osStartThread(rdram, thread_record(2));
        corvane::osStartThread(rdram, thread_record(3));
        // Run queue: u (8), t (5), idle (0).
        corvane::osSetThreadPri(rdram, thread_record(2), 5);
        // Thread 0 stands for the caller, whose priority is 10 already. Neither this call nor the
        // one before it may switch threads, or "t runs" or "u runs" would be logged ahead of
        // "unchanged".
        corvane::osSetThreadPri(rdram, 0, 10);
        EXPECT_EQ(corvane::thread_queue_peek(rdram, corvane::kRunQueue), thread_record(3));
        log_.add("unchanged");
        corvane::osSetThreadPri(rdram, thread_record(2), 15); // t moves ahead of u and preempts
        log_.add("after raise");
        own = corvane::osGetThreadPri(rdram, 0);
        // t has run to its end by now, yet its record still gives the raised priority.
        raised = corvane::osGetThreadPri(rdram, thread_record(2));
        // u (8) now outranks main (7) and runs to its end; main then resumes because only the idle
        // thread (0) is left beside it.
        corvane::osSetThreadPri(rdram, 0, 7); // below u: u runs
        log_.add("after lower");
    });
    EXPECT_EQ(log(), (Strings{"unchanged", "t runs", "after raise", "u runs", "after lower"}));
    EXPECT_EQ(own, 10);
    EXPECT_EQ(raised, 15);
}

TEST_F(GuestProgram, StoppingAnotherThreadChangesNothingAndAStoppedThreadRunsAgainWhenStarted) {
    std::uint32_t head_after_stop = 0;
    run([&](std::uint8_t* rdram, GuestContext*) {
        // r has priority 5, so it stays ready behind main until main stops itself. It then starts
        // main again, which is the only way main gets back on the run queue.
        create(rdram, 2, 5, thread_body("r runs", [](std::uint8_t* r, GuestContext*) { corvane::osStartThread(r, kMain); }));
        corvane::osStartThread(rdram, thread_record(2));
        // r is ready but not running. Stopping it leaves it at the head of the run queue, which
        // the peek below records.
        corvane::osStopThread(rdram, thread_record(2));
        head_after_stop = corvane::thread_queue_peek(rdram, corvane::kRunQueue);
        log_.add("stopping");
        // Thread 0 stops the caller. The call returns only after r has started main again, so
        // "main again" comes last.
        corvane::osStopThread(rdram, 0);
        log_.add("main again");
    });
    EXPECT_EQ(head_after_stop, thread_record(2));
    EXPECT_EQ(log(), (Strings{"stopping", "r runs", "main again"}));
}

TEST_F(GuestProgram, EndedAndDestroyedThreadsHandTheProcessorOnAndAreReaped) {
    run([&](std::uint8_t* rdram, GuestContext*) {
        create(rdram, 2, 20, thread_body("e ends"));
        // Destroying thread 0 ends the caller inside the call. If it returned, "not reached" would
        // show up in the log and fail the comparison.
        create(rdram, 3, 20, thread_body("d destroys itself", [this](std::uint8_t* r, GuestContext*) {
                   corvane::osDestroyThread(r, 0);
                   log_.add("not reached");
               }));
        create(rdram, 4, 20, thread_body("never started"));
        corvane::osStartThread(rdram, thread_record(2));
        log_.add("back 1");
        corvane::osStartThread(rdram, thread_record(3));
        log_.add("back 2");
        // This thread has a record but has never run; destroying it must still clear the host link
        // checked next.
        corvane::osDestroyThread(rdram, thread_record(4));
        EXPECT_EQ(mem_read_u32(rdram, thread_record(4) + corvane::os_thread::host_link + 4), 0u);
        log_.add("back 3");
    });
    // The log is final once run() returns, but ended threads lose their host side a little later
    // on the cleanup thread, so the live count below is polled.
    EXPECT_EQ(log(), (Strings{"e ends", "back 1", "d destroys itself", "back 2", "back 3"}));
    // Left: the idle thread (the main thread ends once its body returns).
    EXPECT_TRUE(harness::eventually([] { return corvane::live_guest_thread_count() == 1; }))
        << corvane::live_guest_thread_count() << " guest threads still have a host side";
}

TEST_F(GuestProgram, DestroyingAWaitingThreadTakesItOffTheQueueAndKeepsTheOtherWaitersInOrder) {
    const std::uint32_t q = queue_record(0);
    harness::make_queue(q, queue_array(0), 4);
    std::vector<std::uint32_t> waiters;
    run([&](std::uint8_t* rdram, GuestContext*) {
        // Each waiter outranks main, so it runs and blocks on q before the next one is created.
        // Being equals, they line up newest first: 4, 3, 2.
        for (unsigned i : {2u, 3u, 4u}) {
            create(rdram, i, 20, harness::guest_function([this, q, i](std::uint8_t* r, GuestContext*) {
                       corvane::osRecvMesg(r, q, 0, BLOCK);
                       log_.add("w" + std::to_string(i) + " got");
                   }));
            corvane::osStartThread(rdram, thread_record(i)); // runs, blocks on q, main resumes
        }
        corvane::osDestroyThread(rdram, thread_record(3));
        // Follows the receivers list directly in guest memory, where 0 ends it, to see the links
        // themselves after the middle waiter is gone.
        for (std::uint32_t t = mem_read_u32(rdram, q + corvane::os_mesg_queue::receivers); t != 0;
             t = mem_read_u32(rdram, t + corvane::os_thread::next)) {
            waiters.push_back(t);
        }
        // Each send wakes the waiter at the head, which preempts main and logs before the send
        // returns. Hence "w4 got" and "w2 got" both come before "main done".
        corvane::osSendMesg(rdram, q, 1, BLOCK);
        corvane::osSendMesg(rdram, q, 2, BLOCK);
        log_.add("main done");
    });
    EXPECT_EQ(waiters, (std::vector<std::uint32_t>{thread_record(4), thread_record(2)}));
    EXPECT_EQ(log(), (Strings{"w4 got", "w2 got", "main done"}));
}

TEST_F(GuestProgram, GuestThreadsAreNamedByTheirIdOrByTheNameCallback) {
    std::string default_name;
    std::string named;
    run([&](std::uint8_t* rdram, GuestContext*) {
        // Main runs with id 1, passed by run(), and no callback is set yet, so this is the name
        // built from the id.
        default_name = platform::get_current_thread_name();
        corvane::set_thread_callbacks({[](std::string& out, const corvane::OSThread* t) {
            out = "[G] " + std::to_string(t->id) + " p" + std::to_string(t->priority);
        }});
        create(rdram, 2, 20,
               harness::guest_function([&named](std::uint8_t*, GuestContext*) { named = platform::get_current_thread_name(); }));
        // Priority 20 makes the thread run and store its name before this call returns, so the
        // callback can be removed right after it. The callback is process-wide and would otherwise
        // name the threads of later tests.
        corvane::osStartThread(rdram, thread_record(2));
        corvane::set_thread_callbacks({nullptr});
    });
    EXPECT_EQ(default_name, "Game Thread 1");
    EXPECT_EQ(named, "[G] 2 p20");
}

TEST_F(GuestProgram, BootCodeDoesNotGoOnBesideTheThreadItStarts) {
    // run() checks that harness::boot reports no code after the start; here the started thread
    // also sees the boot code's state complete when it begins.
    std::atomic<int> observed{-1};
    run([&](std::uint8_t*, GuestContext*) { observed = 1; });
    EXPECT_EQ(observed.load(), 1);
}

// ---- message queues ---------------------------------------------------------------------

TEST_F(GuestProgram, SendJamAndReceiveFollowTheConsoleRules) {
    const std::uint32_t full = queue_record(0);
    const std::uint32_t jam = queue_record(1);
    const std::uint32_t out = scratch(0);
    harness::make_queue(full, queue_array(0), 2);
    harness::make_queue(jam, queue_array(1), 4);
    // Return codes, a queue count and a memory word go into one list, in program order, so one
    // comparison checks them all.
    std::vector<std::int32_t> results;
    std::vector<std::uint32_t> received;
    std::int32_t first_after_jam = -1;
    run([&](std::uint8_t* rdram, GuestContext*) {
        results.push_back(corvane::osSendMesg(rdram, full, 0xA, NOBLOCK));
        results.push_back(corvane::osSendMesg(rdram, full, 0xB, NOBLOCK));
        results.push_back(corvane::osSendMesg(rdram, full, 0xC, NOBLOCK)); // full: -1
        results.push_back(corvane::osJamMesg(rdram, full, 0xD, NOBLOCK));  // full: -1
        results.push_back(harness::queue_count(full));

        corvane::osSendMesg(rdram, jam, 0xA, NOBLOCK);
        // A jam steps the first index back by one, wrapping around: 0xA sits in slot 0 of 4, so
        // 0x10 goes to slot 3 and first becomes 3. The receives then read slot 3 and slot 0,
        // giving 0x10 and 0xA.
        corvane::osJamMesg(rdram, jam, 0x10, NOBLOCK);
        first_after_jam = harness::queue_first(jam);
        for (int i = 0; i < 2; i++) {
            corvane::osRecvMesg(rdram, jam, out, NOBLOCK);
            received.push_back(mem_read_u32(rdram, out));
        }
        results.push_back(corvane::osRecvMesg(rdram, jam, out, NOBLOCK)); // empty: -1

        // A marker: the next receive passes address 0 for its result, so it must take the message
        // without writing here, and 0x55 has to survive.
        mem_write_u32(rdram, out, 0x55);
        results.push_back(corvane::osRecvMesg(rdram, full, 0, NOBLOCK)); // discards A
        results.push_back(static_cast<std::int32_t>(mem_read_u32(rdram, out)));
        corvane::osRecvMesg(rdram, full, out, BLOCK);
        received.push_back(mem_read_u32(rdram, out));
    });
    EXPECT_EQ(results, (std::vector<std::int32_t>{0, 0, -1, -1, 2, -1, 0, 0x55}));
    EXPECT_EQ(first_after_jam, 3);
    EXPECT_EQ(received, (std::vector<std::uint32_t>{0x10, 0xA, 0xB}));
}

TEST_F(GuestProgram, ASenderBlockedOnAFullQueueRunsOnceAReceiverMakesRoom) {
    const std::uint32_t q = queue_record(0);
    const std::uint32_t out = scratch(0);
    harness::make_queue(q, queue_array(0), 1);
    run([&](std::uint8_t* rdram, GuestContext*) {
        // Takes the only slot. There is room, so this call does not block in spite of BLOCK.
        corvane::osSendMesg(rdram, q, 100, BLOCK);
        create(rdram, 2, 15, thread_body("s sends", [this, q](std::uint8_t* r, GuestContext*) {
                   corvane::osSendMesg(r, q, 101, BLOCK);
                   log_.add("s sent");
               }));
        // s (15) preempts main, finds the queue full and blocks in its send, which lets main go
        // on.
        corvane::osStartThread(rdram, thread_record(2));
        log_.add("main resumed");
        // Taking 100 frees the slot and wakes s, which outranks main and finishes its send before
        // this call returns. That is why "s sent" is logged ahead of "main took 100".
        corvane::osRecvMesg(rdram, q, out, BLOCK);
        log_.add("main took " + std::to_string(mem_read_u32(rdram, out)));
        corvane::osRecvMesg(rdram, q, out, BLOCK);
        log_.add("main took " + std::to_string(mem_read_u32(rdram, out)));
    });
    EXPECT_EQ(log(), (Strings{"s sends", "main resumed", "s sent", "main took 100", "main took 101"}));
}

TEST_F(GuestProgram, ExternalMessagesArriveInPostingOrderThroughTheIdleLoop) {
    const std::uint32_t q = queue_record(0);
    const std::uint32_t out = scratch(0);
    harness::make_queue(q, queue_array(0), 8);
    // Holds the poster back until the guest program is running and about to receive.
    std::binary_semaphore waiting{0};
    std::thread poster;
    run([&](std::uint8_t* rdram, GuestContext*) {
        poster = std::thread([&] {
            waiting.acquire();
            // A host thread that runs no guest thread: the send returns at once.
            EXPECT_EQ(corvane::osSendMesg(harness::rdram(), q, 111, BLOCK), 0);
            corvane::enqueue_external_message(q, 222, false, corvane::EventKind::PI);
            // The true argument jams the message, placing it at the front of the queue instead of
            // the back.
            corvane::enqueue_external_message(q, 333, true, corvane::EventKind::SI);
        });
        waiting.release();
        for (int i = 0; i < 3; i++) {
            corvane::osRecvMesg(rdram, q, out, BLOCK);
            log_.add(std::to_string(mem_read_u32(rdram, out)));
        }
    });
    // Joined before the locals it refers to go out of scope.
    poster.join();
    // 111 and 222 keep their posting order; the jammed 333 goes to the front of whatever is
    // still queued when it is delivered.
    Strings got = log();
    // An assertion, not an expectation, because the failure text below indexes three entries. The
    // order 111, 333, 222 arises when main has taken 111 and 222 is still queued as 333 arrives.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE((got == Strings{"111", "222", "333"}) || (got == Strings{"111", "333", "222"}) ||
                (got == Strings{"333", "111", "222"}))
        << got[0] << " " << got[1] << " " << got[2];
}

TEST_F(GuestProgram, AFullQueueDropsEventsWithoutTheRequeueFlagAndKeepsThoseWithIt) {
    const std::uint32_t q = queue_record(0);
    const std::uint32_t out = scratch(0);
    harness::make_queue(q, queue_array(0), 1);
    // Fills the single slot by hand, without a guest call: the message word, then a count of 1.
    // The first index is 0 from the cleared RAM, so 0xF0 is the oldest message.
    mem_write_u32(harness::rdram(), queue_array(0), 0xF0);
    mem_write_u32(harness::rdram(), q + corvane::os_mesg_queue::valid_count, 1);
    // The first flag covers Timer events, so of the three messages posted below only 0x71 may
    // outlast the full queue.
    corvane::set_event_requeue_flags(true, false, false, false, false, false, false);
    // Posted from this host thread while no guest thread runs; delivered by the first call.
    EXPECT_EQ(corvane::osSendMesg(harness::rdram(), q, 0xAA, BLOCK), 0); // full queue, returns at once
    corvane::enqueue_external_message(q, 0xB1, false, corvane::EventKind::VI);
    corvane::enqueue_external_message(q, 0x71, false, corvane::EventKind::Timer);
    std::vector<std::int32_t> results;
    run([&](std::uint8_t* rdram, GuestContext*) {
        corvane::osRecvMesg(rdram, q, out, NOBLOCK);
        results.push_back(static_cast<std::int32_t>(mem_read_u32(rdram, out)));
        // 0xAA and 0xB1 were dropped while 0xF0 held the slot; 0x71 was kept and arrives now that
        // there is room. The last receive returns -1, which shows that neither of the dropped
        // messages is left.
        corvane::osRecvMesg(rdram, q, out, BLOCK);
        results.push_back(static_cast<std::int32_t>(mem_read_u32(rdram, out)));
        results.push_back(corvane::osRecvMesg(rdram, q, out, NOBLOCK));
    });
    EXPECT_EQ(results, (std::vector<std::int32_t>{0xF0, 0x71, -1}));
}

TEST_F(GuestProgram, ManyThreadsExchangingMessagesNeverRunAtOnce) {
    // Four workers of mixed priorities pass a token around a ring while a host thread posts
    // events; the single-runner check is on for the whole process.
    constexpr int kRounds = 300;
    // The starting value of the token. It is counted down to 0, and the worker that sees 0 counts
    // too, so one round makes 10 hops.
    constexpr std::uint32_t kHops = 9;
    const std::uint32_t event_queue = queue_record(9);
    const std::uint32_t back = queue_record(4);
    harness::make_queue(event_queue, queue_array(9), 4);
    harness::make_queue(back, queue_array(4), 1);
    for (unsigned i = 0; i < 4; i++) {
        harness::make_queue(queue_record(i), queue_array(i), 2);
    }
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        while (posting.load()) {
            // The queue holds four events and requeueing is off, so posts that outrun the workers
            // are dropped instead of piling up.
            corvane::enqueue_external_message(event_queue, 1, false, corvane::EventKind::VI);
            std::this_thread::sleep_for(100us);
        }
    });
    int rounds = 0;
    int hops = 0; // touched by every guest thread without a lock: a race would show under TSan
    run(
        [&](std::uint8_t* rdram, GuestContext*) {
            // All are above main's 10, so each worker runs and blocks on its own queue as soon as
            // it is started. The two equal priorities bring the ordering of equals into play.
            const std::int32_t priorities[4] = {12, 14, 12, 16};
            for (unsigned i = 0; i < 4; i++) {
                create(rdram, 2 + i, priorities[i], harness::guest_function([&, i](std::uint8_t* r, GuestContext*) {
                           // A result word per worker: with a shared one, another worker could
                           // overwrite the token between the receive and the read.
                           const std::uint32_t out = scratch(10 + i);
                           // The workers never return. They are left blocked on their queues and
                           // ended by TearDown.
                           for (;;) {
                               corvane::osRecvMesg(r, queue_record(i), out, BLOCK);
                               corvane::osRecvMesg(r, event_queue, 0, NOBLOCK);
                               hops++;
                               std::uint32_t left = mem_read_u32(r, out);
                               if (left == 0) {
                                   corvane::osSendMesg(r, back, 0, BLOCK);
                               } else {
                                   // In round 0 the token reaches worker 0 as 9, worker 1 as 8 and
                                   // so on round the ring, until worker 1 sees 0 on the tenth hop
                                   // and reports to the back queue.
                                   corvane::osSendMesg(r, queue_record((i + 1) % 4), left - 1, BLOCK);
                               }
                           }
                       }));
                corvane::osStartThread(rdram, thread_record(2 + i));
            }
            for (rounds = 0; rounds < kRounds; rounds++) {
                corvane::osSendMesg(rdram, queue_record(rounds % 4), kHops, BLOCK);
                // Waiting for the report keeps a single token in flight, so the next round starts
                // only when the ring is empty.
                corvane::osRecvMesg(rdram, back, 0, BLOCK);
            }
        },
        10);
    // Must come before the join, since the poster loops until it sees this flag.
    posting = false;
    poster.join();
    EXPECT_EQ(rounds, kRounds);
    EXPECT_EQ(hops, kRounds * static_cast<int>(kHops + 1));
}

// ---- failures ---------------------------------------------------------------------------

TEST(GuestThreadsDeathTest, TheCheckStopsTheProcessWhenTwoGuestThreadsRun) {
    // The threadsafe style runs the death test in a freshly started copy of the program instead of
    // a bare fork, which matters here because the cleanup thread is already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first host thread marks a guest as running and ends without giving the mark up. The join
    // fixes the order, so the second call is the one that finds a guest already running and stops
    // the process.
    EXPECT_DEATH(
        {
            corvane::set_single_runner_check(true);
            std::thread other([] { corvane::note_guest_running(); });
            other.join();
            corvane::note_guest_running();
        },
        "two guest threads ran at once");
}

TEST(GuestThreadsDeathTest, GivingUpTheProcessorWithNoReadyThreadIsAnError) {
    // This program has no idle thread, so when its only thread stops itself nothing is ready. The
    // sleep keeps the child alive until the exit comes from the guest thread. An abort would fail
    // the exit code check, and skipping the quick-exit handlers would leave their line out of the
    // matched output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Through the fatal path, not std::terminate: the exit handlers (pending save data) run.
    EXPECT_EXIT(
        {
            std::at_quick_exit([] { std::fputs("exit handlers ran\n", stderr); });
            std::uint32_t entry =
                harness::guest_function([](std::uint8_t* rdram, GuestContext*) { corvane::osStopThread(rdram, 0); });
            harness::boot(kMain, 1, entry, 10);
            std::this_thread::sleep_for(20s);
        },
        ::testing::ExitedWithCode(1), "No threads left to run!\n\nExiting with exit status '1'.*\nexit handlers ran\n");
}

} // namespace guest_threads
} // namespace
