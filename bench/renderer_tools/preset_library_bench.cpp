// The per-draw-call preset lookup in steady state and at first sight, and the debug-draw sort.
// Each reports "perKeyXXH3": its time per draw call (or per frame) divided by one bare XXH3 of
// an 88-byte key measured in the same process, the lookup's floor being one hash and two probes.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vosk/tools/debug_draw.h"
#include "vosk/tools/preset_library.h"

namespace {

using Clock = std::chrono::steady_clock;

Vosk::DrawCallKey drawCallKey(std::uint32_t i);

// One bare XXH3 of an 88-byte key, over the same 512 keys as a frame of lookups.
double bareKeyHashNanoseconds() {
    static double ns = [] {
        std::vector<std::array<std::uint8_t, 88>> keys;
        for (std::uint32_t i = 0; i < 512; i++)
            keys.push_back(drawCallKey(i).hashString());
        constexpr int rounds = 4000;
        std::uint64_t sink = 0;
        auto t0 = Clock::now();
        for (int r = 0; r < rounds; r++) {
            for (const auto& key : keys)
                sink += XXH3_64bits(key.data(), key.size());
        }
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(sink);
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / (rounds * 512.0);
    }();
    return ns;
}

void reportRatio(benchmark::State& state, Clock::time_point t0, double unitsPerIteration) {
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    double perUnit = ns / (static_cast<double>(state.iterations()) * unitsPerIteration);
    state.counters["perKeyXXH3"] = perUnit / bareKeyHashNanoseconds();
}

Vosk::DrawCallKey drawCallKey(std::uint32_t i) {
    Vosk::DrawCallKey k;
    k.tmemHashes[0] = 0x9E3779B97F4A7C15ull * (i + 1);
    k.combineL = 0xFC121824u + i;
    k.combineH = 0xFF33FFFFu;
    k.otherModeL = 0x0C192078u;
    k.otherModeH = 0x00100000u;
    k.geometryMode = 0x00220405u;
    return k;
}

struct Library {
    Vosk::PresetLibrary library;
    std::map<std::string, Vosk::PresetMaterial> materials;
    explicit Library(int presets) {
        materials["shiny"].description.roughnessFactor = 0.5f;
        for (int p = 0; p < presets; p++) {
            Vosk::PresetDrawCall preset;
            preset.enabled = true;
            preset.key = drawCallKey(static_cast<std::uint32_t>(p * 3));
            preset.mask.attribute = Vosk::DrawCallMask::TmemHashes | Vosk::DrawCallMask::Combine;
            preset.materialPresetName = "shiny";
            library.presets["preset " + std::to_string(p)] = preset;
        }
    }
};

void BareKeyXXH3(benchmark::State& state) {
    std::vector<std::array<std::uint8_t, 88>> keys;
    for (std::uint32_t i = 0; i < 512; i++)
        keys.push_back(drawCallKey(i).hashString());
    auto t0 = Clock::now();
    for (auto _ : state) {
        for (const auto& key : keys)
            benchmark::DoNotOptimize(XXH3_64bits(key.data(), key.size()));
    }
    reportRatio(state, t0, static_cast<double>(keys.size()));
}
BENCHMARK(BareKeyXXH3);

// A frame of 512 draw calls over keys already resolved.
void FindMaterialSteady(benchmark::State& state) {
    Library lib(static_cast<int>(state.range(0)));
    std::vector<Vosk::DrawCallKey> keys;
    for (std::uint32_t i = 0; i < 512; i++)
        keys.push_back(drawCallKey(i));
    for (const auto& k : keys)
        lib.library.findMaterialForDrawCall(k, lib.materials);
    auto t0 = Clock::now();
    for (auto _ : state) {
        for (const auto& k : keys) {
            benchmark::DoNotOptimize(lib.library.findMaterialForDrawCall(k, lib.materials).size());
        }
    }
    reportRatio(state, t0, static_cast<double>(keys.size()));
}
BENCHMARK(FindMaterialSteady)->Arg(0)->Arg(10)->Arg(1000);

// Every lookup sees a new key: the walk over 1,000 presets.
void FindMaterialFirstSight(benchmark::State& state) {
    Library lib(1000);
    std::uint32_t next = 0;
    auto t0 = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.library.findMaterialForDrawCall(drawCallKey(next++), lib.materials).size());
    }
    reportRatio(state, t0, 1);
}
BENCHMARK(FindMaterialFirstSight);

// Sorting 100,000 primitives (a third of each kind) back to front into batches.
void DebugDrawSort100k(benchmark::State& state) {
    using namespace Vosk::DebugDraw;
    Context c;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-100, 100);
    std::vector<DebugVertex> vertices(300000);
    for (auto& v : vertices)
        v = {d(rng), d(rng), d(rng), 1, 0};
    auto t0 = Clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        c.beginFrame();
        c.pushSorting(true);
        for (std::size_t p = 0; p < 100000; p++) {
            c.addPrimitive(static_cast<PrimitiveKind>(p % 3), &vertices[p * 3]);
        }
        c.popSorting();
        state.ResumeTiming();
        c.finishFrame();
        benchmark::DoNotOptimize(c.batches.size);
    }
    state.counters["batches"] = static_cast<double>(c.batches.size);
    (void)t0;
}
BENCHMARK(DebugDrawSort100k)->Unit(benchmark::kMillisecond);

} // namespace
