/*
 * Applies the test options to the running game by calling its own functions and writing its
 * memory, and reports changes to its bits. The appliers are made to be called again and again:
 * each returns early until its preconditions hold, and the timed ones mark their option as spent
 * so that it acts once. hook_set_bit informs the input script before it decides whether to print,
 * so a script also sees bits that are not watched.
 */
#include "testtools/debug_bits.h"

#include "hooks/guest_access.h"
#include "testtools/game_view.h"
#include "testtools/input_script.h"
#include "testtools/test_options.h"

#include "platform/log.h"

#include <algorithm>

namespace vare {
namespace log = platform::log;
} // namespace vare

namespace vare::debug_bits {

using namespace vare::testtools;

void apply_timed_bits(std::uint8_t* rdram, GuestContext* ctx, double now) {
    for (options::TimedBit& entry : options::state().timed_bits) {
        if (entry.time < 0 || entry.time > now) {
            continue;
        }
        // A negative time marks the entry as spent; the check above skips it from now on.
        entry.time = -1.0;
        call(rdram, ctx, game::kSetBit, {entry.bit, static_cast<std::uint32_t>(entry.value)});
        log::printf(log::Category::Game, log::Level::Info, "--bits: 0x%X = %d at %.1f s\n", entry.bit, entry.value, now);
    }
}

void apply_time(std::uint8_t* rdram, GuestContext* ctx, double now) {
    options::TimeOfDay& wanted = options::state().time_of_day;
    if (!wanted.pending || word(rdram, kTimeServiceWord) == 0 || now < wanted.at || game_state(rdram) == 0 ||
        player(rdram, ctx) == 0) {
        return;
    }
    const std::uint32_t set_time = interface_entry(rdram, kTimeServiceWord, 0x28);
    if (set_time == 0) {
        return; // the service is not whole yet
    }
    wanted.pending = false;
    {
        SavedContext saved(ctx);
        // The service takes seconds: 13.5 h goes in as 48600.
        set_guest_single(ctx, 12, wanted.hours * 3600.0f);
        call_game(rdram, ctx, set_time);
    }
    log::printf(log::Category::Game, log::Level::Info, "--time: %.2f h at %.1f s\n", wanted.hours, now);
}

void apply_sidekick(std::uint8_t* rdram, GuestContext* ctx, double now) {
    const std::int32_t kind = options::state().sidekick;
    if (kind == 0 || game_state(rdram) == 0) {
        return;
    }
    const std::uint32_t hero = player(rdram, ctx);
    if (hero == 0 || sidekick(rdram, ctx) != 0) {
        return;
    }
    const std::uint32_t old_sp = reg(ctx, kSp);
    // The creation record is built in the 0xC0 bytes just below the guest's stack pointer, so
    // nothing has to be allocated.
    const std::uint32_t record = old_sp - 0xC0;
    if (!valid(record, 0xC0) || !valid(hero + 0x18, 12)) {
        return;
    }
    for (std::uint32_t a = record; a < old_sp; a += 4) {
        zephro::mem_write_u32(rdram, a, 0);
    }
    for (std::uint32_t i = 0; i < 3; i++) {
        zephro::mem_write_u32(rdram, record + 0x18 + 4 * i, zephro::mem_read_u32(rdram, hero + 0x18 + 4 * i));
    }
    zephro::mem_write_u32(rdram, record + 0x4C, record + 0x60);
    zephro::mem_write_u8(rdram, record + 0x78, 2);
    zephro::mem_write_u8(rdram, record + 0x79, 0xC5);
    // Moving sp down 256 bytes puts the callee's frame below the 192-byte record, with 64 bytes
    // between them; without it the callee would overwrite its own argument.
    call(rdram, ctx, game::kCreateObject, {record, static_cast<std::uint32_t>(kind)}, 256);
    log::printf(log::Category::Game, log::Level::Info, "--sidekick: 0x%X at %.1f s\n", static_cast<unsigned>(kind), now);
}

void hook_set_bit(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t bit = reg(ctx, kA0);
    const auto value = static_cast<std::int32_t>(reg(ctx, kA1));
    if (bit == 0xFFFFFFFFu) {
        return;
    }
    input_script::on_game_bit(bit, value);
    const options::State& o = options::state();
    if (!o.watch_all && std::find(o.watched_bits.begin(), o.watched_bits.end(), bit) == o.watched_bits.end()) {
        return;
    }
    // The hook runs at the function's entry, so the bit still has its old value here.
    const auto old = static_cast<std::int32_t>(call(rdram, ctx, game::kReadBit, {bit}));
    if (o.watch_all && old == value) {
        return;
    }
    log::printf(log::Category::Game, log::Level::Info, "bits: %.1f s 0x%X = %d, was %d\n", input_script::clock_seconds(), bit,
                value, old);
}

} // namespace vare::debug_bits

namespace vare::input_script {

std::int32_t next_warp() {
    options::State& o = options::state();
    // Entries are taken strictly in list order, at most one a call: one with an early time still
    // waits for those before it.
    if (o.next_warp >= o.warps.size()) {
        return -1;
    }
    const double now = clock_seconds();
    const options::Warp& warp = o.warps[o.next_warp];
    if (now < warp.time) {
        return -1;
    }
    o.next_warp++;
    log::printf(log::Category::Game, log::Level::Info, "--warp: warping to %d at %.1f s\n", warp.point, now);
    return warp.point;
}

} // namespace vare::input_script
