// The guest memory block: the window's backed part can be written, and the address space on
// both sides of the 4 GiB window stays reserved (unbacked) while the block lives, so that code
// leaving the window by a small offset faults on a guard page rather than reaching other host
// memory. Checked against the kernel's own list of this process's mappings.
#include "zephro/abi/guest_memory.h"
#include "zephro/guest_memory_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zephro;

// Every mapping of this process, as [start, end) with its permissions.
struct Mapping {
    std::uintptr_t start, end;
    std::string perms;
};
std::vector<Mapping> mappings() {
    std::vector<Mapping> out;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms;
        in >> range >> perms;
        const size_t dash = range.find('-');
        out.push_back({std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16), perms});
    }
    return out;
}
// The permissions of the mapping holding `address`, or "" when nothing is mapped there.
std::string perms_at(const std::vector<Mapping>& maps, std::uintptr_t address) {
    for (const Mapping& m : maps) {
        if (address >= m.start && address < m.end)
            return m.perms;
    }
    return "";
}

TEST(GuestMemoryBlock, GuardsBothSidesOfTheWindow) {
    std::uint8_t* rdram = reserve_guest_memory();
    ASSERT_NE(rdram, nullptr);
    mem_write_u32(rdram, kGuestBaseAddress, 0x12345678u);
    mem_write_u32(rdram, kGuestBaseAddress + static_cast<std::uint32_t>(kGuestMemoryCommit) - 4, 0x9ABCDEF0u);
    EXPECT_EQ(mem_read_u32(rdram, kGuestBaseAddress), 0x12345678u);
    const auto base = reinterpret_cast<std::uintptr_t>(rdram);
    const std::uintptr_t end = base + kGuestMemoryReserve;
    const auto maps = mappings();
    struct Probe {
        const char* where;
        std::uintptr_t address;
        const char* perms;
    } probes[] = {
        {"window start", base, "rw-p"},
        {"last backed byte", base + kGuestMemoryCommit - 1, "rw-p"},
        {"first unbacked byte", base + kGuestMemoryCommit, "---p"},
        {"below the window, 32 KiB", base - 0x8000, "---p"},
        {"below the window, whole guard", base - kGuestMemoryGuard, "---p"},
        {"window end", end - 1, "---p"},
        {"past the window, 32 KiB", end + 0x8000, "---p"},
        {"past the window, whole guard", end + kGuestMemoryGuard - 1, "---p"},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(perms_at(maps, p.address), p.perms) << p.where;
    }
    ASSERT_TRUE(release_guest_memory(rdram));
    const auto after = mappings();
    for (const Probe& p : probes) {
        EXPECT_EQ(perms_at(after, p.address), "") << p.where << " after release";
    }
}

} // namespace
