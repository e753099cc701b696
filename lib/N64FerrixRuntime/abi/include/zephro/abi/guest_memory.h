// Guest memory: one host block; guest KSEG0 address A lives at base + (A - 0x80000000).
// The block holds 32-bit words in host (little-endian) order at their own word address,
// so bytes are found at offset XOR 3 and halfwords at offset XOR 2; a 64-bit value keeps
// its high word at the lower address.
//
// Only 0x80000000..0x9FFFFFFF (the committed 512 MiB) is backed.
#pragma once

#include <cstdint>
#include <cstring>

namespace zephro {

inline constexpr std::uint32_t kGuestBaseAddress = 0x80000000u;
inline constexpr std::uint64_t kGuestMemoryReserve = 4ull << 30;  // address space reserved
inline constexpr std::uint64_t kGuestMemoryCommit = 512ull << 20; // backed guest memory
inline constexpr std::uint32_t kConsoleRamSize = 8u << 20;        // the console's own RAM
inline constexpr std::uint32_t kModCodeStart = 0x81000000u;       // first mod block

// Host offset of a guest address, as generated code computes it: sign-extend, add 0x80000000.
inline constexpr std::int64_t guest_offset(std::uint32_t address) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(address)) + 0x80000000ll;
}
// Whether [address, address + size) lies inside the backed window.
inline constexpr bool guest_range_valid(std::uint32_t address, std::uint64_t size) {
    std::int64_t off = guest_offset(address);
    return off >= 0 && static_cast<std::uint64_t>(off) <= kGuestMemoryCommit &&
           size <= kGuestMemoryCommit - static_cast<std::uint64_t>(off);
}
inline std::uint8_t* guest_ptr(std::uint8_t* rdram, std::uint32_t address) { return rdram + guest_offset(address); }
// Guest address of a host pointer into guest memory.
inline std::uint32_t guest_address_of(const std::uint8_t* rdram, const void* p) {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - rdram) + kGuestBaseAddress;
}

inline std::uint8_t mem_read_u8(const std::uint8_t* rdram, std::uint32_t a) { return rdram[guest_offset(a) ^ 3]; }
inline void mem_write_u8(std::uint8_t* rdram, std::uint32_t a, std::uint8_t v) { rdram[guest_offset(a) ^ 3] = v; }
inline std::uint16_t mem_read_u16(const std::uint8_t* rdram, std::uint32_t a) {
    std::uint16_t v;
    std::memcpy(&v, rdram + (guest_offset(a) ^ 2), sizeof v);
    return v;
}
inline void mem_write_u16(std::uint8_t* rdram, std::uint32_t a, std::uint16_t v) {
    std::memcpy(rdram + (guest_offset(a) ^ 2), &v, sizeof v);
}
inline std::uint32_t mem_read_u32(const std::uint8_t* rdram, std::uint32_t a) {
    std::uint32_t v;
    std::memcpy(&v, rdram + guest_offset(a), sizeof v);
    return v;
}
inline void mem_write_u32(std::uint8_t* rdram, std::uint32_t a, std::uint32_t v) {
    std::memcpy(rdram + guest_offset(a), &v, sizeof v);
}
inline std::uint64_t mem_read_u64(const std::uint8_t* rdram, std::uint32_t a) {
    return (static_cast<std::uint64_t>(mem_read_u32(rdram, a)) << 32) | mem_read_u32(rdram, a + 4);
}
inline void mem_write_u64(std::uint8_t* rdram, std::uint32_t a, std::uint64_t v) {
    mem_write_u32(rdram, a, static_cast<std::uint32_t>(v >> 32));
    mem_write_u32(rdram, a + 4, static_cast<std::uint32_t>(v));
}
inline double mem_read_f64(const std::uint8_t* rdram, std::uint32_t a) {
    std::uint64_t bits = mem_read_u64(rdram, a);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void mem_write_f64(std::uint8_t* rdram, std::uint32_t a, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    mem_write_u64(rdram, a, bits);
}
inline float mem_read_f32(const std::uint8_t* rdram, std::uint32_t a) {
    std::uint32_t bits = mem_read_u32(rdram, a);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline void mem_write_f32(std::uint8_t* rdram, std::uint32_t a, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    mem_write_u32(rdram, a, bits);
}

// Big-endian byte stream <-> guest memory (ROM data, save memory, text).
inline void copy_bytes_to_guest(std::uint8_t* rdram, std::uint32_t a, const std::uint8_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        mem_write_u8(rdram, a + static_cast<std::uint32_t>(i), src[i]);
    }
}
inline void copy_bytes_from_guest(const std::uint8_t* rdram, std::uint32_t a, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        dst[i] = mem_read_u8(rdram, a + static_cast<std::uint32_t>(i));
    }
}

// MIPS unaligned access pairs (lwl/lwr/swl/swr) on the word layout.
inline std::uint32_t mem_lwl(const std::uint8_t* rdram, std::uint32_t a, std::uint32_t rt) {
    unsigned shift = (a & 3) * 8;
    std::uint32_t word = mem_read_u32(rdram, a & ~3u);
    std::uint32_t mask = shift == 0 ? 0u : (0xFFFFFFFFu >> (32 - shift));
    return (word << shift) | (rt & mask);
}
inline std::uint32_t mem_lwr(const std::uint8_t* rdram, std::uint32_t a, std::uint32_t rt) {
    unsigned shift = (3 - (a & 3)) * 8;
    std::uint32_t word = mem_read_u32(rdram, a & ~3u);
    std::uint32_t mask = shift == 0 ? 0u : ~(0xFFFFFFFFu >> shift);
    return (word >> shift) | (rt & mask);
}
inline void mem_swl(std::uint8_t* rdram, std::uint32_t a, std::uint32_t rt) {
    unsigned shift = (a & 3) * 8;
    std::uint32_t word = mem_read_u32(rdram, a & ~3u);
    std::uint32_t mask = 0xFFFFFFFFu >> shift;
    mem_write_u32(rdram, a & ~3u, (word & ~mask) | ((rt >> shift) & mask));
}
inline void mem_swr(std::uint8_t* rdram, std::uint32_t a, std::uint32_t rt) {
    unsigned shift = (3 - (a & 3)) * 8;
    std::uint32_t word = mem_read_u32(rdram, a & ~3u);
    std::uint32_t mask = 0xFFFFFFFFu << shift;
    mem_write_u32(rdram, a & ~3u, (word & ~mask) | ((rt << shift) & mask));
}

} // namespace zephro
