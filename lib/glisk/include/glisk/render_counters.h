// Counts of the work the graphics layer hands to the driver, for the whole process: command-list
// submissions, fence waits that block the caller, and descriptor writes. Benchmarks and tools
// read them to tell a frame's cost in calls; nothing in the layer depends on them. Thread: any
// (relaxed atomic counters).
#pragma once

#include <atomic>
#include <cstdint>

namespace glisk {

struct RenderCounters {
    std::atomic<uint64_t> submissions{0};
    std::atomic<uint64_t> fenceWaits{0};
    std::atomic<uint64_t> descriptorWrites{0};
};

RenderCounters& renderCounters();

} // namespace glisk
