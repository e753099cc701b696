// Every restored object's setup record as the game receives it, against the objects' tables
// written out here once more: type, length byte, the byte at +4, position and the bytes from
// +0x18 on, each object placed once per visit of its map and again on the next visit.
#include "game_services.h"
#include "guest_world.h"
#include "restoration_fixture.h"

#include "hooks/ending_dragon.h"
#include "hooks/rampart_city.h"
#include "hooks/velunei.h"
#include "hooks/vesper_point.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using vtest::GuestWorld;

// The enumerators index kScenarioNames, so both lists keep the same order. A new scenario also
// needs a case in visit() and a place in the test's loop; without the latter its rows fail the
// count at the end of the test.
enum Scenario { kVeluneiAct8, kVeluneiAct9, kVesper, kDragon, kRampart, kTooth, kGlowpods };
const char* const kScenarioNames[] = {"Velunei, map 11 in act 8",
                                      "Velunei, map 11 in act 9",
                                      "Desert Vesper Point",
                                      "the dragon's room",
                                      "Rampart City",
                                      "a GlumTusk's tooth",
                                      "the glowpods"};

struct Expected {
    const char* label;
    // The visits in which this record must appear. A row with two scenarios is checked four times,
    // twice in each.
    std::vector<Scenario> scenarios;
    std::uint32_t map;
    std::uint16_t type;
    // The record itself holds this in words of four bytes: 36 here is compared as 9, 48 as 12.
    std::uint8_t length; // bytes
    // Compared with ==, without tolerance, so a literal must give exactly the float that the hook
    // wrote.
    float x, y, z;
    std::uint8_t byte4;
    // Two digits make a byte; spaces only group them for the reader. The count must fill the
    // record: 12 bytes after the first 0x18 make a length of 36.
    const char* bytes; // from +0x18, hex
};

// Stands before kExpected because its rows copy this vector during start-up, and objects in one
// source file are initialized in the order of their definition.
const std::vector<Scenario> kBothActs = {kVeluneiAct8, kVeluneiAct9};

// The order of rows is free, but no two rows of a scenario may be identical, or one record would
// satisfy both. Velunei 23 to 26 share type and position and differ only in the byte at +0x1A: 00,
// 40, 80, C0.
const Expected kExpected[] = {
    {"Velunei 0: Rampart City's pad", kBothActs, 13, 236, 36, -7939.2f, -1123.0f, -7441.1f, 1, "004428000000 1EFF 0264 0000"},
    {"Velunei 1", kBothActs, 29, 236, 36, 4200.3f, -7.1f, 17613.1f, 1, "004729000000 1EFF 0318 0000"},
    {"Velunei 2", kBothActs, 37, 236, 36, -4523.2f, -1316.0f, -4004.5f, 1, "004327000000 1EFF 0221 0000"},
    {"Velunei 3", kBothActs, 10, 236, 36, -3932.0f, -110.7f, -361.2f, 1, "004125000000 1EFF 021E 0000"},
    {"Velunei 4", {kVeluneiAct8}, 11, 607, 36, 13959.0f, 470.0f, 2123.0f, 1, "000300 46000F 021E FFFF 0000"},
    {"Velunei 5", {kVeluneiAct9}, 11, 607, 36, 12932.0f, 456.0f, 1091.0f, 1, "7F0300 480011 0220 FFFF 0000"},
    {"Velunei 6", kBothActs, 29, 749, 36, 3574.0f, -257.0f, 16514.0f, 1, "000000 010237 FFFF 0000 FFFF"},
    {"Velunei 7", kBothActs, 29, 236, 36, 4776.0f, -8.0f, 17606.0f, 1, "00485E000000 1EFF 052B 0000"},
    {"Velunei 8", kBothActs, 3, 1434, 36, 4730.0f, 973.0f, 23358.0f, 1, "002E2D000000 00FF FFFF 0000"},
    {"Velunei 9", kBothActs, 3, 1434, 36, 4730.0f, -5.0f, 23358.0f, 1, "002D2E000000 00FF FFFF 0000"},
    {"Velunei 10", kBothActs, 3, 1423, 36, 5300.0f, -31.0f, 21442.0f, 1, "000000400000 0000 0000 0000"},
    {"Velunei 11", kBothActs, 3, 1424, 36, 8640.0f, -132.0f, 25432.0f, 1, "000000400000 0000 0000 0000"},
    {"Velunei 12", kBothActs, 3, 1425, 36, 5300.0f, -63.0f, 25281.0f, 1, "000000400000 0000 0000 0000"},
    {"Velunei 13", kBothActs, 3, 1426, 36, 8643.0f, -3.0f, 21291.0f, 1, "000000400000 0000 0000 0000"},
    {"Velunei 14", kBothActs, 3, 1427, 36, 5360.0f, -2.0f, 21442.0f, 1, "400001F90000 06A7 FFFF 0000"},
    {"Velunei 15", kBothActs, 3, 1428, 36, 8640.0f, -103.0f, 25372.0f, 1, "000101FA0000 06A8 06A7 0000"},
    {"Velunei 16", kBothActs, 3, 1429, 36, 5360.0f, -34.0f, 25281.0f, 1, "400001FB0000 06A9 06A8 0000"},
    {"Velunei 17", kBothActs, 3, 1430, 36, 8643.0f, 26.0f, 21351.0f, 1, "000101FC0000 06AA 06A9 0000"},
    {"Velunei 18: the red Velunei", kBothActs, 3, 1432, 40, 9140.0f, 0.0f, 23040.0f, 1, "FFFFFFFF0000 0000 0000 0000 00000000"},
    {"Velunei 19", kBothActs, 3, 1436, 36, 5757.0f, 95.0f, 21440.0f, 1, "FFFFFFFF0000 FF40 0040 FFFF"},
    {"Velunei 20", kBothActs, 3, 1436, 36, 8638.0f, 0.0f, 24957.0f, 1, "FFFFFFFF0000 FF00 0040 FFFF"},
    {"Velunei 21", kBothActs, 3, 1436, 36, 5754.0f, 63.0f, 25280.0f, 1, "FFFFFFFF0000 FF40 0040 FFFF"},
    {"Velunei 22", kBothActs, 3, 1436, 36, 8641.0f, 127.0f, 21750.0f, 1, "FFFFFFFF0000 FF00 0040 FFFF"},
    {"Velunei 23", kBothActs, 3, 1438, 36, 10190.0f, 85.0f, 23040.0f, 1, "FFFF00000000 FF40 0040 FFFF"},
    {"Velunei 24", kBothActs, 3, 1438, 36, 10190.0f, 85.0f, 23040.0f, 1, "FFFF40000000 FF40 0040 FFFF"},
    {"Velunei 25", kBothActs, 3, 1438, 36, 10190.0f, 85.0f, 23040.0f, 1, "FFFF80000000 FF40 0040 FFFF"},
    {"Velunei 26", kBothActs, 3, 1438, 36, 10190.0f, 85.0f, 23040.0f, 1, "FFFFC0000000 FF40 0040 FFFF"},
    {"the desert lift", {kVesper}, 21, 1071, 36, -275.0f, -1373.0f, 9280.0f, 0, "000000000000 FFFF 05E8 0000"},
    {"the fourth RuneCairn", {kDragon}, 53, 912, 36, 1900.0f, -1800.0f, -6000.0f, 0, "000000000000 07A8 05F4 0000"},
    {"the Queen MossTrotter", {kRampart}, 13, 1275, 36, -8330.0f, -733.0f, -4720.0f, 1, "000000000000 FFFF FFFF 0000"},
    {"the GlumTusk", {kRampart}, 13, 1286, 28, -7820.0f, -735.0f, -4810.0f, 1, "40000000"},
    {"the bowl", {kRampart}, 13, 1277, 40, -7720.0f, -748.0f, -4700.0f, 1, "40000018082D FFFF FF00 0821 00000000"},
    {"the gate", {kRampart}, 13, 117, 28, -8250.0f, -733.0f, -4800.0f, 1, "FFFF0000"},
    {"a tooth", {kTooth}, 13, 1314, 48, -7810.0f, -728.0f, -4805.0f, 1, "0A000500 FFFFFFFF 00FF0000 FFFF0000 FFFFFF00 00D5 0000"},
    {"glowpod 0x6AB",
     {kGlowpods},
     8,
     1455,
     48,
     -8220.0f,
     -1085.0f,
     -2225.0f,
     1,
     "0A0005 00 06AB FFFF00FF0000FFFF0000FFFFFF00086A 0000"},
    {"glowpod 0x6AC",
     {kGlowpods},
     8,
     1455,
     48,
     -7300.0f,
     -1090.0f,
     -2050.0f,
     1,
     "0A0005 40 06AC FFFF00FF0000FFFF0000FFFFFF00086A 0000"},
    {"glowpod 0x6AD",
     {kGlowpods},
     8,
     1455,
     48,
     -7990.0f,
     -1075.0f,
     -1600.0f,
     1,
     "0A0005 80 06AD FFFF00FF0000FFFF0000FFFFFF00086A 0000"},
    {"glowpod 0x6AE",
     {kGlowpods},
     8,
     1455,
     48,
     -7860.0f,
     -1075.0f,
     -1440.0f,
     1,
     "0A0005 C0 06AE FFFF00FF0000FFFF0000FFFFFF00086A 0000"},
};

// Drops the spaces first and then pairs the digits, so the grouping has no effect: "FFFF 0000"
// gives FF, FF, 00, 00.
std::vector<std::uint8_t> parse(const char* text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (const char* p = text; *p != 0; p++) {
        if (*p != ' ') {
            digits += *p;
        }
    }
    // Testing i + 1 keeps an empty text from underflowing and leaves out an unpaired last digit.
    // The length check in the test would show such a loss: 23 digits give 11 bytes, and 0x18 + 11
    // is 35, not 36.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

class RestoredObjects : public vtest::RestorationWorldTest {
protected:
    // The resets run once per test, not between visits. All scenarios and both rounds share one
    // test, so a second visit starts from whatever state the first left in the hooks.
    void SetUp() override {
        RestorationWorldTest::SetUp();
        vare::velunei::reset_for_tests();
        vare::desert_vesper_point::reset_for_tests();
        vare::ostrevan_dragon::reset_for_tests();
        vare::rampart_city::reset_for_tests();
        vare::glowpods::reset_for_tests();
    }
    void TearDown() override {
        vare::velunei::reset_for_tests();
        vare::desert_vesper_point::reset_for_tests();
        vare::ostrevan_dragon::reset_for_tests();
        vare::rampart_city::reset_for_tests();
        vare::glowpods::reset_for_tests();
        RestorationWorldTest::TearDown();
    }
    // Changes only the world's record of what is loaded; the hooks get to act on it at their next
    // frame, so callers run one after each change.
    void maps(std::initializer_list<std::uint32_t> numbers, bool loaded) {
        for (const std::uint32_t m : numbers) {
            world.map_loaded(m, loaded);
        }
    }
    // One visit of the scenario's maps: loaded, three frames, unloaded (one frame).
    void visit(Scenario s) {
        // Three frames rather than one, so that a hook which places its objects again on every
        // frame makes too many records and fails the size check.
        const auto frames = [&](void (*hook)(std::uint8_t*, GuestContext*)) {
            for (int i = 0; i < 3; i++) {
                hook(world.rdram, &world.ctx);
            }
        };
        switch (s) {
        case kVeluneiAct8:
        case kVeluneiAct9:
            set("third_stone", 0); // the pad then takes bit 612 and the bytes 02 64
            world.bits = {{612, true}, {1019, true}};
            // The act picks between two rows for map 11: act 8 expects Velunei 4 at x 13959, act 9
            // expects Velunei 5 at x 12932.
            world.acts[11] = s == kVeluneiAct8 ? 8 : 9;
            // These are all the maps named in the Velunei rows, loaded together so that one visit
            // yields every record; the test then compares each record's own map number.
            maps({3, 10, 11, 13, 29, 37}, true);
            frames(vare::velunei::hook_player_frame);
            maps({3, 10, 11, 13, 29, 37}, false);
            // This frame runs with the maps unloaded. It is the hook's one chance to notice the
            // departure before the next round loads them again and expects a full new set.
            vare::velunei::hook_player_frame(world.rdram, &world.ctx);
            break;
        case kVesper:
            maps({21}, true);
            frames(vare::desert_vesper_point::hook_player_frame);
            maps({21}, false);
            vare::desert_vesper_point::hook_player_frame(world.rdram, &world.ctx);
            break;
        case kDragon: {
            world.player = world.object().type(31).at(1900.0f, -1800.0f, -6000.0f);
            const std::uint32_t state = world.allocate(4);
            // The hook takes the state's address from this register, not as an argument. Player
            // and state are made anew for each visit, and a single call is the whole visit, with
            // no maps loaded or unloaded.
            world.set(vare::kS4, state); // health 0
            vare::ostrevan_dragon::hook_dragon_update(world.rdram, &world.ctx);
            break;
        }
        case kRampart:
            world.player = world.object().at(0, 0, 0);
            maps({13}, true);
            frames(vare::rampart_city::hook_player_frame);
            maps({13}, false);
            vare::rampart_city::hook_player_frame(world.rdram, &world.ctx);
            break;
        case kTooth: {
            const std::uint32_t glumtusk = world.object().at(-7820.0f, -735.0f, -4810.0f);
            const std::uint32_t player = world.object().at(-7800.0f, -733.0f, -4800.0f);
            // Called directly, without maps or frames. The expected tooth lies halfway between the
            // two objects in x and z: -7820 and -7800 give -7810, -4810 and -4800 give -4805. Its
            // y of -728 is 7 above the GlumTusk's.
            vare::rampart_city::drop_tooth(world.rdram, &world.ctx, glumtusk, player);
            break;
        }
        case kGlowpods:
            set("third_stone", 1);
            world.player = world.object();
            world.bits = {{2168, true}};
            maps({8}, true);
            frames(vare::glowpods::hook_player_frame);
            maps({8}, false);
            vare::glowpods::hook_player_frame(world.rdram, &world.ctx);
            break;
        }
    }
};

// Equal counts plus exactly one match per row pair records and rows one to one, so a missing,
// doubled or surplus object fails.
TEST_F(RestoredObjects, EverySetupRecordMatchesItsTableOncePerVisit) {
    std::map<const Expected*, int> seen;
    for (const Scenario s : {kVeluneiAct8, kVeluneiAct9, kVesper, kDragon, kRampart, kTooth, kGlowpods}) {
        for (int round = 0; round < 2; round++) {
            // Without this the second round would also count the first round's records.
            world.made.clear();
            visit(s);
            std::vector<const Expected*> wanted;
            for (const Expected& e : kExpected) {
                for (const Scenario t : e.scenarios) {
                    if (t == s) {
                        wanted.push_back(&e);
                    }
                }
            }
            // An ASSERT, so a wrong count ends the whole test and the later scenarios don't run.
            ASSERT_EQ(world.made.size(), wanted.size()) << kScenarioNames[s] << ", visit " << round + 1;
            for (const Expected* e : wanted) {
                const std::vector<std::uint8_t> bytes = parse(e->bytes);
                int matches = 0;
                // Each row is sought among all records, so the order in which a hook creates its
                // objects doesn't matter.
                for (const GuestWorld::Made& m : world.made) {
                    const std::uint32_t r = m.setup;
                    bool same = world.u16(r) == e->type && world.u8(r + 2) == e->length / 4 && world.u8(r + 4) == e->byte4 &&
                                world.f32(r + 8) == e->x && world.f32(r + 0xC) == e->y && world.f32(r + 0x10) == e->z &&
                                m.map == e->map && m.a1 == 5 && m.a3 == 0xFFFFFFFF && m.stack_word == 0;
                    // Stops at the first difference and is skipped when the fields before it
                    // already differ. For a 36-byte record it reads +0x18 to +0x23.
                    for (std::size_t i = 0; same && i < bytes.size(); i++) {
                        same = world.u8(r + 0x18 + static_cast<std::uint32_t>(i)) == bytes[i];
                    }
                    matches += same;
                }
                // 0 means the object is absent or differs somewhere, 2 that it was placed twice.
                EXPECT_EQ(matches, 1) << e->label << " (" << kScenarioNames[s] << ", visit " << round + 1 << ")";
                // Checks the table rather than the hook: a row with too few bytes would leave the
                // record's tail uncompared.
                EXPECT_EQ(0x18 + bytes.size(), static_cast<std::size_t>(e->length)) << e->label;
                seen[e]++;
            }
        }
    }
    // Guards against rows that no scenario reached: the lookup gives such a row 0, where 2 is
    // expected, or 4 for one with both acts. It counts comparisons made, whether or not they
    // matched.
    for (const Expected& e : kExpected) {
        EXPECT_EQ(seen[&e], 2 * static_cast<int>(e.scenarios.size())) << e.label;
    }
}

} // namespace
