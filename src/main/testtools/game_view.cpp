/*
 * Reads the game's records from guest memory and calls its functions for the test tools. Reads go
 * through word or valid, so a null or stray pointer gives 0, -1 or an empty list, and calls keep
 * the caller's registers through SavedContext.
 */
#include "testtools/game_view.h"

#include "hooks/guest_access.h"

namespace vare::testtools {

bool valid(std::uint32_t address, std::uint32_t size) { return address != 0 && in_guest(address, size); }

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) {
    return valid(address, 4) ? zephro::mem_read_u32(rdram, address) : 0;
}

std::uint32_t game_state(const std::uint8_t* rdram) { return word(rdram, kGameStateWord); }

std::uint32_t call(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t address, std::initializer_list<std::uint32_t> args,
                   std::uint32_t stack) {
    SavedContext saved(ctx);
    if (stack != 0) {
        set_reg(ctx, kSp, reg(ctx, kSp) - stack);
    }
    return call_game(rdram, ctx, address, args);
}

std::uint32_t player(std::uint8_t* rdram, GuestContext* ctx) { return call(rdram, ctx, game::kPlayer); }

std::uint32_t sidekick(std::uint8_t* rdram, GuestContext* ctx) { return call(rdram, ctx, game::kSidekick); }

std::uint32_t interface_entry(const std::uint8_t* rdram, std::uint32_t pointer_word, std::uint32_t offset) {
    // Two reads lead from the pointer word to the interface and on to its table. A missing link
    // gives 0, which word again reads as 0, so one test at the end covers the chain.
    const std::uint32_t table = word(rdram, word(rdram, pointer_word));
    return table != 0 ? word(rdram, table + offset) : 0;
}

float hours(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t get_time = interface_entry(rdram, kTimeServiceWord, 0x14);
    // The result slot is 16 bytes below sp. The call lowers sp by 32, which leaves the slot at the
    // new sp + 16, just above the callee's 16-byte argument area.
    const std::uint32_t out = reg(ctx, kSp) - 16;
    if (get_time == 0 || !valid(out, 4)) {
        return -1.0f;
    }
    zephro::mem_write_f32(rdram, out, 0.0f);
    call(rdram, ctx, get_time, {out}, 32);
    return zephro::mem_read_f32(rdram, out) / 3600.0f;
}

std::int32_t angle_of(std::uint8_t* rdram, GuestContext* ctx, float x, float z) {
    SavedContext saved(ctx);
    set_guest_single(ctx, 12, x);
    set_guest_single(ctx, 14, z);
    return static_cast<std::int32_t>(call_game(rdram, ctx, game::kAngleOf) & 0xFFFF);
}

std::vector<std::uint32_t> objects(const std::uint8_t* rdram) {
    std::vector<std::uint32_t> list;
    const std::uint32_t array = word(rdram, kObjectListWord);
    const std::uint32_t count = word(rdram, kObjectListWord + 4);
    // The limit on count keeps 4 * count from overflowing and rejects a list that is not set up
    // yet.
    if (array == 0 || count > 0x10000 || !valid(array, 4 * count)) {
        return list;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t object = zephro::mem_read_u32(rdram, array + 4 * i);
        if (valid(object, 0x100)) {
            list.push_back(object);
        }
    }
    return list;
}

std::int32_t act_of(const std::uint8_t* rdram, std::uint32_t object) {
    const std::uint32_t state = word(rdram, object + 0xB8);
    if (!valid(state, 0x270)) {
        return -1;
    }
    return static_cast<std::int16_t>(zephro::mem_read_u16(rdram, state + 0x26C));
}

} // namespace vare::testtools
