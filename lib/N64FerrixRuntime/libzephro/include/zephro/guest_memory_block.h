// The block of address space that holds guest memory: the 4 GiB guest window (its first
// kGuestMemoryCommit bytes backed) between two unbacked guard regions. Generated code forms
// host addresses as the base plus a sign-extended register plus a small offset or scaled index
// in 64 bits, which can leave the window by that much; it then meets a guard page and faults
// instead of reaching whatever the host has mapped next to the window.
#pragma once

#include <cstdint>

namespace zephro {

inline constexpr std::uint64_t kGuestMemoryGuard = 1ull << 20; // unbacked, on each side

// The guest memory base (guest KSEG0 0x80000000), or null when the space cannot be had.
std::uint8_t* reserve_guest_memory();
// Gives back a block reserve_guest_memory returned; false when the system refuses.
bool release_guest_memory(std::uint8_t* rdram);

} // namespace zephro
