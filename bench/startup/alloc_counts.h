// The counts the allocation and present hook (alloc_count_preload.cpp) keeps in a shared file,
// read by the start-up benchmark while the program runs.
#pragma once

#include <atomic>
#include <cstdint>

struct AllocCounts {
    std::atomic<std::uint64_t> program;   // called from the program's own executable
    std::atomic<std::uint64_t> elsewhere; // called from a shared library
    std::atomic<std::uint64_t> presents;  // images put into a window
};
