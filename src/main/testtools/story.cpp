/*
 * Starts the running game at a named story point and logs the game's status on request. A static
 * table pairs each name with a mode, a destination and the game bits to set, the bits being joined
 * from shared groups. The lookup by name leaves the chosen row and its warp in the shared options
 * state, and the start reads both back from there, so the lookup has to come first. The start
 * checks its addresses, makes its setup calls, sets the bits, and then places the player from an
 * explicit place, the row's coordinates or an entry of a table in ROM. The report changes no game
 * state of its own: it reads guest memory and calls guest functions for what it prints.
 */
#include "testtools/story.h"

#include "hooks/dlls.h"
#include "hooks/ending_dragon.h"
#include "hooks/guest_access.h"
#include "hooks/velunei.h"
#include "testtools/game_view.h"
#include "testtools/input_script.h"
#include "testtools/test_options.h"

#include "platform/log.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace vare::story {

namespace log = platform::log;

using namespace vare::testtools;

namespace {

using Piece = std::initializer_list<std::uint32_t>;
// The groups are initializer lists at namespace scope, so their backing arrays last as long as the
// program. Passing them to bits_of copies only the lists' handles, not the numbers.
const Piece kA = {0xD0, 0xB4, 0x2B2, 0x70, 0x37A, 0x4D3, 0xAB, 0x15A};
const Piece kB = {0xBF, 0x88, 0x3B0, 0x2C5, 0x615, 0x1D7};
const Piece kC = {0x277, 0x21B, 0x2D};
const Piece kD = {0x104, 0x22E, 0x4E9, 0x877, 0x4E4, 0x172, 0x245, 0x27};
const Piece kE = {0x316, 0x21F};
const Piece kF = {0x317, 0x21C};
const Piece kG = {0x318, 0x21D};
const Piece kH = {0x40};
const Piece kI = {0x49F, 0x2E8};
// Shares 0x49F with kI. A row takes one of the two, since bits_of would keep the duplicate and
// start() would set and count that bit twice.
const Piece kJ = {0x49F, 0x5F3};
const Piece kK = {0x5BD};
const Piece kM = {0x83B, 0x4FE};
const Piece kN = {0x878};
const Piece kO = {0x7A8};
const Piece kP = {0x164};

// Joins the groups in the order given, which is also the order start() sets the bits in.
std::vector<Bit> bits_of(std::initializer_list<Piece> pieces) {
    std::vector<Bit> bits;
    for (const Piece& piece : pieces) {
        for (const std::uint32_t bit : piece) {
            // 0x4FE is the one bit stored with a value of 2; it reaches the table through kM.
            bits.push_back({bit, bit == 0x4FE ? 2 : 1});
        }
    }
    return bits;
}

// Built on the first call and never changed afterwards, so row indices and spans over it stay
// good. The third column is the warp: 0 and up picks an entry of the ROM table, -1 uses the row's
// own x, y, z, and -2 leaves the player unmoved.
const std::vector<Point>& table() {
    static const std::vector<Point> rows = {
        {"new-game", 1, -2, 0, 0, 0, 0, 0, {}},
        {"brindlemoss-hollow", 0, 15, 0, 0, 0, 0, 0, bits_of({kA})},
        {"after-first-runecairn", 0, 81, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD})},
        {"before-sand-worm", 1, -1, 3620, -265, 16205, 0, 0, bits_of({kA, kB})},
        {"before-lf-shrine", 1, 36, 0, 0, 0, 0, 0, bits_of({kA, kB})},
        {"before-bb-shrine", 0, 38, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD})},
        {"before-pk-shrine", 1, 43, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kH})},
        {"before-yr-shrine", 0, 40, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kH})},
        {"before-ap-shrine", 1, 42, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH})},
        {"before-bw-shrine", 1, 37, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH})},
        {"before-cm-shrine", 1, 41, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH})},
        {"before-ag-shrine", 1, 39, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH})},
        {"before-skypacer", 1, 73, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE})},
        {"before-desert-vesper-point", 1, -1, -940.2f, 116.3f, 15302, 0, 0, bits_of({kA, kB, kC, kD, kE, kH, kI})},
        {"before-rampart-city", 0, -1, -8634, -733, -4413, 0, 0, bits_of({kA, kB, kC, kD, kE, kH, kJ, kK})},
        {"before-third-stone", 0, 66, 0, 0, 0, 0, 0, bits_of({kA, kB, kC, kD, kE, kH, kJ, kK, kM})},
        {"before-cinder-crag", 1, -1, -3464, -1502, -4482, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH, kJ, kK, kN, kP})},
        {"after-cinder-crag", 1, -1, -940.2f, 116.3f, 15302, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH, kJ, kK, kN, kP, kO})},
        {"before-velgrim", 1, -1, 4810, 6, 7109, 0, 0, bits_of({kA, kB, kC, kD, kE, kF, kG, kH, kJ, kK, kN})},
    };
    return rows;
}

constexpr std::uint32_t kWarpTable = 0x20E023A; // ROM offset of 16-byte entries: x, y, z, layer

} // namespace

std::span<const Point> points() { return table(); }

// Exact, case-sensitive match. An unknown name logs all the valid ones and leaves the options
// state as it was.
bool find_point(const char* name) {
    const std::vector<Point>& rows = table();
    for (std::size_t i = 0; i < rows.size(); i++) {
        if (std::strcmp(rows[i].name, name) == 0) {
            options::state().story_row = i;
            // start() goes by this copy and not by the row's own warp, so changing it later moves
            // the start but keeps the row's mode and bits.
            options::state().story_warp = rows[i].warp;
            return true;
        }
    }
    std::string line = std::string("--story: no point named ") + name + ", these are:";
    for (const Point& row : rows) {
        line += std::string(" ") + row.name;
    }
    log::printf(log::Category::Game, log::Level::Error, "%s\n", line.c_str());
    return false;
}

void report(std::uint8_t* rdram, GuestContext* ctx, double now) {
    const std::uint32_t g = game_state(rdram);
    // The length 0x2F8 just covers the index byte at 0x2F7 read next.
    if (g == 0 || !valid(g, 0x2F8)) {
        return;
    }
    // The byte picks a 12-byte record counted from g: index 1 gives g + 12. It needs its own
    // check, because index 255 gives g + 3060, far past the range checked above.
    const std::uint32_t c = g + 12 * zephro::mem_read_u8(rdram, g + 0x2F7);
    if (!valid(c, 12)) {
        return;
    }
    const unsigned health = zephro::mem_read_u8(rdram, c + 1), health_max = zephro::mem_read_u8(rdram, c + 2);
    const int magic = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, c + 4));
    const int magic_max = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, c + 6));
    const auto menu = static_cast<std::int32_t>(word(rdram, kMenuWord));
    const std::uint32_t hero = player(rdram, ctx);
    if (hero != 0 && valid(hero, 0x100)) {
        const float x = zephro::mem_read_f32(rdram, hero + 0x18), y = zephro::mem_read_f32(rdram, hero + 0x1C),
                    z = zephro::mem_read_f32(rdram, hero + 0x20);
        std::int32_t map;
        {
            // The two floats go in f12 and f14, the first two float argument registers of the MIPS
            // o32 convention, so call_game gets no argument list.
            SavedContext saved(ctx);
            set_guest_single(ctx, 12, x);
            set_guest_single(ctx, 14, z);
            map = static_cast<std::int32_t>(call_game(rdram, ctx, game::kMapNumberAt));
        }
        log::printf(log::Category::Game, log::Level::Info,
                    "story: %.1f s map %d at %.0f %.0f %.0f menu %d, health %u/%u, magic %d/%d, %.2f h, act %d\n", now, map, x, y,
                    z, menu, health, health_max, magic, magic_max, hours(rdram, ctx), act_of(rdram, hero));
    } else {
        log::printf(log::Category::Game, log::Level::Info, "story: %.1f s no player, menu %d, health %u/%u\n", now, menu, health,
                    health_max);
    }
    // Reached with or without a player; a negative type means no object lines.
    const std::int32_t type = options::state().report_object;
    if (type < 0) {
        return;
    }
    for (const std::uint32_t object : objects(rdram)) {
        // Both sides are narrowed to signed 16 bits, so a type given as 0x8001 matches a stored
        // 0x8001: each becomes -32767.
        if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, object + 0x46)) != static_cast<std::int16_t>(type)) {
            continue;
        }
        log::printf(log::Category::Game, log::Level::Info, "story: %.1f s object 0x%X at %.0f %.0f %.0f act %d use 0x%02X%s%s\n",
                    now, static_cast<unsigned>(type), zephro::mem_read_f32(rdram, object + 0x18),
                    zephro::mem_read_f32(rdram, object + 0x1C), zephro::mem_read_f32(rdram, object + 0x20), act_of(rdram, object),
                    zephro::mem_read_u8(rdram, object + 0xAF), zephro::mem_read_u8(rdram, object + 0x36) == 0 ? " unseen" : "",
                    (zephro::mem_read_u8(rdram, object + 0x06) & 0x40) != 0 ? " hidden" : "");
        // Two parallel tables share the index at 0xD4, with rows of 24 and 5 bytes: index 2 reads
        // at offsets 48 and 10. An object lacking either table gets no focus line.
        const std::uint32_t points_table = word(rdram, object + 0x74), reach_table = word(rdram, object + 0x78);
        if (points_table == 0 || reach_table == 0) {
            continue;
        }
        const std::uint32_t i = zephro::mem_read_u8(rdram, object + 0xD4);
        const std::uint32_t entry = points_table + 24 * i;
        if (!valid(entry, 24) || !valid(reach_table + 5 * i, 1)) {
            continue;
        }
        // The reach byte counts in fours, so a stored 25 prints as 100.
        log::printf(log::Category::Game, log::Level::Info, "story: %.1f s object 0x%X focus at %.0f %.0f reach %d\n", now,
                    static_cast<unsigned>(type), zephro::mem_read_f32(rdram, entry + 0x0C),
                    zephro::mem_read_f32(rdram, entry + 0x14), 4 * zephro::mem_read_u8(rdram, reach_table + 5 * i));
    }
}

namespace {

// Stores x, y, z at old sp - 0x20 and calls the game-state interface's entry 0x1C with them.
void place_at(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t entry, const std::uint32_t xyz[3], std::uint32_t arg,
              std::uint32_t layer) {
    // The stack pointer is not put back by hand below; that rests on this object.
    SavedContext saved(ctx);
    const std::uint32_t old_sp = reg(ctx, kSp);
    for (std::uint32_t i = 0; i < 3; i++) {
        zephro::mem_write_u32(rdram, old_sp - 0x20 + 4 * i, xyz[i]);
    }
    // The coordinates end up at the new stack pointer + 0x20, above the 16 bytes o32 reserves for
    // register arguments, so the callee's own frame, growing downwards, does not cover them.
    set_reg(ctx, kSp, old_sp - 64);
    call_game(rdram, ctx, entry, {old_sp - 0x20, arg, 0, layer});
}

} // namespace

void start(std::uint8_t* rdram, GuestContext* ctx) {
    options::State& o = options::state();
    const story::Point& row = story::points()[o.story_row];
    const auto entry = [&](std::uint32_t offset) { return interface_entry(rdram, kGameInterfaceWord, offset); };
    // Everything is checked before the first call, so a refusal leaves the game untouched. The 64
    // bytes are the stack area that place_at and the warp branch write to.
    if (entry(0x08) == 0 || entry(0x78) == 0 || entry(0x1C) == 0 || entry(0x20) == 0 || !valid(reg(ctx, kSp) - 64, 64)) {
        warn_outside("the story start", "the game-state interface", word(rdram, kGameInterfaceWord));
        return;
    }

    call(rdram, ctx, 0x8001440C, {0});
    // The result is an argument of the next call, so these two must keep their order.
    const std::uint32_t v0 = call(rdram, ctx, 0x80014604);
    call(rdram, ctx, 0x8005D410, {1, v0, 0});
    for (const std::uint32_t a0 : {4u, 5u, 0u}) {
        call(rdram, ctx, 0x8000CBC8, {a0});
    }
    call(rdram, ctx, 0x80014B6C);
    call(rdram, ctx, entry(0x08), {0xFFFFFFFFu, 0});
    call(rdram, ctx, entry(0x78), {static_cast<std::uint32_t>(row.mode)});

    int bits_set = 0;
    for (const story::Bit& bit : row.bits) {
        call(rdram, ctx, game::kSetBit, {bit.bit, static_cast<std::uint32_t>(bit.value)});
        bits_set++;
    }
    // These follow the row's bits, so for a bit in both lists the option's value is written last.
    // The count is of calls, not of distinct bits.
    for (const options::TimedBit& bit : o.start_bits) {
        call(rdram, ctx, game::kSetBit, {bit.bit, static_cast<std::uint32_t>(bit.value)});
        bits_set++;
    }
    const std::uint32_t g = game_state(rdram);
    // With the record layout report() reads, these are the magic and maximum magic of records 0
    // and 1: each magic is filled to its maximum. A row without bits skips this.
    if (!row.bits.empty() && valid(g, 0x14)) {
        zephro::mem_write_u16(rdram, g + 4, zephro::mem_read_u16(rdram, g + 6));
        zephro::mem_write_u16(rdram, g + 0x10, zephro::mem_read_u16(rdram, g + 0x12));
    }

    // An explicit place wins over any warp. Coordinates travel as raw float bits because place_at
    // stores plain words.
    if (o.place.set) {
        const std::uint32_t xyz[3] = {std::bit_cast<std::uint32_t>(o.place.x), std::bit_cast<std::uint32_t>(o.place.y),
                                      std::bit_cast<std::uint32_t>(o.place.z)};
        place_at(rdram, ctx, entry(0x1C), xyz, static_cast<std::uint32_t>(o.place.arg),
                 static_cast<std::uint32_t>(o.place.layer));
    } else if (o.story_warp == -2) {
        // no move
    } else if (o.story_warp < 0) {
        const std::uint32_t xyz[3] = {std::bit_cast<std::uint32_t>(row.x), std::bit_cast<std::uint32_t>(row.y),
                                      std::bit_cast<std::uint32_t>(row.z)};
        place_at(rdram, ctx, entry(0x1C), xyz, static_cast<std::uint32_t>(row.arg), static_cast<std::uint32_t>(row.layer));
    } else {
        const std::uint32_t old_sp = reg(ctx, kSp);
        const std::uint32_t record = old_sp - 0x18;
        const auto n = static_cast<std::uint32_t>(o.story_warp);
        for (std::uint32_t i = 0; i < 4; i++) {
            // Warp 15 reads its four words from 0x20E023A + 240 = 0x20E032A onwards.
            zephro::mem_write_u32(rdram, record + 4 * i, read_rom_word(kWarpTable + 16 * n + 4 * i));
        }
        {
            SavedContext saved(ctx);
            set_reg(ctx, kSp, old_sp - 64);
            // The hooks run with a stack frame laid out for them: the record's address at 0x1C,
            // the warp number at 0x20, and the record itself from 0x28, clear of both.
            zephro::mem_write_u32(rdram, old_sp - 64 + 0x1C, record);
            zephro::mem_write_u32(rdram, old_sp - 64 + 0x20, n);
            // The restoration options' hooks in the game's warp function may rewrite the record.
            for (GuestFunction* hook : {velunei::hook_warp_destination, ostrevan_dragon::hook_warp_position}) {
                // Each hook gets its own saved context, while what it writes to the record in
                // guest memory carries over to the next.
                SavedContext around(ctx);
                hook(rdram, ctx);
            }
        }
        // Read after the hooks so that their changes count, and copied out because place_at's
        // three words, from old sp - 0x20, run into the record's first word at old sp - 0x18.
        std::uint32_t words[4];
        for (std::uint32_t i = 0; i < 4; i++) {
            words[i] = zephro::mem_read_u32(rdram, record + 4 * i);
        }
        place_at(rdram, ctx, entry(0x1C), words, 0, words[3]);
    }

    call(rdram, ctx, 0x80041D20, {1});
    call(rdram, ctx, 0x80041C6C, {1});
    call(rdram, ctx, entry(0x20));
    // The warp printed is the selected one, even when o.place decided the position.
    log::printf(log::Category::Game, log::Level::Info, "--story: started %s, %d bits, at warp %d\n", row.name, bits_set,
                o.story_warp);
}

} // namespace vare::story

namespace vare {

void apply_story_point(std::uint8_t* rdram, GuestContext* ctx) { story::start(rdram, ctx); }

} // namespace vare
