/*
 * Edits the game's display lists in guest memory. The hooks reach a list through a holder, a guest
 * word containing the current write pointer; those that add commands check the room first and
 * store the advanced pointer last. The two matrix hooks are a pair joined by `slot`: the first
 * reserves space before the model's commands, and the second fills it once they exist and closes
 * it. The texture hook rewrites finished commands in place and leaves the pointer alone.
 */
#include "hooks/dl_fixes.h"

#include "hooks/guest_access.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vare::fixes {

namespace {

constexpr std::uint32_t kBranch = 0xDE010000;
constexpr std::uint32_t kProjectionLoad = 0xDA380007;
constexpr std::uint32_t kPipeSync = 0xE7000000;
constexpr std::uint32_t kFillColor = 0xF7000000;
constexpr std::uint32_t kFillRect = 0xF6000000;
constexpr std::uint32_t kBlack = 0x00010001;
constexpr std::uint32_t kDrawState = 0x80092A90;

std::uint32_t slot = 0;

// Drops the top three address bits, as commands carry physical addresses: 0x80123456 becomes
// 0x00123456.
std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFF; }

// A coordinate in the 10.2 fields of rectangle and scissor commands.
std::uint32_t q(std::int32_t v) { return (static_cast<std::uint32_t>(v) * 4) & 0xFFC; }

// `origin` is the second word of both alignment commands, and `offsets` fills both words of the
// command that follows each.
struct Alignment {
    std::uint32_t origin;
    std::uint32_t offsets;
};
Alignment alignment_of(std::int32_t type) {
    switch (type) {
    case 1: return {0, 0};
    case 2: return {0x00400400, 0xFB000000};
    default: return {0x00800800, 0};
    }
}

// A 16.16 element of a matrix in the console's layout (integer halves, then fraction halves).
std::int32_t fixed_element(const std::uint8_t* rdram, std::uint32_t matrix, std::uint32_t i) {
    // The sixteen integer halves take 32 bytes, so the fraction of element i lies 32 bytes after
    // its integer half. Halves 0x0001 and 0x8000 give 0x00018000, which is 1.5; 0xFFFF and 0x8000
    // give -0.5.
    const std::uint32_t integer = zephro::mem_read_u16(rdram, matrix + 2 * i);
    const std::uint32_t fraction = zephro::mem_read_u16(rdram, matrix + 32 + 2 * i);
    return static_cast<std::int32_t>((integer << 16) | fraction);
}
void put_fixed_element(std::uint8_t* rdram, std::uint32_t matrix, std::uint32_t i, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    zephro::mem_write_u16(rdram, matrix + 2 * i, static_cast<std::uint16_t>(bits >> 16));
    zephro::mem_write_u16(rdram, matrix + 32 + 2 * i, static_cast<std::uint16_t>(bits));
}
float from_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
// Toward zero; values past the 16.16 range are held to it.
std::int32_t to_fixed(float v) {
    const float scaled = std::trunc(v * 65536.0f);
    // Written as a negated comparison so that NaN lands here too and becomes 0. The range tests
    // must come before the cast, since converting a float outside the integer's range is
    // undefined.
    if (!(scaled > -2147483648.0f)) {
        return std::isnan(scaled) ? 0 : std::numeric_limits<std::int32_t>::min();
    }
    // The bound is 2^31 itself because a float cannot represent 2147483647 exactly.
    if (scaled >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(scaled);
}

// The model's projection, adjusted for the renderer's wider view: per row, x / 0.760166 and
// (y + 0.023333311 w) / 0.760166.
void copy_adjusted(std::uint8_t* rdram, std::uint32_t from, std::uint32_t to) {
    // The two factors are given as bit patterns, so no decimal rounding enters them.
    const float scale = from_bits(0x3F429A3D);
    const float shift = from_bits(0x3CBF2580);
    for (std::uint32_t row = 0; row < 4; row++) {
        float e[4];
        for (std::uint32_t c = 0; c < 4; c++) {
            e[c] = static_cast<float>(fixed_element(rdram, from, 4 * row + c)) / 65536.0f;
        }
        const float x = e[0] / scale;
        const float y = (e[1] + shift * e[3]) / scale;
        put_fixed_element(rdram, to, 4 * row + 0, to_fixed(x));
        put_fixed_element(rdram, to, 4 * row + 1, to_fixed(y));
        // These two columns are copied as integers; a trip through a float, with its 24 bits of
        // precision, could change their low bits.
        put_fixed_element(rdram, to, 4 * row + 2, fixed_element(rdram, from, 4 * row + 2));
        put_fixed_element(rdram, to, 4 * row + 3, fixed_element(rdram, from, 4 * row + 3));
    }
}

} // namespace

void hook_align_2d(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t holder, std::int32_t type) {
    const std::uint32_t at = checked_write_pointer(rdram, holder, 56, "the 2D alignment fix");
    if (at == 0) {
        return;
    }
    std::uint32_t size;
    {
        SavedContext saved(ctx);
        set_reg(ctx, kSp, reg(ctx, kSp) - 64);
        size = call_game(rdram, ctx, game::kScreenSize);
    }
    // The game returns both sizes in one word: 0x00F00140 is a width of 320 and a height of 240.
    // The scissor's second word is then 0x005003C0, each size times four in its 12-bit field.
    const std::int32_t width = static_cast<std::int32_t>(size & 0xFFFF);
    const std::int32_t height = static_cast<std::int32_t>(size >> 16);
    const Alignment a = alignment_of(type);
    dl::put_enable(rdram, at);
    dl::put(rdram, at + 8, 0x64000006, a.origin);
    dl::put(rdram, at + 16, a.offsets, a.offsets);
    dl::put(rdram, at + 24, 0x64000008, a.origin);
    dl::put(rdram, at + 32, a.offsets, a.offsets);
    dl::put(rdram, at + 40, 0x00000000, 0xFFFFFFFF);
    dl::put(rdram, at + 48, 0xED000000, q(height) | (q(width) << 12));
    zephro::mem_write_u32(rdram, holder, at + 56);
}

std::int32_t hook_screen_offset(const std::uint8_t* rdram) {
    return zephro::mem_read_u16(rdram, 0x8008C524) != 0 || zephro::mem_read_u16(rdram, 0x8008C528) != 0 ? 6 : 0;
}

void hook_border_fill(std::uint8_t* rdram, std::uint32_t holder, std::uint32_t sp) {
    // The range 0x5C to 0x73 spans the four frame words read below.
    if (!in_guest(sp + 0x5C, 0x18)) {
        warn_outside("the border fill", "the view's stack frame", sp);
        return;
    }
    const auto word = [&](std::uint32_t offset) { return static_cast<std::int32_t>(zephro::mem_read_u32(rdram, sp + offset)); };
    const std::int32_t width = word(0x70), top = word(0x64), lower = word(0x5C), screen = word(0x6C);
    // A view that reaches both edges leaves no border, so the list and the draw state stay
    // untouched.
    if (top <= 0 && lower >= screen) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, kDrawState);
    if (!in_guest(state + 0x20, 12)) {
        warn_outside("the border fill", "the game's draw state", state);
        return;
    }
    // Room for the longest case: a sync, the fill colour and two rectangles, 8 bytes each.
    const std::uint32_t start = checked_write_pointer(rdram, holder, 32, "the border fill");
    if (start == 0) {
        return;
    }
    std::uint32_t at = start;
    if (zephro::mem_read_u8(rdram, state + 0x28) != 0) {
        dl::put(rdram, at, kPipeSync, 0);
        at += 8;
    }
    dl::put(rdram, at, kFillColor, kBlack);
    at += 8;
    const auto rect = [&](std::int32_t left, std::int32_t top_row, std::int32_t right, std::int32_t bottom) {
        dl::put(rdram, at, kFillRect | (q(right) << 12) | q(bottom), (q(left) << 12) | q(top_row));
        at += 8;
    };
    // With top 8, lower 232 and screen 240, the two rectangles cover rows 0 to 7 and 232 to 239.
    if (top > 0) {
        rect(0, 0, width, top - 1);
    }
    if (lower < screen) {
        rect(0, lower, width, screen - 1);
    }
    zephro::mem_write_u32(rdram, holder, at);
    // The game's draw state must agree with what the list now sets: the fill colour is black, and
    // the byte tested above for the sync is on again.
    zephro::mem_write_u32(rdram, state + 0x20, kBlack);
    zephro::mem_write_u8(rdram, state + 0x28, 1);
}

void hook_reserve_matrix(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t holder = reg(ctx, kA0);
    const std::uint32_t at = checked_write_pointer(rdram, holder, 80, "the projection slot");
    if (at == 0) {
        return;
    }
    // The slot is a branch at +0, the 64-byte matrix at +8 and its load at +72. The branch jumps
    // over the matrix, which would otherwise be run as commands.
    dl::put(rdram, at, kBranch, physical(at + 72));
    for (std::uint32_t i = 8; i < 72; i += 4) {
        zephro::mem_write_u32(rdram, at + i, 0);
    }
    dl::put(rdram, at + 72, kProjectionLoad, physical(at + 8));
    zephro::mem_write_u32(rdram, holder, at + 80);
    slot = at + 8;
}

void hook_fill_reserved_matrix(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t stack_offset) {
    if (slot == 0) {
        return;
    }
    const std::uint32_t reserved = slot;
    // Closed before any check, so no way out of this function leaves an old slot for the next
    // call.
    slot = 0;
    const std::uint32_t word = reg(ctx, kSp) + stack_offset;
    if (!in_guest(word, 4)) {
        warn_outside("the projection slot", "the stack word of the write pointer", word);
        return;
    }
    const std::uint32_t holder = zephro::mem_read_u32(rdram, word);
    const std::uint32_t end = checked_write_pointer(rdram, holder, 0, "the projection slot");
    // The first command after the reserved 80 bytes; `reserved` points at the matrix, which starts
    // 8 bytes into them. A pointer equal to this means that nothing was drawn.
    const std::uint32_t from = reserved + 72;
    if (end == 0 || end < from || !in_guest(from, end - from)) {
        if (end != 0) {
            warn_outside("the projection slot", "a write pointer behind the slot", end);
        }
        return;
    }
    std::uint32_t matrix = 0;
    // Walks the commands in order without following lists they call. A later projection load
    // replaces an earlier one, so the last wins.
    for (std::uint32_t at = from; at + 8 <= end; at += 8) {
        if (zephro::mem_read_u32(rdram, at) == kProjectionLoad) {
            // Turns the physical address back into a guest address; it also makes a found matrix
            // nonzero, which the test below relies on.
            matrix = zephro::mem_read_u32(rdram, at + 4) | 0x80000000;
        }
    }
    if (matrix == 0) {
        // The slot's own load command, 64 bytes past the matrix start, is blanked so that the
        // empty matrix is not loaded.
        dl::put(rdram, reserved + 64, 0, 0);
        return;
    }
    if (!in_guest(matrix, 64)) {
        warn_outside("the projection slot", "the model's projection matrix", matrix);
        return;
    }
    copy_adjusted(rdram, matrix, reserved);
}

void hook_texture_rect(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t at = checked_write_pointer(rdram, reg(ctx, kS3), 0, "the texture strip fix");
    if (at == 0) {
        return;
    }
    // The seven commands just written, 56 bytes back from the write pointer. If the subtraction
    // wraps below zero, `first` ends up above `at` and is refused.
    const std::uint32_t first = at - 0x38;
    const std::uint32_t index_word = reg(ctx, kSp) + 0x100;
    if (!in_guest(first, 0x38) || first > at || !in_guest(index_word, 4)) {
        warn_outside("the texture strip fix", "the strip's commands", first);
        return;
    }
    static constexpr std::uint8_t kSequence[7] = {0xFD, 0xF5, 0xE6, 0xF4, 0xE7, 0xF5, 0xF2};
    for (std::uint32_t i = 0; i < 7; i++) {
        if ((zephro::mem_read_u32(rdram, first + 8 * i) >> 24) != kSequence[i]) {
            return;
        }
    }
    const std::uint32_t load = first + 8 * 3, size = first + 8 * 6;
    const std::uint32_t lw0 = zephro::mem_read_u32(rdram, load), lw1 = zephro::mem_read_u32(rdram, load + 4);
    const std::uint32_t sw0 = zephro::mem_read_u32(rdram, size), sw1 = zephro::mem_read_u32(rdram, size + 4);
    const std::uint32_t uls = (lw0 >> 12) & 0xFFF, ult = lw0 & 0xFFF;
    const std::uint32_t lrs = (lw1 >> 12) & 0xFFF, lrt = lw1 & 0xFFF;
    const std::uint32_t k = reg(ctx, kS4);
    // Rewrites a strip only if its corners are in order, its top equals its height times the
    // factor, and load and tile size start at the same corner.
    if (lrs < uls || lrt < ult || ult != (lrt - ult) * k || (sw0 & 0xFFFFFF) != (lw0 & 0xFFFFFF)) {
        return;
    }
    const std::uint32_t h = lrt - ult;
    // Example with index 1, k 2, left 0, right 1276, top 248 and bottom 372: h is 124 and m is
    // 1276. The load then spans columns 1276 to 2552 with its rows unchanged, while the tile size
    // keeps its columns and gets rows 256 to 380. The added 4 is one texel in quarter units, as
    // the bottom edge is inclusive.
    const std::uint32_t m = zephro::mem_read_u32(rdram, index_word) * (lrs - uls);
    zephro::mem_write_u32(rdram, load, 0xF4000000 | ((m & 0xFFF) << 12) | ult);
    zephro::mem_write_u32(rdram, load + 4, (lw1 & 0xFF000FFF) | (((lrs + m - uls) & 0xFFF) << 12));
    zephro::mem_write_u32(rdram, size, 0xF2000000 | (uls << 12) | ((k * (h + 4)) & 0xFFF));
    zephro::mem_write_u32(rdram, size + 4, (sw1 & 0xFFFFF000) | ((h + k * (h + 4)) & 0xFFF));
}

std::uint32_t reserved_slot() { return slot; }

void reset_for_tests() { slot = 0; }

} // namespace vare::fixes
