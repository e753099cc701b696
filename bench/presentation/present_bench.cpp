// Present pacing over 10 s at a 60 Hz target. Each run reports the mean interval, the 99th
// percentile of |interval - period| (jitter) and the process CPU time per frame, next to a plain
// nanosleep loop aiming at the same deadlines in the same process (the *_ratio counters divide
// by the nanosleep loop's figures).
//
//   xvfb-run -a build/bench/presentation/vosk_present_bench
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <time.h>
#include <vector>

#include "vosk/app/application.h"
#include "vosk/app/pacing.h"

namespace {

constexpr std::uint64_t Period = 1000000000ull / 60;
constexpr int Frames = 600; // 10 s

std::uint64_t nowNs() { return Vosk::systemSleepClock().now(); }

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures {
    double meanMs = 0, p99JitterMs = 0, cpuMsPerFrame = 0;
};

Figures figures(const std::vector<std::uint64_t>& times, double cpuMs) {
    Figures f;
    if (times.size() < 2) {
        return f;
    }
    std::vector<double> jitter;
    double sum = 0;
    for (std::size_t i = 1; i < times.size(); i++) {
        const double interval = double(times[i] - times[i - 1]) / 1e6;
        sum += interval;
        jitter.push_back(std::fabs(interval - double(Period) / 1e6));
    }
    std::sort(jitter.begin(), jitter.end());
    f.meanMs = sum / double(times.size() - 1);
    f.p99JitterMs = jitter[std::min(jitter.size() - 1, std::size_t(double(jitter.size()) * 0.99))];
    f.cpuMsPerFrame = cpuMs / double(times.size());
    return f;
}

template <class Wait>
Figures pace(Wait wait) {
    std::vector<std::uint64_t> times;
    const double cpu0 = processCpuMs();
    std::uint64_t last = nowNs();
    for (int i = 0; i < Frames; i++) {
        wait(last + Period);
        last = nowNs();
        times.push_back(last);
    }
    return figures(times, processCpuMs() - cpu0);
}

Figures nanosleepLoop() {
    return pace([](std::uint64_t deadline) {
        timespec t{static_cast<time_t>(deadline / 1000000000ull), static_cast<long>(deadline % 1000000000ull)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
        }
    });
}

void report(benchmark::State& state, const Figures& f, const Figures& reference) {
    state.counters["mean_ms"] = f.meanMs;
    state.counters["p99_jitter_ms"] = f.p99JitterMs;
    state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
    state.counters["nanosleep_mean_ms"] = reference.meanMs;
    state.counters["nanosleep_p99_jitter_ms"] = reference.p99JitterMs;
    state.counters["jitter_ratio"] = reference.p99JitterMs > 0 ? f.p99JitterMs / reference.p99JitterMs : 0;
    state.counters["cpu_ratio"] = reference.cpuMsPerFrame > 0 ? f.cpuMsPerFrame / reference.cpuMsPerFrame : 0;
}

void BM_PreciseSleepPacing(benchmark::State& state) {
    for (auto _ : state) {
        const Figures reference = nanosleepLoop();
        const Figures f = pace([](std::uint64_t deadline) { Vosk::preciseSleepUntil(deadline); });
        report(state, f, reference);
    }
}
BENCHMARK(BM_PreciseSleepPacing)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Application on the default driver: a CPU-drawn framebuffer that changes at every screen
// update, 60 updates a second, each a game frame (an empty RDP stream ending in a full sync) and
// a 60 Hz target. The game rate equals the target, so the present thread's pacing sleep stays
// off (it spaces only interpolated frames, which need the framebuffer renderer): this measures
// presents driven by the screen updates, the update-to-present latency and the CPU per present.
void BM_PresentPacing(benchmark::State& state) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no display");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
    std::vector<std::uint8_t> rdram(8u << 20);
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {
        3,          0x100000 + 1280, 320,  2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, (0x6C << 16) | 0x2EC, (0x25 << 16) | 0x1FF,
        0x000E0204, 0x200,           0x400};
    Vosk::ApplicationCore core;
    core.window = window;
    core.RDRAM = rdram.data();
    core.RDRAMSize = static_cast<std::uint32_t>(rdram.size());
    core.MI_INTR_REG = &mi;
    core.bindVIRegisters(vi);
    Vosk::ApplicationConfiguration config;
    config.useUserFolder = false;
    config.useConfigurationFile = false;
    for (auto _ : state) {
        const Figures reference = nanosleepLoop();
        auto app = std::make_unique<Vosk::Application>(core, config);
        app->userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Manual;
        app->userConfig.refreshRateTarget = 60;
        std::mutex m;
        std::vector<std::uint64_t> presents;
        std::vector<std::uint64_t> updates(1, 0);
        std::vector<double> latency;
        app->presentObserver = [&](std::uint64_t id, std::uint64_t time) {
            std::lock_guard<std::mutex> lock(m);
            presents.push_back(time);
            if (id < updates.size()) {
                latency.push_back(double(time - updates[id]) / 1e6);
            }
        };
        if (app->setup(0) != Vosk::SetupResult::Success) {
            state.SkipWithError("set-up failed");
            break;
        }
        const double cpu0 = processCpuMs();
        const std::uint64_t start = nowNs();
        for (std::uint32_t frame = 0; nowNs() - start < 10000000000ull; frame++) {
            std::uint32_t word = frame * 0x01010101u;
            std::memcpy(rdram.data() + 0x100000 + 1280, &word, 4);
            {
                std::lock_guard<std::mutex> lock(m);
                updates.push_back(nowNs());
            }
            const std::uint32_t fullSync[2] = {0xE9000000u, 0};
            std::memcpy(rdram.data() + 0x300000, fullSync, sizeof fullSync);
            app->processDisplayLists(rdram.data(), 0x300000, 0x300008, false);
            app->updateScreen();
            Vosk::preciseSleepUntil(start + (frame + 1) * Period);
            SDL_PumpEvents();
        }
        app->presentRing->waitForIdle();
        const double cpuMs = processCpuMs() - cpu0;
        app->end();
        std::lock_guard<std::mutex> lock(m);
        Figures f = figures(presents, cpuMs);
        report(state, f, reference);
        std::sort(latency.begin(), latency.end());
        state.counters["presents"] = double(presents.size());
        state.counters["update_to_present_median_ms"] = latency.empty() ? 0 : latency[latency.size() / 2];
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}
BENCHMARK(BM_PresentPacing)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
