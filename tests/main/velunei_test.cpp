// The Velunei shrines, tablets and palace on the fake guest world, each hook with its option
// Restored and Original: warp destinations, placement patches, restored objects and acts, the
// palace's doors and the red Velunei, the spirits' masks, the shrine tests and the tablets.
#include "game_services.h"
#include "guest_world.h"
#include "restoration_fixture.h"

#include "hooks/velunei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using vtest::GuestWorld;
using Calls = std::vector<std::string>;

class Velunei : public vtest::RestorationWorldTest {
protected:
    void SetUp() override {
        RestorationWorldTest::SetUp();
        // The hooks remember things between frames, such as what was placed during a visit, so
        // each test starts and ends with that memory cleared.
        vare::velunei::reset_for_tests();
    }
    void TearDown() override {
        vare::velunei::reset_for_tests();
        RestorationWorldTest::TearDown();
    }
    void frame() { vare::velunei::hook_player_frame(world.rdram, &world.ctx); }
    // Counts over world.made, which grows until a test clears it. The type is the first halfword
    // of each setup record and is compared as a signed number.
    std::size_t made_of_type(std::int16_t type) {
        return static_cast<std::size_t>(std::count_if(world.made.begin(), world.made.end(), [&](const GuestWorld::Made& m) {
            return static_cast<std::int16_t>(world.u16(m.setup)) == type;
        }));
    }
};

TEST_F(Velunei, WarpDestinationsReplaceOnlyRestoredRows) {
    const struct {
        const char* label;
        std::uint32_t warp;
        const char* original; // the option set to Original, or nullptr
        bool replaced;
        float x, y, z;
        std::uint32_t bit; // set by the row
    } cases[] = {
        {"shrine warp 68", 68, nullptr, true, -7939.2f, -1123.0f, -7441.1f, 0},
        {"shrine warp 71 sets 704", 71, nullptr, true, 4200.3f, -7.1f, 17613.1f, 704},
        {"tablet warp 72 sets 704", 72, nullptr, true, 4776.0f, -8.0f, 17606.0f, 704},
        {"tablet warp 94", 94, nullptr, true, 10414.0f, 23.0f, 23040.0f, 0},
        {"palace warp 44", 44, nullptr, true, 4810.0f, 6.0f, 7109.0f, 0},
        {"palace warp 46", 46, nullptr, true, 4481.0f, 973.0f, 23358.0f, 0},
        {"no row", 66, nullptr, false, 0, 0, 0, 0},
        {"shrines Original", 71, "velunei_shrines", false, 0, 0, 0, 0},
        {"tablets Original", 93, "velunei_tablets", false, 0, 0, 0, 0},
        {"palace Original", 45, "velunei_palace", false, 0, 0, 0, 0},
        {"shrines Original leaves the tablets' rows", 72, "velunei_shrines", true, 4776.0f, -8.0f, 17606.0f, 704},
    };
    for (const auto& c : cases) {
        // Each key is set on every pass: 0 for the one the case names, 1 for the other two. Rows
        // of one group can thus be seen to work while another group is Original.
        for (const char* key : {"velunei_shrines", "velunei_tablets", "velunei_palace"}) {
            set(key, c.original != nullptr && std::strcmp(key, c.original) == 0 ? 0 : 1);
        }
        world.bits.clear();
        // The destination is x, y, z and a fourth word. The values put in differ from every row's,
        // so both a missing and an unwanted write show up.
        const std::uint32_t destination = world.allocate(16);
        world.put_f32(destination, 11.0f);
        world.put_f32(destination + 4, 12.0f);
        world.put_f32(destination + 8, 13.0f);
        world.put_u32(destination + 12, 0xFFFFFFFF);
        // The hook finds its input on the guest stack: the destination's address at sp + 0x1C and
        // the warp number at sp + 0x20.
        world.put_u32(world.sp() + 0x1C, destination);
        world.put_u32(world.sp() + 0x20, c.warp);
        // A marker in a register that the hook must leave as it found it.
        world.set(vare::kS2, 0x5252);
        vare::velunei::hook_warp_destination(world.rdram, &world.ctx);
        EXPECT_EQ(world.f32(destination), c.replaced ? c.x : 11.0f) << c.label;
        EXPECT_EQ(world.f32(destination + 4), c.replaced ? c.y : 12.0f) << c.label;
        EXPECT_EQ(world.f32(destination + 8), c.replaced ? c.z : 13.0f) << c.label;
        // A replaced row also clears the fourth word; an untouched one keeps all its bits set.
        EXPECT_EQ(world.u32(destination + 12), c.replaced ? 0u : 0xFFFFFFFFu) << c.label;
        EXPECT_EQ(world.bits[704], c.bit == 704) << c.label;
        EXPECT_EQ(world.get(vare::kS2), 0x5252u) << c.label;
    }
}

// Placement records laid out as the map's placement data: (type, id, length in words).
struct Record {
    std::int16_t type;
    std::uint32_t id;
    // In 4-byte words, so the default of 10 makes a 40-byte record.
    std::uint8_t words = 10;
    // Guest address of the record, filled in by lay_out for the checks afterwards.
    std::uint32_t at = 0;
};
// Writes the records back to back and a header that describes them, then points the game's
// placement word at that header. An empty list is valid and gives a length of 0. The block holds
// 0x400 bytes, which is room for 25 records of the default length.
void lay_out(GuestWorld& world, std::vector<Record>& records) {
    const std::uint32_t data = world.allocate(0x24), first = world.allocate(0x400);
    std::uint32_t at = first;
    for (Record& r : records) {
        r.at = at;
        world.put_u16(at, static_cast<std::uint16_t>(r.type));
        world.put_u8(at + 2, r.words);
        world.put_u32(at + 0x14, r.id);
        at += 4u * r.words;
    }
    // The length is in bytes, not records: six records of 10 words give 240.
    world.put_u16(data + 8, static_cast<std::uint16_t>(at - first));
    world.put_u32(data + 0x20, first);
    world.put_u32(vare::restoration::game::kPlacementData, data);
}

TEST_F(Velunei, PlacementPatchesWithShrinesOriginalOnlyTheMap32Row) {
    for (const std::uint32_t option : {1u, 0u}) {
        set("velunei_shrines", option);
        for (const std::uint32_t map : {32u, 9u, 11u}) {
            // Laid out afresh for each map and option, so a patch from one pass cannot show up in
            // the next. The last record pairs the type of one row with the id of another and must
            // stay untouched, since a row has to match on both.
            std::vector<Record> records = {{236, 0xC5D},  {236, 0x350D8}, {607, 0x27AB},
                                           {349, 0x2A8E}, {699, 0x11},    {236, 0x27AB} /* type and id of different rows */};
            lay_out(world, records);
            world.set(vare::kS0, map);
            vare::velunei::hook_map_object_filter(world.rdram, &world.ctx);
            const auto& r = records;
            // This check has no `option` in it: the map 32 row applies even with the shrines
            // Original, unlike the rows for maps 9 and 11.
            EXPECT_EQ(world.u8(r[0].at + 26), map == 32 ? 73 : 0) << option << " " << map;
            EXPECT_EQ(world.u8(r[1].at + 26), map == 9 && option == 1 ? 42 : 0) << option << " " << map;
            EXPECT_EQ(world.u16(r[1].at + 32), map == 9 && option == 1 ? 546 : 0) << option << " " << map;
            EXPECT_EQ(world.u16(r[2].at + 32), map == 11 && option == 1 ? 791 : 0) << option << " " << map;
            EXPECT_EQ(world.u8(r[3].at + 3), map == 11 && option == 1 ? 235 : 0) << option << " " << map;
            EXPECT_EQ(world.u16(r[3].at + 12), map == 11 && option == 1 ? 49860 : 0) << option << " " << map;
            EXPECT_EQ(world.u8(r[4].at + 3), map == 11 && option == 1 ? 95 : 0) << option << " " << map;
            EXPECT_EQ(world.u8(r[4].at + 5), map == 11 && option == 1 ? 132 : 0) << option << " " << map;
            EXPECT_EQ(world.u16(r[5].at + 32), 0) << option << " " << map;
            // A reader steps from record to record by this byte, so a patch that changed it would
            // misplace everything behind it.
            EXPECT_EQ(world.u8(r[5].at + 2), 10) << "the length byte stays";
        }
    }
}

TEST_F(Velunei, TheShrineActEntriesArePlacedOnlyWhenTheActMatchesAtTheFirstFrame) {
    world.map_loaded(11, true);
    const struct {
        std::uint32_t act_first, act_later;
        std::size_t entry4, entry5; // objects at 13959 and 12932
    } cases[] = {{8, 9, 1, 0}, {9, 8, 0, 1}, {7, 8, 0, 0}};
    // Act 8 in the first frame places entry 4 and act 9 places entry 5. The first frame decides
    // for the whole visit: starting at 7 places neither, even when the act becomes 8 one frame
    // later.
    for (const auto& c : cases) {
        vare::velunei::reset_for_tests();
        world.made.clear();
        world.acts[11] = c.act_first;
        frame();
        world.acts[11] = c.act_later;
        frame();
        std::size_t at_4 = 0, at_5 = 0;
        for (const auto& m : world.made) {
            // The comparison adds 1 or 0. The entries are told apart by the x in their setup, as
            // both have type 607.
            at_4 += world.f32(m.setup + 8) == 13959.0f;
            at_5 += world.f32(m.setup + 8) == 12932.0f;
        }
        EXPECT_EQ(at_4, c.entry4) << c.act_first;
        EXPECT_EQ(at_5, c.entry5) << c.act_first;
        // Set up again (the placement hook) and considered anew.
        std::vector<Record> none;
        // The hook reads placement data, so it needs a valid, if empty, list. Running it for map
        // 11 counts as a new setup of the map.
        lay_out(world, none);
        world.set(vare::kS0, 11);
        vare::velunei::hook_map_object_filter(world.rdram, &world.ctx);
        frame();
        // world.made is not cleared in between, so the total adds the new placement to the old.
        // With acts 8 then 9 that is entry 4 from before and entry 5 now, 2 in all.
        EXPECT_EQ(made_of_type(607), c.entry4 + c.entry5 + (c.act_later == 8 || c.act_later == 9 ? 1 : 0)) << c.act_first;
    }
}

TEST_F(Velunei, ObjectsFollowTheirOptionAndBitAndStayWhenTheOptionTurnsOriginal) {
    world.map_loaded(29, true);
    frame();
    // Entry 1 (shrines) and 7 (tablets); entry 6 waits for bit 1019.
    EXPECT_EQ(made_of_type(236), 2u);
    EXPECT_EQ(made_of_type(749), 0u);
    // An entry whose bit is missing is looked at again in later frames of the same visit, unlike
    // the act entries, which the first frame settles.
    world.bits[1019] = true;
    frame();
    EXPECT_EQ(made_of_type(749), 1u);
    // Original now: the placed objects stay, nothing more is placed, also after a new visit.
    set("velunei_tablets", 0);
    set("velunei_shrines", 0);
    frame();
    world.map_loaded(29, false);
    // A frame with the map unloaded lets the hook notice that the visit ended; otherwise the next
    // load would look like the same visit.
    frame();
    world.map_loaded(29, true);
    world.made.clear();
    frame();
    EXPECT_TRUE(world.made.empty());
    // With all three Original the hook does nothing at all.
    set("velunei_palace", 0);
    // The palace was still on until here. With it off as well, not even a bit or map query may
    // reach the game.
    world.calls.clear();
    frame();
    EXPECT_TRUE(world.calls.empty());
}

TEST_F(Velunei, TheRuneCairnPadFollowsTheThirdStone) {
    world.map_loaded(13, true);
    const struct {
        std::uint32_t third_stone;
        bool bit514, bit579, bit612;
        bool placed;
        std::uint8_t byte21;
    } cases[] = {{1, false, false, false, false, 0},
                 {1, true, false, false, false, 0},
                 {1, true, true, false, true, 0x43},
                 {1, false, false, true, false, 0},
                 {0, false, false, true, true, 0x64}};
    // With third_stone at 1 the pad needs bits 514 and 579 together and gets byte 0x43. At 0 it
    // goes by bit 612 and gets 0x64. Bit 612 does nothing in the first setting, and 514 alone is
    // not enough.
    for (const auto& c : cases) {
        set("third_stone", c.third_stone);
        vare::velunei::reset_for_tests();
        world.made.clear();
        world.bits = {{514, c.bit514}, {579, c.bit579}, {612, c.bit612}};
        frame();
        // Asserted, because made[0] is read next.
        ASSERT_EQ(world.made.size(), c.placed ? 1u : 0u) << c.third_stone << c.bit514 << c.bit579 << c.bit612;
        if (c.placed) {
            EXPECT_EQ(world.u8(world.made[0].setup + 0x20), 0x02);
            EXPECT_EQ(world.u8(world.made[0].setup + 0x21), c.byte21);
        }
    }
}

TEST_F(Velunei, TheRedVeluneiSendsThePlayerWithin100UnitsWhateverTheHeight) {
    world.map_loaded(3, true);
    world.placement_makes_objects = false;
    const struct {
        const char* label;
        float x, y, z;
        bool bit1706;
        std::uint32_t palace;
        bool sent;
    } cases[] = {
        {"at the spot", 9140, 0, 23040, true, 1, true}, {"99.9 away, high up", 9140, 5000, 23139.9f, true, 1, true},
        {"100 away", 9240, 0, 23040, true, 1, false},   {"bit 1706 clear", 9140, 0, 23040, false, 1, false},
        {"Original", 9140, 0, 23040, true, 0, false},
    };
    // Distance is measured on x and z from (9140, 23040) and must be below 100. z = 23139.9 is
    // 99.9 away and counts, even 5000 units up; x = 9240 is exactly 100 away and does not.
    for (const auto& c : cases) {
        set("velunei_palace", c.palace);
        vare::velunei::reset_for_tests();
        world.warps.clear();
        world.bits[1706] = c.bit1706;
        // The case's coordinates go in as the player's previous position.
        world.player = world.object().previous(c.x, c.y, c.z);
        const std::uint32_t sp = world.sp();
        // A marker in a register, and above it the stack pointer: the hook calls the game's warp
        // in the middle of a frame and has to give both back unchanged.
        world.set(vare::kS1, 0x1111);
        frame();
        EXPECT_EQ(world.warps.size(), c.sent ? 1u : 0u) << c.label;
        if (c.sent) {
            // 44 is the palace warp that the destination test covers above.
            EXPECT_EQ(world.warps[0], (std::pair<std::uint32_t, std::uint32_t>{44, 0})) << c.label;
        }
        EXPECT_EQ(world.sp(), sp);
        EXPECT_EQ(world.get(vare::kS1), 0x1111u) << "restored after the warp's clobbering";
        frame();
        EXPECT_EQ(world.warps.size(), c.sent ? 1u : 0u) << c.label << ": once per visit";
    }
    set("velunei_palace", 1);
    world.bits[1706] = true;
    world.player = world.object().previous(9140, 0, 23040);
    world.warps.clear();
    // Two frames at the spot send the player once. Leaving needs a frame of its own to be noticed,
    // and the next load then allows the second warp.
    frame();
    frame();
    world.map_loaded(3, false);
    frame();
    world.map_loaded(3, true);
    frame();
    EXPECT_EQ(world.warps.size(), 2u) << "again after the map loads anew";
}

class Palace : public Velunei {
protected:
    // A wing object whose setup holds the record's position (and angle for the last door).
    std::uint32_t wing(std::int16_t type, float x, float y, float z, std::uint16_t angle = 0) {
        // The setup record hangs off the object at +0x4C and starts with the type. The hook
        // recognises a door by the position and angle written here, so they must equal a known
        // record's values exactly.
        const std::uint32_t o = world.object().setup(0, 0).state();
        const std::uint32_t s = world.u32(o + 0x4C);
        world.put_u16(s, static_cast<std::uint16_t>(type));
        world.put_f32(s + 8, x);
        world.put_f32(s + 0xC, y);
        world.put_f32(s + 0x10, z);
        world.put_u16(s + 0x1A, angle);
        return o;
    }
    void hook(std::uint32_t o) {
        world.set(vare::kA0, o);
        vare::velunei::hook_palace_wing_objects(world.rdram, &world.ctx);
    }
    // The second half of the animation entry: 1 is closed and 0 is open. at() throws for an object
    // whose animation was never set, so a hook that did nothing fails the test here.
    float phase(std::uint32_t o) { return game.animations.at(o).second; }
};

TEST_F(Palace, ASectionDoorSeenAfterItsBitSnapsOpenAndOneInViewSlidesOver90Units) {
    // A full slide takes 90 units of frame time, so a frame of 30 moves the phase by a third.
    game.frame_duration(30.0f);
    world.bits[1703] = true;
    // Bit 1703 belongs to this door and is already set when the hook first sees it, so there is no
    // slide and the door is open at once.
    const std::uint32_t door = wing(1436, 8638.0f, 0.0f, 24957.0f);
    hook(door);
    EXPECT_EQ(phase(door), 0.0f);
    EXPECT_EQ(world.f32(door + 0x10), -1000.0f) << "fully open: sunk";
    // Another door in view whose bit gets set: 30 units a frame, three frames.
    const std::uint32_t other = wing(1436, 5754.0f, 63.0f, 25280.0f);
    // The first call finds bit 1704 clear and leaves the door closed at its own height; having
    // been seen closed is what makes it slide later.
    hook(other);
    EXPECT_EQ(phase(other), 1.0f);
    EXPECT_EQ(world.f32(other + 0x10), 63.0f);
    world.bits[1704] = true;
    const float expected[] = {2.0f / 3.0f, 1.0f / 3.0f, 0.0f, 0.0f};
    for (const float p : expected) {
        hook(other);
        EXPECT_NEAR(phase(other), p, 1e-6f);
        // The height does not follow the slide. The door stays at 63 for phases 2/3 and 1/3 and
        // drops by 1000 once the phase reaches 0.
        EXPECT_EQ(world.f32(other + 0x10), p == 0.0f ? 63.0f - 1000.0f : 63.0f);
    }
    EXPECT_EQ(game.animations.at(other).first, 0u);
}

TEST_F(Palace, TheLastDoorsPiecesSlideApartAndHoldThePlayerWhileClosed) {
    // Half of the 90 units, so one frame moves a piece 50 of its 100 units and two frames open it.
    game.frame_duration(45.0f);
    world.player = world.object().previous(10200.0f, 0, 23040.0f);
    const std::uint32_t piece = wing(1438, 10190.0f, 85.0f, 23040.0f, 16384); // slides along z
    hook(piece);
    EXPECT_EQ(world.u16(piece + 4), 16384);
    EXPECT_EQ(world.f32(piece + 0x14), 23040.0f);
    // The closed door pushes the player from x = 10200 to 10215, 25 units from the piece at 10190.
    EXPECT_EQ(world.f32(world.player + 0x0C), 10215.0f) << "held back";
    world.bits[1704] = true;
    hook(piece); // half open
    EXPECT_EQ(world.f32(piece + 0x14), 23040.0f + 50.0f);
    hook(piece);
    EXPECT_EQ(world.f32(piece + 0x0C), 10190.0f);
    EXPECT_EQ(world.f32(piece + 0x10), 85.0f);
    EXPECT_EQ(world.f32(piece + 0x14), 23040.0f + 100.0f);
    // Put back to where the closed door pushed from, so that an unchanged x shows the hold is
    // gone.
    world.put_f32(world.player + 0x0C, 10200.0f);
    hook(piece);
    EXPECT_EQ(world.f32(world.player + 0x0C), 10200.0f) << "open: not held";
    // A piece whose angle matches no record, a type of another kind, and palace Original.
    const std::uint32_t stray = wing(1438, 10190.0f, 85.0f, 23040.0f, 1);
    hook(stray);
    EXPECT_EQ(world.u16(stray + 4), 0);
    set("velunei_palace", 0);
    // With angle 0 the angle could not tell a skipped piece from a handled one, so the check looks
    // at the height, which a handled piece would take from its record as 85.
    const std::uint32_t off = wing(1438, 10190.0f, 85.0f, 23040.0f, 0);
    hook(off);
    EXPECT_EQ(world.f32(off + 0x10), 0.0f);
}

TEST_F(Velunei, SpiritMasksAtHexenMountain) {
    // The hook asks the player object through its function slots: 0x9C answers whether the mask is
    // held, here from has_mask, and a call of 0xA0 gives it and is logged as "slotA0(".
    const std::uint32_t player = world.object().state();
    world.player = player;
    std::uint32_t has_mask = 0;
    game.object_slot(player, 0x9C, [&](GuestContext& c) { c.r2 = has_mask; });
    game.object_slot(player, 0xA0);
    const struct {
        const char* label;
        std::uint32_t option, act;
        std::vector<std::pair<std::uint32_t, bool>> bits; // set before
        std::uint32_t mask_held;
        std::vector<std::uint32_t> set_bits;
        bool gives; // slot 0xA0 called
        std::uint32_t release_a1;
        bool bit870;
    } cases[] = {
        {"act 8", 1, 8, {}, 0, {45, 471, 462}, true, 16, false},
        {"act 9, 45 set already", 1, 9, {{45, true}}, 0, {471, 465}, true, 128, false},
        {"act 9, mask held", 1, 9, {}, 1, {45, 471, 465}, false, 128, false},
        {"act 8, bit 542 set", 1, 8, {{542, true}}, 0, {}, false, 16, false},
        {"act 7", 1, 7, {}, 0, {465}, false, 32, true},
        {"act 7, bit 546 set", 1, 7, {{546, true}}, 0, {}, false, 32, true},
        {"act 5", 1, 5, {}, 0, {322}, false, 32, false},
        {"Original act 8", 0, 8, {}, 0, {}, false, 16, false},
        {"Original act 7", 0, 7, {}, 0, {}, false, 32, false},
    };
    // With the option on, acts 8 and 9 set the mask's bits, skipping 45 if already set, and give
    // the mask unless it is held. Bit 542 stops act 8, and bit 546 stops act 7. Act 5 sets just
    // 322. With it off, no bit is set and nothing is given.
    for (const auto& c : cases) {
        set("velunei_shrines", c.option);
        world.bits.clear();
        for (const auto& [b, v] : c.bits) {
            world.bits[b] = v;
        }
        has_mask = c.mask_held;
        world.calls.clear();
        world.set(vare::kV0, c.act);
        world.set(vare::kA0, world.object());
        vare::velunei::hook_spirit_mask(world.rdram, &world.ctx);
        // The hook calls into the game, yet the act in v0 must survive, since the game code after
        // it goes on using it.
        EXPECT_EQ(world.get(vare::kV0), c.act) << c.label;
        std::vector<std::uint32_t> set_bits;
        for (const std::string& call : world.calls) {
            unsigned bit = 0, value = 0;
            // Picks the bits set to 1 out of the log in call order, so the expected lists fix the
            // order too. Other calls fail the pattern and are passed over.
            if (std::sscanf(call.c_str(), "set_bit(%u,%u)", &bit, &value) == 2 && value == 1) {
                set_bits.push_back(bit);
            }
        }
        EXPECT_EQ(set_bits, c.set_bits) << c.label;
        const bool gave =
            std::any_of(world.calls.begin(), world.calls.end(), [](const std::string& s) { return s.rfind("slotA0(", 0) == 0; });
        EXPECT_EQ(gave, c.gives) << c.label;
        // Cleared so that bit 870 below can only come from the release hook.
        world.bits.clear();
        // 32 is the value on entry. Act 8 turns it into 16 and act 9 into 128, and act 8 does so
        // even with the option Original; bit 870 for act 7 does depend on the option.
        world.set(vare::kA1, 32);
        vare::velunei::hook_release_mask(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kA1), c.release_a1) << c.label;
        EXPECT_EQ(world.bits[870], c.bit870) << c.label;
    }
}

TEST_F(Velunei, ShrineTestsWithTheOptionRestoredAndOriginal) {
    for (const std::uint32_t option : {1u, 0u}) {
        set("velunei_shrines", option);
        const bool r = option == 1;
        for (const std::uint32_t act : {6u, 7u, 8u}) {
            world.acts[11] = act;
            // Neither 0 nor 1, so an untouched register cannot pass for an answer.
            world.set(vare::kV0, 0x55);
            vare::velunei::hook_test_progress(world.rdram, &world.ctx);
            // Progress is an act above 6, and the amber test below needs one above 7, so act 7
            // passes the first and fails the second.
            EXPECT_EQ(world.get(vare::kV0), r ? (act > 6 ? 1u : 0u) : 0x55u) << option << act;
            world.set(vare::kV0, 0x55);
            vare::velunei::hook_amber_test_passed(world.rdram, &world.ctx);
            EXPECT_EQ(world.get(vare::kV0), r ? (act > 7 ? 1u : 0u) : 0x55u) << option << act;
            vare::velunei::hook_test_advance(world.rdram, &world.ctx);
            // Advancing raises the act to 7 and never lowers it: 6 becomes 7, while 7 and 8 stay.
            EXPECT_EQ(world.acts[11], r && act <= 6 ? 7u : act) << option << act;
        }
        world.set(vare::kA1, 2);
        vare::velunei::hook_answer_state(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kA1), r ? 8u : 2u);
        // The answer's time: the byte the word at gp + 44 points to against s0 + 0x14.
        const std::uint32_t clock = world.allocate(4), test = world.allocate(0x40), gp = world.allocate(0x40);
        world.set(vare::kGp, gp);
        world.put_u32(gp + 44, clock);
        world.put_u16(test + 0x14, 30);
        world.set(vare::kS0, test);
        // The limit is 30 and counts as reached at 30, not at 29. Just the waiting value
        // 0xFFFFFFFF is turned into 0; an answer already given, such as 2, stays even at 40.
        for (const auto& [elapsed, v1, after] :
             {std::tuple{30, 0xFFFFFFFFu, 0u}, std::tuple{29, 0xFFFFFFFFu, 0xFFFFFFFFu}, std::tuple{40, 2u, 2u}}) {
            world.put_u8(clock, static_cast<std::uint8_t>(elapsed));
            world.set(vare::kV1, v1);
            vare::velunei::hook_answer_timeout(world.rdram, &world.ctx);
            EXPECT_EQ(world.get(vare::kV1), r ? after : v1) << option << " " << elapsed;
        }
        // Amber Plains' win.
        for (const auto& [t4, state, after] : {std::tuple{3u, 5u, 255u}, std::tuple{3u, 4u, 3u}, std::tuple{2u, 5u, 2u}}) {
            // Byte 21 lies inside the halfword at 0x14 that held the time limit, so these cases
            // have to come after the timeout ones. Event 3 becomes 255 in state 5; any other
            // pairing here is left as it is.
            world.put_u8(test + 21, static_cast<std::uint8_t>(state));
            world.set(vare::kT4, t4);
            vare::velunei::hook_amber_test_event(world.rdram, &world.ctx);
            EXPECT_EQ(world.get(vare::kT4), r ? after : t4) << option << " " << t4 << " " << state;
        }
    }
}

TEST_F(Velunei, AmberPlainsTimeoutDropsACarriedCarryableWhateverTheOption) {
    set("velunei_shrines", 0);
    const std::uint32_t player = world.object().state();
    game.object_slot(player, 0x30);
    const std::uint32_t a = world.object(), b = world.object(), elsewhere = world.object();
    // The test's carryables as the hook finds them: v0 holds the array, sp + 52 the count and sp +
    // 80 the player.
    const std::uint32_t array = world.allocate(8);
    world.put_u32(array, a);
    world.put_u32(array + 4, b);
    world.put_u32(world.sp() + 52, 2);
    world.put_u32(world.sp() + 80, player);
    // `b` is the second entry, so the search has to go past the first. An object outside the
    // array, or 0 for empty hands, causes no drop.
    for (const auto& [carried, drops] : {std::pair{b, true}, std::pair{elsewhere, false}, std::pair{0u, false}}) {
        world.put_u32(world.u32(player + 0xB8) + 0x868, carried);
        world.calls.clear();
        world.set(vare::kV0, array);
        vare::velunei::hook_amber_test_timeout(world.rdram, &world.ctx);
        // The log prints the object as eight hex digits, so the expected text is formatted the
        // same way.
        char expected[32];
        std::snprintf(expected, sizeof expected, "slot30(%08X,0)", player);
        EXPECT_EQ(world.calls, drops ? Calls{expected} : Calls{}) << carried;
        EXPECT_EQ(world.get(vare::kV0), array);
    }
}

TEST_F(Velunei, TabletsWithTheOptionRestoredAndOriginal) {
    for (const std::uint32_t option : {1u, 0u}) {
        set("velunei_tablets", option);
        const bool r = option == 1;
        vare::velunei::reset_for_tests();
        world.bits.clear();
        world.bit_values.clear();
        vare::velunei::hook_tablet_room_solved(world.rdram, &world.ctx);
        EXPECT_EQ(world.bits[1323], r);
        // Set by hand in both passes, so that with the option Original the next two hooks are held
        // back by the option and not by a missing bit.
        world.bits[1323] = true;
        world.set(vare::kT7, 4);
        vare::velunei::hook_tablet_room_state(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kT7), r ? 5u : 4u);
        world.set(vare::kV0, 0);
        vare::velunei::hook_tablet_room_stays(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kV0), r ? 1u : 0u);
        // The third tablet: the record in the stack word at sp + 32 names bit 567.
        for (const std::uint16_t named : {567, 566}) {
            const std::uint32_t record = world.allocate(0x20);
            world.put_u16(record + 0x1C, named);
            world.put_u32(world.sp() + 32, record);
            vare::velunei::hook_third_tablet(world.rdram, &world.ctx);
        }
        EXPECT_EQ(world.bit_values[571], r ? 1u : 0u);
        EXPECT_EQ(world.bits[572], r);
        // Lantern Falls' plane arms FernDome's scene, which plays once.
        world.bits[564] = false;
        EXPECT_EQ(vare::velunei::hook_lantern_falls_plane(world.rdram, &world.ctx), r ? 1 : 0);
        const std::uint32_t s0 = world.allocate(0x20);
        // The scene hook identifies its scene by these two halfwords in the record at s0.
        world.put_u16(s0 + 0x1A, 150);
        world.put_u16(s0 + 0x18, 564);
        world.set(vare::kS0, s0);
        set("velunei_tablets", 0); // the scene hook does not read the option
        // The plane's hook has armed the scene in the Restored pass alone. The first call uses
        // that up and answers 1, the second answers 0, and in the Original pass both answer 0.
        for (int i = 0; i < 2; i++) {
            world.set(vare::kV0, 0);
            vare::velunei::hook_ferndome_scene(world.rdram, &world.ctx);
            EXPECT_EQ(world.get(vare::kV0), r && i == 0 ? 1u : 0u) << option << " " << i;
        }
        set("velunei_tablets", 1);
        // With the scene's bit already set, the plane no longer arms it, even with the option back
        // on.
        world.bits[564] = true;
        EXPECT_EQ(vare::velunei::hook_lantern_falls_plane(world.rdram, &world.ctx), 0);
    }
}

TEST_F(Velunei, PalaceTextBlocksGoOffWithin60Units) {
    world.player = world.object().previous(100, 0, 100);
    const struct {
        std::int16_t type;
        float x;
        std::uint8_t byte;
        std::uint32_t option;
        bool off;
    } cases[] = {{1427, 159.9f, 0, 1, true}, {1430, 100, 0, 1, true},  {1427, 160, 0, 1, false},
                 {1431, 100, 0, 1, false},   {1428, 100, 1, 1, false}, {1428, 100, 0, 0, false}};
    // The block is 50 units above the player, yet x = 159.9 counts: 59.9 along the ground, though
    // about 78 in a straight line. x = 160 is exactly 60 away and stays. Type 1431, a nonzero byte
    // at s0 + 0x0C, or the option at 0 each prevent it.
    for (const auto& c : cases) {
        set("velunei_palace", c.option);
        const std::uint32_t block = world.object().setup(0, 0).previous(c.x, 50, 100);
        world.put_u16(world.u32(block + 0x4C), static_cast<std::uint16_t>(c.type));
        const std::uint32_t s0 = world.allocate(0x10);
        world.put_u8(s0 + 0x0C, c.byte);
        world.set(vare::kS0, s0);
        // The block comes from the stack at sp + 40 and its state from s0.
        world.put_u32(world.sp() + 40, block);
        world.set(vare::kV0, 0);
        vare::velunei::hook_palace_text_block(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kV0), c.off ? 1u : 0u) << c.type << " " << c.x;
    }
}

TEST_F(Velunei, LinesOnlyWithTheSwitch) {
    // Off comes first, as the switch stays on once set; the freed-object part after the loop
    // relies on that.
    for (const bool on : {false, true}) {
        if (on) {
            log_on("VARE_LOG_VELUNEI");
        }
        vare::velunei::reset_for_tests();
        world.map_loaded(29, true);
        testing::internal::CaptureStderr();
        frame();
        vare::velunei::hook_tablet_room_solved(world.rdram, &world.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, on ? "velunei: placed object 0xEC in map 29 at 4200 -7 17613\n"
                            "velunei: placed object 0xEC in map 29 at 4776 -8 17606\n"
                            "velunei: Cape Mirth's tablet room solved\n"
                          : "");
    }
    // An object freed while its map is loaded is reported once.
    world.made.clear();
    // Forgets the earlier placements, so the next frame places the objects again and world.made
    // holds their addresses. Its lines are printed before the capture starts.
    vare::velunei::reset_for_tests();
    frame();
    ASSERT_FALSE(world.made.empty());
    // A zero setup pointer is how the hook recognises a freed object. Two frames follow, to show
    // that the second does not repeat the line.
    world.put_u32(world.made[0].object + 0x4C, 0);
    testing::internal::CaptureStderr();
    frame();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velunei: object 0xEC in map 29 at 4200 -7 17613 was freed with its map loaded\n");
}

} // namespace
