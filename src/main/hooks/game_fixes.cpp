/*
 * Small corrections applied at single points of the game, by changing a guest register or a field
 * of a guest record. The hooks that return int answer 1 after putting their own result in v0, and
 * 0 when they leave the game's registers alone. The audio hooks share one frame record and depend
 * on order: the frame's start, then for a voice the check, which notes where its commands begin,
 * and the count, which measures from there. The beryl bay hooks for the switch and the flame do
 * nothing until a query is set and answers true.
 */
#include "hooks/game_fixes.h"

#include "hooks/guest_access.h"

#include "platform/log.h"

#include <algorithm>

namespace vare {
namespace log = platform::log;
} // namespace vare

namespace vare::audio_limits {

namespace {
struct AudioFrame {
    std::uint32_t base = 0;
    std::uint32_t counted = 0;
    std::uint32_t voice_start = 0;
    bool full = false;
    std::uint32_t full_frames = 0;
};
AudioFrame frame;
} // namespace

// The full_frames total is left alone, because it counts across frames.
void hook_begin_frame(std::uint32_t list_start) {
    frame.base = list_start;
    frame.counted = 0;
    frame.full = false;
}

int hook_check_full(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t at = reg(ctx, kA2);
    frame.voice_start = at;
    // The subtraction is done in 64 bits, so an address below the base gives a negative number and
    // not a huge one.
    const std::int64_t used = static_cast<std::int64_t>(at) - frame.base;
    const std::int64_t other = used - frame.counted;
    // Keeps room for what is not voices: of 8192 bytes, the part the uncounted commands have not
    // used yet stays reserved, plus 256 spare. With 20000 bytes used and 15000 of them counted as
    // voices, the others have 5000, so 3192 stay reserved and need is 23448.
    const std::int64_t need = used + std::max<std::int64_t>(0, 8192 - other) + 256;
    if (need <= kListBytes) {
        return 0;
    }
    // A frame counts once however many voices it refuses, and the warning appears for the 1st,
    // 301st, 601st such frame and so on.
    if (!frame.full) {
        frame.full = true;
        if (frame.full_frames++ % 300 == 0) {
            log::printf(log::Category::Game, log::Level::Warning,
                        "Vareth Wilds: an audio frame's command list is full, so it leaves voices out (%u frames)\n",
                        frame.full_frames);
        }
    }
    set_reg(ctx, kV0, at);
    return 1;
}

void hook_count_commands(std::uint32_t voice_end) { frame.counted += voice_end - frame.voice_start; }

std::uint32_t full_frames() { return frame.full_frames; }

void reset_for_tests() { frame = AudioFrame{}; }

} // namespace vare::audio_limits

namespace vare::fixes {

// Follows the current entry of an object table to its state record and clears the reference there
// if it is the object in a0. Each link is checked first, and a broken one ends the hook without a
// change.
void hook_clear_stale_reference(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t freed = reg(ctx, kA0);
    if (zephro::mem_read_u32(rdram, 0x80091660) == 0) {
        return;
    }
    const auto index = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, 0x800B28B0));
    const auto count = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, 0x800B28B2));
    // Also keeps a negative index away from the unsigned cast below. Index 2 reads the pointer at
    // 0x800B2940.
    if (index < 0 || index >= count) {
        return;
    }
    const std::uint32_t object = zephro::mem_read_u32(rdram, 0x800B2938 + 4 * static_cast<std::uint32_t>(index));
    if (!in_guest(object + 0xB8, 4)) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, object + 0xB8);
    if (state == 0 || !in_guest(state + 0x868, 12)) {
        return;
    }
    // Another object's reference has to survive, so the field and its byte at 0x870 are cleared
    // only on an exact match.
    if (zephro::mem_read_u32(rdram, state + 0x868) == freed) {
        zephro::mem_write_u32(rdram, state + 0x868, 0);
        zephro::mem_write_u8(rdram, state + 0x870, 0);
    }
}

// Both numbers are compared as signed, so 0xFFFFFFFF counts as -1 and is refused; with a size of 0
// no index passes.
int hook_index_guard(std::uint8_t* rdram, GuestContext* ctx) {
    const auto index = static_cast<std::int32_t>(reg(ctx, kA0));
    const auto size = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, 0x800B18F0));
    if (index >= 0 && index < size) {
        return 0;
    }
    set_reg(ctx, kV0, 0);
    return 1;
}

void hook_object_setup_once(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx, kS2);
    const std::uint32_t gp = reg(ctx, kGp);
    const std::uint32_t s1 = reg(ctx, kS1);
    if (!in_guest(object + 0x30, 0x9C) || !in_guest(gp + 8, 0x38) || !in_guest(s1 + 0x8B4, 1)) {
        warn_outside("the object set-up fix", "a record of the object's module", object);
        return;
    }
    // A filled field means the set-up is done. If the calls below give 0, the field stays empty
    // and the next run tries again.
    if (zephro::mem_read_u32(rdram, object + 0xC8) != 0) {
        return;
    }
    // The table holds 16-bit entries from offset 0x24 on, so a byte of 3 selects the one at 0x2A.
    const std::uint32_t table = zephro::mem_read_u32(rdram, gp + 8) + 0x24 + 2 * zephro::mem_read_u8(rdram, s1 + 0x8B4);
    if (!in_guest(table, 2)) {
        warn_outside("the object set-up fix", "the module's table", table);
        return;
    }
    const std::uint32_t kind = zephro::mem_read_u16(rdram, table);
    std::uint32_t result;
    {
        SavedContext saved(ctx);
        const std::uint32_t sp = reg(ctx, kSp) - 32;
        set_reg(ctx, kSp, sp);
        const std::uint32_t first = call_game(rdram, ctx, zephro::mem_read_u32(rdram, gp + 0x38), {24, kind});
        // The fifth argument goes on the stack at sp + 0x10, above the 16 bytes that the calling
        // convention sets aside for a0 to a3. That is why sp was lowered by 32 first.
        zephro::mem_write_u32(rdram, sp + 0x10, zephro::mem_read_u32(rdram, object + 0x30));
        result = call_game(rdram, ctx, zephro::mem_read_u32(rdram, gp + 0x3C), {first, 4, 0xFFFFFFFF, 0xFFFFFFFF});
    }
    // The result is held in a local because leaving the block restores the registers, v0 included.
    zephro::mem_write_u32(rdram, object + 0xC8, result);
}

} // namespace vare::fixes

namespace vare::effects {

void hook_freed_parent(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t parent = reg(ctx, kV0);
    // Zero means no parent and stays. Other values pass only inside the 8 MB of RAM from
    // 0x80000000; 0x80800000, for example, is turned into 0.
    if (parent == 0 || (parent >= 0x80000000 && parent <= 0x807FFFFF)) {
        return;
    }
    set_reg(ctx, kV0, 0);
    if (log_switches().effects) {
        const std::uint32_t effect = reg(ctx, kS3);
        const bool readable = in_guest(effect + 0x44, 4);
        log::printf(log::Category::Game, log::Level::Debug,
                    "effects: object 0x%08X has parent 0x%08X, freed (its +0x44 %04X, +0x46 %04X)\n", effect, parent,
                    readable ? zephro::mem_read_u16(rdram, effect + 0x44) : 0,
                    readable ? zephro::mem_read_u16(rdram, effect + 0x46) : 0);
    }
}

} // namespace vare::effects

namespace vare::beryl_bay {

namespace {

bool (*third_stone_restored)() = nullptr;

// Without a query the stone counts as not restored, so the hooks that ask do nothing.
bool restored() { return third_stone_restored != nullptr && third_stone_restored(); }

constexpr std::uint32_t kLitBit = 2110;
constexpr std::int16_t kFlameType = 1264;
constexpr std::int32_t kLitResult = 26;

// Reads game bit `bit` with the context saved and sp 64 lower.
bool read_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) {
    SavedContext saved(ctx);
    // The lower sp keeps the called function from writing over the stack of the function that was
    // hooked.
    set_reg(ctx, kSp, reg(ctx, kSp) - 64);
    return call_game(rdram, ctx, game::kReadBit, {bit}) != 0;
}

} // namespace

void set_third_stone_query(bool (*query)()) { third_stone_restored = query; }

void hook_switch_bit(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restored()) {
        return;
    }
    const std::uint32_t object = reg(ctx, kA0);
    if (!in_guest(object + 0x4C, 4)) {
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    if (setup == 0 || !in_guest(setup + 0x1C, 6)) {
        return;
    }
    // Once the lit bit is set the hook stops here, so the height below is added a single time and
    // not on each entry.
    if (read_bit(rdram, ctx, kLitBit)) {
        return;
    }
    const auto own_bit = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup + 0x20));
    if (!read_bit(rdram, ctx, static_cast<std::uint32_t>(own_bit))) {
        return;
    }
    {
        SavedContext saved(ctx);
        set_reg(ctx, kSp, reg(ctx, kSp) - 64);
        call_game(rdram, ctx, game::kSetBit, {kLitBit, 1});
    }
    const auto height = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup + 0x1C));
    // With a height of 40, an object at 100 moves up to 140.
    zephro::mem_write_f32(rdram, object + 0x10, zephro::mem_read_f32(rdram, object + 0x10) + height);
}

void hook_flame_lights_switch(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restored() || static_cast<std::int32_t>(reg(ctx, kV0)) == kLitResult) {
        return;
    }
    const std::uint32_t sp = reg(ctx, kSp);
    if (!in_guest(sp + 0x38, 4)) {
        return;
    }
    const std::uint32_t sw = zephro::mem_read_u32(rdram, sp + 0x38);
    if (!in_guest(sw + 0x0C, 0x44)) {
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, sw + 0x4C);
    const float height = setup != 0 && in_guest(setup + 0x1C, 2)
                             ? static_cast<float>(static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup + 0x1C)))
                             : 0.0f;
    const std::uint32_t list = zephro::mem_read_u32(rdram, 0x800B1920);
    const auto count = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, 0x800B1924));
    // The product is made in 64 bits: in 32 bits, 0x40000000 entries would come out as 0 bytes.
    if (count <= 0 || !in_guest(list, 4ull * static_cast<std::uint32_t>(count))) {
        return;
    }
    const float sx = zephro::mem_read_f32(rdram, sw + 0x0C);
    const float sy = zephro::mem_read_f32(rdram, sw + 0x10);
    const float sz = zephro::mem_read_f32(rdram, sw + 0x14);
    for (std::int32_t i = 0; i < count; i++) {
        const std::uint32_t flame = zephro::mem_read_u32(rdram, list + 4 * static_cast<std::uint32_t>(i));
        // The 0x3C bytes reach just past the type at 0x46, so one check covers the position and
        // the type.
        if (!in_guest(flame + 0x0C, 0x3C) || static_cast<std::int16_t>(zephro::mem_read_u16(rdram, flame + 0x46)) != kFlameType) {
            continue;
        }
        const float dx = zephro::mem_read_f32(rdram, flame + 0x0C) - sx;
        const float dy = zephro::mem_read_f32(rdram, flame + 0x10) - sy;
        const float dz = zephro::mem_read_f32(rdram, flame + 0x14) - sz;
        // The flame must be level with the switch or up to height below it, and less than 40 units
        // away sideways (1600 is 40 squared). For a switch at 200 with height 60, flames from 140
        // to 200 count; offsets of 30 and 25 give 1525 and pass, 30 and 30 give 1800 and do not.
        if (dy <= 0 && dy >= -height && dx * dx + dz * dz < 1600) {
            set_reg(ctx, kV0, kLitResult);
            if (log_switches().beryl_bay) {
                log::printf(log::Category::Game, log::Level::Debug, "beryl bay: a flame lights the switch\n");
            }
            return;
        }
    }
}

// Clearing the sign bit gives the absolute value of a single-precision float: -2.5 becomes 2.5.
void hook_abs_f0(std::uint8_t*, GuestContext* ctx) { guest_fpr(ctx, 0).u32l &= 0x7FFFFFFF; }

void hook_zero_result(std::uint8_t*, GuestContext* ctx) { set_reg(ctx, kV0, 0); }

void hook_sync_object_flag(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx, kA0);
    if (!in_guest(object + 0x4C, 0x70)) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, object + 0xB8);
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    if (state == 0 || setup == 0 || !in_guest(state + 2, 1) || !in_guest(setup + 0x20, 2)) {
        return;
    }
    // The flag is only ever raised here, from the object's own game bit; a flag that is already
    // set is not compared with the bit again.
    if (zephro::mem_read_u8(rdram, state + 2) != 0) {
        return;
    }
    const auto bit = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup + 0x20));
    if (read_bit(rdram, ctx, static_cast<std::uint32_t>(bit))) {
        zephro::mem_write_u8(rdram, state + 2, 1);
    }
}

} // namespace vare::beryl_bay
