// Host helpers that generated code calls directly: the COP0 Status register, the console
// library's 64-bit arithmetic, and the two fault exits. Native mod libraries receive the
// same functions by name.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

extern "C" {

// Stores the Status register; when bit 26 (FR) changes, re-points odd_float_view and fr_mode.
void cop0_status_write(GuestContext* ctx, std::uint32_t value);
// Status, sign-extended to 64 bits.
gpr cop0_status_read(GuestContext* ctx);

// 64-bit arithmetic of the console library (translated signature). Operands: a = a0:a1,
// b = a2:a3 (high word first); result in v0 (high) and v1 (low), each sign-extended.
// A zero divisor gives what the console's 64-bit divide unit gives (no host trap):
// unsigned: quotient all ones, remainder = dividend; signed: quotient -1 for a dividend
// >= 0 and +1 below, remainder = dividend. The signed INT64_MIN / -1 gives INT64_MIN.
void __ull_div_zephro(std::uint8_t* rdram, GuestContext* ctx);
void __ll_div_zephro(std::uint8_t* rdram, GuestContext* ctx);
void __ll_mul_zephro(std::uint8_t* rdram, GuestContext* ctx);
void __ull_rem_zephro(std::uint8_t* rdram, GuestContext* ctx);

// Fault exits: one line on standard output, then exit status 1.
[[noreturn]] void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl);
[[noreturn]] void do_break(std::uint32_t vram);
}

namespace zephro {
// The plain 64-bit results behind the helpers above (also used by the translator's tests).
std::uint64_t guest_udiv64(std::uint64_t a, std::uint64_t b);
std::int64_t guest_sdiv64(std::int64_t a, std::int64_t b);
std::uint64_t guest_urem64(std::uint64_t a, std::uint64_t b);
std::int64_t guest_srem64(std::int64_t a, std::int64_t b);
} // namespace zephro
