/*
 * Restores a lift on one map and switches on an object group there as the player passes a certain
 * height. The per-frame hook owns the shared state: it places the lift once while the map stays
 * loaded, remembers its setup record, and forgets both when the map goes. The height hook depends
 * on that record alone, so it does nothing until a placement has succeeded. Hooks that call into
 * the game do so under a SavedContext and on a lowered guest stack.
 */
#include "hooks/vesper_point.h"

#include "hooks/guest_access.h"
#include "hooks/restoration.h"

#include "platform/log.h"

namespace vare::desert_vesper_point {

namespace log = platform::log;

namespace {

constexpr const char* kHook = "the Desert Vesper Point's player hook";

// Set before the attempt, so a placement that fails is not tried again each frame; only leaving
// the map allows another.
bool placed = false;
std::uint32_t lift = 0; // the restored lift's setup record

const restoration::Placement kLift = {1071, 36, -275.0f, -1373.0f, 9280.0f, {}, false};

void place_lift(std::uint8_t* rdram, GuestContext* ctx) {
    placed = true;
    const restoration::Placed made = restoration::place_object(rdram, ctx, kMap, kLift, kHook, [rdram](std::uint32_t setup) {
        zephro::mem_write_u16(rdram, setup + 0x1E, 0xFFFF);
        zephro::mem_write_u16(rdram, setup + 0x20, 1512);
    });
    if (made.object != 0) {
        const std::uint32_t state = in_guest(made.object + 0xB8, 4) ? zephro::mem_read_u32(rdram, made.object + 0xB8) : 0;
        // The state address comes from guest memory, so it is checked separately. Eight bytes from
        // +8 reach +15, which covers both halfwords written below, at +8 and +14.
        if (!in_guest(made.object, 0xBC) || !in_guest(state + 8, 8)) {
            warn_outside(kHook, "the new lift", made.object);
        } else {
            lift = made.setup;
            zephro::mem_write_f32(rdram, made.object + 0x10, -1486.0f);
            zephro::mem_write_u16(rdram, state + 8, 2);
            zephro::mem_write_u16(rdram, state + 14, 0);
        }
    }
    if (log_switches().vesper_point) {
        log::printf(log::Category::Game, log::Level::Debug, "vesper point: lift placed (object 0x%08X)\n", made.object);
    }
}

} // namespace

void hook_stone_place(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restoration::restored("desert_vesper_point")) {
        return;
    }
    std::uint32_t value = 0;
    {
        // The inner block ends the saved context before a1 is written; set inside it, the result
        // would be lost when the registers are restored.
        SavedContext saved(ctx);
        set_reg(ctx, kSp, reg(ctx, kSp) - 0x20);
        value = call_game(rdram, ctx, game::kReadBit, {kStoneBit});
    }
    set_reg(ctx, kA1, value);
}

void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restoration::map_loaded(rdram, kMap)) {
        placed = false;
        lift = 0;
        return;
    }
    if (!restoration::restored("desert_vesper_point")) {
        return;
    }
    SavedContext saved(ctx);
    set_reg(ctx, kSp, reg(ctx, kSp) - 0x20);
    if (!placed) {
        place_lift(rdram, ctx);
    }
    const std::uint32_t player = call_game(rdram, ctx, game::kPlayer);
    if (player == 0) {
        return;
    }
    if (!in_guest(player + 0x1C, 4)) {
        warn_outside(kHook, "the player", player);
        return;
    }
    const float y = zephro::mem_read_f32(rdram, player + 0x1C);
    // Written as a negated range so that a NaN height also returns. A y of -1250 goes on, -1199
    // does not.
    if (!(y >= -1300.0f && y <= -1200.0f)) {
        return;
    }
    namespace ms = restoration::map_state;
    std::uint32_t on = 0;
    // A failed query counts like a group that is already on. The switch below is therefore not
    // repeated on every frame spent in the range.
    if (!restoration::call_slot(rdram, ctx, restoration::game::kMapState, ms::kGroupOn, {kMap, kCorridorGroup}, kHook, &on) ||
        on != 0) {
        return;
    }
    restoration::call_slot(rdram, ctx, restoration::game::kMapState, ms::kSwitchGroupOn, {kMap, kCorridorGroup, 1}, kHook);
    if (log_switches().vesper_point) {
        log::printf(log::Category::Game, log::Level::Debug, "vesper point: group %d on\n", static_cast<int>(kCorridorGroup));
    }
}

void hook_lift_height(std::uint8_t*, GuestContext* ctx) {
    // The test against 0 keeps a zero t0 from matching while no lift is remembered.
    if (lift != 0 && reg(ctx, kT0) == lift) {
        ctx->f12.fl = kLiftHeight;
    }
}

std::uint32_t lift_setup() { return lift; }

void reset_for_tests() {
    placed = false;
    lift = 0;
}

} // namespace vare::desert_vesper_point
