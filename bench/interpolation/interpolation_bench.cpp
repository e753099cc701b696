// Frame interpolation's CPU costs on a frame of 1,000 draw calls over 500 world transforms.
//
// BM_WorkloadThreadShares (needs a display: run it under xvfb-run) runs the renderer's
// Application on lavapipe over vosk-show's crowd scene (an HLE display list per game frame: 500
// model-view matrices, two textured draw calls each, 20 or 200 distinct combiners) at 30 game
// frames a second and a 60 Hz target, and reports, from the same run, the workload thread's matching time per game frame
// and interpolation CPU time per produced frame as shares of its own time per game frame and
// per produced frame (WorkloadProcessing::process, on the clock and on the thread's CPU).
//
// The other two are CPU-only, on a synthetic frame built in code (automatic ids, four vertices
// a transform, one tile per draw call), as ratios to copying the frame's per-vertex and
// per-draw arrays once in the same run:
// - matching: building the interpolation frame and matching it against the previous one;
// - interpolation: the CPU halves of the four per-frame passes for one presented frame.
//
// BM_MatchingScaling, CPU-only too, matches synthetic frames of 1,000 and of 10,000 draw calls
// over as many distinct world transforms and prints "matching 10k/1k ratio N".
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "hle_scene.h"
#include "interpolation_fixture.h"
#include "show_console.h"
#include "vosk/app/application.h"
#include "vosk/app/pacing.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"
#include "vosk/interpolation/frame_data.h"

namespace {

using namespace interpolation_test;

constexpr int WorldTransforms = 500;
constexpr int DrawCalls = 1000;

// A frame of `transforms` world transforms in a grid (automatic ids, four vertices each), each
// drawn by `drawsPerTransform` draw calls with one tile; draw call k of transform t uses combiner
// (t % combiners) * drawsPerTransform + k. `step` moves and turns every transform a little.
void syntheticFrame(Vosk::Workload& w, float step, int transforms = WorldTransforms,
                    int drawsPerTransform = DrawCalls / WorldTransforms, int combiners = 100) {
    WorkloadBuilder b(w);
    Modes m;
    m.decompose = 1;
    m.position = 2;
    m.rotation = 2;
    m.scale = 2;
    m.tile = 1;
    const std::uint32_t g = b.group(Vosk::GroupIdAutomatic, m);
    const std::uint32_t camera = b.camera(translation(step, 0, -5), Vosk::identityMatrix(), b.group(Vosk::GroupIdAutomatic));
    b.pair();
    b.projection(Vosk::ProjectionPerspective, camera);
    const int columns = static_cast<int>(std::sqrt(static_cast<double>(transforms))) + 1;
    for (int k = 0; k < transforms; k++) {
        const float x = static_cast<float>(k % columns) * 3.0f + step * 0.1f;
        const float y = static_cast<float>(k / columns) * 3.0f;
        b.world(rotationZ(0.01f * static_cast<float>(k) + step * 0.05f, x, y, -20), g);
        for (int v = 0; v < 4; v++) {
            b.vertex(static_cast<float>(v & 1), static_cast<float>(v >> 1), 0, static_cast<float>(v), step);
        }
        for (int d = 0; d < drawsPerTransform; d++) {
            Vosk::RDPTile t;
            t.masks = 32;
            t.uls = 2 * step;
            Vosk::DrawCall& call = b.draw(k, k, 2, static_cast<std::uint32_t>((k % combiners) * drawsPerTransform + d));
            call.firstTile = b.tile(t);
            call.tileCount = 1;
        }
    }
}

struct Scene {
    Ring ring;
    Scene() {
        syntheticFrame(ring[0], 0);
        syntheticFrame(ring[1], 1);
        syntheticFrame(ring[2], 2);
        ring.build(0, 0);
        ring.match(1, 1);
    }
    void match() { ring.match(0, 2); }
};

// The reference: one copy of the frame's arrays.
double copySeconds(const Vosk::Workload& w, Vosk::DrawData& into) {
    const auto t0 = std::chrono::steady_clock::now();
    into.posFloats = w.drawData.posFloats;
    into.tcFloats = w.drawData.tcFloats;
    into.velFloats = w.drawData.velFloats;
    into.tcVelFloats = w.drawData.tcVelFloats;
    into.worldIndices = w.drawData.worldIndices;
    into.worldTransforms = w.drawData.worldTransforms;
    into.rdpTiles = w.drawData.rdpTiles;
    into.callTiles = w.drawData.callTiles;
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MatchFrame(benchmark::State& state) {
    Scene scene;
    Vosk::DrawData copy;
    double matchTime = 0, referenceTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.match();
        matchTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        referenceTime += copySeconds(scene.ring[2], copy);
    }
    state.counters["match/copy"] = matchTime / referenceTime;
    int matched = 0;
    for (const Vosk::TransformInterpolation& t : scene.ring.record(0, 2).worldTransforms) {
        matched += t.matched;
    }
    state.counters["matched"] = matched;
}
BENCHMARK(BM_MatchFrame)->Unit(benchmark::kMicrosecond);

// Matching time per game frame (building the interpolation frame and matching it against the
// previous one, on the thread's CPU clock) on frames of n draw calls, each over a world transform
// of its own, with 20 combiners (so runs of n / 20 draw calls share a signature), at 1,000 and at
// 10,000 draw calls: the medians of frames measured in turns at both sizes (so that the load of
// the machine falls on both alike), and their ratio (10 for linear growth, 100 for quadratic).
double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct MatchingScene {
    Ring ring;
    int frame = 0;
    explicit MatchingScene(int drawCalls) {
        for (int slot = 0; slot < 4; slot++) {
            syntheticFrame(ring[slot], static_cast<float>(slot), drawCalls, 1, 20);
        }
        ring.build(0, 0);
        ring.match(1, 1);
    }
    // Matches the next frame (the ring's two frames take turns over slots 2 and 3).
    double matchMilliseconds() {
        const int current = frame++ % 2;
        const double t0 = threadMilliseconds();
        ring.match(current, static_cast<std::uint32_t>(2 + current));
        return threadMilliseconds() - t0;
    }
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_MatchingScaling(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        MatchingScene thousand(1000);
        MatchingScene tenThousand(10000);
        std::vector<double> smallTimes, largeTimes;
        for (int round = 0; round < 8; round++) {
            for (int k = 0; k < 10; k++) {
                smallTimes.push_back(thousand.matchMilliseconds());
            }
            for (int k = 0; k < 2; k++) {
                largeTimes.push_back(tenThousand.matchMilliseconds());
            }
        }
        small = median(smallTimes);
        large = median(largeTimes);
    }
    state.counters["match_ms_1k"] = small;
    state.counters["match_ms_10k"] = large;
    state.counters["ratio_10k_1k"] = large / small;
    std::printf("matching a game frame: %.3f ms at 1,000 draw calls, %.3f ms at 10,000 (thread CPU time, medians)\n", small,
                large);
    std::printf("matching 10k/1k ratio %.1f\n", large / small);
}
BENCHMARK(BM_MatchingScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InterpolatePresentedFrame(benchmark::State& state) {
    Scene scene;
    scene.match();
    Vosk::InterpolationParams params;
    params.workloads = scene.ring.view();
    params.current = &scene.ring.frames[0];
    params.previous = &scene.ring.frames[1];
    params.curFrameWeight = 0.5f;
    params.prevFrameWeight = 0.0f;
    Vosk::DrawData copy;
    double interpolateTime = 0, referenceTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Vosk::interpolateTiles(params);
        Vosk::interpolateLookAts(params);
        Vosk::interpolateWorldTransforms(params);
        Vosk::interpolateViewProjections(params);
        benchmark::ClobberMemory();
        interpolateTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        referenceTime += copySeconds(scene.ring[2], copy);
    }
    state.counters["interpolate/copy"] = interpolateTime / referenceTime;
}
BENCHMARK(BM_InterpolatePresentedFrame)->Unit(benchmark::kMicrosecond);

void BM_WorkloadThreadShares(benchmark::State& state) {
    constexpr std::uint32_t WarmUpFrames = 60, MeasuredFrames = 90; // game frames
    constexpr std::uint32_t Images[2] = {0x100000, 0x180000};
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("interpolation bench", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    auto console = std::make_unique<show::Console>();
    show::teachStandInMicrocode(console->rdram);
    Vosk::ApplicationConfiguration config;
    config.useConfigurationFile = false;
    auto app = std::make_unique<Vosk::Application>(console->core(window), config);
    app->userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Manual;
    app->userConfig.refreshRateTarget = 60;
    app->emulatorConfig.framebufferRenderToRAM = false;
    if (window == nullptr || app->setup(0) != Vosk::SetupResult::Success) {
        state.SkipWithError("the renderer could not be set up");
        app.reset();
        SDL_Quit();
        return;
    }
    app->setFullScreen(false);
    show::SceneOptions scene;
    scene.kind = show::SceneKind::Crowd;
    scene.gameRate = 30;
    scene.crowdCombiners = static_cast<std::uint32_t>(state.range(0));

    Vosk::WorkloadProcessing& processing = *app->workloadProcessing;
    Vosk::FrameInterpolation::Timings& timings = processing.interpolation.timings;
    std::uint64_t process0 = 0, processCpu0 = 0, workloads0 = 0, frames0 = 0, match0 = 0, matches0 = 0, interp0 = 0,
                  interpFrames0 = 0;
    auto settle = [&] {
        app->presentRing->waitForIdle();
        app->workloadRing->waitForWorkloadId(app->state->screen.submittedWorkloadId);
        app->workloadRing->waitForIdle();
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t frame = 0; frame < WarmUpFrames + MeasuredFrames; frame++) {
            if (frame == WarmUpFrames) {
                settle();
                process0 = processing.processNanoseconds, processCpu0 = processing.processCpuNanoseconds;
                workloads0 = processing.workloadsProcessed, frames0 = processing.framesProduced;
                match0 = timings.matchNanoseconds, matches0 = timings.matches;
                interp0 = timings.frameNanoseconds, interpFrames0 = timings.frames;
            }
            const std::uint32_t image = Images[frame & 1];
            const std::uint32_t list = show::writeSceneFrame(console->rdram, scene, frame, image);
            app->interpreter->selectMicrocodeCommands(*app->state, show::SceneMicrocodeText, show::SceneMicrocodeData, true);
            app->processDisplayLists(console->rdram.data(), list, 0, true);
            show::sceneVI(console->vi, image);
            app->updateScreen();
            SDL_PumpEvents();
            Vosk::preciseSleepUntil(
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               (start + std::chrono::microseconds(33333) * (frame + 1)).time_since_epoch())
                                               .count()));
        }
        settle();
    }
    const double workloads = double(processing.workloadsProcessed - workloads0);
    const double frames = double(processing.framesProduced - frames0);
    const double processMs = double(processing.processNanoseconds - process0) / 1e6;
    const double processCpuMs = double(processing.processCpuNanoseconds - processCpu0) / 1e6;
    const double matchMs = double(timings.matchNanoseconds - match0) / 1e6 / double(timings.matches - matches0);
    const double interpMs = double(timings.frameNanoseconds - interp0) / 1e6 / double(timings.frames - interpFrames0);
    const Vosk::Workload& last = app->workloadRing->slot(app->workloadRing->lastWrittenIndex());
    std::size_t drawCalls = 0;
    for (std::uint32_t p = 0; p < last.fbPairCount; p++) {
        for (std::uint32_t j = 0; j < last.fbPairs[p].projectionCount; j++) {
            drawCalls += last.fbPairs[p].projections[j].drawCallCount;
        }
    }
    state.counters["draw_calls"] = double(drawCalls);
    state.counters["world_transforms"] = double(last.drawData.worldTransforms.size());
    state.counters["frames_per_workload"] = frames / workloads;
    state.counters["workload_ms_per_game_frame"] = processMs / workloads;
    state.counters["workload_ms_per_frame"] = processMs / frames;
    state.counters["workload_cpu_ms_per_frame"] = processCpuMs / frames;
    state.counters["match_ms"] = matchMs;
    state.counters["interpolation_ms"] = interpMs;
    state.counters["match_share"] = matchMs / (processMs / workloads);
    state.counters["match_share_cpu"] = matchMs / (processCpuMs / workloads);
    state.counters["interpolation_share"] = interpMs / (processMs / frames);
    state.counters["interpolation_share_cpu"] = interpMs / (processCpuMs / frames);
    app->end();
    app.reset();
    SDL_DestroyWindow(window);
    SDL_Quit();
}
// The argument is the number of distinct combiners, hence of draw-call signatures: matching
// pairs every draw call of a signature with every previous one of the same signature.
BENCHMARK(BM_WorkloadThreadShares)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
