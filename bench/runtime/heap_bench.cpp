// Guest heap throughput: alloc+free pairs per second, beside the host's malloc on the same
// pattern as the reference.
#include "zephro/heap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Times one free and one allocation per iteration, first on the guest heap and then on the host's
// malloc. Both replay the same 4096 sizes through a ring of 64 live blocks, so their
// items-per-second figures can be compared.
constexpr std::uint32_t kRegion = 64u << 20;

std::vector<std::uint32_t> sizes() {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> s(4096);
    for (auto& v : s) {
        v = 8 + rng() % 2000;
    }
    return s;
}

void GuestHeapAllocFree(benchmark::State& state) {
    std::vector<std::uint8_t> storage(kRegion + 16);
    // Rounds up to a 16-byte boundary, at most 15 bytes further on, which the 16 spare bytes of
    // storage cover: an address ending in 0x8 moves by 8.
    auto* start = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 15) & ~std::uintptr_t{15});
    auto heap = zephro::heap::init(start, kRegion);
    auto pattern = sizes();
    std::vector<void*> live(64, nullptr);
    std::size_t i = 0;
    for (auto _ : state) {
        std::size_t slot = i & 63;
        // The first 64 iterations pass null here; after that a block lives for exactly 64
        // iterations.
        zephro::heap::free(*heap, live[slot]);
        live[slot] = zephro::heap::allocate(*heap, pattern[i & 4095]);
        benchmark::DoNotOptimize(live[slot]);
        i++;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(GuestHeapAllocFree);

void HostMallocReference(benchmark::State& state) {
    auto pattern = sizes();
    std::vector<void*> live(64, nullptr);
    std::size_t i = 0;
    for (auto _ : state) {
        std::size_t slot = i & 63;
        std::free(live[slot]);
        live[slot] = std::malloc(pattern[i & 4095]);
        benchmark::DoNotOptimize(live[slot]);
        i++;
    }
    for (void* p : live) {
        std::free(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(HostMallocReference);

} // namespace
