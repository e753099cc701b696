// The object marker hook runs for every object drawn every frame. Its cost per object over 2,000
// live objects, against a bare hash-map lookup of the same keys (the record lookup that bounds
// it), alternating in the same loop. The ratio is the figure to watch.
#include "hooks/cuts.h"
#include "hooks/guest_access.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {

// The objects are spaced 0x100 bytes apart, so the last of the 2,000 starts at 0x80400000 + 1999 *
// 0x100 = 0x8047CF00, well below the holder and the list. Raising the count or the spacing must
// keep that gap.
constexpr std::uint32_t kObjects = 2000;
constexpr std::uint32_t kFirstObject = 0x80400000;
constexpr std::uint32_t kList = 0x80600000;
constexpr std::uint32_t kHolder = 0x805FFFF0;
constexpr std::uint32_t kStack = 0x807F0000;

void BM_ObjectMarkerAgainstHashLookup(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    // Zeroed memory, so guest fields the benchmark doesn't write read as 0.
    auto* rdram = static_cast<std::uint8_t*>(std::calloc(zephro::kGuestMemoryCommit, 1));
    GuestContext ctx{};
    init_guest_context(&ctx);
    vare::set_reg(&ctx, vare::kSp, kStack);
    vare::cuts::reset_for_tests();
    std::vector<std::uint32_t> objects;
    for (std::uint32_t i = 0; i < kObjects; i++) {
        objects.push_back(kFirstObject + 0x100 * i);
    }
    struct Record {
        float x, y, z;
        std::uint32_t frame;
    };
    std::unordered_map<std::uint32_t, Record> reference;
    for (const std::uint32_t o : objects) {
        reference[o] = Record{};
    }
    float step = 0;
    // One frame as the hooks see it. The holder is set back to kList each time, so every frame
    // starts from the same place, and `at` is read only after hook_frame_start because that hook
    // may have moved it.
    const auto marker_frame = [&] {
        zephro::mem_write_u32(rdram, kHolder, kList);
        vare::set_reg(&ctx, vare::kA0, kHolder);
        vare::cuts::hook_frame_start(rdram, &ctx);
        std::uint32_t at = zephro::mem_read_u32(rdram, kHolder);
        // A new value each frame, so the float at 0x0C differs from the one the object had a frame
        // earlier.
        step += 1;
        for (const std::uint32_t o : objects) {
            zephro::mem_write_f32(rdram, o + 0x0C, step);
            // The position goes in and comes back through the stack slot at 0x68; whatever the
            // hook leaves there is handed to the next object.
            zephro::mem_write_u32(rdram, kStack + 0x68, at);
            vare::set_reg(&ctx, vare::kS0, o);
            vare::set_reg(&ctx, vare::kS1, 5);
            vare::cuts::hook_object_jump(rdram, &ctx);
            at = zephro::mem_read_u32(rdram, kStack + 0x68);
        }
        benchmark::DoNotOptimize(at);
    };
    // The result of find is used unchecked, which holds because every key was inserted above.
    const auto lookup_frame = [&] {
        std::uint32_t sum = 0;
        for (const std::uint32_t o : objects) {
            Record& r = reference.find(o)->second;
            r.frame++;
            sum += r.frame;
        }
        benchmark::DoNotOptimize(sum);
    };
    for (int i = 0; i < 8; i++) { // warm-up: every record exists
        marker_frame();
        lookup_frame();
    }
    Clock::duration hook_time{}, lookup_time{};
    for (auto _ : state) {
        const auto a = Clock::now();
        marker_frame();
        const auto b = Clock::now();
        lookup_frame();
        const auto c = Clock::now();
        hook_time += b - a;
        lookup_time += c - b;
    }
    // Objects handled in the whole run: 100 iterations make 200,000, so 4 ms of hook time would be
    // 20 ns per object.
    const double per_object = static_cast<double>(kObjects) * static_cast<double>(state.iterations());
    state.counters["hook_ns_per_object"] = std::chrono::duration<double, std::nano>(hook_time).count() / per_object;
    state.counters["lookup_ns_per_object"] = std::chrono::duration<double, std::nano>(lookup_time).count() / per_object;
    state.counters["ratio"] =
        std::chrono::duration<double>(hook_time).count() / std::chrono::duration<double>(lookup_time).count();
    std::free(rdram);
}
BENCHMARK(BM_ObjectMarkerAgainstHashLookup);

} // namespace
