// How replacements of console calls read their arguments and write results: a0..a3 in the
// context, further arguments on the guest stack from sp + 16, 32-bit results sign-extended.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/abi/guest_memory.h"

#include <cstdint>

namespace zephro::args {

// Argument register a0 + n (n = 0..3), as the 32-bit value the console function takes.
inline std::uint32_t reg(const GuestContext* ctx, unsigned n) { return static_cast<std::uint32_t>((&ctx->r4)[n]); }
// The 32-bit stack argument at sp + offset.
inline std::uint32_t stack(const std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t offset) {
    return mem_read_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + offset);
}
inline gpr sign_extend(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

} // namespace zephro::args
