// Guest memory for tests, as the console-OS layer commits it: kGuestMemoryCommit bytes, mapped
// without reserving swap (untouched pages cost nothing). `base` is MAP_FAILED when it cannot be had.
#pragma once

#include "zephro/abi/guest_memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace testtools {

struct GuestMemory {
    GuestMemory() {
        base = static_cast<std::uint8_t*>(mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    }
    ~GuestMemory() {
        if (base != MAP_FAILED) {
            munmap(base, zephro::kGuestMemoryCommit);
        }
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
    std::uint8_t* base = nullptr;
};

} // namespace testtools
