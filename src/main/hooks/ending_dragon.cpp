/*
 * Restores two story parts by watching guest objects and changing registers, guest memory or the
 * hooks' return values. In the first, the end of a fall sequence leads to the credits and these to
 * the title screen. In the second, a beaten dragon leaves a stone, two game bits tell whether that
 * stone was taken or placed, and the same bits decide if the dragon stays away and which way the
 * door warps. Progress between calls is kept in plain variables without a lock, so the hooks must
 * not run at the same time.
 */
#include "hooks/ending_dragon.h"

#include "hooks/guest_access.h"
#include "hooks/restoration.h"

#include "platform/log.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <unordered_set>
#include <vector>

namespace vare {
namespace log = platform::log;
} // namespace vare

namespace vare::ending {

namespace {

constexpr std::uint16_t kFallSequence = 1966;
constexpr std::uint32_t kCreditsMode = 15;
constexpr std::uint32_t kTitleMode = 2;
constexpr std::uint32_t kCallsAfterFall = 15;

// The object last seen with its fall bit set, or 0 when no fall is being followed.
std::uint32_t fall_object = 0;
std::uint32_t calls_since_fall = 0;

} // namespace

void hook_velgrim_fall(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "Velgrim's fall";
    const std::uint32_t object = reg(ctx, kA0);
    // The range reaches through the word at +0xB8, the furthest field read from the object.
    if (!in_guest(object, 0xBC)) {
        warn_outside(kHook, "the sequence object", object);
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    if (setup == 0) {
        return;
    }
    if (!in_guest(setup, 0x1C)) {
        warn_outside(kHook, "the sequence's setup record", setup);
        return;
    }
    if (zephro::mem_read_u16(rdram, setup + 0x1A) != kFallSequence || !restoration::restored("ending")) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, object + 0xB8);
    if (!in_guest(state, 1)) {
        warn_outside(kHook, "the sequence's state block", state);
        return;
    }
    // While bit 0x04 is set, each call starts the count over. Once it clears, calls for the same
    // object are counted: if the bit is last set on call 100, the credits start on call 115.
    if ((zephro::mem_read_u8(rdram, state) & 0x04) != 0) {
        fall_object = object;
        calls_since_fall = 0;
    } else if (object == fall_object) {
        if (++calls_since_fall >= kCallsAfterFall) {
            // Cleared before the credits start, so further calls for this object do not start them
            // again unless the bit is set anew.
            fall_object = 0;
            calls_since_fall = 0;
            if (log_switches().velgrim) {
                log::printf(log::Category::Game, log::Level::Debug, "velgrim: his fall has played, the credits\n");
            }
            start_credits(rdram, ctx);
        }
    }
}

// Makes two game calls in order: the boss's end, then the switch to the credits mode. Each has its
// own call frame, and the inner scope closes the first before the second opens.
void start_credits(std::uint8_t* rdram, GuestContext* ctx) {
    {
        restoration::CallFrame frame(ctx);
        call_game(rdram, ctx, restoration::game::kBossEnd);
    }
    restoration::CallFrame frame(ctx);
    call_game(rdram, ctx, restoration::game::kGameMode, {kCreditsMode});
}

void hook_credits_done(std::uint8_t* rdram, GuestContext* ctx) {
    // The comparison is signed: 10 and above go on to the title, while 0xFFFFFFFF counts as -1 and
    // does nothing.
    if (static_cast<std::int32_t>(reg(ctx, kV0)) <= 9) {
        return;
    }
    if (log_switches().velgrim) {
        log::printf(log::Category::Game, log::Level::Debug, "velgrim: the credits have played, the title\n");
    }
    restoration::CallFrame frame(ctx);
    call_game(rdram, ctx, restoration::game::kGameMode, {kTitleMode});
}

void hook_skip_flag(std::uint8_t* rdram, GuestContext* ctx) {
    if (zephro::mem_read_u32(rdram, restoration::game::kCurrentMode) == kCreditsMode) {
        // Adds bit 0 and keeps the other bits of v1; outside the credits mode the register is left
        // as it was.
        set_reg(ctx, kV1, reg(ctx, kV1) | 1u);
    }
}

void reset_for_tests() {
    fall_object = 0;
    calls_since_fall = 0;
}

} // namespace vare::ending

namespace vare::ostrevan_dragon {

namespace {

constexpr std::int16_t kDragonType = 1241;
constexpr std::uint32_t kDragonRoomMap = 53;
constexpr std::uint32_t kStoneTakenBit = 1960;
constexpr std::uint32_t kStonePlacedBit = 1524;
constexpr std::uint32_t kArenaWonBit = 1545;
constexpr std::uint32_t kArenaFightOverBit = 1576;
constexpr std::uint32_t kBlueMushrooms = 193;
constexpr std::int16_t kPlayerType = 31;
// Both times are in nanoseconds: 3 seconds in the zone before the way out opens, and 5 seconds
// after a warp before the next.
constexpr std::uint64_t kArmTime = 3'000'000'000ull;
constexpr std::uint64_t kCooldown = 5'000'000'000ull;

bool restored() { return restoration::restored("ostrevan_dragon"); }

// Returns -1, meaning no override, when the variable is unset. Text without a leading number reads
// as 0, which does count as an override.
std::int32_t read_health_setting() {
    const char* value = std::getenv("VARE_DRAGON_HEALTH");
    return value != nullptr ? std::atoi(value) : -1;
}
// The setting is read from the environment at first use and then kept; the reference lets the test
// reset read it again.
std::int32_t& health_value() {
    static std::int32_t value = read_health_setting();
    return value;
}

std::uint64_t steady_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
// Replaceable so that tests can move time forward without waiting.
std::uint64_t (*clock_now)() = steady_now;

// The dragons whose health was overridden, and the last state word logged per dragon.
std::unordered_set<std::uint32_t> overridden;
std::map<std::uint32_t, std::uint32_t> logged_states;
bool marked = false; // the last type seen by the mark hook was 1486
// The item list's copy and the first list's record count it was made for.
restoration::KeptBlock item_copy;
std::uint32_t item_copy_records = 0;
// The door warp.
bool armed = false;
std::uint64_t armed_at = 0;
std::uint64_t cooldown_until = 0;
std::int32_t logged_warrior_health = 32767;

// The door warps' destinations: x, y, z and the layer.
struct WarpPosition {
    std::int32_t warp;
    float x, y, z;
    std::int32_t layer;
};
constexpr WarpPosition kWarpPositions[] = {
    {89, 1925.0f, -1805.0f, -5965.0f, 0},
    {84, 1659.0f, -1822.0f, -6121.0f, -1},
};

bool within(float v, float low, float high) { return v >= low && v <= high; }

constexpr std::uint32_t kRecord = 12;
constexpr std::uint32_t kMaxRecords = 64;

// The number of records of the item list at `list` before its end record, or -1 when none of
// the first 64 ends it or the list leaves guest memory.
std::int32_t count_records(const std::uint8_t* rdram, std::uint32_t list) {
    for (std::uint32_t i = 0; i < kMaxRecords; i++) {
        const std::uint32_t record = list + kRecord * i;
        if (!in_guest(record, kRecord)) {
            warn_outside("the Loam Sentinel's item list", "an item record", record);
            return -1;
        }
        // A negative first halfword marks the end record, which is not counted: an end in the
        // first place gives 0.
        if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, record)) < 0) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

void copy_record(std::uint8_t* rdram, std::uint32_t to, std::uint32_t from) {
    for (std::uint32_t w = 0; w < kRecord; w += 4) {
        zephro::mem_write_u32(rdram, to + w, zephro::mem_read_u32(rdram, from + w));
    }
}

} // namespace

std::int32_t health_setting() { return health_value(); }

void set_clock(std::uint64_t (*now_ns)()) { clock_now = now_ns != nullptr ? now_ns : steady_now; }

// Either bit is enough, and the second is read only when the first is clear. This calls into the
// game, so callers put cheaper tests before it.
bool dragon_gone(std::uint8_t* rdram, GuestContext* ctx) {
    restoration::CallFrame frame(ctx);
    if (restoration::read_bit(rdram, ctx, kStoneTakenBit) != 0) {
        return true;
    }
    return restoration::read_bit(rdram, ctx, kStonePlacedBit) != 0;
}

// Returns 1 when the dragon must stay away and 0 to let the game go on. The health override and
// the logging need a setup record of the dragon's type; the test of the story bits that follows
// does not.
std::int32_t hook_dragon_state(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the dragon's state";
    if (!restored()) {
        return 0;
    }
    const std::uint32_t dragon = reg(ctx, kA0);
    if (!in_guest(dragon, 0xBC)) {
        warn_outside(kHook, "the dragon", dragon);
        return 0;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, dragon + 0x4C);
    if (setup != 0 && in_guest(setup, 2) && static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup)) == kDragonType) {
        const std::uint32_t state = zephro::mem_read_u32(rdram, dragon + 0xB8);
        if (!in_guest(state, 4)) {
            warn_outside(kHook, "the dragon's state block", state);
        } else {
            std::uint32_t word = zephro::mem_read_u32(rdram, state);
            // The insert succeeds once per address, so the override is written a single time and
            // later damage is not undone. The setting is tested first, which keeps the set empty
            // when there is no override.
            if (health_value() >= 0 && overridden.insert(dragon).second) {
                // Health is the 8 bits from bit 9 up, and the mask keeps the rest of the word. A
                // setting of 5 adds 0xA00; 300 is cut to 44.
                word = (word & ~0x1FE00u) | ((static_cast<std::uint32_t>(health_value()) & 0xFF) << 9);
                zephro::mem_write_u32(rdram, state, word);
            }
            if (log_switches().dragon) {
                const auto last = logged_states.find(dragon);
                // A dragon not logged before counts as 0, so a first state word of 0 gives no
                // line.
                if ((last != logged_states.end() ? last->second : 0) != word) {
                    log::printf(log::Category::Game, log::Level::Debug, "dragon: 0x%08X state 0x%08X\n", dragon, word);
                    logged_states[dragon] = word;
                }
            }
        }
    }
    if (!dragon_gone(rdram, ctx)) {
        return 0;
    }
    const std::uint16_t flags = zephro::mem_read_u16(rdram, dragon + 6);
    // The flag records that the object was already switched off, so the game call is not repeated
    // while it stays set. The result is 1 either way.
    if ((flags & 0x4000) == 0) {
        zephro::mem_write_u16(rdram, dragon + 6, flags | 0x4000);
        restoration::CallFrame frame(ctx);
        call_game(rdram, ctx, restoration::game::kObjectOff, {dragon});
    }
    return 1;
}

void hook_dragon_update(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the dragon's update";
    const std::uint32_t at = reg(ctx, kS4);
    if (!in_guest(at, 4)) {
        warn_outside(kHook, "the dragon's state word", at);
        return;
    }
    // The same 8-bit health field that the state hook can override.
    const std::uint32_t health = (zephro::mem_read_u32(rdram, at) >> 9) & 0xFF;
    if (log_switches().dragon) {
        log::printf(log::Category::Game, log::Level::Debug, "dragon: health %d\n", static_cast<int>(health));
    }
    if (health != 0 || !restored()) {
        return;
    }
    restoration::CallFrame frame(ctx);
    // A stone already taken or placed must not appear a second time.
    if (restoration::read_bit(rdram, ctx, kStoneTakenBit) != 0 || restoration::read_bit(rdram, ctx, kStonePlacedBit) != 0) {
        return;
    }
    const std::uint32_t player = call_game(rdram, ctx, vare::game::kPlayer);
    if (player == 0) {
        return;
    }
    if (!in_guest(player, 0xBC)) {
        warn_outside(kHook, "the player", player);
        return;
    }
    const restoration::Placement stone{912, 36, 0, 0, 0, {}, false};
    const restoration::Placed made =
        restoration::place_object(rdram, ctx, kDragonRoomMap, stone, kHook, [rdram, player](std::uint32_t setup) {
            // The stone appears where the player stands: the three position floats are copied as
            // raw words from +0x18 to the setup record's +8.
            for (std::uint32_t i = 0; i < 12; i += 4) {
                zephro::mem_write_u32(rdram, setup + 8 + i, zephro::mem_read_u32(rdram, player + 0x18 + i));
            }
            // The setup record is given the numbers of the same two bits that `dragon_gone` reads,
            // which ties the stone to the dragon's absence.
            zephro::mem_write_u16(rdram, setup + 0x1E, kStoneTakenBit);
            zephro::mem_write_u16(rdram, setup + 0x20, kStonePlacedBit);
        });
    if (made.object != 0) {
        // An object outside guest memory gives state 0 here, so the range test below decides about
        // both addresses.
        const std::uint32_t state = in_guest(made.object, 0xBC) ? zephro::mem_read_u32(rdram, made.object + 0xB8) : 0;
        if (in_guest(state, 1)) {
            zephro::mem_write_u8(rdram, state, 2);
        } else {
            warn_outside(kHook, "the RuneCairn's state block", state);
        }
    }
    if (log_switches().dragon) {
        log::printf(log::Category::Game, log::Level::Debug, "dragon: beaten, RuneCairn placed at the player (object 0x%08X)\n",
                    made.object);
    }
}

// Applies to objects whose type halfword is 74. It changes two bytes of the current slot and one
// float of the state block; a missing slot table skips just the first part.
void hook_ice_spell(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the ice spell";
    if (!restored()) {
        return;
    }
    const std::uint32_t object = reg(ctx, kA0);
    if (!in_guest(object, 0xD8)) {
        warn_outside(kHook, "the object", object);
        return;
    }
    if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, object + 0x46)) != 74) {
        return;
    }
    const std::uint32_t slots = zephro::mem_read_u32(rdram, object + 0x78);
    if (slots != 0) {
        // Slots are 5 bytes long and the byte at +0xD4 picks one: index 3 is 15 bytes into the
        // table. Three bytes are checked because the first and third are written.
        const std::uint32_t at = slots + 5u * zephro::mem_read_u8(rdram, object + 0xD4);
        if (in_guest(at, 3)) {
            zephro::mem_write_u8(rdram, at, 6);
            zephro::mem_write_u8(rdram, at + 2, 6);
        } else {
            warn_outside(kHook, "the spell's slot", at);
        }
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, object + 0xB8);
    if (!in_guest(state + 8, 4)) {
        warn_outside(kHook, "the spell's state block", state);
        return;
    }
    zephro::mem_write_f32(rdram, state + 8, 24.0f);
}

void hook_mark_object(std::uint8_t*, GuestContext* ctx) {
    if (!restored()) {
        return;
    }
    // First half of a pair with `hook_object_type`. Type 1486 is replaced by 45 in t6 and
    // remembered, and the second hook puts 1486 into a2. Each call overwrites the memory, so the
    // second hook must run before the next object is marked.
    marked = (reg(ctx, kT6) & 0xFFFF) == 1486;
    if (marked) {
        set_reg(ctx, kT6, 45);
    }
}

void hook_object_type(std::uint8_t*, GuestContext* ctx) {
    if (restored() && marked) {
        set_reg(ctx, kA2, 1486);
    }
}

// Puts the mushrooms at the front of the first item list by passing the game a copy. The record
// comes from a second list that directly follows the first one's end record. The game's own lists
// are never written, and whenever a step fails a0 keeps the original list.
void hook_item_list(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restored()) {
        return;
    }
    const std::uint32_t first = reg(ctx, kA0);
    const std::int32_t n = count_records(rdram, first);
    if (n < 0) {
        return;
    }
    for (std::int32_t i = 0; i < n; i++) {
        if (zephro::mem_read_u16(rdram, first + kRecord * static_cast<std::uint32_t>(i)) == kBlueMushrooms) {
            return;
        }
    }
    const std::uint32_t end = first + kRecord * static_cast<std::uint32_t>(n);
    // With 3 records the first list's end record is at +36 and the second list starts at +48.
    const std::uint32_t second = end + kRecord;
    const std::int32_t m = count_records(rdram, second);
    if (m <= 0) {
        return;
    }
    std::uint32_t mushrooms = 0;
    for (std::int32_t i = 0; i < m && mushrooms == 0; i++) {
        const std::uint32_t record = second + kRecord * static_cast<std::uint32_t>(i);
        if (zephro::mem_read_u16(rdram, record) == kBlueMushrooms) {
            mushrooms = record;
        }
    }
    if (mushrooms == 0) {
        return;
    }
    std::uint32_t block = 0;
    {
        restoration::CallFrame frame(ctx);
        const std::uint32_t player = call_game(rdram, ctx, vare::game::kPlayer);
        if (player == 0 || !in_guest(player, 0x48) ||
            static_cast<std::int16_t>(zephro::mem_read_u16(rdram, player + 0x46)) != kPlayerType) {
            return;
        }
        // Two records more than the count: the mushrooms in front and the end record behind. Three
        // items need 60 bytes.
        const std::uint32_t bytes = kRecord * (static_cast<std::uint32_t>(n) + 2);
        if (item_copy.still_ours(rdram)) {
            // The kept block was sized for one record count, so a list of another length is left
            // unchanged rather than risk writing past the block.
            if (item_copy_records != static_cast<std::uint32_t>(n)) {
                return;
            }
            block = item_copy.address();
        } else {
            // None yet, or the game freed or reused the old one: a new block.
            block = restoration::allocate(rdram, ctx, bytes);
            if (block == 0) {
                item_copy.forget();
                return;
            }
            item_copy.keep(rdram, block, bytes);
            item_copy_records = static_cast<std::uint32_t>(n);
        }
    }
    copy_record(rdram, block, mushrooms);
    // Runs up to and including n, so the end record is copied too; without it the game would read
    // past the block.
    for (std::uint32_t i = 0; i <= static_cast<std::uint32_t>(n); i++) {
        copy_record(rdram, block + kRecord * (i + 1), first + kRecord * i);
    }
    item_copy.written(rdram);
    // Set after the call frame's scope has closed, so the frame's end cannot undo it.
    set_reg(ctx, kA0, block);
}

void hook_warrior_health(std::uint8_t* rdram, GuestContext* ctx) {
    // Logging comes before the restoration test, so it works with the restoration off, and it
    // writes a line only when the value changes.
    if (log_switches().dragon) {
        const std::uint32_t warrior = reg(ctx, kS1);
        const std::uint32_t state = in_guest(warrior, 0xBC) ? zephro::mem_read_u32(rdram, warrior + 0xB8) : 0;
        if (state != 0 && in_guest(state + 2646, 2)) {
            const auto health = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, state + 2646));
            if (health != logged_warrior_health) {
                log::printf(log::Category::Game, log::Level::Debug, "dragon: the warrior's health %d\n", health);
                logged_warrior_health = health;
            }
        }
    }
    if (!restored()) {
        return;
    }
    // Read as signed, so a negative result counts as not set. Otherwise bit 0x08 is cleared in t2
    // and its other bits stay.
    if (static_cast<std::int32_t>(restoration::bit_now(rdram, ctx, kBlueMushrooms)) > 0) {
        set_reg(ctx, kT2, reg(ctx, kT2) & ~0x08u);
    }
}

void fill_magic(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player) {
    constexpr const char* kHook = "the arena's magic";
    const std::uint32_t state = in_guest(player, 0xBC) ? zephro::mem_read_u32(rdram, player + 0xB8) : 0;
    if (!in_guest(state + 0x34C, 4)) {
        warn_outside(kHook, "the player's state block", state);
        return;
    }
    const std::uint32_t magic = zephro::mem_read_u32(rdram, state + 0x34C);
    if (magic == 0) {
        return;
    }
    if (!in_guest(magic + 4, 4)) {
        warn_outside(kHook, "the player's magic", magic);
        return;
    }
    const auto current = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, magic + 4));
    const auto maximum = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, magic + 6));
    // Fills only below one fifth of the maximum. With a maximum of 100, 19 gives 95 and is filled,
    // while 20 gives 100 and is not. The product is computed as int, so it cannot overflow 16
    // bits.
    if (current * 5 >= maximum) {
        return;
    }
    {
        restoration::CallFrame frame(ctx);
        // The call takes the amount to add, not the new total: from 19 to 100 it passes 81.
        if (!restoration::call_object_slot(rdram, ctx, player, 0x3C, {player, static_cast<std::uint32_t>(maximum - current)},
                                           kHook)) {
            return;
        }
    }
    if (log_switches().dragon) {
        log::printf(log::Category::Game, log::Level::Debug, "dragon: the arena fills magic from %d to %d\n", current, maximum);
    }
}

// Returns the warp to take, or -1 for none. On layer -1 the way into the room opens at once when
// the arena is won and the dragon is still there. On layer 0 the way out needs the dragon gone and
// the player inside the zone for the arming time. Leaving either zone, or being on another layer,
// disarms it.
std::int32_t hook_door_warp(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the dragon's door warp";
    if (!restored()) {
        return -1;
    }
    SavedContext saved(ctx);
    std::uint32_t player;
    {
        restoration::CallFrame frame(ctx);
        player = call_game(rdram, ctx, vare::game::kPlayer);
    }
    if (player == 0) {
        return -1;
    }
    if (!in_guest(player, 0xBC)) {
        warn_outside(kHook, "the player", player);
        return -1;
    }
    const std::uint64_t now = clock_now();
    // Tested before the position, so the arena's magic is not refilled during the cooldown either.
    if (now < cooldown_until) {
        return -1;
    }
    const float x = zephro::mem_read_f32(rdram, player + 0x18);
    const float y = zephro::mem_read_f32(rdram, player + 0x1C);
    const float z = zephro::mem_read_f32(rdram, player + 0x20);
    // Read as signed, so the byte 0xFF is layer -1.
    const auto layer = static_cast<std::int8_t>(zephro::mem_read_u8(rdram, restoration::game::kPlayerLayer));
    std::int32_t warp = -1;
    if (layer == -1) {
        if (!(within(x, 1300, 2500) && within(y, -1900, -1700) && within(z, -6750, -5900))) {
            armed = false;
            return -1;
        }
        // The refill applies across the whole arena zone while the fight-over bit is clear, not
        // just near the door.
        if (restoration::bit_now(rdram, ctx, kArenaFightOverBit) == 0) {
            fill_magic(rdram, ctx, player);
        }
        const bool won = restoration::bit_now(rdram, ctx, kArenaWonBit) != 0;
        // The zone tests overlap, so the door is x 1860 to 2160 and z -6160 to -5900.
        // `dragon_gone` comes last, as it calls into the game.
        if (!(within(x, 1860, 2160) && z >= -6160 && won && !dragon_gone(rdram, ctx))) {
            return -1;
        }
        warp = kIntoRoomWarp;
    } else if (layer != 0) {
        armed = false;
        return -1;
    } else {
        if (!(within(x, 1280, 2560) && within(y, -2100, -1600) && within(z, -7040, -5700) && dragon_gone(rdram, ctx))) {
            armed = false;
            return -1;
        }
        // The first call inside the zone only notes the time. Armed at 10 s, a call at 12.9 s
        // still returns -1, one at 13 s warps, and calls before 18 s are refused.
        if (!armed) {
            armed = true;
            armed_at = now;
            return -1;
        }
        if (now - armed_at < kArmTime) {
            return -1;
        }
        warp = kOutOfRoomWarp;
    }
    armed = false;
    cooldown_until = now + kCooldown;
    if (log_switches().dragon) {
        log::printf(log::Category::Game, log::Level::Debug, "dragon: the door warps to %d from %.0f %.0f %.0f, layer %d\n", warp,
                    x, y, z, layer);
    }
    return warp;
}

void hook_warp_position(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restored()) {
        return;
    }
    const std::uint32_t sp = reg(ctx, kSp);
    if (!in_guest(sp + 0x1C, 8)) {
        warn_outside("the door warp's destination", "the warp's stack", sp);
        return;
    }
    // The warp number is at sp + 0x20 and the address of the destination record at sp + 0x1C. A
    // number without a row in the table leaves the game's destination as it is.
    const auto warp = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, sp + 0x20));
    for (const WarpPosition& row : kWarpPositions) {
        if (row.warp != warp) {
            continue;
        }
        const std::uint32_t destination = zephro::mem_read_u32(rdram, sp + 0x1C);
        if (!in_guest(destination, 16)) {
            warn_outside("the door warp's destination", "the destination record", destination);
            return;
        }
        zephro::mem_write_f32(rdram, destination, row.x);
        zephro::mem_write_f32(rdram, destination + 4, row.y);
        zephro::mem_write_f32(rdram, destination + 8, row.z);
        // The layer is stored as a full word after the three floats, so -1 becomes 0xFFFFFFFF.
        zephro::mem_write_u32(rdram, destination + 12, static_cast<std::uint32_t>(row.layer));
    }
}

void hook_object_flag(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx, kA0);
    if (!in_guest(object, 0xBC)) {
        warn_outside("the object flag", "the object", object);
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    const std::uint32_t state = zephro::mem_read_u32(rdram, object + 0xB8);
    if (setup == 0 || state == 0 || !in_guest(setup + 0x1C, 1) || !in_guest(state + 1, 1)) {
        return;
    }
    // Carries bit 0x04 from the setup record to the state block. It is only ever set here, so a
    // clear setup bit does not remove it from the state.
    if ((zephro::mem_read_u8(rdram, setup + 0x1C) & 0x04) != 0) {
        zephro::mem_write_u8(rdram, state + 1, zephro::mem_read_u8(rdram, state + 1) | 0x04);
    }
}

void reset_for_tests() {
    // The environment is read again, so a test can change the variable and then reset. A clock
    // given to `set_clock` stays in place.
    health_value() = read_health_setting();
    overridden.clear();
    logged_states.clear();
    marked = false;
    item_copy.forget();
    item_copy_records = 0;
    armed = false;
    armed_at = 0;
    cooldown_until = 0;
    logged_warrior_health = 32767;
}

} // namespace vare::ostrevan_dragon
