// The whole layer started as the runtime core starts it, with a recording renderer context
// and recording callbacks: SP tasks through the Gfx and SP Task Threads, video interrupts,
// timers, the console clock, graphics settings, and a shutdown that joins every thread.
#include "support/guest_harness.h"
#include "support/recording_renderer.h"
#include "test_parts.h"

#include "corvane/callbacks.h"
#include "corvane/controller_audio.h"
#include "corvane/events.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "corvane/vi.h"

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using harness::queue_array;
using harness::queue_record;
using harness::scratch;
using harness::thread_record;
using zephro::mem_read_u32;
using zephro::mem_write_u32;

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace started_layer {

constexpr std::int32_t BLOCK = corvane::OS_MESG_BLOCK;
constexpr std::int32_t NOBLOCK = corvane::OS_MESG_NOBLOCK;

// What the recording callbacks saw.
struct CallbackRecord {
    // Guards the vectors below, which callbacks on several host threads append to while tests read
    // them. The atomics are read and written without it.
    std::mutex mutex;
    std::vector<std::string> order; // "gfx_init", "rsp_init"
    std::vector<std::uint32_t> frequencies;
    std::vector<std::string> rsp_task_threads;
    // The task pointers as received. They are kept for comparing addresses and are not followed
    // afterwards.
    std::vector<const corvane::OSTask*> rsp_tasks;
    std::atomic<std::uint64_t> vi_callbacks{0};
    std::atomic<bool> fail_tasks{false};
    // Set by a test and cleared by the callback that acts on it, so one request gives one stall.
    std::atomic<bool> stall_vi_once{false};      // the next interrupt holds the VI Thread 100 ms
    std::atomic<std::uint64_t> vi_woke_early{0}; // interrupts whose wake-up came before they were due
    std::atomic<std::uint64_t> vi_last_number{0};
};
// A function-local static, because the callbacks are lambdas without captures and need a record
// they can reach from any thread.
CallbackRecord& seen() {
    static CallbackRecord record;
    return record;
}

// The names of this process's host threads (sanitizers may run unnamed threads of their own).
std::multiset<std::string> host_thread_names() {
    // Linux keeps at most 15 characters of a thread name in comm. A thread that ends between the
    // listing and the open adds an empty name, which matches none of the names looked for.
    std::multiset<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// Threads that the layer (or the test's game-start thread) started and named.
std::vector<std::string> layer_threads() {
    // A multiset iterates in sorted order, so the result is sorted too and can be compared
    // directly with a sorted list of expected names.
    std::vector<std::string> found;
    for (const std::string& name : host_thread_names()) {
        // With a start position of 0, rfind can match only at the beginning, so the last test is a
        // prefix test. It has to be one, as the kernel cuts the longer Game names short.
        if (name == "Gfx Thread" || name == "SP Task Thread" || name == "VI Thread" || name == "Timer Thread" ||
            name.rfind("Game", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The layer for the whole test process: started like the runtime core starts it, with the
// first guest thread serving commands that tests hand to it (see in_guest).
// For the layer tests (this part of the test program) only.
class StartedLayer : public ::testing::Environment {
public:
    void SetUp() override {
        // The names of the suites in this part. A suite added here needs its name in the list, or
        // a run limited to that suite may go without a started layer. TearDown reads the same flag
        // and skips what was not started.
        active_ = testparts::runs_suite({"ConsoleClock", "GraphicsSettings", "LayerStart", "SignalProcessorTasks", "Timers",
                                         "VideoInterrupts", "VideoPacing"});
        if (!active_) {
            return;
        }
        corvane::set_single_runner_check(true);
        corvane::RspCallbacks rsp{};
        rsp.init = [] {
            std::lock_guard lock(seen().mutex);
            seen().order.push_back("rsp_init");
        };
        // Notes the calling thread and the exact pointer, so that a test can check both where the
        // task ran and whether it was handed over in place. The result is success unless
        // fail_tasks is set.
        rsp.run_task = [](std::uint8_t*, const corvane::OSTask* task) {
            std::lock_guard lock(seen().mutex);
            seen().rsp_task_threads.push_back(platform::get_current_thread_name());
            seen().rsp_tasks.push_back(task);
            return !seen().fail_tasks.load();
        };
        corvane::AudioCallbacks audio{};
        audio.set_frequency = [](std::uint32_t rate) {
            std::lock_guard lock(seen().mutex);
            seen().frequencies.push_back(rate);
        };
        corvane::EventCallbacks events{};
        // Runs for each interrupt that is not skipped. The number is stored before the count goes
        // up, so a test that has seen the count reach its target also reads the number of that
        // interrupt or a later one.
        events.vi_callback = [] {
            const corvane::ViInterruptTiming timing = corvane::vi_interrupt_timing();
            if (timing.woke_ns < timing.due_ns) {
                seen().vi_woke_early++;
            }
            seen().vi_last_number = timing.number;
            seen().vi_callbacks++;
            // The interrupt has already been counted when the stall begins. The exchange reads and
            // clears the flag in one step, so the following interrupt does not stall as well.
            if (seen().stall_vi_once.exchange(false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        };
        events.gfx_init_callback = [] {
            std::lock_guard lock(seen().mutex);
            seen().order.push_back("gfx_init");
        };
        // Must come before start_layer, because the Gfx Thread calls the init callbacks while the
        // layer is starting.
        corvane::install_callbacks(rsp, harness::RecordingRenderer::callbacks(), audio, {}, {}, events, {}, {});

        // start_layer runs on a short-lived thread of its own, as the layer's reaper takes its
        // name from the thread that starts it and the thread list test looks for that name.
        std::thread game_start([] {
            corvane::set_native_thread_name("Game Start Thread");
            corvane::start_layer(harness::rdram(), {nullptr, 0xFFFFFFFFu});
        });
        // No test begins until start_layer has returned. The layer's own threads may still be on
        // the way to naming themselves at this point.
        game_start.join();
    }

    void TearDown() override {
        if (!active_) {
            return;
        }
        // Quit is set and signalled before the joins, because a join returns only once the joined
        // thread has ended.
        harness::set_quit(true);
        harness::signal_exit();
        corvane::join_event_threads();
        corvane::join_thread_cleanup();
        // Taken after the joins, so the shutdown and destruction flags have their final values.
        harness::RendererRecord record = harness::RecordingRenderer::instance().snapshot();
        EXPECT_TRUE(record.shut_down);
        EXPECT_TRUE(record.destroyed);
        EXPECT_EQ(corvane::live_guest_thread_count(), 0u);
        // A joined thread can stay listed under /proc/self/task for a moment after its join.
        EXPECT_TRUE(harness::eventually([] { return layer_threads().empty(); }, std::chrono::seconds(2)))
            << "a thread of the layer was left behind: " << ::testing::PrintToString(layer_threads());
    }

private:
    bool active_ = false;
};
// Registers during static initialisation, before main runs the tests. GoogleTest takes ownership
// of the environment and deletes it, so this pointer must not be deleted here.
StartedLayer* const layer = static_cast<StartedLayer*>(::testing::AddGlobalTestEnvironment(new StartedLayer));

// Runs the work on the guest thread and waits for it, which is why the callers can capture locals
// by reference and read them afterwards. The ASSERT leaves this helper alone: after a failure the
// calling test still goes on to its own checks.
void in_guest(const std::function<void(std::uint8_t*)>& work) {
    ASSERT_TRUE(harness::GuestServer::instance().in_guest(work)) << "the guest thread did not finish its work";
}

// Returns a copy, so a test can walk it while the Gfx Thread goes on recording. A test that polls
// has to call this again each time to see anything new.
harness::RendererRecord renderer_record() { return harness::RecordingRenderer::instance().snapshot(); }

// ---- start ------------------------------------------------------------------------------

TEST(LayerStart, TheGfxThreadCreatesTheContextAndInitialisesInOrder) {
    harness::RendererRecord record = renderer_record();
    EXPECT_EQ(record.created_on, "Gfx Thread");
    EXPECT_FALSE(record.created_with_developer_mode);
    std::lock_guard lock(seen().mutex);
    EXPECT_EQ(seen().order, (std::vector<std::string>{"gfx_init", "rsp_init"}));
    // Exactly one rate is expected, so nothing else in this process may set a frequency before
    // this test.
    EXPECT_EQ(seen().frequencies, (std::vector<std::uint32_t>{48000}));
    EXPECT_EQ(corvane::renderer::get_chosen_api(), corvane::renderer::GraphicsApi::Vulkan);
    // Gfx, SP Task, VI and Timer threads, and the reaper (named after the thread that started
    // it). A thread names itself once it runs.
    const std::vector<std::string> expected{"Game Start Thre", "Gfx Thread", "SP Task Thread", "Timer Thread", "VI Thread"};
    // The expected list is in sorted order, like the result of layer_threads. Its first entry is
    // "Game Start Thread" cut to 15 characters.
    EXPECT_TRUE(harness::eventually([&] { return layer_threads() == expected; })) << ::testing::PrintToString(layer_threads());
}

TEST(LayerStart, BeforeAGameRunsEveryInterruptShowsAPlaceholderFrameFromAlternatingFramebuffers) {
    // Placeholder frames appear while no game runs. The flag is left false here, and the
    // VideoInterrupts fixture sets it back to true for its own tests.
    harness::set_game_running(false);
    harness::RecordingRenderer::instance().clear();
    ASSERT_TRUE(harness::eventually([] { return renderer_record().dummies.size() >= 5; }));
    harness::RendererRecord record = renderer_record();
    // Comparing each address with the one before it, and both with the two allowed values, proves
    // a strict alternation. The two buffers lie 0x25800 = 153600 bytes apart.
    for (std::size_t i = 1; i < record.dummies.size(); i++) {
        EXPECT_NE(record.dummies[i], record.dummies[i - 1]);
        EXPECT_TRUE(record.dummies[i] == 0x80700000u || record.dummies[i] == 0x80725800u);
    }
    bool placeholder_screen = false;
    // The origin is the framebuffer without its 0x80000000 segment bit, plus 0x280: 0x80700000
    // gives 0x700280 and 0x80725800 gives 0x725A80. One matching screen is enough.
    for (const corvane::ViRegisters& r : record.screens) {
        if ((r.origin == 0x700280 || r.origin == 0x725A80) && r.width == 320 && r.status == 0x311E && r.h_start == 0x6C02EC &&
            r.intr == 2) {
            placeholder_screen = true;
        }
    }
    EXPECT_TRUE(placeholder_screen);
    EXPECT_GT(seen().vi_callbacks.load(), 0u);
    EXPECT_GT(corvane::renderer::get_display_framerate(), 0u);
    EXPECT_EQ(corvane::renderer::get_resolution_scale(), 2.0f);
}

// ---- video interrupts -------------------------------------------------------------------

constexpr std::uint32_t kMode = 0x80140000u;
constexpr std::uint32_t kModeCtrl = 0x331Eu; // bits 0x300 set

// Writes a mode record into guest memory, one word per field. The origin field is an offset that
// is added to the framebuffer address, so 0x280 here with a buffer at 0x80200000 shows up as
// 0x200280 in the registers.
void write_test_mode(std::uint8_t* rdram) {
    using namespace corvane::os_vi_mode;
    const std::pair<std::uint32_t, std::uint32_t> fields[] = {
        {ctrl, kModeCtrl},   {width, 640},        {burst, 0x3E52239}, {v_sync, 525},   {h_sync, 0xC15},
        {leap, 0xC150C15},   {h_start, 0x6C02EC}, {x_scale, 0x400},   {origin, 0x280}, {y_scale, 0x800},
        {v_start, 0x2501FF}, {v_burst, 0xE0204},  {v_intr, 2},
    };
    for (auto [offset, value] : fields) {
        mem_write_u32(rdram, kMode + offset, value);
    }
}

// Waits until a presented register block satisfies `match`, counting from now.
bool screen_shows(const std::function<bool(const corvane::ViRegisters&)>& match) {
    // Screens recorded before the call are passed over, so an old frame cannot satisfy the match.
    // The recording must not be cleared while this waits, or the start index would point past the
    // new entries.
    std::size_t from = renderer_record().screens.size();
    return harness::eventually([&] {
        harness::RendererRecord record = renderer_record();
        for (std::size_t i = from; i < record.screens.size(); i++) {
            if (match(record.screens[i])) {
                return true;
            }
        }
        return false;
    });
}

class VideoInterrupts : public ::testing::Test {
protected:
    // Set for each test, because LayerStart leaves the flag false and the tests should not depend
    // on the order they run in.
    void SetUp() override { harness::set_game_running(true); }
};

TEST_F(VideoInterrupts, TheGamesModeAndFramebufferReachTheRegistersAtTheNextInterrupt) {
    const std::uint32_t vi_queue = queue_record(0);
    harness::make_queue(vi_queue, queue_array(0), 8);
    std::uint32_t next_at_once = 0;
    std::uint32_t current_after = 0;
    in_guest([&](std::uint8_t* rdram) {
        write_test_mode(rdram);
        corvane::osViSetMode(rdram, kMode);
        corvane::osViSwapBuffer(rdram, 0x80200000u);
        // The next framebuffer changes as soon as the swap is requested. The current one is read
        // further down, after an interrupt has taken the swap over.
        next_at_once = corvane::osViGetNextFramebuffer();
        corvane::osViSetEvent(rdram, vi_queue, 0x77, 1);
        // A receive returns 0 while there was a message to take, and an address of 0 throws the
        // message away. Emptying the queue first makes the blocking receive below wait for a later
        // interrupt.
        while (corvane::osRecvMesg(rdram, vi_queue, 0, NOBLOCK) == 0) {
        }
        corvane::osRecvMesg(rdram, vi_queue, scratch(0), BLOCK);
        current_after = corvane::osViGetCurrentFramebuffer();
    });
    EXPECT_EQ(next_at_once, 0x80200000u);
    EXPECT_EQ(current_after, 0x80200000u);
    EXPECT_EQ(mem_read_u32(harness::rdram(), scratch(0)), 0x77u);
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) {
        return r.origin == 0x200280 && r.width == 640 && r.h_start == 0x6C02EC && r.status == kModeCtrl && r.x_scale == 0x400 &&
               r.y_scale == 0x800 && r.intr == 2 && r.v_start == 0x2501FF && r.current == 0;
    }));

    in_guest([](std::uint8_t*) { corvane::osViBlack(true); });
    // Blacking the screen is seen as h_start 0 while the origin stays, so the framebuffer is still
    // the same one when the picture comes back.
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) { return r.origin == 0x200280 && r.h_start == 0; }));
    in_guest([](std::uint8_t*) { corvane::osViBlack(false); });
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) { return r.h_start == 0x6C02EC; }));

    in_guest([](std::uint8_t*) { corvane::osViSetSpecialFeatures(0x40); });
    // 0x40 clears bits 0x300 of the mode's control word and sets 0x10000: 0x331E becomes 0x1301E.
    // The next step, 0x80, brings back 0x331E.
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) { return r.status == ((kModeCtrl & ~0x10300u) | 0x10000u); }));
    in_guest([](std::uint8_t*) { corvane::osViSetSpecialFeatures(0x80); });
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) { return r.status == kModeCtrl; }));
    in_guest([](std::uint8_t*) { corvane::osViSetSpecialFeatures(0x01 | 0x04 | 0x10); });
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) { return r.status == (kModeCtrl | 0x1C); }));
    in_guest([](std::uint8_t*) { corvane::osViSetSpecialFeatures(0x01 | 0x02 | 0x08 | 0x20); }); // on and off: off
    // With bits 0x1C cleared, 0x331E becomes 0x3302.
    EXPECT_TRUE(screen_shows([](const corvane::ViRegisters& r) { return r.status == (kModeCtrl & ~0x1Cu); }));
}

TEST_F(VideoInterrupts, ARetraceCountOfTwoSendsTheMessageEverySecondInterrupt) {
    const std::uint32_t vi_queue = queue_record(1);
    // Room for 60 messages. In 400 ms about 24 interrupts fall due, which is about 12 messages at
    // a retrace count of two, so none is lost to a full queue.
    harness::make_queue(vi_queue, queue_array(1), 60);
    std::uint64_t interrupts = 0;
    int messages = 0;
    in_guest([&](std::uint8_t* rdram) {
        corvane::osViSetEvent(rdram, vi_queue, 0x22, 2);
        while (corvane::osRecvMesg(rdram, vi_queue, 0, NOBLOCK) == 0) {
        }
        // Read after the queue is emptied, so that the interrupts and the messages are counted
        // over nearly the same span.
        std::uint64_t before = seen().vi_callbacks.load();
        // Holding the processor: the interrupts' messages wait in the external queue.
        std::this_thread::sleep_for(400ms);
        interrupts = seen().vi_callbacks.load() - before;
        while (corvane::osRecvMesg(rdram, vi_queue, 0, NOBLOCK) == 0) {
            messages++;
        }
        // Puts queue 0 and a count of 1 in place of this test's settings, so they do not carry
        // over into the tests that follow.
        corvane::osViSetEvent(rdram, 0, 0, 1);
    });
    // The interrupts are counted rather than assumed, because a busy machine may skip some. For 24
    // interrupts 11 to 13 messages pass. The margin of one covers an odd count and an interrupt
    // that lands between the two readings.
    ASSERT_GE(interrupts, 6u);
    EXPECT_GE(messages, static_cast<int>(interrupts / 2) - 1) << interrupts << " interrupts";
    EXPECT_LE(messages, static_cast<int>(interrupts / 2) + 1) << interrupts << " interrupts";
}

TEST(VideoPacing, InterruptsAreDueAtAbsoluteDeadlinesAndALateWakeUpSkipsInsteadOfBunching) {
    EXPECT_EQ(corvane::vi_deadline_ns(0), 0u);
    // The deadline is in whole microseconds: 1'000'000 / 60 gives 16'666 us, not 16'666'666 ns. It
    // is worked out from the interrupt number and not by adding up periods, so the rounding does
    // not build up.
    EXPECT_EQ(corvane::vi_deadline_ns(1), 16'666'000u);
    EXPECT_EQ(corvane::vi_deadline_ns(60), 1'000'000'000u);
    EXPECT_EQ(corvane::vi_deadline_ns(600'000), 10'000'000'000'000u); // no drift after 10'000 s
    // Woken 100 ms late for interrupt 10: the counter jumps by about six, and the next
    // interrupt is due within one period from the wake-up, not at once again and again.
    std::uint64_t late = corvane::vi_deadline_ns(10) + 100'000'000;
    // Interrupt 10 is due at 166'666'000 ns, so the wake-up is at 266'666'000 ns. That is exactly
    // when interrupt 16 is due, and a deadline equal to the wake-up time is accepted below.
    std::uint64_t next = corvane::vi_counter_after(late);
    EXPECT_GE(next, 16u);
    EXPECT_LE(next, 17u);
    EXPECT_GE(corvane::vi_deadline_ns(next), late);
    EXPECT_LT(corvane::vi_deadline_ns(next), late + 16'666'667);
    // Even at time zero the next interrupt is number 1, so number 0 is never waited for.
    EXPECT_EQ(corvane::vi_counter_after(0), 1u);
}

// A VI Thread held up for 100 ms passes over the five or so interrupts that fell due meanwhile
// and counts them; every interrupt's wake-up is taken at or after its due time.
TEST(VideoPacing, AStallSkipsTheInterruptsThatFellDueAndCountsThem) {
    // Counts callbacks, not interrupt numbers. Skipped interrupts make the numbers jump but do not
    // bring this wait any closer to its target.
    const auto wait_for_interrupts = [](std::uint64_t count) {
        const std::uint64_t target = seen().vi_callbacks.load() + count;
        while (seen().vi_callbacks.load() < target) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // Lets two interrupts pass first, so that vi_last_number holds a real number even if this test
    // runs before the others.
    wait_for_interrupts(2);
    const std::uint64_t skipped_before = corvane::vi_interrupts_skipped();
    const std::uint64_t number_before = seen().vi_last_number.load();
    // Set after both starting values are read, so that the stall and what it skips fall inside the
    // measured span.
    seen().stall_vi_once = true;
    wait_for_interrupts(3);
    const std::uint64_t skipped = corvane::vi_interrupts_skipped() - skipped_before;
    // 100 ms is six periods of about 16.7 ms, so five or six interrupts fall due during the stall.
    // The lower bound leaves room for one less.
    EXPECT_GE(skipped, 4u);
    // As an example, if 39 was the last number, 40 stalls, and 47 and 48 follow, then six were
    // skipped and the number rose by 9 = 3 + 6.
    EXPECT_LE(skipped, 9u); // a loaded machine may add a late wake-up or two
    // The interrupt numbers jumped by what was skipped, not one by one in a burst.
    EXPECT_GE(seen().vi_last_number.load() - number_before, 3u + skipped);
    // Covers each interrupt since the layer started, not just those of this test.
    EXPECT_EQ(seen().vi_woke_early.load(), 0u);
}

// ---- signal-processor tasks -----------------------------------------------------------------

constexpr std::uint32_t kTask = 0x80150000u;

// Fills the 16 words of a task with 0x1000 plus their index, so that a field read from the wrong
// place shows. Word 1 is then the flags, 0x1001, and word 15 the yield data size, 0x100F. Type and
// data pointer are written afterwards, over words 0 and 12.
void write_task(std::uint8_t* rdram, std::uint32_t task, std::uint32_t type, std::uint32_t data) {
    for (std::uint32_t i = 0; i < 16; i++) {
        mem_write_u32(rdram, task + i * 4, 0x1000 + i);
    }
    mem_write_u32(rdram, task, type);
    mem_write_u32(rdram, task + 0x30, data); // data_ptr
}

TEST(SignalProcessorTasks, AGraphicsTaskReachesTheRendererOnTheGfxThreadAndThenPostsSpThenDp) {
    const std::uint32_t q = queue_record(2);
    harness::make_queue(q, queue_array(2), 8);
    harness::RecordingRenderer::instance().clear();
    std::vector<std::uint32_t> messages;
    in_guest([&](std::uint8_t* rdram) {
        // SP and DP go to the same queue with different messages, so the order of arrival shows
        // the order of posting.
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_SP, q, 0x5);
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_DP, q, 0xD);
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_VI, q, 0x7); // not one of the four: ignored
        write_task(rdram, kTask, corvane::kGraphicsTask, 0x80160000u);
        corvane::submit_rsp_task(rdram, kTask);
        mem_write_u32(rdram, kTask + 0x30, 0xDEAD); // the task was copied at submission
        for (int i = 0; i < 2; i++) {
            corvane::osRecvMesg(rdram, q, scratch(1), BLOCK);
            messages.push_back(mem_read_u32(rdram, scratch(1)));
        }
        // Unregisters the queue, so that tasks of later tests do not post into it.
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_SP, 0, 0);
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_DP, 0, 0);
    });
    EXPECT_EQ(messages, (std::vector<std::uint32_t>{0x5, 0xD}));
    harness::RendererRecord record = renderer_record();
    ASSERT_EQ(record.tasks.size(), 1u);
    EXPECT_EQ(record.task_threads[0], "Gfx Thread");
    EXPECT_EQ(record.tasks[0].type, corvane::kGraphicsTask);
    EXPECT_EQ(record.tasks[0].flags, 0x1001u);
    EXPECT_EQ(record.tasks[0].data_ptr, 0x80160000u);
    EXPECT_EQ(record.tasks[0].yield_data_size, 0x100Fu);
}

TEST(SignalProcessorTasks, ActionsReachTheRendererInQueueOrder) {
    // Cleared so that the first send_dl found below belongs to this test.
    harness::RecordingRenderer::instance().clear();
    corvane::OSTask task{};
    task.type = corvane::kGraphicsTask;
    task.data_ptr = 0x80170000u;
    corvane::enqueue_gfx_action(corvane::SpTaskAction{task});
    corvane::ViRegisters marker{};
    // An origin unlike those of the placeholder frames and the test framebuffer, so that this
    // screen can be told from the ones interrupts add in between.
    marker.origin = 0x123456;
    corvane::enqueue_gfx_action(corvane::ScreenUpdateAction{marker});
    ASSERT_TRUE(harness::eventually([] {
        // The temporary record lives until the loop ends, because the range-for binds to a member
        // of it.
        for (const auto& r : renderer_record().screens) {
            if (r.origin == 0x123456) {
                return true;
            }
        }
        return false;
    }));
    harness::RendererRecord record = renderer_record();
    auto dl = std::find(record.calls.begin(), record.calls.end(), "send_dl");
    ASSERT_NE(dl, record.calls.end());
    std::size_t marker_index = 0;
    // Pairs the call list with the screen list. The && moves the screen index on for update_screen
    // calls alone, so the third such call is matched with screens[2]. If the marker is not found,
    // marker_index stays 0 and the comparison below fails.
    for (std::size_t i = 0, screen = 0; i < record.calls.size(); i++) {
        if (record.calls[i] == "update_screen" && record.screens[screen++].origin == 0x123456) {
            marker_index = i;
        }
    }
    EXPECT_LT(static_cast<std::size_t>(dl - record.calls.begin()), marker_index);
}

TEST(SignalProcessorTasks, AnAudioTaskRunsOnTheSpTaskThreadAndPostsSp) {
    const std::uint32_t q = queue_record(3);
    harness::make_queue(q, queue_array(3), 8);
    harness::RecordingRenderer::instance().clear();
    std::uint32_t message = 0;
    in_guest([&](std::uint8_t* rdram) {
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_SP, q, 0x51);
        // The record sits 0x40 = 64 bytes after kTask, one task further on, so it does not overlap
        // the graphics task.
        write_task(rdram, kTask + 0x40, corvane::kAudioTask, 0x80180000u);
        corvane::submit_rsp_task(rdram, kTask + 0x40);
        corvane::osRecvMesg(rdram, q, scratch(2), BLOCK);
        message = mem_read_u32(rdram, scratch(2));
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_SP, 0, 0);
    });
    EXPECT_EQ(message, 0x51u);
    std::lock_guard lock(seen().mutex);
    ASSERT_FALSE(seen().rsp_tasks.empty());
    EXPECT_EQ(seen().rsp_task_threads.back(), "SP Task Thread");
    // The callback gets the address inside guest memory, so an audio task is run in place. A
    // graphics task, by contrast, is copied when it is submitted.
    EXPECT_EQ(seen().rsp_tasks.back(),
              reinterpret_cast<const corvane::OSTask*>(zephro::guest_ptr(harness::rdram(), kTask + 0x40)));
    EXPECT_EQ(renderer_record().tasks.size(), 0u) << "an audio task never reaches the renderer";
}

TEST(SignalProcessorTasks, ControllerReadsPostTheSiMessage) {
    const std::uint32_t q = queue_record(4);
    harness::make_queue(q, queue_array(4), 8);
    std::vector<std::uint32_t> messages;
    in_guest([&](std::uint8_t* rdram) {
        corvane::osContStartQuery(rdram, q); // nothing registered yet: no message
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_SI, q, 0x5A);
        corvane::osContStartQuery(rdram, q);
        corvane::osContStartReadData(rdram, q);
        for (int i = 0; i < 2; i++) {
            corvane::osRecvMesg(rdram, q, scratch(3), BLOCK);
            messages.push_back(mem_read_u32(rdram, scratch(3)));
        }
        // A receive on an empty queue gives -1, which is 0xFFFFFFFF after the cast. It shows that
        // the query made before registration left no message behind.
        messages.push_back(static_cast<std::uint32_t>(corvane::osRecvMesg(rdram, q, 0, NOBLOCK)));
        corvane::osSetEventMesg(rdram, corvane::OS_EVENT_SI, 0, 0);
    });
    EXPECT_EQ(messages, (std::vector<std::uint32_t>{0x5A, 0x5A, 0xFFFFFFFFu}));
}

// ---- graphics settings ----------------------------------------------------------------------

TEST(GraphicsSettings, ASettingEqualToTheAppliedOneIsDeclinedAndChangesNothing) {
    harness::RecordingRenderer::instance().clear();
    // The request has to differ from the configuration already applied, or the first result would
    // be false as well.
    corvane::renderer::GraphicsConfig wanted;
    wanted.msaa_option = 2;
    wanted.api_option = corvane::renderer::GraphicsApi::Vulkan;
    wanted.rr_manual_value = 120;
    corvane::renderer::set_graphics_config(wanted);
    corvane::renderer::set_graphics_config(wanted);
    ASSERT_TRUE(harness::eventually([] { return renderer_record().config_results.size() >= 2; }));
    harness::RendererRecord record = renderer_record();
    EXPECT_EQ(record.config_results, (std::vector<bool>{true, false}));
    EXPECT_TRUE(record.configs_applied[1] == wanted) << "the applied copy follows the accepted request";
    EXPECT_TRUE(corvane::renderer::get_graphics_config() == wanted);
}

// ---- timers and the clock -------------------------------------------------------------------

constexpr std::uint32_t kTimerA = 0x80190000u;
// Placed 0x20 bytes after the first timer, so the two records do not overlap.
constexpr std::uint32_t kTimerB = 0x80190020u;

TEST(ConsoleClock, CountsAt46875MHzFromTheStartAndTheTimeCanBeSet) {
    EXPECT_EQ(corvane::count_from_ns(1'000'000'000), 46'875'000u);
    // Time is cut to whole microseconds before it is converted. Otherwise 999 ns would give 46
    // counts.
    EXPECT_EQ(corvane::count_from_ns(999), 0u);
    EXPECT_EQ(corvane::ns_from_count(46'875'000), 1'000'000'000u);
    EXPECT_EQ(corvane::ns_from_count(46'875), 1'000'000u);

    std::uint64_t before = corvane::osGetCount();
    std::this_thread::sleep_for(100ms);
    std::uint64_t advanced = corvane::osGetCount() - before;
    // 100 ms at 46'875'000 counts a second is 4'687'500 counts. A sleep may last longer than
    // asked, so the upper bound allows five extra seconds.
    EXPECT_GE(advanced, 4'687'500u);
    EXPECT_LT(advanced, 4'687'500u + 5 * corvane::kCountsPerSecond);

    corvane::osSetTime(0);
    std::uint64_t time = corvane::osGetTime();
    EXPECT_LT(time, corvane::kCountsPerSecond);
    corvane::osSetTime(1'000'000'000'000ull);
    EXPECT_GE(corvane::osGetTime(), 1'000'000'000'000ull);
    // Brings the settable time back in line with the running count, undoing the two changes above.
    corvane::osSetTime(corvane::osGetCount());
}

TEST(Timers, AZeroTimerFiresAtOnceAndTheRecordKeepsTheConsolesLayout) {
    const std::uint32_t q = queue_record(5);
    harness::make_queue(q, queue_array(5), 8);
    std::uint32_t message = 0;
    std::uint64_t armed_at = 0;
    in_guest([&](std::uint8_t* rdram) {
        // Read before arming, so the due time stored in the record cannot be lower.
        armed_at = corvane::osGetCount();
        corvane::osSetTimer(rdram, kTimerA, 0, 0, q, 0x71);
        corvane::osRecvMesg(rdram, q, scratch(4), BLOCK);
        message = mem_read_u32(rdram, scratch(4));
        // A far timer, only to look at its record; then disarmed.
        corvane::osSetTimer(rdram, kTimerB, 0x100000005ull, 0x200000003ull, q, 0x72);
        // The countdown of 0x100000005 counts is about 91 seconds, so the timer cannot fire before
        // this stop. Stopping it leaves the fields in guest memory, where the checks below read
        // them.
        corvane::osStopTimer(rdram, kTimerB);
    });
    EXPECT_EQ(message, 0x71u);
    std::uint8_t* rdram = harness::rdram();
    std::uint64_t value = zephro::mem_read_u64(rdram, kTimerA + corvane::os_timer::value);
    EXPECT_GE(value, armed_at);
    EXPECT_LT(value, armed_at + corvane::kCountsPerSecond);
    EXPECT_EQ(mem_read_u32(rdram, kTimerB + corvane::os_timer::interval), 2u) << "high word at the lower address";
    EXPECT_EQ(mem_read_u32(rdram, kTimerB + corvane::os_timer::interval + 4), 3u);
    EXPECT_EQ(mem_read_u32(rdram, kTimerB + corvane::os_timer::queue), q);
    EXPECT_EQ(mem_read_u32(rdram, kTimerB + corvane::os_timer::message), 0x72u);
    std::uint64_t b_value = zephro::mem_read_u64(rdram, kTimerB + corvane::os_timer::value);
    // Taking the countdown off the stored value leaves the count at which the timer was armed.
    EXPECT_GE(b_value - 0x100000005ull, armed_at);
}

TEST(Timers, APeriodicTimerFiresEachIntervalUntilStopped) {
    const std::uint32_t q = queue_record(6);
    harness::make_queue(q, queue_array(6), 32);
    std::uint64_t elapsed = 0;
    int after_stop = 0;
    in_guest([&](std::uint8_t* rdram) {
        std::uint64_t start = corvane::osGetCount();
        // With a countdown of 0 and an interval, the first firing comes after one full interval
        // and not at once.
        corvane::osSetTimer(rdram, kTimerA, 0, 46875, q, 0x61); // every millisecond
        for (int i = 0; i < 20; i++) {
            corvane::osRecvMesg(rdram, q, 0, BLOCK);
        }
        elapsed = corvane::osGetCount() - start;
        corvane::osStopTimer(rdram, kTimerA);
        std::this_thread::sleep_for(30ms);
        // Takes what was sent before the stop, including messages still on their way during the
        // sleep. If the timer were still armed, the next 30 ms would bring about 30 more.
        while (corvane::osRecvMesg(rdram, q, 0, NOBLOCK) == 0) {
        }
        std::this_thread::sleep_for(30ms);
        while (corvane::osRecvMesg(rdram, q, 0, NOBLOCK) == 0) {
            after_stop++;
        }
    });
    // Twenty full intervals, not nineteen, because the first message also takes one.
    EXPECT_GE(elapsed, 20u * 46875u) << "a timer never fires before its time";
    EXPECT_LT(elapsed, 10 * corvane::kCountsPerSecond);
    EXPECT_EQ(after_stop, 0);
}

TEST(Timers, ATimerArmedWhileTheThreadWaitsForAnEarlierOneIsTakenIntoAccount) {
    const std::uint32_t q = queue_record(7);
    harness::make_queue(q, queue_array(7), 8);
    std::uint32_t first = 0;
    std::uint64_t waited = 0;
    in_guest([&](std::uint8_t* rdram) {
        corvane::osSetTimer(rdram, kTimerA, 60 * corvane::kCountsPerSecond, 0, q, 0xFA);
        std::this_thread::sleep_for(5ms); // the Timer Thread now waits for the far timer
        std::uint64_t start = corvane::osGetCount();
        // Due in 2 ms, long before the 60 second timer, so the Timer Thread has to cut its present
        // wait short.
        corvane::osSetTimer(rdram, kTimerB, 2 * 46875, 0, q, 0xB2);
        corvane::osRecvMesg(rdram, q, scratch(5), BLOCK);
        waited = corvane::osGetCount() - start;
        first = mem_read_u32(rdram, scratch(5));
        // The far timer is still armed here and would otherwise post into this queue while later
        // tests run.
        corvane::osStopTimer(rdram, kTimerA);
    });
    EXPECT_EQ(first, 0xB2u);
    EXPECT_GE(waited, 2u * 46875u);
    // Half of the far timer's 60 seconds: generous for a slow machine, yet too short for a thread
    // that slept until the far timer was due.
    EXPECT_LT(waited, 30 * corvane::kCountsPerSecond);
}

TEST(Timers, ReArmingAnArmedTimerReplacesItsEarlierArming) {
    const std::uint32_t q = queue_record(8);
    harness::make_queue(q, queue_array(8), 8);
    int messages = 0;
    in_guest([&](std::uint8_t* rdram) {
        corvane::osSetTimer(rdram, kTimerA, 46875 * 20, 0, q, 0x1);
        // The same record again, now due after 2 ms instead of 20 ms and with another message, so
        // the message received tells which arming fired.
        corvane::osSetTimer(rdram, kTimerA, 46875 * 2, 0, q, 0x2);
        corvane::osRecvMesg(rdram, q, scratch(6), BLOCK);
        // Three times the 20 ms of the first arming, so a leftover of it would have posted before
        // the queue is counted.
        std::this_thread::sleep_for(60ms);
        while (corvane::osRecvMesg(rdram, q, 0, NOBLOCK) == 0) {
            messages++;
        }
    });
    EXPECT_EQ(mem_read_u32(harness::rdram(), scratch(6)), 0x2u);
    EXPECT_EQ(messages, 0) << "the first arming must not fire as well";
}

} // namespace started_layer
} // namespace
