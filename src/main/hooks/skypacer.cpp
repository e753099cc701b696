/*
 * Steers the sidekick between groups of path curves by rewriting game bit 1134, lets a rider set a
 * lift's bit, moves two placements to a new floor position, and adjusts a value for two wind
 * levels. Each hook takes its inputs from the guest registers of the game function it interrupts
 * and answers through game bits, guest memory or a register. hook_baby_rescue keeps the call in
 * progress in calling, so that the bit's earlier value can be put back once that baby reaches the
 * rescued state. hook_oswa_start and hook_oswa_freed deal with the sidekick's start on the deck
 * curves. The wind_bridge functions at the end share none of this state.
 */
#include "hooks/skypacer.h"

#include "hooks/guest_access.h"
#include "hooks/restoration.h"

#include "platform/log.h"

#include <array>
#include <cmath>
#include <cstring>

namespace vare::skypacer {

namespace log = platform::log;

namespace {

constexpr std::uint32_t kFortressMap = 12;
constexpr std::uint32_t kCourtyardRoofBlown = 737;
constexpr std::uint32_t kLiftBit = 2248;
// Read and written like a flag, but its value is a whole curve group number, compared with the
// 16-bit group at +4 of a curve record.
constexpr std::uint32_t kOswaPathGroup = 1134; // 0x46E
// Must read nonzero before hook_oswa_start or hook_oswa_freed changes anything.
constexpr std::uint32_t kOswaOnDeck = 67;
// The value of bit 1134 that hook_oswa_freed requires before it acts.
constexpr std::uint32_t kDeckGroup = 0x11;
constexpr std::int16_t kOswaType = 37;

// The balcony's baby and its placement id in a second layout, put on the hall's floor.
constexpr std::uint32_t kBalconyIds[] = {10746, 203763};
constexpr float kHallFloor[3] = {-11170.0f, 1866.0f, 18604.0f};

// Curve ids, matched against the word at +0x14 of a curve record; hook_oswa_start replaces a start
// on one of these and never picks one as the replacement.
constexpr std::uint32_t kDeckCurves[] = {202849, 202850, 202851, 202852, 202924, 273680};
// Compared with the byte at +25 of a curve record; the subkinds below are compared with the byte
// at +26.
constexpr std::uint8_t kPathCurve = 34;
constexpr std::uint8_t kCallSubkinds[] = {8, 9, 21, 22};
constexpr float kCallReach = 400.0f;
// The state number, at +0xAC of the baby's state block, that ends a call and may put bit 1134
// back.
constexpr std::uint32_t kRescued = 12;

// The baby that last sent Oswa along a path, the group, and bit 1134's value before its call.
struct CallingBaby {
    std::uint32_t baby = 0;
    std::uint32_t group = 0;
    std::uint32_t previous = 0;
};
// Kept between hook calls and holds one call at a time. A baby field of 0 means no call is in
// progress, and it can't match a real baby because hook_baby_rescue returns early on 0.
CallingBaby calling;

// The log's babies and their last summaries.
struct LogSlot {
    std::uint32_t baby = 0;
    std::uint32_t summary = 0;
};
// Filled from the front and emptied only by reset_for_tests, so the first eight different babies
// get a slot and a ninth is not logged.
std::array<LogSlot, 8> log_slots{};

std::uint32_t read_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) {
    return call_game(rdram, ctx, game::kReadBit, {bit});
}

struct Vec {
    float x, y, z;
};
Vec read_vec(const std::uint8_t* rdram, std::uint32_t at) {
    return {zephro::mem_read_f32(rdram, at), zephro::mem_read_f32(rdram, at + 4), zephro::mem_read_f32(rdram, at + 8)};
}
// Straight-line distance with height included, so a player directly above or below a baby can
// still be out of its radius.
float distance(const Vec& a, const Vec& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
bool is_deck_curve(std::uint32_t id) {
    for (const std::uint32_t deck : kDeckCurves) {
        if (id == deck) {
            return true;
        }
    }
    return false;
}

// The group of the path curve for calling nearest to `at` within reach, or -1.
std::int64_t calling_group(std::uint8_t* rdram, GuestContext* ctx, const Vec& at, const char* hook) {
    // Signed and wider than the 16-bit group, so -1 can't be confused with a real group, including
    // group 0.
    std::int64_t group = -1;
    float nearest = kCallReach;
    restoration::for_each_loaded_curve(rdram, ctx, hook, [&](std::uint32_t curve) {
        const std::uint8_t subkind = zephro::mem_read_u8(rdram, curve + 26);
        bool calls = false;
        for (const std::uint8_t s : kCallSubkinds) {
            calls = calls || subkind == s;
        }
        if (zephro::mem_read_u8(rdram, curve + 25) == kPathCurve && calls) {
            const float d = distance(read_vec(rdram, curve + 8), at);
            // The group test lets a first curve at exactly 400 count, which d < nearest alone
            // would refuse. After that only a strictly nearer curve wins, so on a tie the first
            // one visited stays.
            if (d <= kCallReach && (group < 0 || d < nearest)) {
                nearest = d;
                group = zephro::mem_read_u16(rdram, curve + 4);
            }
        }
        return true;
    });
    return group;
}

// Logs a baby only when its coarse summary differs from the last one logged, which keeps a hook
// that runs repeatedly from flooding the log. A player or sidekick of 0 is allowed and shows as
// distance -1.
void log_baby(std::uint8_t* rdram, std::uint32_t baby, std::uint32_t state_number, std::uint32_t player, std::uint32_t sidekick) {
    LogSlot* slot = nullptr;
    for (LogSlot& s : log_slots) {
        // Slots fill in order, so reaching an empty one means the baby has no slot further on.
        if (s.baby == 0 || s.baby == baby) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        return;
    }
    const Vec at = read_vec(rdram, baby + 0x18);
    const float player_distance = player != 0 ? distance(read_vec(rdram, player + 0x18), at) : -1.0f;
    const Vec oswa = sidekick != 0 ? read_vec(rdram, sidekick + 0x18) : Vec{0, 0, 0};
    const float sidekick_distance = sidekick != 0 ? distance(oswa, at) : -1.0f;
    bool on_find = false;
    if (sidekick != 0) {
        const std::uint32_t state = zephro::mem_read_u32(rdram, sidekick + 0xB8);
        // The state pointer comes from guest memory, so its range is tested before the read; an
        // unreachable block simply counts as not on a find node.
        on_find = in_guest(state + 0x1C9, 1) && (zephro::mem_read_u8(rdram, state + 0x1C9) & 0x20) != 0;
    }
    // Packs the state, the player's distance in steps of 100 and the sidekick's in steps of 50,
    // doubled to leave the lowest bit for on_find. State 1 with the player 850 away and the
    // sidekick 260 away, off a find node, gives 100000 + 8000 + 10 = 108010. A distance of -1
    // truncates to step 0.
    const std::uint32_t summary =
        state_number * 100000u + static_cast<std::uint32_t>(static_cast<std::int32_t>(player_distance / 100)) * 1000u +
        (on_find ? 1u : 0u) + static_cast<std::uint32_t>(static_cast<std::int32_t>(sidekick_distance / 50)) * 2u;
    // The baby is compared too because a fresh slot holds summary 0, which a baby in state 0 with
    // both others close also produces; its first line would otherwise be lost.
    if (slot->baby == baby && slot->summary == summary) {
        return;
    }
    slot->baby = baby;
    slot->summary = summary;
    log::printf(log::Category::Game, log::Level::Debug,
                "skypacer: baby %08X at %.0f %.0f %.0f state %d, Maerin %.0f away, Oswa %.0f at %.0f %.0f %.0f%s\n", baby, at.x,
                at.y, at.z, static_cast<int>(state_number), player_distance, sidekick_distance, oswa.x, oswa.y, oswa.z,
                on_find ? ", on a find node" : "");
}

// Whether `object` (when not 0) and its world position lie in guest memory; warns otherwise.
bool object_ok(std::uint32_t object, const char* hook, const char* what) {
    if (object == 0 || in_guest(object, 0xBC)) {
        return true;
    }
    warn_outside(hook, what, object);
    return false;
}

} // namespace

// Takes the baby from a0. While the player is within the baby's radius, it points bit 1134 at the
// group of the nearest calling curve; when the same baby reaches state 12, it puts the earlier
// value back. With the option and the log switch both off it makes no game call.
void hook_baby_rescue(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the baby SkyPacer's call";
    const std::uint32_t baby = reg(ctx, kA0);
    if (!object_ok(baby, kHook, "the baby") || baby == 0) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, baby + 0xB8);
    if (!in_guest(state + 0xAC, 4)) {
        warn_outside(kHook, "the baby's state block", state);
        return;
    }
    const std::uint32_t state_number = zephro::mem_read_u32(rdram, state + 0xAC);
    // The game calls below overwrite registers, so the context is saved first and comes back on
    // every return from here on.
    SavedContext saved(ctx);
    // Gives the called functions their own stack space; for_each_loaded_curve needs at least 0x20
    // of it, since its count is received in a stack word below the caller's sp.
    set_reg(ctx, kSp, reg(ctx, kSp) - 0x40);
    const bool logging = log_switches().skypacer;
    std::uint32_t player = 0;
    const bool restored = restoration::restored("skypacer_babies");
    if (restored || logging) {
        player = call_game(rdram, ctx, game::kPlayer);
        if (!object_ok(player, kHook, "the player")) {
            return;
        }
    }
    if (restored) {
        // A baby calls only in state 0, 1 or 4 and with bit 0x4000 of its halfword at +6 clear.
        const bool can_call = (zephro::mem_read_u16(rdram, baby + 6) & 0x4000) == 0 &&
                              (state_number == 0 || state_number == 1 || state_number == 4);
        if (baby == calling.baby && state_number == kRescued) {
            const std::uint32_t now = read_bit(rdram, ctx, kOswaPathGroup);
            // Puts the old value back only if the bit still holds what this hook wrote; a value
            // set by something else in the meantime is kept.
            if (now == calling.group) {
                call_game(rdram, ctx, game::kSetBit, {kOswaPathGroup, calling.previous});
                if (logging) {
                    log::printf(log::Category::Game, log::Level::Debug, "skypacer: baby %08X rescued, 0x46E back to %X\n", baby,
                                calling.previous);
                }
            } else if (logging) {
                log::printf(log::Category::Game, log::Level::Debug, "skypacer: baby %08X rescued, 0x46E left at %X, set since\n",
                            baby, now);
            }
            // Cleared whether or not the bit was put back, so the finished call can't be matched
            // again.
            calling = CallingBaby{};
        } else if (can_call && player != 0) {
            const std::uint32_t setup = zephro::mem_read_u32(rdram, baby + 0x4C);
            if (!in_guest(setup + 0x18, 2)) {
                warn_outside(kHook, "the baby's setup record", setup);
                return;
            }
            // The radius is a signed halfword in the setup record. The distance test is strict, so
            // a radius of 0 or less never triggers a call.
            const float radius = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup + 0x18));
            const Vec at = read_vec(rdram, baby + 0x18);
            if (distance(read_vec(rdram, player + 0x18), at) < radius) {
                const std::int64_t group = calling_group(rdram, ctx, at, kHook);
                const std::uint32_t before = read_bit(rdram, ctx, kOswaPathGroup);
                // The sign is tested first because -1 cast to unsigned would look like group
                // 0xFFFFFFFF. The second test avoids setting the bit again at each call while the
                // player stays near.
                if (group >= 0 && static_cast<std::uint32_t>(group) != before) {
                    // A baby that changes its group keeps the value from before its first call. If
                    // the bit held 0x11 and the baby sends 0x20 and later 0x25, previous stays
                    // 0x11, and that is what the rescue restores.
                    const std::uint32_t previous = baby == calling.baby ? calling.previous : before;
                    calling = {baby, static_cast<std::uint32_t>(group), previous};
                    call_game(rdram, ctx, game::kSetBit, {kOswaPathGroup, calling.group});
                    if (logging) {
                        log::printf(log::Category::Game, log::Level::Debug,
                                    "skypacer: baby %08X calls, Oswa sent to group %X (0x46E was %X)\n", baby, calling.group,
                                    before);
                    }
                }
            }
        }
    }
    if (logging) {
        // The sidekick is looked up only for the log; the call itself works through bit 1134.
        const std::uint32_t sidekick = call_game(rdram, ctx, game::kSidekick);
        if (object_ok(sidekick, kHook, "the sidekick")) {
            log_baby(rdram, baby, state_number, player, sidekick);
        }
    }
}

// Works on the curve record the game has just returned in v0. If that is a deck curve and bit 67
// is set, v0 is changed to the loaded path curve nearest the sidekick that is not a deck curve;
// otherwise v0 stays as it was.
void hook_oswa_start(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "Oswa's path start";
    const std::uint32_t start = reg(ctx, kV0);
    if (!in_guest(start + 0x14, 4)) {
        warn_outside(kHook, "the starting curve", start);
        return;
    }
    const std::uint32_t deck_id = zephro::mem_read_u32(rdram, start + 0x14);
    if (!is_deck_curve(deck_id)) {
        return;
    }
    // Declared outside the block below because the saved context must be restored before v0 is
    // written; a restore afterwards would bring the old curve back.
    std::uint32_t chosen = 0;
    {
        SavedContext saved(ctx);
        set_reg(ctx, kSp, reg(ctx, kSp) - 0x40);
        if (read_bit(rdram, ctx, kOswaOnDeck) == 0) {
            return;
        }
        const std::uint32_t oswa = call_game(rdram, ctx, game::kSidekick);
        if (oswa == 0 || !object_ok(oswa, kHook, "the sidekick")) {
            return;
        }
        const Vec at = read_vec(rdram, oswa + 0x18);
        // Larger than any expected distance, so unlike calling_group this search has no reach
        // limit.
        float nearest = 1e9f;
        restoration::for_each_loaded_curve(rdram, ctx, kHook, [&](std::uint32_t curve) {
            if (zephro::mem_read_u8(rdram, curve + 25) == kPathCurve &&
                !is_deck_curve(zephro::mem_read_u32(rdram, curve + 0x14))) {
                const float d = distance(read_vec(rdram, curve + 8), at);
                if (d < nearest) {
                    nearest = d;
                    chosen = curve;
                }
            }
            return true;
        });
    }
    // No other path curve is loaded, so the game's own choice stands.
    if (chosen == 0) {
        return;
    }
    if (log_switches().skypacer) {
        log::printf(log::Category::Game, log::Level::Debug,
                    "skypacer: Oswa starts off the deck, at curve %X (group %X) in place of %X\n",
                    zephro::mem_read_u32(rdram, chosen + 0x14), zephro::mem_read_u16(rdram, chosen + 4), deck_id);
    }
    set_reg(ctx, kV0, chosen);
}

void reset_for_tests() {
    calling = CallingBaby{};
    log_slots = {};
}

// Reports whether the word at +0x868 of the object's state block is nonzero. An object without a
// state block counts as carrying nothing, without a warning.
bool carries_barrel(const std::uint8_t* rdram, std::uint32_t object) {
    if (!in_guest(object + 0xB8, 4)) {
        warn_outside("the barrel test", "an object", object);
        return false;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, object + 0xB8);
    if (state == 0) {
        return false;
    }
    if (!in_guest(state + 0x868, 4)) {
        warn_outside("the barrel test", "a state block", state);
        return false;
    }
    return zephro::mem_read_u32(rdram, state + 0x868) != 0;
}

// Sets bit 2248 when the rider in s0 stands far enough above the lift in s1. The parameters in s3
// must match first, so other lifts that reach this hook are left alone.
void hook_treasure_lift(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the treasure lift";
    if (!restoration::restored("treasure_lift")) {
        return;
    }
    const std::uint32_t rider = reg(ctx, kS0), lift = reg(ctx, kS1), params = reg(ctx, kS3);
    if (rider == 0) {
        return;
    }
    if (!in_guest(params + 4, 8)) {
        warn_outside(kHook, "the lift's parameters", params);
        return;
    }
    // Both words must match: 781 at +4 and the lift's own bit number at +8.
    if (zephro::mem_read_u32(rdram, params + 4) != 781 || zephro::mem_read_u32(rdram, params + 8) != kLiftBit) {
        return;
    }
    if (!in_guest(rider + 0x1C, 4) || !in_guest(lift + 0x10, 4)) {
        warn_outside(kHook, "the lift or its rider", in_guest(rider + 0x1C, 4) ? lift : rider);
        return;
    }
    SavedContext saved(ctx);
    set_reg(ctx, kSp, reg(ctx, kSp) - 0x20);
    // A rider carrying a barrel is refused only while bit 737 is 0; once it is set, the load no
    // longer matters.
    if (carries_barrel(rdram, rider) && read_bit(rdram, ctx, kCourtyardRoofBlown) == 0) {
        return;
    }
    // The lift's height: the y of its position (+0x0C is its x).
    if (zephro::mem_read_f32(rdram, rider + 0x1C) - zephro::mem_read_f32(rdram, lift + 0x10) > 150.0f) {
        // The rider must be more than 150 above the lift: with the lift at 840, a rider at 1000
        // sets the bit, while one at 990 does not.
        call_game(rdram, ctx, game::kSetBit, {kLiftBit, 1});
    }
}

// Resets the sidekick's state byte at +4 from 1 to 0, but only while bit 67 is set and bit 1134
// still holds the deck's group. The type check comes before the state block is read, because the
// block's layout is assumed only for type 37.
void hook_oswa_freed(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "Oswa's release";
    SavedContext saved(ctx);
    set_reg(ctx, kSp, reg(ctx, kSp) - 0x20);
    if (read_bit(rdram, ctx, kOswaOnDeck) == 0 || read_bit(rdram, ctx, kOswaPathGroup) != kDeckGroup) {
        return;
    }
    const std::uint32_t oswa = call_game(rdram, ctx, game::kSidekick);
    if (oswa == 0) {
        return;
    }
    if (!in_guest(oswa, 0xBC)) {
        warn_outside(kHook, "the sidekick", oswa);
        return;
    }
    if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, oswa + 0x46)) != kOswaType) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, oswa + 0xB8);
    if (!in_guest(state + 4, 1)) {
        warn_outside(kHook, "the sidekick's state block", state);
        return;
    }
    // Any value other than 1 is left as it is.
    if (zephro::mem_read_u8(rdram, state + 4) != 1) {
        return;
    }
    zephro::mem_write_u8(rdram, state + 4, 0);
    if (log_switches().skypacer) {
        log::printf(log::Category::Game, log::Level::Debug,
                    "skypacer: Oswa freed with 0x46E at the deck's 0x11, her path started again\n");
    }
}

// Rewrites the position inside the placement records of map 12, whose number arrives in s0, while
// that map is being set up. The rest of each record stays unchanged.
void hook_map_object_filter(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the SkyPacer placement filter";
    if (reg(ctx, kS0) != kFortressMap || !restoration::restored("skypacer_babies")) {
        return;
    }
    restoration::for_each_placement(rdram, kHook, [rdram](std::uint32_t record) {
        // The id is the last word needed, at +0x14, so 0x18 bytes cover it and the position at
        // +0x08 to +0x13.
        if (!in_guest(record, 0x18)) {
            warn_outside(kHook, "a placement record", record);
            return false;
        }
        const std::uint32_t id = zephro::mem_read_u32(rdram, record + 0x14);
        for (const std::uint32_t balcony : kBalconyIds) {
            if (id == balcony) {
                zephro::mem_write_f32(rdram, record + 0x08, kHallFloor[0]);
                zephro::mem_write_f32(rdram, record + 0x0C, kHallFloor[1]);
                zephro::mem_write_f32(rdram, record + 0x10, kHallFloor[2]);
                if (log_switches().skypacer) {
                    log::printf(log::Category::Game, log::Level::Debug, "skypacer: placement %X put on the hall's floor\n", id);
                }
            }
        }
        // The walk goes on after a match, so both ids are handled wherever they stand in the data.
        return true;
    });
}

} // namespace vare::skypacer

namespace vare::wind_bridge {

// True when the state block has a nonzero word at +0x868, a nonzero byte at +0x870 and a nonzero
// float at +0x808. The option is read first, so nothing is read from the state block when it is
// set to Original.
bool holds_player(const std::uint8_t* rdram, std::uint32_t state) {
    if (!restoration::restored("wind_bridge")) {
        return false;
    }
    // Covers the first field read through the single byte at +0x870, hence the added 1.
    if (!in_guest(state + 0x808, 0x870 - 0x808 + 1)) {
        warn_outside("the wind bridge", "the player's state block", state);
        return false;
    }
    return zephro::mem_read_u32(rdram, state + 0x868) != 0 && zephro::mem_read_u8(rdram, state + 0x870) != 0 &&
           zephro::mem_read_f32(rdram, state + 0x808) != 0.0f;
}

// Lowers the float passed in a2 at wind levels 1 and 2 and leaves it alone at any other level.
void hook_lift_curve(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t level = zephro::mem_read_u8(rdram, restoration::game::kWindLevel);
    if (level != 1 && level != 2) {
        return;
    }
    const float w = static_cast<float>(level);
    const std::uint32_t bits = reg(ctx, kA2);
    float y;
    // a2 carries the float's raw bits, so they are copied rather than converted, and copied back
    // the same way below.
    std::memcpy(&y, &bits, 4);
    // Level 1 subtracts 1.1736 - 0.1956 = 0.978 and level 2 subtracts 1.1736 - 0.5868 = 0.5868, so
    // the stronger level lowers the value less. The same formula would give 0 at level 3.
    y = y - ((w + 1.0f) * (w * -0.1956f) * 0.5f + 1.1736f);
    std::uint32_t out;
    std::memcpy(&out, &y, 4);
    set_reg(ctx, kA2, out);
}

} // namespace vare::wind_bridge
