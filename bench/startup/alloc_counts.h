// The counts the allocation and present hook (alloc_count_preload.cpp) keeps in a shared file,
// read by the start-up benchmark while the program runs.
#pragma once

#include <atomic>
#include <cstdint>

// The threads the graphics driver starts itself (their start routine lies in the Vulkan
// driver's library, "libvulkan_<name>.so"), by thread id: the driver's queue that runs
// submitted command buffers and its rasterizer and shader-job pools. Those it starts from a
// named thread of ours carry our thread's name, so their names cannot tell them apart.
constexpr std::uint32_t kMaxDriverThreads = 256;

struct AllocCounts {
    std::atomic<std::uint64_t> program;           // called from the program's own executable
    std::atomic<std::uint64_t> elsewhere;         // called from a shared library
    std::atomic<std::uint64_t> presents;          // images put into a window
    std::atomic<std::uint32_t> driverThreadCount; // entries of driverThreads written (may exceed the array)
    std::atomic<std::int32_t> driverThreads[kMaxDriverThreads];
};
static_assert(sizeof(AllocCounts) <= 4096, "the counts fit in the page the benchmark maps");
