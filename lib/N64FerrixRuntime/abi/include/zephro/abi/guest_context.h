// GuestContext: the register record every translated function receives with the guest
// memory base. Its layout is a binary format shared with native mod libraries: do not
// reorder, resize or insert fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using gpr = std::uint64_t;

// One 64-bit floating-point register slot. A double uses the whole slot; a single of an
// even register uses the low word. Odd singles are reached through odd_float_view.
union FloatRegister {
    double d;
    std::uint64_t u64;
    struct {
        float fl;
        float fl_hi;
    };
    struct {
        std::uint32_t u32l;
        std::uint32_t u32h;
    };
};
static_assert(sizeof(FloatRegister) == 8);

struct GuestContext {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15;
    gpr r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    FloatRegister f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15;
    FloatRegister f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    std::uint64_t hi; // reserved: translated code keeps HI in a local
    std::uint64_t lo; // reserved: translated code keeps LO in a local
    std::uint32_t* odd_float_view;
    std::uint32_t status;
    std::uint8_t fr_mode;
    std::uint8_t padding[3];
};

static_assert(sizeof(GuestContext) == 544);
static_assert(offsetof(GuestContext, r2) == 16);
static_assert(offsetof(GuestContext, r4) == 32);
static_assert(offsetof(GuestContext, r29) == 232);
static_assert(offsetof(GuestContext, r31) == 248);
static_assert(offsetof(GuestContext, f0) == 256);
static_assert(offsetof(GuestContext, hi) == 512);
static_assert(offsetof(GuestContext, lo) == 520);
static_assert(offsetof(GuestContext, odd_float_view) == 528);
static_assert(offsetof(GuestContext, status) == 536);
static_assert(offsetof(GuestContext, fr_mode) == 540);

// Record offsets of the odd-single view for each FPU mode.
inline constexpr std::size_t kOddFloatViewFr0 = 260; // high word of f0's slot
inline constexpr std::size_t kOddFloatViewFr1 = 264; // low word of f1's slot

// A translated guest function: (guest memory base, context). Results travel in the context.
using GuestFunction = void(std::uint8_t* rdram, GuestContext* ctx);

// General register n (0..31) of a context.
inline gpr& guest_gpr(GuestContext* ctx, unsigned n) { return reinterpret_cast<gpr*>(ctx)[n]; }
// Floating-point slot n (0..31) of a context.
inline FloatRegister& guest_fpr(GuestContext* ctx, unsigned n) {
    return reinterpret_cast<FloatRegister*>(reinterpret_cast<std::uint8_t*>(ctx) + offsetof(GuestContext, f0))[n];
}

// Points odd_float_view at the place the FR bit selects; sets fr_mode.
inline void set_guest_fr_mode(GuestContext* ctx, bool fr) {
    ctx->odd_float_view =
        reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(ctx) + (fr ? kOddFloatViewFr1 : kOddFloatViewFr0));
    ctx->fr_mode = fr ? 1 : 0;
}

// A fresh context: all zero, FR = 0.
inline void init_guest_context(GuestContext* ctx) {
    std::memset(static_cast<void*>(ctx), 0, sizeof(GuestContext));
    set_guest_fr_mode(ctx, false);
}

// Single-precision register n as the current FPU mode sees it.
inline std::uint32_t& guest_single_bits(GuestContext* ctx, unsigned n) {
    if (n & 1) {
        return ctx->odd_float_view[4 * (n >> 1)];
    }
    return guest_fpr(ctx, n).u32l;
}
inline float guest_single(GuestContext* ctx, unsigned n) {
    float f;
    std::memcpy(&f, &guest_single_bits(ctx, n), sizeof f);
    return f;
}
inline void set_guest_single(GuestContext* ctx, unsigned n, float f) { std::memcpy(&guest_single_bits(ctx, n), &f, sizeof f); }
