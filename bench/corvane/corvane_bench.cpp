// The console-OS layer's timing: a message round trip between two guest threads (both threads
// on one core, and on two) beside a blocking semaphore ping-pong between two host threads placed
// the same way, video interrupt pacing over 10 s, and timer accuracy. The layer runs as the
// runtime core starts it, with a renderer context that draws nothing.
#include "support/guest_harness.h"

#include "corvane/callbacks.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "corvane/vi.h"

#include "platform/time.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

using harness::queue_array;
using harness::queue_record;
using harness::thread_record;

namespace {

constexpr std::int32_t BLOCK = corvane::OS_MESG_BLOCK;

class NullContext : public corvane::renderer::RendererContext {
public:
    bool valid() override { return true; }
    corvane::renderer::SetupResult get_setup_result() override { return corvane::renderer::SetupResult::Success; }
    corvane::renderer::GraphicsApi get_chosen_api() override { return corvane::renderer::GraphicsApi::Vulkan; }
    bool update_config(const corvane::renderer::GraphicsConfig&, const corvane::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const corvane::OSTask&) override {}
    void send_dummy_workload(std::uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    std::uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};

// Video interrupt timings, written by the VI Thread.
constexpr std::size_t kMaxInterrupts = 2048;
corvane::ViInterruptTiming interrupt_timing[kMaxInterrupts];
std::atomic<std::size_t> interrupts{0};
std::atomic<bool> recording_interrupts{false};

// Starts the layer once and serves guest work on the first guest thread.
class Layer {
public:
    static Layer& get() {
        static Layer layer;
        return layer;
    }

    void in_guest(const std::function<void(std::uint8_t*)>& work) { harness::GuestServer::instance().in_guest(work); }

    ~Layer() {
        harness::set_quit(true);
        harness::signal_exit();
        corvane::join_event_threads();
        corvane::join_thread_cleanup();
    }

private:
    Layer() {
        corvane::renderer::RendererCallbacks renderer{};
        renderer.create_render_context = [](std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t*,
                                            corvane::WindowHandle, bool) { out = std::make_unique<NullContext>(); };
        corvane::EventCallbacks events{};
        events.vi_callback = [] {
            if (!recording_interrupts.load()) {
                return;
            }
            std::size_t n = interrupts.load();
            if (n < kMaxInterrupts) {
                interrupt_timing[n] = corvane::vi_interrupt_timing();
                interrupts.store(n + 1);
            }
        };
        corvane::install_callbacks({}, renderer, {}, {}, {}, events, {}, {});
        std::thread game_start([] { corvane::start_layer(harness::rdram(), {nullptr, 0xFFFFFFFFu}); });
        game_start.join();
    }
};

// The processors the process may run on, and pinning of the calling thread.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

// Pins the calling thread to one processor until destroyed, then restores its old set.
class PinnedTo {
public:
    explicit PinnedTo(int cpu) {
        pthread_getaffinity_np(pthread_self(), sizeof old_, &old_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~PinnedTo() { pthread_setaffinity_np(pthread_self(), sizeof old_, &old_); }

private:
    cpu_set_t old_;
};

// The two processors for a run over `cores` cores (the same one twice for one core); false
// when the process may not use that many.
bool pick_cpus(benchmark::State& state, int cpus[2]) {
    const std::vector<int> allowed = allowed_cpus();
    const auto cores = static_cast<std::size_t>(state.range(0));
    if (allowed.size() < cores) {
        state.SkipWithError("not enough processors");
        return false;
    }
    cpus[0] = allowed[0];
    cpus[1] = cores == 1 ? allowed[0] : allowed[1];
    return true;
}

// One message from guest thread A to guest thread B and one back.
void BM_MessageRoundTrip(benchmark::State& state) {
    constexpr int kBatch = 1000;
    int cpus[2];
    if (!pick_cpus(state, cpus)) {
        return;
    }
    const std::uint32_t to_b = queue_record(0);
    const std::uint32_t to_a = queue_record(1);
    harness::make_queue(to_b, queue_array(0), 1);
    harness::make_queue(to_a, queue_array(1), 1);
    Layer& layer = Layer::get();
    const int partner_cpu = cpus[1];
    std::uint32_t partner = harness::guest_function([=](std::uint8_t* rdram, GuestContext*) {
        PinnedTo pin(partner_cpu);
        for (;;) {
            corvane::osRecvMesg(rdram, to_b, 0, BLOCK);
            corvane::osSendMesg(rdram, to_a, 0, BLOCK);
        }
    });
    layer.in_guest([&](std::uint8_t* rdram) {
        corvane::osCreateThread(rdram, thread_record(2), 2, partner, 0, harness::stack_top(2), 10);
        corvane::osStartThread(rdram, thread_record(2));
    });
    for (auto _ : state) {
        layer.in_guest([&](std::uint8_t* rdram) {
            PinnedTo pin(cpus[0]);
            for (int i = 0; i < kBatch; i++) {
                corvane::osSendMesg(rdram, to_b, static_cast<std::uint32_t>(i), BLOCK);
                corvane::osRecvMesg(rdram, to_a, 0, BLOCK);
            }
        });
    }
    layer.in_guest([&](std::uint8_t* rdram) { corvane::osDestroyThread(rdram, thread_record(2)); });
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MessageRoundTrip)->ArgName("cores")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference for the round trip: two host threads handing a turn back and forth through
// blocking semaphores (no spinning), placed on the processors the round trip uses.
void BM_SemaphorePingPongBaseline(benchmark::State& state) {
    constexpr int kBatch = 1000;
    int cpus[2];
    if (!pick_cpus(state, cpus)) {
        return;
    }
    sem_t ping;
    sem_t pong;
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        PinnedTo pin(cpus[1]);
        for (;;) {
            while (sem_wait(&ping) != 0) {
            }
            if (stop.load()) {
                return;
            }
            sem_post(&pong);
        }
    });
    {
        PinnedTo pin(cpus[0]);
        for (auto _ : state) {
            for (int i = 0; i < kBatch; i++) {
                sem_post(&ping);
                while (sem_wait(&pong) != 0) {
                }
            }
        }
    }
    stop.store(true);
    sem_post(&ping);
    partner.join();
    sem_destroy(&ping);
    sem_destroy(&pong);
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SemaphorePingPongBaseline)->ArgName("cores")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Video interrupts over 10 s: the rate fitted over all of them (least squares of wake-up time
// against interrupt number), how late the VI Thread woke for each (median, 99th percentile,
// worst), and how many interrupts were skipped after stalls.
void BM_ViPacing(benchmark::State& state) {
    Layer::get();
    std::uint64_t skipped_before = 0;
    std::uint64_t skipped_after = 0;
    for (auto _ : state) {
        interrupts.store(0);
        skipped_before = corvane::vi_interrupts_skipped();
        recording_interrupts.store(true);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        recording_interrupts.store(false);
        skipped_after = corvane::vi_interrupts_skipped();
    }
    const std::size_t n = interrupts.load();
    if (n < 3) {
        state.SkipWithError("too few interrupts");
        return;
    }
    double mean_x = 0;
    double mean_y = 0;
    for (std::size_t i = 0; i < n; i++) {
        mean_x += static_cast<double>(interrupt_timing[i].number);
        mean_y += static_cast<double>(interrupt_timing[i].woke_ns);
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double sxy = 0;
    double sxx = 0;
    std::vector<double> late_us;
    for (std::size_t i = 0; i < n; i++) {
        const double dx = static_cast<double>(interrupt_timing[i].number) - mean_x;
        sxy += dx * (static_cast<double>(interrupt_timing[i].woke_ns) - mean_y);
        sxx += dx * dx;
        late_us.push_back((static_cast<double>(interrupt_timing[i].woke_ns) - static_cast<double>(interrupt_timing[i].due_ns)) /
                          1000.0);
    }
    std::sort(late_us.begin(), late_us.end());
    state.counters["interrupts_per_s"] = 1e9 / (sxy / sxx);
    state.counters["late_median_us"] = late_us[late_us.size() / 2];
    state.counters["late_p99_us"] = late_us[late_us.size() * 99 / 100];
    state.counters["late_max_us"] = late_us.back();
    state.counters["skipped"] = static_cast<double>(skipped_after - skipped_before);
}
BENCHMARK(BM_ViPacing)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A one-shot timer of 2 ms: how late its message reaches the waiting guest thread.
void BM_TimerAccuracy(benchmark::State& state) {
    constexpr int kTimers = 50;
    constexpr std::uint64_t kCountdown = 2 * 46875;
    const std::uint32_t q = queue_record(2);
    const std::uint32_t timer = 0x80190000u;
    harness::make_queue(q, queue_array(2), 4);
    Layer& layer = Layer::get();
    std::vector<double> late_us;
    for (auto _ : state) {
        layer.in_guest([&](std::uint8_t* rdram) {
            for (int i = 0; i < kTimers; i++) {
                std::uint64_t armed = corvane::osGetCount();
                corvane::osSetTimer(rdram, timer, kCountdown, 0, q, 1);
                corvane::osRecvMesg(rdram, q, 0, BLOCK);
                std::uint64_t now = corvane::osGetCount();
                late_us.push_back((static_cast<double>(now) - static_cast<double>(armed + kCountdown)) / 46.875);
            }
        });
    }
    std::sort(late_us.begin(), late_us.end());
    double sum = 0;
    for (double v : late_us) {
        sum += v;
    }
    state.counters["late_mean_us"] = sum / static_cast<double>(late_us.size());
    state.counters["late_median_us"] = late_us[late_us.size() / 2];
    state.counters["late_p99_us"] = late_us[late_us.size() * 99 / 100];
    state.counters["early_min_us"] = late_us.front();
}
BENCHMARK(BM_TimerAccuracy)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
