/*
 * Drives restored story content in three parts: the acts of certain maps, glowpod seeds in a cave,
 * and the Rampart City scene. Each part is a set of hooks that read game bits, place objects
 * through the restoration helpers and keep a little state for as long as a map stays loaded. The
 * parts meet in two places: the glowpods depend on the third_stone option, and the city's King
 * calls activate_stone, whose act next_act then preserves. In the city, the Queen, the GlumTusk,
 * the teeth and the bowl hand progress to each other through game bits.
 */
#include "hooks/rampart_city.h"

#include "hooks/guest_access.h"

#include "platform/log.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace vare {
namespace log = platform::log;
} // namespace vare

namespace vare::third_stone {

namespace {

constexpr std::uint32_t kVolcanoMap = 4;

bool bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t number) { return restoration::bit_now(rdram, ctx, number) != 0; }

// The maps whose act is checked when they are set up, and the option each needs (-1: none).
struct ActMap {
    std::uint32_t map;
    const char* option;
};
// A null option makes hook_map_act check the map whatever is restored. Each map has one row, so at
// most one row applies per call.
constexpr ActMap kActMaps[] = {
    {3, "velunei_palace"}, {4, "third_stone"}, {13, "third_stone"}, {14, nullptr}, {29, "velunei_tablets"},
};

} // namespace

// Works out the act a map should be in from its present act and the game bits, and changes nothing
// itself. An act or map without a rule comes back unchanged, which callers take as nothing to do.
std::uint32_t next_act(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, std::uint32_t act) {
    switch (map) {
    case 4:
        // Act 11 holds while either pair is half done: 1158 set with 1156 clear, or 1159 set with
        // 1157 clear.
        if (act == 11 &&
            ((bit(rdram, ctx, 1158) && !bit(rdram, ctx, 1156)) || (bit(rdram, ctx, 1159) && !bit(rdram, ctx, 1157)))) {
            return 11;
        }
        // Bit 2168 wins and gives 3. Without it act 2 stays 2, which keeps what activate_stone
        // set, while 1, 3 and 11 become 1. Acts such as 7 pass through.
        if (act == 11 || (act >= 1 && act <= 3)) {
            return bit(rdram, ctx, 2168) ? 3 : act == 2 ? 2 : 1;
        }
        return act;
    case 13: return act == 1 ? (bit(rdram, ctx, 791) ? 2 : 1) : act;
    case 3: return act == 14 ? 1 : act;
    case 14:
        // Needs bits 631 and 790 set and 1553 still clear; once 1553 is set, acts 2, 3 and 8 stay
        // as they are.
        if ((act == 2 || act == 3 || act == 8) && bit(rdram, ctx, 631) && bit(rdram, ctx, 790) && !bit(rdram, ctx, 1553)) {
            return 9;
        }
        return act;
    case 29:
        // Act 9 stands on bit 1323 alone, but getting there from 2 or 3 also takes bit 546. With
        // 1323 clear, 9 falls to 2 and stays there, so the two rules cannot swing back and forth.
        if (act == 9) {
            return bit(rdram, ctx, 1323) ? 9 : 2;
        }
        if ((act == 2 || act == 3) && bit(rdram, ctx, 1323) && bit(rdram, ctx, 546)) {
            return 9;
        }
        return act;
    default: return act;
    }
}

// Reached from king_frame and from hook_gravemaw_beaten, depending on the rampart_city option.
// Without the third stone restored it leaves the map's act alone.
void activate_stone(std::uint8_t* rdram, GuestContext* ctx) {
    if (!is_restored()) {
        return;
    }
    restoration::set_map_act(rdram, ctx, kVolcanoMap, 2, "the third RuneCairn");
    if (log_switches().acts) {
        log::printf(log::Category::Game, log::Level::Debug, "acts: map %d to act %d, the third RuneCairn activated\n", 4, 2);
    }
}

void hook_map_act(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the maps' acts";
    // The game function holds the map number in s0 at this point; a map without a row falls
    // through the loop untouched.
    const std::uint32_t map = reg(ctx, kS0);
    for (const ActMap& m : kActMaps) {
        if (m.map != map || (m.option != nullptr && !restoration::restored(m.option))) {
            continue;
        }
        const std::uint32_t act = restoration::map_act(rdram, ctx, map, kHook);
        const std::uint32_t wanted = next_act(rdram, ctx, map, act);
        // The act is written only when it differs, so a map already in the right act sees no
        // store.
        if (wanted != act) {
            restoration::set_map_act(rdram, ctx, map, wanted, kHook);
        }
        if (log_switches().acts) {
            if (wanted == act) {
                log::printf(log::Category::Game, log::Level::Debug, "acts: map %d stays in act %d\n", static_cast<int>(map),
                            static_cast<int>(act));
            } else {
                log::printf(log::Category::Game, log::Level::Debug, "acts: map %d from act %d to %d\n", static_cast<int>(map),
                            static_cast<int>(act), static_cast<int>(wanted));
            }
        }
    }
}

void hook_level_control_act(std::uint8_t* rdram, GuestContext* ctx) {
    if (!is_restored()) {
        return;
    }
    // Only a1 is replaced, with the act next_act derives; the map's act is not stored from here.
    // Without this, the value the game had in a1 would go on instead.
    const std::uint32_t act =
        next_act(rdram, ctx, kVolcanoMap, restoration::map_act(rdram, ctx, kVolcanoMap, "VVP_LevelControl"));
    set_reg(ctx, kA1, act);
    if (log_switches().acts) {
        log::printf(log::Category::Game, log::Level::Debug, "acts: VVP_LevelControl sets act %d\n", static_cast<int>(act));
    }
}

} // namespace vare::third_stone

namespace vare::glowpods {

namespace {

constexpr std::uint32_t kCaveMap = 8;
constexpr std::int16_t kGlowpod = 1455;
// Equals the last two bytes given to each pod below, 0x08 and 0x6A. They land at setup + 0x2C, as
// the bytes start at +0x18 and these are numbers 20 and 21, and hook_seed_object reads them there.
constexpr std::uint16_t kRestoredMark = 0x086A;

// Glowpod seeds: position, the byte at setup +0x1B, the seed's game bit.
struct Seed {
    float x, y, z;
    std::uint8_t byte;
    std::uint16_t bit;
};
constexpr Seed kSeeds[] = {
    {-8220.0f, -1085.0f, -2225.0f, 0, 1707},
    {-7300.0f, -1090.0f, -2050.0f, 64, 1708},
    {-7990.0f, -1075.0f, -1600.0f, 128, 1709},
    {-7860.0f, -1075.0f, -1440.0f, 192, 1710},
};

// True once the pods of this visit to the cave were handled; cleared when the cave map is no
// longer loaded.
bool placed = false;
// True only while place_object runs for a pod, which is how hook_seed_result tells such a creation
// from the game's own.
std::atomic<bool> creating{false};

} // namespace

void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the glowpods";
    // Comes before the option test, so leaving the cave clears the flag even with the option off.
    if (!restoration::map_loaded(rdram, kCaveMap)) {
        placed = false;
        return;
    }
    if (placed || !third_stone::is_restored()) {
        return;
    }
    restoration::CallFrame frame(ctx);
    const std::uint32_t player = call_game(rdram, ctx, vare::game::kPlayer);
    // Returns with placed still false, so the test repeats each frame and the pods appear during
    // the same visit once bit 2168 is set.
    if (player == 0 || restoration::read_bit(rdram, ctx, 2168) == 0) {
        return;
    }
    // Set before the loop: a pod that fails to be created is not tried again until the cave is
    // loaded anew.
    placed = true;
    for (const Seed& seed : kSeeds) {
        // A seed whose own bit is set is left out, so it does not come back on the next visit.
        if (restoration::read_bit(rdram, ctx, seed.bit) != 0) {
            continue;
        }
        // The seed's bit number goes in high byte first, as the big-endian game reads it: 1707 is
        // 0x06AB and becomes 0x06, 0xAB.
        const restoration::Placement pod{kGlowpod,
                                         48,
                                         seed.x,
                                         seed.y,
                                         seed.z,
                                         {0x0A,
                                          0x00,
                                          0x05,
                                          seed.byte,
                                          static_cast<std::uint8_t>(seed.bit >> 8),
                                          static_cast<std::uint8_t>(seed.bit),
                                          0xFF,
                                          0xFF,
                                          0x00,
                                          0xFF,
                                          0x00,
                                          0x00,
                                          0xFF,
                                          0xFF,
                                          0x00,
                                          0x00,
                                          0xFF,
                                          0xFF,
                                          0xFF,
                                          0x00,
                                          0x08,
                                          0x6A}};
        creating.exchange(true);
        const restoration::Placed made = restoration::place_object(rdram, ctx, kCaveMap, pod, kHook);
        creating.exchange(false);
        if (made.object != 0) {
            if (in_guest(made.object + 8, 4)) {
                zephro::mem_write_f32(rdram, made.object + 8, 1.0f);
            } else {
                warn_outside(kHook, "a new glowpod", made.object);
            }
        }
        if (log_switches().glowpods) {
            log::printf(log::Category::Game, log::Level::Debug, "glowpods: seed 0x%X placed at (%.0f, %.0f, %.0f): 0x%08X\n",
                        seed.bit, seed.x, seed.y, seed.z, made.object);
        }
    }
}

void hook_seed_result(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t word = reg(ctx, kSp) + 0x130;
    // Both conditions are needed: the flag alone would also catch other objects created meanwhile,
    // and the type alone would catch the game's own glowpods. Otherwise a0 keeps its value.
    if (creating.load() && in_guest(word, 4) && zephro::mem_read_u32(rdram, word) == static_cast<std::uint32_t>(kGlowpod)) {
        set_reg(ctx, kA0, 247);
    }
}

void hook_seed_object(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx, kV0);
    // The size covers the type at +0x46 and the setup pointer at +0x4C read below.
    if (!in_guest(object, 0xBC) || static_cast<std::int16_t>(zephro::mem_read_u16(rdram, object + 0x46)) != kGlowpod) {
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    // The mark separates the pods placed here from the game's own objects of the same type, which
    // keep their a0.
    if (in_guest(setup + 0x2C, 2) && zephro::mem_read_u16(rdram, setup + 0x2C) == kRestoredMark) {
        set_reg(ctx, kA0, 98);
    }
}

void hook_bits(std::uint8_t* rdram, GuestContext* ctx) {
    if (!third_stone::is_restored()) {
        return;
    }
    restoration::CallFrame frame(ctx);
    // Bit 2051 follows bit 2203 and is not taken back here; testing it first avoids a store on
    // every call once it is set.
    if (restoration::read_bit(rdram, ctx, 2203) != 0 && restoration::read_bit(rdram, ctx, 2051) == 0) {
        restoration::set_bit(rdram, ctx, 2051);
    }
}

void reset_for_tests() {
    placed = false;
    creating = false;
}

} // namespace vare::glowpods

namespace vare::rampart_city {

namespace {

// The restored objects: type, setup length, position, the bytes from +0x18 on.
struct CityObject {
    const char* name;
    std::int16_t type;
    std::uint8_t length;
    float x, y, z;
    std::uint8_t bytes[22];
    std::size_t count;
};
const CityObject kObjects[5] = {
    {"the Queen MossTrotter",
     1275,
     36,
     -8330.0f,
     -733.0f,
     -4720.0f,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
     10},
    {"the GlumTusk", 1286, 28, -7820.0f, -735.0f, -4810.0f, {0x40, 0x00, 0x00, 0x00}, 4},
    {"the bowl",
     1277,
     40,
     -7720.0f,
     -748.0f,
     -4700.0f,
     {0x40, 0x00, 0x00, 0x18, 0x08, 0x2D, 0xFF, 0xFF, 0xFF, 0x00, 0x08, 0x21, 0x00, 0x00, 0x00, 0x00},
     16},
    {"the gate", 117, 28, -8250.0f, -733.0f, -4800.0f, {0xFF, 0xFF, 0x00, 0x00}, 4},
    {"a tooth",
     1314,
     48,
     0,
     0,
     0,
     {0x0A, 0x00, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00,
      0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xD5},
     22},
};

// The curve record added for the Queen: x -7900.0, y -735.0, z -4800.0 at +8.
const std::uint8_t kQueenCurve[52] = {
    0x00, 0x6E, 0x0D, 0xB8, 0x00, 0x18, 0x00, 0x18, 0xC5, 0xF6, 0xE0, 0x00, 0xC4, 0x37, 0xC0, 0x00, 0xC5, 0x96,
    0x00, 0x00, 0x00, 0x04, 0xFF, 0x00, 0x00, 0x24, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// Indexes kObjects, so the order here must match the order of the entries there.
enum Index { kQueen, kGlumTusk, kBowl, kGate, kTooth };

constexpr const char* kHook = "Rampart City";
// 65536 units to a full turn, 65536 / (2 * pi). A quarter turn is thus 16384, or 0x4000.
constexpr float kRadiansToAngle = 10430.378f;
// The same point as the GlumTusk's position in kObjects; move both together, or it will walk back
// to a place other than where it was created.
constexpr float kHomeX = -7820.0f, kHomeY = -735.0f, kHomeZ = -4810.0f;

// Set once per stay on the map and cleared when the map is unloaded, so the objects are created
// anew on the next visit.
bool placed = false;
restoration::KeptBlock curve;
bool curve_added = false;
// Guest addresses, 0 when not placed. The game may free or reuse them, so the frame functions
// check each with live_object and its type before use.
std::uint32_t queen = 0, glumtusk = 0, bowl = 0;
// 0 waits at home, 1 chases the player, 2 roars, 3 walks home. glumtusk_frame runs the cycle 0, 1,
// 2, 3, 0, or 1 straight to 3 when the chase takes too long.
int glum_state = 0;
float glum_time = 0, glum_phase = 0;
// Whether the player was last seen beyond the gate's line while inside its strip; gate_frame needs
// this to know which side a crossing came from.
bool gate_flag = false;

bool logging() { return log_switches().rampart_city; }

bool bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t number) { return restoration::read_bit(rdram, ctx, number) != 0; }

struct Vec {
    float x, y, z;
};
Vec read_vec(const std::uint8_t* rdram, std::uint32_t at) {
    return {zephro::mem_read_f32(rdram, at), zephro::mem_read_f32(rdram, at + 4), zephro::mem_read_f32(rdram, at + 8)};
}
// Distance in x and z between two objects' +0x18, +0x20.
float flat_distance(const std::uint8_t* rdram, std::uint32_t a, std::uint32_t b) {
    const Vec p = read_vec(rdram, a + 0x18), q = read_vec(rdram, b + 0x18);
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.z - q.z) * (p.z - q.z));
}
// Keeps the animation phase in 0 to 1, so 1.02 wraps to 0.02.
float fraction(float v) { return v - std::floor(v); }

void animate(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t animation) {
    std::uint32_t bits;
    // The calling convention passes a float that follows integer arguments in an integer register,
    // so the bit pattern is handed over and not a converted number.
    std::memcpy(&bits, &glum_phase, 4);
    call_game(rdram, ctx, restoration::game::kSetAnimation, {glumtusk, animation, bits, 0});
}

// Moves the GlumTusk (+0x0C, +0x10, +0x14) toward `target` by at most `step` in x and z (y a
// tenth of the way) and faces it; whether it arrived (the distance was below 1 or no more than
// the step).
bool move_toward(std::uint8_t* rdram, const Vec& target, float step) {
    const Vec at = read_vec(rdram, glumtusk + 0x0C);
    const float dx = target.x - at.x, dz = target.z - at.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    const bool arrives = d < 1.0f || d <= step;
    // With 10 units to go and a step of 3.2, share is 0.32. The arrival case takes 1 and so also
    // avoids dividing by a distance of 0.
    const float share = arrives ? 1.0f : step / d;
    zephro::mem_write_f32(rdram, glumtusk + 0x0C, at.x + dx * share);
    zephro::mem_write_f32(rdram, glumtusk + 0x10, at.y + (target.y - at.y) * 0.1f);
    zephro::mem_write_f32(rdram, glumtusk + 0x14, at.z + dz * share);
    // Too close, the direction is mostly rounding noise, so the old heading stays.
    if (d >= 1.0f) {
        // Goes through a signed integer so that negative angles wrap: -1 radian gives -10430,
        // stored as 55106.
        const auto angle = static_cast<std::int32_t>(std::atan2(dx, dz) * kRadiansToAngle);
        zephro::mem_write_u16(rdram, glumtusk, static_cast<std::uint16_t>(angle));
    }
    return arrives;
}

// The turning half of move_toward without the step; the caller uses it while the GlumTusk stands
// still.
void face(std::uint8_t* rdram, const Vec& target) {
    const Vec at = read_vec(rdram, glumtusk + 0x0C);
    const auto angle = static_cast<std::int32_t>(std::atan2(target.x - at.x, target.z - at.z) * kRadiansToAngle);
    zephro::mem_write_u16(rdram, glumtusk, static_cast<std::uint16_t>(angle));
}

std::uint32_t place(std::uint8_t* rdram, GuestContext* ctx, Index index) {
    const CityObject& o = kObjects[index];
    const float position[3] = {o.x, o.y, o.z};
    return place_object(rdram, ctx, o.type, o.length, position, o.bytes, o.count);
}

// Writes the Queen's curve into guest memory and registers it with the game. The block from an
// earlier visit is used again when it is still ours, so repeated visits need not allocate each
// time. If allocation fails, the curve is left out and the rest of the scene goes on.
void add_curve(std::uint8_t* rdram, GuestContext* ctx) {
    std::uint32_t block = curve.address();
    if (!curve.still_ours(rdram)) {
        // None yet, or the game freed or reused the last one: a new block.
        curve.forget();
        block = restoration::allocate(rdram, ctx, sizeof kQueenCurve);
        if (block == 0) {
            return;
        }
    }
    for (std::uint32_t i = 0; i < sizeof kQueenCurve; i++) {
        zephro::mem_write_u8(rdram, block + i, kQueenCurve[i]);
    }
    curve.keep(rdram, block, sizeof kQueenCurve);
    // Remembers whether the call went through, since hook_player_frame removes the curve on
    // leaving only when it was added.
    curve_added = restoration::call_slot(rdram, ctx, restoration::game::kCurves, restoration::curves::kAdd, {block}, kHook);
}

void first_frame(std::uint8_t* rdram, GuestContext* ctx) {
    // Set before anything is created, so a failed placement is not repeated on each frame.
    placed = true;
    add_curve(rdram, ctx);
    queen = place(rdram, ctx, kQueen);
    glumtusk = place(rdram, ctx, kGlumTusk);
    if (glumtusk != 0) {
        call_game(rdram, ctx, restoration::game::kObjectEvent, {glumtusk, 51});
    }
    glum_state = 0;
    glum_phase = 0;
    bowl = place(rdram, ctx, kBowl);
    // The gate's address is not kept: gate_frame works from the player's coordinates alone.
    place(rdram, ctx, kGate);
}

// Sets bit 2058 once, when the Queen's state halfword at +0x268 is 2 and the sidekick is present.
// That bit is what lets the GlumTusk be provoked in glumtusk_frame.
void meet_queen(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player) {
    if (!restoration::live_object(rdram, queen, 1275, kHook) || bit(rdram, ctx, 2058)) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, queen + 0xB8);
    if (!in_guest(state + 0x268, 2) || zephro::mem_read_u16(rdram, state + 0x268) != 2) {
        return;
    }
    if (call_game(rdram, ctx, vare::game::kSidekick) == 0) {
        return;
    }
    restoration::set_bit(rdram, ctx, 2058);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "rampart city: met the Queen, Tolvo %.0f from her\n",
                    flat_distance(rdram, queen, player));
    }
}

// Runs one step of the GlumTusk's state machine. Speeds and timers scale with the frame duration,
// so the behaviour does not depend on the frame rate. A state change takes effect on the next
// frame.
void glumtusk_frame(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player) {
    if (!restoration::live_object(rdram, glumtusk, 1286, kHook) || glum_state < 0 || glum_state > 3) {
        return;
    }
    const float d = zephro::mem_read_f32(rdram, restoration::game::kFrameDuration);
    const float g = flat_distance(rdram, glumtusk, player);
    const Vec target = read_vec(rdram, player + 0x0C);
    bool idle_call = false;
    switch (glum_state) {
    case 1: {
        glum_time += d;
        // At twice the idle rate: a duration of 1 adds 0.04, so one cycle takes 25 units of time
        // against 50 when idle.
        glum_phase = fraction(glum_phase + 2 * d / 50);
        animate(rdram, ctx, 1);
        const Vec at = read_vec(rdram, glumtusk + 0x0C);
        // Within one unit no step is taken, as move_toward would put the GlumTusk exactly on the
        // player.
        if (std::hypot(target.x - at.x, target.z - at.z) >= 1.0f) {
            move_toward(rdram, target, 3.2f * d);
        }
        if (g < 70) {
            glum_state = 2;
            glum_time = 0;
            // Number 213 holds a count, not a flag: it is compared with 14 here and with 9 in
            // teeth_frame.
            const std::uint32_t teeth = restoration::read_bit(rdram, ctx, 213);
            // No tooth falls once bit 2093 is set or with 15 or more in hand; the roar happens
            // either way.
            if (!bit(rdram, ctx, 2093) && teeth <= 14) {
                drop_tooth(rdram, ctx, glumtusk, player);
            }
            if (logging()) {
                log::printf(log::Category::Game, log::Level::Debug, "rampart city: the GlumTusk roars, with %d teeth\n",
                            static_cast<int>(teeth));
            }
        } else if (glum_time > 600) {
            // Reached only if the player stayed 70 units or more away in this frame, so catching
            // the player wins over the time limit of 600.
            glum_state = 3;
            if (logging()) {
                log::printf(log::Category::Game, log::Level::Debug, "rampart city: the GlumTusk calms down\n");
            }
        }
        break;
    }
    case 2:
        glum_time += d;
        glum_phase = fraction(glum_phase + 3 * d / 50);
        animate(rdram, ctx, 0);
        // The time limit for the roar; the timer was set to 0 on entering this state.
        if (glum_time > 90) {
            glum_state = 3;
        }
        break;
    case 3:
        glum_phase = fraction(glum_phase + d / 50);
        animate(rdram, ctx, 1);
        // Walks at 1.4 per unit of time, less than half the chasing speed, and pays no heed to the
        // player until it is home.
        if (move_toward(rdram, {kHomeX, kHomeY, kHomeZ}, 1.4f * d)) {
            glum_state = 0;
            // Gives a fixed heading of a quarter turn, replacing the one left over from the walk.
            zephro::mem_write_u16(rdram, glumtusk, 0x4000);
            idle_call = true;
        }
        break;
    default: {
        glum_phase = fraction(glum_phase + d / 50);
        animate(rdram, ctx, 0);
        if (g < 600) {
            face(rdram, target);
        }
        idle_call = true;
        if (bit(rdram, ctx, 2058)) {
            const Vec at = read_vec(rdram, glumtusk + 0x18);
            float distance = 0;
            // Needs an object of type 1264 within 150 units, and only after the Queen was met. The
            // distance counts only when an object was found, hence the test for 0 first.
            if (restoration::nearest_live_object(rdram, 1264, at.x, at.z, kHook, &distance) != 0 && distance <= 150) {
                glum_state = 1;
                glum_time = 0;
                idle_call = false;
                if (logging()) {
                    log::printf(log::Category::Game, log::Level::Debug, "rampart city: the GlumTusk is mad\n");
                }
            }
        }
        break;
    }
    }
    // True while waiting unprovoked and on the frame of arriving home, so the sidekick is called
    // only when the GlumTusk is calm and the player is within 300 units.
    if (idle_call && g <= 300) {
        const std::uint32_t sidekick = call_game(rdram, ctx, vare::game::kSidekick);
        if (sidekick != 0) {
            restoration::call_object_slot(rdram, ctx, sidekick, 0x3C, {sidekick, 4}, kHook);
        }
    }
}

// Active between bit 2081, which teeth_frame sets for ten teeth, and bit 2093, which ends it.
void bowl_frame(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player) {
    if (!restoration::live_object(rdram, bowl, 1277, kHook) || !bit(rdram, ctx, 2081) || bit(rdram, ctx, 2093)) {
        return;
    }
    const float g = flat_distance(rdram, bowl, player);
    // 6400 is 80 squared, so the player must stand within 80 units with the A button reported.
    if (g * g > 6400.0f || (call_game(rdram, ctx, restoration::game::kButtons, {0}) & 0x8000) == 0) {
        return;
    }
    // Sets the lowest bit and keeps the other seven, which belong to the game.
    zephro::mem_write_u8(rdram, bowl + 175, zephro::mem_read_u8(rdram, bowl + 175) | 1);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "rampart city: A on the bowl\n");
    }
}

// While bit 2093 is clear, the gate lets the player pass toward smaller x but not back. At x =
// -7700 the flag is set; if the next frame finds x = -7650, the player is put back to -7661, one
// unit beyond the line.
void gate_frame(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player) {
    const float x = zephro::mem_read_f32(rdram, player + 0x0C), z = zephro::mem_read_f32(rdram, player + 0x14);
    // The strip reaches 160 units to either side of the gate's z of -4800. Outside it the flag is
    // forgotten, so walking around the gate is not taken for a crossing.
    if (!(z > -4960.0f && z < -4640.0f)) {
        gate_flag = false;
        return;
    }
    const bool beyond = x < -7660.0f;
    if (bit(rdram, ctx, 2093)) {
        if (!beyond && gate_flag && logging()) {
            log::printf(log::Category::Game, log::Level::Debug, "rampart city: through the open gate\n");
        }
        gate_flag = beyond;
    } else if (beyond) {
        gate_flag = true;
    } else if (gate_flag) {
        // Both x fields are written, the one at +0x0C and the one at +0x18, so that they agree; y
        // and z are left alone.
        zephro::mem_write_f32(rdram, player + 0x0C, -7661.0f);
        zephro::mem_write_f32(rdram, player + 0x18, -7661.0f);
    }
}

void teeth_frame(std::uint8_t* rdram, GuestContext* ctx) {
    if (bit(rdram, ctx, 2093) || bit(rdram, ctx, 2081) || restoration::read_bit(rdram, ctx, 213) <= 9) {
        return;
    }
    // The whole count goes, so 12 teeth also become 0. Bit 2081 then stops this from running
    // again.
    restoration::set_bit(rdram, ctx, 213, 0);
    restoration::set_bit(rdram, ctx, 2081, 1);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "rampart city: ten teeth\n");
    }
}

// Waits for the lowest bit of the King's state byte at 1245 before the stone is activated. Bit
// 2094 is the request, and clearing it makes this happen once.
void king_frame(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t player) {
    if (!bit(rdram, ctx, 2094)) {
        return;
    }
    const Vec at = read_vec(rdram, player + 0x18);
    const std::uint32_t king = restoration::nearest_live_object(rdram, 1280, at.x, at.z, kHook);
    if (king == 0) {
        return;
    }
    const std::uint32_t state = zephro::mem_read_u32(rdram, king + 0xB8);
    if (!in_guest(state + 1245, 1) || (zephro::mem_read_u8(rdram, state + 1245) & 1) == 0) {
        return;
    }
    restoration::set_bit(rdram, ctx, 2094, 0);
    third_stone::activate_stone(rdram, ctx);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "rampart city: the King activates the RuneCairn\n");
    }
}

} // namespace

// Type 1286 is the GlumTusk's; with the option on it is looked up as 404, and other types pass
// through unchanged.
std::int32_t object_remap(std::int32_t type) { return type == 1286 && restoration::restored("rampart_city") ? 404 : type; }

std::uint32_t place_object(std::uint8_t* rdram, GuestContext* ctx, std::int16_t type, std::uint8_t length,
                           const float position[3], const std::uint8_t* bytes, std::size_t count) {
    // The bytes are copied into a vector of exactly count entries, so bytes must point to at least
    // that many.
    const restoration::Placement p{type,        length,      position[0],
                                   position[1], position[2], std::vector<std::uint8_t>(bytes, bytes + count)};
    const std::uint32_t object = restoration::place_object(rdram, ctx, kMap, p, kHook).object;
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "rampart city: object #%X placed at (%.0f, %.0f, %.0f): 0x%08X\n",
                    type, position[0], position[1], position[2], object);
    }
    return object;
}

std::uint32_t drop_tooth(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t from, std::uint32_t player) {
    const Vec a = read_vec(rdram, from + 0x18), p = read_vec(rdram, player + 0x18);
    const CityObject& tooth = kObjects[kTooth];
    // Halfway between the two in x and z, and 5 above the player's height: from x -7820 with the
    // player at -7760 it falls at -7790.
    const float position[3] = {(a.x + p.x) / 2, p.y + 5.0f, (a.z + p.z) / 2};
    return place_object(rdram, ctx, tooth.type, tooth.length, position, tooth.bytes, tooth.count);
}

// Without the restored city no King scene will follow, so the stone is activated at once and the
// request in bit 2094 cleared. With it, this does nothing and king_frame does the work later.
void hook_gravemaw_beaten(std::uint8_t* rdram, GuestContext* ctx) {
    if (restoration::restored("rampart_city")) {
        return;
    }
    restoration::set_bit_now(rdram, ctx, 2094, 0);
    third_stone::activate_stone(rdram, ctx);
}

void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restoration::map_loaded(rdram, kMap)) {
        if (curve_added) {
            // The curve is removed only while the block still holds it. The block itself stays
            // recorded, so add_curve can use it again on the next visit.
            if (curve.still_ours(rdram)) {
                restoration::CallFrame frame(ctx);
                restoration::call_slot(rdram, ctx, restoration::game::kCurves, restoration::curves::kRemove, {curve.address()},
                                       kHook);
            } else {
                curve.forget(); // freed or reused by the game since: not ours to remove
            }
            curve_added = false;
        }
        placed = false;
        gate_flag = false;
        // The addresses die with the map's objects; kept, they could point at whatever the next
        // map puts there.
        queen = glumtusk = bowl = 0;
        glum_state = 0;
        glum_time = glum_phase = 0;
        return;
    }
    // Placed after the clean-up, so leaving the map tidies up even if the option was switched off
    // meanwhile.
    if (!restoration::restored("rampart_city")) {
        return;
    }
    // Must stand before the first game call and last to the end, as each step below calls into the
    // game on this context.
    restoration::CallFrame frame(ctx, 0x40);
    const std::uint32_t player = call_game(rdram, ctx, vare::game::kPlayer);
    if (player == 0) {
        return;
    }
    if (!in_guest(player, 0xBC)) {
        warn_outside(kHook, "the player", player);
        return;
    }
    if (!placed) {
        first_frame(rdram, ctx);
    }
    // Meeting the Queen comes before the GlumTusk, so bit 2058 counts in the same frame. The teeth
    // come after the bowl, so a tenth tooth opens the bowl on the next frame.
    meet_queen(rdram, ctx, player);
    glumtusk_frame(rdram, ctx, player);
    bowl_frame(rdram, ctx, player);
    gate_frame(rdram, ctx, player);
    teeth_frame(rdram, ctx);
    king_frame(rdram, ctx, player);
}

int glumtusk_state() { return glum_state; }

void reset_for_tests() {
    placed = false;
    curve.forget();
    curve_added = false;
    queen = glumtusk = bowl = 0;
    glum_state = 0;
    glum_time = glum_phase = 0;
    gate_flag = false;
}

} // namespace vare::rampart_city
