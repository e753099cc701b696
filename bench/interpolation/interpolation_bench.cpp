// Frame interpolation on the CPU, on a synthetic frame of 1,000 draw calls over 500 world
// transforms (automatic ids, four vertices each, one tile per draw call), each as a ratio to a
// reference measured in the same run: copying the frame's per-vertex and per-draw arrays once,
// which is the least the workload thread spends on a frame's data.
// - matching: building the interpolation frame and matching it against the previous one;
// - interpolation: the CPU halves of the four per-frame passes for one presented frame.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "interpolation_fixture.h"
#include "vosk/interpolation/frame_data.h"

namespace {

using namespace interpolation_test;

constexpr int WorldTransforms = 500;
constexpr int DrawCalls = 1000;

void syntheticFrame(Vosk::Workload& w, float step) {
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
    for (int k = 0; k < WorldTransforms; k++) {
        const float x = static_cast<float>(k % 25) * 3.0f + step * 0.1f;
        const float y = static_cast<float>(k / 25) * 3.0f;
        b.world(rotationZ(0.01f * static_cast<float>(k) + step * 0.05f, x, y, -20), g);
        for (int v = 0; v < 4; v++) {
            b.vertex(static_cast<float>(v & 1), static_cast<float>(v >> 1), 0, static_cast<float>(v), step);
        }
        for (int d = 0; d < DrawCalls / WorldTransforms; d++) {
            Vosk::RDPTile t;
            t.masks = 32;
            t.uls = 2 * step;
            Vosk::DrawCall& call = b.draw(k, k, 2, static_cast<std::uint32_t>((k % 100) * 2 + d));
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

} // namespace
