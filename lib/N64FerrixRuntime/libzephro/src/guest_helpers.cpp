/*
 * Gives guest code 64-bit arithmetic, COP0 status access and fatal stops. The arithmetic entry
 * points join a0:a1 and a2:a3 into operands, high word first, compute on the host and split the
 * result over r2 and r3. The division helpers give zero divisors and overflow a fixed result,
 * because C++ leaves those cases undefined.
 */
#include "zephro/guest_helpers.h"

#include "platform/log.h"

#include <cstdlib>
#include <limits>

namespace zephro {

std::uint64_t guest_udiv64(std::uint64_t a, std::uint64_t b) { return b == 0 ? ~0ull : a / b; }

std::int64_t guest_sdiv64(std::int64_t a, std::int64_t b) {
    if (b == 0) {
        // The quotient for a zero divisor depends on the sign: 7 / 0 gives -1 and -7 / 0 gives 1.
        return a >= 0 ? -1 : 1;
    }
    // The true quotient, 2^63, does not fit in 64 signed bits, so the dividend itself comes back,
    // as wrapping would give.
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
        return a;
    }
    return a / b;
}

std::uint64_t guest_urem64(std::uint64_t a, std::uint64_t b) { return b == 0 ? a : a % b; }

std::int64_t guest_srem64(std::int64_t a, std::int64_t b) {
    if (b == 0) {
        return a;
    }
    // A remainder by -1 is 0 for every dividend; answering early avoids min % -1, which is
    // undefined in C++.
    if (b == -1) {
        return 0;
    }
    return a % b;
}

} // namespace zephro

namespace {

std::uint64_t operand_a(const GuestContext* ctx) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ctx->r4)) << 32) | static_cast<std::uint32_t>(ctx->r5);
}

std::uint64_t operand_b(const GuestContext* ctx) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ctx->r6)) << 32) | static_cast<std::uint32_t>(ctx->r7);
}

void set_result(GuestContext* ctx, std::uint64_t value) {
    // Each half is sign-extended on its own: 0x0000000180000000 gives r2 = 1 and r3 =
    // 0xFFFFFFFF80000000.
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value >> 32)));
    ctx->r3 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

} // namespace

extern "C" {

void cop0_status_write(GuestContext* ctx, std::uint32_t value) {
    constexpr std::uint32_t fr_bit = 0x04000000u;
    // The XOR keeps the bit only if it differs, so rewriting the same mode does not switch
    // register modes again.
    if ((ctx->status ^ value) & fr_bit) {
        set_guest_fr_mode(ctx, (value & fr_bit) != 0);
    }
    ctx->status = value;
}

gpr cop0_status_read(GuestContext* ctx) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx->status)));
}

void __ull_div_zephro(std::uint8_t*, GuestContext* ctx) { set_result(ctx, zephro::guest_udiv64(operand_a(ctx), operand_b(ctx))); }

void __ll_div_zephro(std::uint8_t*, GuestContext* ctx) {
    set_result(ctx, static_cast<std::uint64_t>(zephro::guest_sdiv64(static_cast<std::int64_t>(operand_a(ctx)),
                                                                    static_cast<std::int64_t>(operand_b(ctx)))));
}

// The low 64 bits of a product are the same for signed and unsigned operands, so the wrapping
// unsigned multiply serves both.
void __ll_mul_zephro(std::uint8_t*, GuestContext* ctx) { set_result(ctx, operand_a(ctx) * operand_b(ctx)); }

void __ull_rem_zephro(std::uint8_t*, GuestContext* ctx) { set_result(ctx, zephro::guest_urem64(operand_a(ctx), operand_b(ctx))); }

void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) {
    platform::log::output(platform::log::Category::Runtime, platform::log::Level::Error,
                          "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    // quick_exit ends the process without running static destructors or atexit handlers.
    std::quick_exit(1);
}

void do_break(std::uint32_t vram) {
    platform::log::output(platform::log::Category::Runtime, platform::log::Level::Error,
                          "Encountered break at original vram 0x%08X\n", vram);
    std::quick_exit(1);
}
}
