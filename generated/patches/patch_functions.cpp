// The patch functions as host code: each does what its routine in patches.s does, with the
// usual contract of translated code (guest memory, the caller's register record). Calls of game
// routines go through the function table with a0/a1 set as the MIPS code sets them; the result
// is read from v0. Floats are single precision and compared as the MIPS code compares them, so
// NaNs fail every test.
#include "vare_generated/code_tables.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/overlays.h"

namespace {

// Guest addresses of game routines, all inside section 0. They are not host pointers: call_game
// resolves them through get_function on each call.
constexpr std::uint32_t kSetBit = 0x80014670;
constexpr std::uint32_t kGetBit = 0x800147EC;
constexpr std::uint32_t kFirstOfList0 = 0x80023914;
constexpr std::uint32_t kFirstOfList1 = 0x8002394C;
constexpr std::uint32_t kTouchObject = 0x80026184;

// Gives a 32-bit value the form a 64-bit MIPS register holds: 0x80014670 becomes
// 0xFFFFFFFF80014670, while 195 stays 195.
std::uint64_t sign_extend(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// The routine works on the caller's own register record and may change it, so callers copy the
// registers they need into locals first.
std::uint32_t call_game(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t routine) {
    get_function(routine)(rdram, ctx);
    return static_cast<std::uint32_t>(ctx->r2);
}

std::uint32_t call_game(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t routine, std::uint32_t a0) {
    ctx->r4 = sign_extend(a0);
    return call_game(rdram, ctx, routine);
}

std::uint32_t call_game(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t routine, std::uint32_t a0, std::uint32_t a1) {
    ctx->r5 = sign_extend(a1);
    return call_game(rdram, ctx, routine, a0);
}

// Left squared so callers need no square root; they compare with the square of their radius.
float squared_horizontal_distance(const std::uint8_t* rdram, std::uint32_t from, std::uint32_t to, std::uint32_t x_offset,
                                  std::uint32_t z_offset) {
    const float dx = zephro::mem_read_f32(rdram, to + x_offset) - zephro::mem_read_f32(rdram, from + x_offset);
    const float dz = zephro::mem_read_f32(rdram, to + z_offset) - zephro::mem_read_f32(rdram, from + z_offset);
    const float dx2 = dx * dx;
    const float dz2 = dz * dz;
    return dx2 + dz2;
}

} // namespace

extern "C" {

void patch_80801000(std::uint8_t* rdram, GuestContext* ctx) {
    for (const std::uint32_t bit : {2094u, 2076u, 1390u}) {
        call_game(rdram, ctx, kSetBit, bit, 1);
    }
}

void patch_80801038(std::uint8_t* rdram, GuestContext* ctx) {
    // Taken before the first call, which may overwrite a0.
    const auto object = static_cast<std::uint32_t>(ctx->r4);
    const std::uint32_t other = call_game(rdram, ctx, kFirstOfList0);
    if (other == 0 || zephro::mem_read_u32(rdram, object + 0x58) == 0) {
        return;
    }
    // 784 is 28 squared, and a distance of exactly 28 passes. The test is negated so that a NaN
    // returns here too.
    if (!(squared_horizontal_distance(rdram, object, other, 0x0C, 0x14) <= 784.0f)) {
        return;
    }
    const float dy = zephro::mem_read_f32(rdram, other + 0x10) - zephro::mem_read_f32(rdram, object + 0x10);
    // Both bounds are exclusive: a height difference of exactly 20 is out of range.
    if (!(-20.0f < dy) || !(dy < 20.0f)) {
        return;
    }
    call_game(rdram, ctx, kTouchObject, object, other);
}

// Clamps the float at 0x08 of the object in a1 to 0..1, or to 0.025..0.975 when the byte at 0xFC
// is set. With that byte set, 0.99 becomes 0.975. A NaN fails both comparisons and is left as it
// is.
void patch_808010F4(std::uint8_t* rdram, GuestContext* ctx) {
    const auto object = static_cast<std::uint32_t>(ctx->r5);
    const bool narrow = zephro::mem_read_u8(rdram, object + 0xFC) != 0;
    const float low = narrow ? 0.025f : 0.0f;
    const float high = narrow ? 0.975f : 1.0f;
    const float value = zephro::mem_read_f32(rdram, object + 0x08);
    if (value < low) {
        zephro::mem_write_f32(rdram, object + 0x08, low);
    } else if (high < value) {
        zephro::mem_write_f32(rdram, object + 0x08, high);
    }
}

void patch_80801168(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t record = zephro::mem_read_u32(rdram, static_cast<std::uint32_t>(ctx->r5) + 0x3F4);
    if (record == 0) {
        return;
    }
    const std::uint32_t h = zephro::mem_read_u16(rdram, record + 0xFA);
    // Only the low three bits of h matter, as the store keeps 16 bits. For h = 0 to 7 the results
    // are 0, 0x8000, 0xC000, 0x4000, 0x8000, 0, 0x4000, 0xC000. For h = 3: 0x18000 - 0x4000 =
    // 0x14000, stored as 0x4000.
    const std::uint32_t angle = h * 0x8000u - ((h * 0x2000u) & 0xC000u);
    zephro::mem_write_u16(rdram, static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint16_t>(angle));
}

void patch_808011A0(std::uint8_t* rdram, GuestContext* ctx) {
    const auto object = static_cast<std::uint32_t>(ctx->r4);
    // Bit 195 is also the one set at the end, so once it is set later calls stop here until
    // something clears it.
    if (call_game(rdram, ctx, kGetBit, 195) != 0 || call_game(rdram, ctx, kGetBit, 176) != 0) {
        return;
    }
    const std::uint32_t first = call_game(rdram, ctx, kFirstOfList0);
    const std::uint32_t second = call_game(rdram, ctx, kFirstOfList1);
    if (first == 0 || second == 0) {
        return;
    }
    // 90000 is 300 squared; exactly 300 is already too far.
    if (!(squared_horizontal_distance(rdram, object, first, 0x18, 0x20) < 90000.0f)) {
        return;
    }
    const float dy = zephro::mem_read_f32(rdram, first + 0x1C) - zephro::mem_read_f32(rdram, object + 0x1C);
    if (!(dy < 200.0f) || !(-200.0f < dy)) {
        return;
    }
    call_game(rdram, ctx, kSetBit, 195, 1);
}

void patch_808012A0(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr std::uint32_t kSlots = 10;
    const std::uint32_t table = zephro::mem_read_u32(rdram, static_cast<std::uint32_t>(ctx->r4) + 0xB8);
    const auto other = static_cast<std::uint32_t>(ctx->r5);
    // v0 is 1 on every path, so the caller cannot tell from it that the table was full.
    ctx->r2 = 1;
    std::uint32_t chosen = kSlots;
    // A slot already holding this object wins over an empty one, so the full search comes first
    // and no second entry is made. kSlots doubles as "none chosen" and stops both loops.
    for (std::uint32_t i = 0; i < kSlots && chosen == kSlots; i++) {
        if (zephro::mem_read_u32(rdram, table + 0x08 + 4 * i) == other) {
            chosen = i;
        }
    }
    for (std::uint32_t i = 0; i < kSlots && chosen == kSlots; i++) {
        if (zephro::mem_read_u32(rdram, table + 0x08 + 4 * i) == 0) {
            chosen = i;
        }
    }
    if (chosen == kSlots) {
        return;
    }
    // Ten object words fill 0x08 to 0x2F, and ten 8-byte pairs follow from 0x30. Slot 9 thus uses
    // 0x2C, 0x78 and 0x7C. For an object already listed, this refreshes its pair.
    zephro::mem_write_u32(rdram, table + 0x08 + 4 * chosen, other);
    zephro::mem_write_u32(rdram, table + 0x30 + 8 * chosen, zephro::mem_read_u32(rdram, other + 0x0C));
    zephro::mem_write_u32(rdram, table + 0x34 + 8 * chosen, zephro::mem_read_u32(rdram, other + 0x14));
}

void patch_808014D4(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t record = zephro::mem_read_u32(rdram, static_cast<std::uint32_t>(ctx->r4) + 0x54);
    if (record == 0) {
        return;
    }
    // Compared as signed: 0xFFFF counts as -1 and is raised to 160. The halfword at 0x52 is
    // written only when that happens.
    if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, record + 0x56)) < 160) {
        zephro::mem_write_u16(rdram, record + 0x56, 160);
        zephro::mem_write_u16(rdram, record + 0x52, 60);
    }
}

// Listed by name in patch_base_exports; the result goes out in v0.
void vare_patches_version(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = 1;
}

} // extern "C"
