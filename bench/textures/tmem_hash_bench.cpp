// TMEM hashing throughput beside a plain XXH3 of the same number of bytes: the limit (the
// library's vector-unit dispatch, as the hashing uses) and the library's default entry point.
#include "vosk/textures/tmem_hash.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>

#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> tmem() {
    std::vector<std::uint8_t> t(4096);
    std::mt19937 rng(1);
    for (auto& b : t) b = static_cast<std::uint8_t>(rng());
    return t;
}

// A 64 x 32 16-bit texture with gapped rows (4 KiB of texels, hashed row by row).
void TMEMHash16BitRows(benchmark::State& state) {
    auto t = tmem();
    Vosk::TMEMHashTile tile{0, 2, 17, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vosk::hashTMEM(t.data(), tile, 64, 30, 0, 5));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128 * 30);
}
BENCHMARK(TMEMHash16BitRows);

// An 8-bit palette texture: texels, used-index recording and palette slots.
void TMEMHash8BitPalette(benchmark::State& state) {
    auto t = tmem();
    Vosk::TMEMHashTile tile{2, 1, 8, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vosk::hashTMEM(t.data(), tile, 64, 32, 2, 5));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 32);
}
BENCHMARK(TMEMHash8BitPalette);

void PlainXXH3Reference(benchmark::State& state) {
    auto t = tmem();
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits_dispatch(t.data(), 128 * 30));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128 * 30);
}
BENCHMARK(PlainXXH3Reference);

void PlainXXH3DefaultEntryReference(benchmark::State& state) {
    auto t = tmem();
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(t.data(), 128 * 30));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128 * 30);
}
BENCHMARK(PlainXXH3DefaultEntryReference);

} // namespace
