// The third RuneCairn, the GraveMaw's reward, Rampart City and the glowpods on the fake guest
// world, with their options Restored and Original.
#include "game_services.h"
#include "guest_world.h"
#include "restoration_fixture.h"

#include "hooks/rampart_city.h"
#include "vare_generated/code_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using vtest::GuestWorld;
using Calls = std::vector<std::string>;

using vtest::hex8;

class ThirdStone : public vtest::RestorationWorldTest {
protected:
    void SetUp() override {
        RestorationWorldTest::SetUp();
        vare::rampart_city::reset_for_tests();
        vare::glowpods::reset_for_tests();
    }
    void TearDown() override {
        vare::rampart_city::reset_for_tests();
        vare::glowpods::reset_for_tests();
        RestorationWorldTest::TearDown();
    }
};

TEST_F(ThirdStone, TheGraveMawsRewardWithRampartCityOriginalActivatesTheStoneAtOnce) {
    const struct {
        const char* label;
        std::uint32_t rampart, third_stone;
        bool bit2094;
        std::uint32_t act;
    } cases[] = {{"rampart Original", 0, 1, false, 2},
                 {"rampart Original, third_stone Original", 0, 0, false, 1},
                 {"rampart Restored: the King does it", 1, 1, true, 1}};
    for (const auto& c : cases) {
        set("rampart_city", c.rampart);
        set("third_stone", c.third_stone);
        world.bits.clear();
        world.acts[4] = 1;
        // boss_gravemaw Restored: the game runs the patch function, then the hook.
        ASSERT_TRUE(vare::boss_gravemaw::is_restored());
        {
            vare::SavedContext saved(&world.ctx);
            patch_80801000(world.rdram, &world.ctx);
        }
        const std::uint32_t sp = world.sp();
        vare::rampart_city::hook_gravemaw_beaten(world.rdram, &world.ctx);
        EXPECT_TRUE(world.bits[2076]) << c.label;
        EXPECT_TRUE(world.bits[1390]) << c.label;
        EXPECT_EQ(world.bits[2094], c.bit2094) << c.label;
        EXPECT_EQ(world.acts[4], c.act) << c.label;
        EXPECT_EQ(world.sp(), sp) << c.label;
    }
}

TEST_F(ThirdStone, ActRulesWhenAMapIsSetUp) {
    using Bits = std::vector<std::uint32_t>;
    const struct {
        std::uint32_t map, act;
        Bits bits;
        std::uint32_t wanted;
    } cases[] = {
        {4, 11, {1158}, 11},
        {4, 11, {1159}, 11},
        {4, 11, {1158, 1156, 2168}, 3},
        {4, 11, {1159, 1157}, 1},
        {4, 11, {}, 1},
        {4, 1, {2168}, 3},
        {4, 2, {}, 2},
        {4, 3, {}, 1},
        {4, 5, {2168}, 5},
        {13, 1, {791}, 2},
        {13, 1, {}, 1},
        {13, 3, {791}, 3},
        {3, 14, {}, 1},
        {3, 13, {}, 13},
        {14, 8, {631, 790}, 9},
        {14, 2, {631, 790, 1553}, 2},
        {14, 4, {631, 790}, 4},
        {29, 9, {1323}, 9},
        {29, 9, {}, 2},
        {29, 3, {1323, 546}, 9},
        {29, 2, {1323}, 2},
        {12, 1, {791, 2168}, 1},
    };
    for (const auto& c : cases) {
        world.bits.clear();
        for (const std::uint32_t b : c.bits) {
            world.bits[b] = true;
        }
        world.acts[c.map] = c.act;
        world.set(vare::kS0, c.map);
        vare::third_stone::hook_map_act(world.rdram, &world.ctx);
        EXPECT_EQ(world.acts[c.map], c.wanted) << "map " << c.map << " act " << c.act;
        EXPECT_EQ(world.get(vare::kS0), c.map);
    }
    // Each map's option (map 14 has none).
    const struct {
        std::uint32_t map, act;
        const char* option;
        std::uint32_t wanted_original;
    } options[] = {{3, 14, "velunei_palace", 14},
                   {4, 1, "third_stone", 1},
                   {13, 1, "third_stone", 1},
                   {29, 9, "velunei_tablets", 9},
                   {14, 8, "third_stone", 9}};
    for (const auto& o : options) {
        set(o.option, 0);
        world.bits = {{631, true}, {790, true}, {2168, true}, {791, true}};
        world.acts[o.map] = o.act;
        world.set(vare::kS0, o.map);
        vare::third_stone::hook_map_act(world.rdram, &world.ctx);
        EXPECT_EQ(world.acts[o.map], o.wanted_original) << o.map;
        set(o.option, 1);
    }
}

TEST_F(ThirdStone, VvpLevelControlTakesMap4sWantedAct) {
    for (const std::uint32_t option : {1u, 0u}) {
        set("third_stone", option);
        world.bits = {{2168, true}};
        world.acts[4] = 2;
        world.set(vare::kA1, 1);
        world.set(vare::kA0, 4);
        vare::third_stone::hook_level_control_act(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kA1), option == 1 ? 3u : 1u);
        EXPECT_EQ(world.get(vare::kA0), 4u);
    }
}

TEST_F(ThirdStone, ActLinesOnlyWithTheSwitch) {
    for (const bool on : {false, true}) {
        if (on) {
            log_on("VARE_LOG_ACTS");
        }
        world.bits = {{791, true}};
        world.acts[13] = 1;
        world.acts[3] = 2;
        testing::internal::CaptureStderr();
        world.set(vare::kS0, 13);
        vare::third_stone::hook_map_act(world.rdram, &world.ctx);
        world.set(vare::kS0, 3);
        vare::third_stone::hook_map_act(world.rdram, &world.ctx);
        vare::third_stone::activate_stone(world.rdram, &world.ctx);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), on ? "acts: map 13 from act 1 to 2\nacts: map 3 stays in act 2\n"
                                                               "acts: map 4 to act 2, the third RuneCairn activated\n"
                                                             : "");
    }
}

// --- Glowpods ----------------------------------------------------------------------------

TEST_F(ThirdStone, GlowpodsArePlacedOncePerVisitOfMap8AfterTheStoneIsPlaced) {
    world.map_loaded(8, true);
    world.player = world.object();
    const auto frame = [&] { vare::glowpods::hook_player_frame(world.rdram, &world.ctx); };
    frame();
    EXPECT_TRUE(world.made.empty()) << "bit 2168 clear";
    world.bits[2168] = true;
    world.bits[1708] = true; // planted already
    frame();
    frame();
    ASSERT_EQ(world.made.size(), 3u);
    for (const auto& m : world.made) {
        EXPECT_EQ(world.f32(m.object + 8), 1.0f);
        EXPECT_EQ(m.map, 8u);
    }
    EXPECT_EQ(world.u16(world.made[1].setup + 0x1C), 1709);
    world.map_loaded(8, false);
    frame();
    world.map_loaded(8, true);
    frame();
    EXPECT_EQ(world.made.size(), 6u);
    // Original: nothing on the next visit.
    set("third_stone", 0);
    world.map_loaded(8, false);
    frame();
    world.map_loaded(8, true);
    frame();
    EXPECT_EQ(world.made.size(), 6u);
}

TEST_F(ThirdStone, GlowpodSeedsAreMadeAsPlantedOnesWhateverTheOption) {
    set("third_stone", 0);
    // 0x80021450 sees the seed type while the glowpods are being created only.
    world.put_u32(world.sp() + 0x130, 1455);
    world.set(vare::kA0, 5);
    vare::glowpods::hook_seed_result(world.rdram, &world.ctx);
    EXPECT_EQ(world.get(vare::kA0), 5u);
    set("third_stone", 1);
    world.map_loaded(8, true);
    world.player = world.object();
    world.bits[2168] = true;
    std::vector<std::uint32_t> seen;
    world.add_function(0x800213EC, [&](GuestContext& c) {
        world.put_u32(static_cast<std::uint32_t>(c.r29) + 0x130, 1455);
        world.set(vare::kA0, 5);
        vare::glowpods::hook_seed_result(world.rdram, &world.ctx);
        seen.push_back(world.get(vare::kA0));
        c.r2 = 0;
    });
    vare::glowpods::hook_player_frame(world.rdram, &world.ctx);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{247, 247, 247, 247}));
    // The restored glowpods' mark (0x086A at setup +0x2C) turns a0 to 98.
    for (const auto& [type, mark, a0] :
         {std::tuple{1455, 0x086A, 98u}, std::tuple{1455, 0x086B, 7u}, std::tuple{1454, 0x086A, 7u}}) {
        const std::uint32_t o = world.object().setup(0, 0).type(static_cast<std::int16_t>(type));
        world.put_u16(world.u32(o + 0x4C) + 0x2C, static_cast<std::uint16_t>(mark));
        world.set(vare::kV0, o);
        world.set(vare::kA0, 7);
        vare::glowpods::hook_seed_object(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kA0), a0) << type << " " << mark;
    }
}

TEST_F(ThirdStone, Bit2051FollowsBit2203WithTheOptionRestored) {
    for (const std::uint32_t option : {1u, 0u}) {
        set("third_stone", option);
        world.bits = {{2203, true}};
        vare::glowpods::hook_bits(world.rdram, &world.ctx);
        EXPECT_EQ(world.bits[2051], option == 1);
    }
}

// --- Rampart City --------------------------------------------------------------------------

class RampartCity : public ThirdStone {
protected:
    void SetUp() override {
        ThirdStone::SetUp();
        world.map_loaded(13, true);
        world.player = world.object().state().at(-8000, -733, -4000);
        game.frame_duration(10.0f);
    }
    void frame() { vare::rampart_city::hook_player_frame(world.rdram, &world.ctx); }
    std::uint32_t made(std::int16_t type) {
        for (const auto& m : world.made) {
            if (static_cast<std::int16_t>(world.u16(m.setup)) == type) {
                return m.object;
            }
        }
        return 0;
    }
    void player_at(float x, float z) {
        world.put_f32(world.player + 0x0C, x);
        world.put_f32(world.player + 0x14, z);
        world.put_f32(world.player + 0x18, x);
        world.put_f32(world.player + 0x20, z);
    }
};

TEST_F(RampartCity, TheObjectsAndTheQueensCurveComeOncePerVisit) {
    frame();
    frame();
    ASSERT_EQ(world.made.size(), 4u);
    const std::uint32_t glumtusk = made(1286);
    EXPECT_NE(std::find(world.calls.begin(), world.calls.end(), "object_event(" + hex8(glumtusk) + ",51)"), world.calls.end());
    ASSERT_EQ(world.curves.size(), 1u);
    const std::uint32_t curve = world.curves[0];
    EXPECT_EQ(game.allocations, (std::vector<std::uint32_t>{curve}));
    const std::uint8_t head[8] = {0x00, 0x6E, 0x0D, 0xB8, 0x00, 0x18, 0x00, 0x18};
    const std::uint8_t middle[8] = {0x00, 0x04, 0xFF, 0x00, 0x00, 0x24, 0x04, 0x01};
    const std::uint8_t tail[8] = {0x80, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (std::uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(world.u8(curve + i), head[i]) << i;
        EXPECT_EQ(world.u8(curve + 0x14 + i), middle[i]) << i;
        EXPECT_EQ(world.u8(curve + 0x2C + i), tail[i]) << i;
    }
    for (std::uint32_t i = 0x1C; i < 0x2C; i++) {
        EXPECT_EQ(world.u8(curve + i), 0xFF) << i;
    }
    EXPECT_EQ(world.f32(curve + 8), -7900.0f);
    EXPECT_EQ(world.f32(curve + 0xC), -735.0f);
    EXPECT_EQ(world.f32(curve + 0x10), -4800.0f);
    // Unloaded: the curve removed; the next visit adds the same block again.
    world.map_loaded(13, false);
    frame();
    EXPECT_TRUE(world.curves.empty());
    world.map_loaded(13, true);
    frame();
    EXPECT_EQ(world.made.size(), 8u);
    EXPECT_EQ(world.curves, (std::vector<std::uint32_t>{curve}));
    EXPECT_EQ(game.allocations.size(), 1u);
}

TEST_F(RampartCity, ACurveBlockTheGameFreedIsNeitherRemovedNorUsedAgain) {
    frame();
    const std::uint32_t curve = world.curves.at(0);
    // A return to the title frees the game's heap while the map is loaded.
    game.reset_heap();
    world.map_loaded(13, false);
    world.calls.clear();
    frame();
    EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), "remove_curve(" + hex8(curve) + ")"), 0);
    world.curves.clear(); // the title reset the curves too
    world.map_loaded(13, true);
    frame();
    ASSERT_EQ(game.allocations.size(), 2u);
    EXPECT_EQ(world.curves, (std::vector<std::uint32_t>{game.allocations[1]}));
    // In use again but holding another's data: a new block too.
    world.map_loaded(13, false);
    frame();
    world.put_u8(game.allocations[1] + 3, 0x77);
    world.map_loaded(13, true);
    frame();
    EXPECT_EQ(game.allocations.size(), 3u);
    // An allocation of 0 skips the curve; the objects are still placed.
    world.map_loaded(13, false);
    frame();
    game.reset_heap();
    game.allocation_fails = true;
    world.made.clear();
    world.map_loaded(13, true);
    frame();
    EXPECT_TRUE(world.curves.empty());
    EXPECT_EQ(world.made.size(), 4u);
}

TEST_F(RampartCity, OriginalOrNoPlayerDoesNothing) {
    set("rampart_city", 0);
    frame();
    EXPECT_TRUE(world.made.empty());
    EXPECT_EQ(vare::rampart_city::object_remap(1286), 1286);
    set("rampart_city", 1);
    EXPECT_EQ(vare::rampart_city::object_remap(1286), 404);
    EXPECT_EQ(vare::rampart_city::object_remap(1285), 1285);
    world.player = 0;
    frame();
    EXPECT_TRUE(world.made.empty());
}

TEST_F(RampartCity, TheQueenIsMetWhenHerStateIs2AndTolvoIsThere) {
    frame();
    const std::uint32_t queen = made(1275);
    world.put_u16(world.u32(queen + 0xB8) + 0x268, 2);
    frame();
    EXPECT_FALSE(world.bits[2058]) << "no sidekick";
    world.sidekick = world.object();
    frame();
    EXPECT_TRUE(world.bits[2058]);
}

TEST_F(RampartCity, AGlumTuskThatCannotReachThePlayerCalmsDownAndWalksBack) {
    world.bits[2058] = true;
    frame();
    const std::uint32_t glumtusk = made(1286);
    ASSERT_NE(glumtusk, 0u);
    world.object().type(1264).at(-7820, -735, -4700); // Pembo's flame within 150
    player_at(-7000, -4000);
    frame();
    EXPECT_EQ(vare::rampart_city::glumtusk_state(), 1);
    // The GlumTusk moves in +0x0C/+0x14 while its +0x18/+0x20 (the distance) stay far away.
    int frames = 1;
    while (vare::rampart_city::glumtusk_state() == 1 && frames < 200) {
        frame();
        frames++;
    }
    EXPECT_EQ(vare::rampart_city::glumtusk_state(), 3);
    EXPECT_EQ(frames, 62) << "more than 600 time units of chasing, 10 a frame";
    while (vare::rampart_city::glumtusk_state() == 3 && frames < 2000) {
        frame();
        frames++;
    }
    EXPECT_EQ(vare::rampart_city::glumtusk_state(), 0);
    EXPECT_EQ(world.f32(glumtusk + 0x0C), -7820.0f);
    EXPECT_EQ(world.f32(glumtusk + 0x14), -4810.0f);
    EXPECT_EQ(world.u16(glumtusk), 0x4000);
    EXPECT_EQ(game.animations.at(glumtusk).first, 1u);
    frame();
    EXPECT_EQ(game.animations.at(glumtusk).first, 0u) << "idle";
}

TEST_F(RampartCity, AnIdleGlumTuskNearThePlayerHasTolvoCallPembo) {
    world.sidekick = world.object();
    game.object_slot(world.sidekick, 0x3C);
    const std::string call = "slot3C(" + hex8(world.sidekick) + ",4)";
    for (const auto& [x, calls] : {std::pair{-7820.0f + 300.0f, 1}, std::pair{-7820.0f + 301.0f, 0}}) {
        player_at(x, -4810);
        world.calls.clear();
        frame();
        EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), call), calls) << x;
    }
}

TEST_F(RampartCity, TheRoarDropsAToothUnlessFifteenAndTenTeethOpenTheWay) {
    const struct {
        const char* label;
        std::uint32_t teeth;
        bool bit2093, bit2081_before;
        bool tooth;
        std::uint32_t teeth_after;
        bool bit2081;
    } cases[] = {{"five teeth", 5, false, false, true, 5, false},
                 {"fifteen teeth", 15, false, true, false, 15, true},
                 {"fourteen teeth, the gate open", 14, true, false, false, 14, false},
                 {"ten teeth: counted, then a tooth", 10, false, false, true, 0, true}};
    for (const auto& c : cases) {
        vare::rampart_city::reset_for_tests();
        world.map_loaded(13, false);
        frame();
        world.map_loaded(13, true);
        world.made.clear();
        world.bits = {{2058, true}, {2093, c.bit2093}, {2081, c.bit2081_before}};
        world.bit_values = {{213, c.teeth}};
        frame();
        const std::uint32_t glumtusk = made(1286);
        const std::uint32_t flame = world.object().type(1264).at(-7820, -735, -4810);
        // The player within 70 of the GlumTusk: it gets mad, then roars.
        player_at(-7800, -4800);
        frame();
        ASSERT_EQ(vare::rampart_city::glumtusk_state(), 1) << c.label;
        world.put_u16(flame + 0x46, 0);
        frame();
        EXPECT_EQ(vare::rampart_city::glumtusk_state(), 2) << c.label;
        const std::uint32_t tooth = made(1314);
        EXPECT_EQ(tooth != 0, c.tooth) << c.label;
        if (tooth != 0) {
            const std::uint32_t setup = world.u32(tooth + 0x4C);
            EXPECT_EQ(world.f32(setup + 8), (-7820.0f + -7800.0f) / 2) << c.label;
            EXPECT_EQ(world.f32(setup + 0xC), -733.0f + 5.0f) << c.label;
            EXPECT_EQ(world.f32(setup + 0x10), (-4810.0f + -4800.0f) / 2) << c.label;
        }
        EXPECT_EQ(world.bit_values[213], c.teeth_after) << c.label;
        EXPECT_EQ(world.bits[2081], c.bit2081) << c.label;
        (void)glumtusk;
    }
}

TEST_F(RampartCity, TheClosedGateHoldsThePlayerAtMinus7661) {
    frame();
    const struct {
        const char* label;
        bool open;
        float from_x, to_x, z;
        float held_x;
    } cases[] = {
        {"stepping back through the closed gate", false, -7700, -7650, -4800, -7661},
        {"exactly at -7660", false, -7700, -7660, -4800, -7661},
        {"outside the span", false, -7700, -7650, -4960, -7650},
        {"the gate open", true, -7700, -7650, -4800, -7650},
        {"staying beyond", false, -7700, -7690, -4800, -7690},
    };
    for (const auto& c : cases) {
        world.bits[2093] = c.open;
        player_at(c.from_x, c.z);
        frame();
        player_at(c.to_x, c.z);
        frame();
        EXPECT_EQ(world.f32(world.player + 0x0C), c.held_x) << c.label;
        EXPECT_EQ(world.f32(world.player + 0x18), c.held_x) << c.label;
        player_at(-7000, -4000);
        frame();
    }
}

TEST_F(RampartCity, TheBowlTakesTheAButtonAndTheKingActivatesTheStone) {
    frame();
    const std::uint32_t bowl = made(1277);
    player_at(-7720, -4780); // 80 away
    world.bits[2081] = true;
    frame();
    EXPECT_EQ(world.u8(bowl + 175), 0) << "no A";
    game.buttons[0] = 0x8000;
    frame();
    EXPECT_EQ(world.u8(bowl + 175), 1);
    world.put_u8(bowl + 175, 0);
    player_at(-7720, -4781);
    frame();
    EXPECT_EQ(world.u8(bowl + 175), 0) << "81 away";
    // The King's flag at +1245 of his state block.
    world.bits[2094] = true;
    world.acts[4] = 1;
    const std::uint32_t king = world.object().type(1280).state().at(-7700, -700, -4700);
    frame();
    EXPECT_TRUE(world.bits[2094]);
    world.put_u8(world.u32(king + 0xB8) + 1245, 1);
    frame();
    EXPECT_FALSE(world.bits[2094]);
    EXPECT_EQ(world.acts[4], 2u);
}

TEST_F(RampartCity, LinesOnlyWithTheirSwitches) {
    for (const bool on : {false, true}) {
        if (on) {
            log_on("VARE_LOG_RAMPART_CITY");
            log_on("VARE_LOG_GLOWPODS");
        }
        vare::rampart_city::reset_for_tests();
        vare::glowpods::reset_for_tests();
        world.made.clear();
        world.map_loaded(8, true);
        world.bits[2168] = true;
        world.bits[1707] = world.bits[1708] = world.bits[1709] = true;
        testing::internal::CaptureStderr();
        frame();
        vare::glowpods::hook_player_frame(world.rdram, &world.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!on) {
            EXPECT_EQ(err, "");
            continue;
        }
        ASSERT_EQ(world.made.size(), 5u);
        std::string expected;
        const char* const rows[] = {"#4FB placed at (-8330, -733, -4720)", "#506 placed at (-7820, -735, -4810)",
                                    "#4FD placed at (-7720, -748, -4700)", "#75 placed at (-8250, -733, -4800)"};
        for (int i = 0; i < 4; i++) {
            expected += std::string("rampart city: object ") + rows[i] + ": 0x" + hex8(world.made[i].object) + "\n";
        }
        expected += "glowpods: seed 0x6AE placed at (-7860, -1075, -1440): 0x" + hex8(world.made[4].object) + "\n";
        EXPECT_EQ(err, expected);
    }
}

} // namespace
