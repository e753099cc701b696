// The restoration options on the fake guest world: registration on the General tab, the getters
// read at every call, the log switches, the shared placement machinery and the Desert Vesper
// Point's hooks with the option Restored and Original.
#include "guest_world.h"
#include "restoration_fixture.h"

#include "frontend.h"
#include "hooks/free_camera.h"
#include "hooks/game_fixes.h"
#include "hooks/guest_access.h"
#include "hooks/restoration.h"
#include "hooks/skypacer.h"
#include "hooks/vesper_point.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <variant>

namespace {

using vtest::GuestWorld;
using Calls = std::vector<std::string>;
using zephro::config::Config;

// A General tab of the test's own, with the camera's options and then the restoration options.
class Restoration : public vtest::RestorationTest {
protected:
    void SetUp() override {
        RestorationTest::SetUp();
        vare::desert_vesper_point::reset_for_tests();
    }
    void TearDown() override {
        vare::desert_vesper_point::reset_for_tests();
        RestorationTest::TearDown();
    }
};

// --- Registration ------------------------------------------------------------------------

TEST_F(Restoration, ThirteenOptionsFollowTheCamerasInMenuOrderAllDefaultRestored) {
    const char* const keys[] = {"pembo_run",       "velunei_shrines",     "velunei_tablets", "velunei_palace",  "ending",
                                "ostrevan_dragon", "desert_vesper_point", "treasure_lift",   "skypacer_babies", "wind_bridge",
                                "boss_gravemaw",   "third_stone",         "rampart_city"};
    ASSERT_EQ(config.option_count(), 3u + 13u);
    EXPECT_EQ(config.get_option(2).id, "invert_camera_y");
    for (std::size_t i = 0; i < 13; i++) {
        const zephro::config::ConfigOption option = config.get_option(3 + i);
        EXPECT_EQ(option.id, keys[i]);
        EXPECT_EQ(option.type, zephro::config::ConfigOptionType::Enum) << keys[i];
        EXPECT_FALSE(option.hidden) << keys[i];
        EXPECT_EQ(std::get<std::uint32_t>(config.get_default_value(keys[i])), 1u) << keys[i];
        // No settings file: every option reads Restored.
        EXPECT_TRUE(vare::restoration::restored(keys[i])) << keys[i];
        EXPECT_NE(option.description.find("<b>Original is the prototype as it was left</b>"), std::string::npos) << keys[i];
    }
    EXPECT_EQ(config.get_option(3 + 11).name, "Third RuneCairn");
    EXPECT_EQ(config.get_option(3 + 8).name, "Baby SkyPacers");
}

TEST_F(Restoration, GettersReadTheAppliedValueAtEveryCall) {
    const struct {
        const char* key;
        bool (*getter)();
    } getters[] = {
        {"pembo_run", vare::pembo_run::is_restored},
        {"velunei_shrines", vare::velunei::shrines_restored},
        {"velunei_tablets", vare::velunei::tablets_restored},
        {"velunei_palace", vare::velunei::palace_restored},
        {"velunei_shrines", [] { return vare::velunei::option_restored(0); }},
        {"velunei_tablets", [] { return vare::velunei::option_restored(1); }},
        {"velunei_palace", [] { return vare::velunei::option_restored(2); }},
        {"velunei_palace", [] { return vare::velunei::option_restored(-7); }},
        {"boss_gravemaw", vare::boss_gravemaw::is_restored},
        {"third_stone", vare::third_stone::is_restored},
    };
    for (const auto& g : getters) {
        EXPECT_TRUE(g.getter()) << g.key;
        config.set_option_value(g.key, std::uint32_t{0});
        EXPECT_TRUE(g.getter()) << g.key << ": a value not yet applied counts for nothing";
        config.apply_option(g.key);
        EXPECT_FALSE(g.getter()) << g.key;
        for (const auto& other : getters) {
            if (std::strcmp(other.key, g.key) != 0) {
                EXPECT_TRUE(other.getter()) << other.key << " with " << g.key << " Original";
            }
        }
        set(g.key, 1);
        EXPECT_TRUE(g.getter()) << g.key;
    }
}

TEST_F(Restoration, AMissingOptionThrowsBadVariantAccess) {
    EXPECT_THROW(vare::restoration::restored("no_such_option"), std::bad_variant_access);
}

TEST_F(Restoration, TheThirdStoneOptionSwitchesTheBerylBaySwitch) {
    for (const std::uint32_t value : {1u, 0u}) {
        set("third_stone", value);
        GuestWorld world;
        const std::uint32_t sw = world.object().at(100, 50, 100).setup(30, 777);
        world.bits[777] = true;
        world.set(vare::kA0, sw);
        vare::beryl_bay::hook_switch_bit(world.rdram, &world.ctx);
        EXPECT_EQ(world.bits[2110], value == 1) << value;
    }
}

// --- Log switches ------------------------------------------------------------------------

TEST(RestorationLogs, EachSwitchIsOnWhenItsVariableExistsEvenEmpty) {
    const struct {
        const char* variable;
        bool vare::LogSwitches::*field;
    } switches[] = {
        {"VARE_LOG_VELUNEI", &vare::LogSwitches::velunei},
        {"VARE_LOG_VELGRIM", &vare::LogSwitches::velgrim},
        {"VARE_LOG_DRAGON", &vare::LogSwitches::dragon},
        {"VARE_LOG_ACTS", &vare::LogSwitches::acts},
        {"VARE_LOG_RAMPART_CITY", &vare::LogSwitches::rampart_city},
        {"VARE_LOG_GLOWPODS", &vare::LogSwitches::glowpods},
        {"VARE_LOG_SKYPACER", &vare::LogSwitches::skypacer},
        {"VARE_LOG_VESPER_POINT", &vare::LogSwitches::vesper_point},
    };
    for (const auto& s : switches) {
        for (const char* value : {static_cast<const char*>(nullptr), "", "1"}) {
            if (value == nullptr) {
                unsetenv(s.variable);
            } else {
                setenv(s.variable, value, 1);
            }
            vare::reread_log_switches();
            EXPECT_EQ(vare::log_switches().*s.field, value != nullptr) << s.variable;
            for (const auto& other : switches) {
                if (other.field != s.field) {
                    EXPECT_FALSE(vare::log_switches().*other.field) << other.variable << " with " << s.variable;
                }
            }
        }
        unsetenv(s.variable);
    }
    vare::reread_log_switches();
}

// --- Shared machinery --------------------------------------------------------------------

TEST(RestorationMachinery, PlacesAnObjectFromItsSetupRecord) {
    GuestWorld world;
    world.set(vare::kS0, 0x1234);
    const std::uint32_t sp = world.sp();
    const vare::restoration::Placement p{612, 0x20, 1.5f, -2.25f, 3000.0f, {7, 8, 9}};
    const vare::restoration::Placed placed = vare::restoration::place_object(
        world.rdram, &world.ctx, 14, p, "test", [&](std::uint32_t setup) { world.put_u16(setup + 0x1C, 0xBEEF); });
    ASSERT_EQ(world.made.size(), 1u);
    const GuestWorld::Made& m = world.made[0];
    EXPECT_EQ(placed.setup, m.setup);
    EXPECT_EQ(placed.object, m.object);
    EXPECT_EQ(m.map, 14u);
    EXPECT_EQ(m.a1, 5u);
    EXPECT_EQ(m.a3, 0xFFFFFFFFu);
    EXPECT_EQ(m.stack_word, 0u);
    EXPECT_EQ(world.u16(m.setup), 612);
    EXPECT_EQ(world.u8(m.setup + 2), 8);
    EXPECT_EQ(world.u8(m.setup + 4), 1);
    EXPECT_EQ(world.f32(m.setup + 8), 1.5f);
    EXPECT_EQ(world.f32(m.setup + 0xC), -2.25f);
    EXPECT_EQ(world.f32(m.setup + 0x10), 3000.0f);
    EXPECT_EQ(world.u8(m.setup + 0x18), 7);
    EXPECT_EQ(world.u8(m.setup + 0x19), 8);
    EXPECT_EQ(world.u8(m.setup + 0x1A), 9);
    EXPECT_EQ(world.u16(m.setup + 0x1C), 0xBEEF);
    EXPECT_EQ(world.calls, (Calls{"new_setup(32,612)", "place(" + [&] {
                                      char t[16];
                                      std::snprintf(t, sizeof t, "%08X", m.setup);
                                      return std::string(t);
                                  }() + ",14)"}));
    EXPECT_EQ(world.sp(), sp);
    EXPECT_EQ(world.get(vare::kS0), 0x1234u);
}

TEST(RestorationMachinery, ASetupRecordOutsideGuestMemoryPlacesNothing) {
    GuestWorld world;
    world.add_function(0x800233F4, [](GuestContext& c) { c.r2 = static_cast<gpr>(static_cast<std::int32_t>(0x7FFFFFF0)); });
    const vare::restoration::Placement p{612, 0x20, 0, 0, 0, {}};
    testing::internal::CaptureStderr();
    const vare::restoration::Placed placed = vare::restoration::place_object(world.rdram, &world.ctx, 14, p, "test");
    EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
    EXPECT_EQ(placed.object, 0u);
    EXPECT_TRUE(world.made.empty());
}

TEST(RestorationMachinery, PlacementWalkStaysInItsDataAndInGuestMemory) {
    const struct {
        const char* label;
        std::uint16_t byte_length;
        std::vector<std::uint8_t> lengths; // length bytes of the records laid out
        std::uint32_t first_override;      // 0: the laid-out records
        std::size_t visited;
        bool warns;
    } cases[] = {
        {"all records", 4 * (6 + 8 + 6), {6, 8, 6}, 0, 3, false},
        {"the byte length ends it", 4 * (6 + 8), {6, 8, 6}, 0, 2, false},
        {"a length byte of 0 ends it", 0x400, {6, 0, 6}, 0, 1, false},
        {"a byte length of 0 means none", 0, {6, 8}, 0, 0, false},
        {"records outside guest memory", 0x400, {6}, 0x7FFFFFF0, 0, true},
        {"a record running out of guest memory", 0x400, {0xFF}, 0x9FFFFFF0, 0, true},
    };
    for (const auto& c : cases) {
        GuestWorld world;
        const std::uint32_t data = world.allocate(0x24), records = world.allocate(0x800);
        std::uint32_t at = records;
        for (const std::uint8_t length : c.lengths) {
            world.put_u8(at + 2, length);
            at += 4u * (length != 0 ? length : 2); // a record of length 0 is followed by more
        }
        std::uint32_t first = c.first_override != 0 ? c.first_override : records;
        if (c.first_override == 0x9FFFFFF0) {
            first = 0x80000000u + zephro::kGuestMemoryCommit - 0x10; // 16 bytes before the end
            world.put_u8(first + 2, 0xFF);
        }
        world.put_u16(data + 8, c.byte_length);
        world.put_u32(data + 0x20, first);
        world.put_u32(vare::restoration::game::kPlacementData, data);
        std::vector<std::uint32_t> seen;
        testing::internal::CaptureStderr();
        vare::restoration::for_each_placement(world.rdram, "test", [&](std::uint32_t r) {
            seen.push_back(r);
            return true;
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen.size(), c.visited) << c.label;
        EXPECT_EQ(vtest::one_warning(err), c.warns) << c.label << ": " << err;
        if (!c.warns) {
            EXPECT_EQ(err, "") << c.label;
        }
        if (c.visited > 1) {
            EXPECT_EQ(seen[1], records + 4u * c.lengths[0]) << c.label;
        }
    }
}

TEST(RestorationMachinery, ObjectListWalkStaysInGuestMemory) {
    GuestWorld world;
    const std::uint32_t a = world.object().type(5), b = world.object().type(6);
    const std::uint32_t list = world.u32(vtest::kObjectList);
    world.put_u32(list + 8, 0x7FFFFF00);                                       // outside: skipped
    world.put_u32(list + 12, 0x80000000u + zephro::kGuestMemoryCommit - 0x40); // runs out: skipped
    world.put_u32(vtest::kObjectList + 4, 4);
    std::vector<std::uint32_t> seen;
    testing::internal::CaptureStderr();
    vare::restoration::for_each_live_object(world.rdram, "test", [&](std::uint32_t o) {
        seen.push_back(o);
        return true;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{a, b}));
    EXPECT_EQ(vare::restoration::nearest_live_object(world.rdram, 6, 0, 0, "test"), b);
    EXPECT_TRUE(vare::restoration::live_object(world.rdram, a, 5, "test"));
    EXPECT_FALSE(vare::restoration::live_object(world.rdram, a, 6, "test"));
    // A count that takes the list past the end of guest memory: not walked, one warning.
    for (const std::uint32_t count : {0x40000000u, 0xFFFFFFFFu}) {
        world.put_u32(vtest::kObjectList + 4, count);
        seen.clear();
        testing::internal::CaptureStderr();
        vare::restoration::for_each_live_object(world.rdram, "test", [&](std::uint32_t o) {
            seen.push_back(o);
            return true;
        });
        EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr())) << count;
        EXPECT_TRUE(seen.empty()) << count;
    }
}

TEST(RestorationMachinery, AMapStateInterfaceOutsideGuestMemoryIsSkippedWithAWarning) {
    GuestWorld world;
    for (const std::uint32_t holder_value : {0u, 0x7FFFFFF0u}) {
        world.put_u32(vtest::kMapStatePointer, holder_value);
        testing::internal::CaptureStderr();
        std::uint32_t result = 99;
        EXPECT_FALSE(vare::restoration::call_slot(world.rdram, &world.ctx, vtest::kMapStatePointer, 0x40, {3}, "test", &result));
        EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
        EXPECT_EQ(result, 99u);
    }
    const std::uint32_t object = world.allocate(16);
    world.put_u32(vtest::kMapStatePointer, object);
    world.put_u32(object, 0xFFFFFFC0u); // the table's slot 0x40 wraps to 0
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vare::restoration::call_slot(world.rdram, &world.ctx, vtest::kMapStatePointer, 0x40, {3}, "test"));
    EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
    EXPECT_TRUE(world.calls.empty());
}

// --- Desert Vesper Point -----------------------------------------------------------------

class VesperPoint : public Restoration {
protected:
    void frame() { vare::desert_vesper_point::hook_player_frame(world.rdram, &world.ctx); }
    GuestWorld world;
};

TEST_F(VesperPoint, StoneHookKeepsBit1523OnlyWhenRestored) {
    const struct {
        std::uint32_t option;
        bool bit;
        std::uint32_t a1;
    } cases[] = {{1, true, 1}, {1, false, 0}, {0, true, 1}, {0, false, 1}};
    for (const auto& c : cases) {
        set("desert_vesper_point", c.option);
        world.bits[1523] = c.bit;
        world.set(vare::kA0, 1523);
        world.set(vare::kA1, 1);
        world.set(vare::kS0, 0x5150);
        const std::uint32_t sp = world.sp();
        vare::desert_vesper_point::hook_stone_place(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kA1), c.a1) << c.option << c.bit;
        EXPECT_EQ(world.get(vare::kA0), 1523u);
        EXPECT_EQ(world.get(vare::kS0), 0x5150u);
        EXPECT_EQ(world.sp(), sp);
    }
}

TEST_F(VesperPoint, TheLiftIsPlacedOncePerVisitWithItsSetupRecord) {
    world.map_loaded(21, true);
    frame();
    frame();
    ASSERT_EQ(world.made.size(), 1u);
    const GuestWorld::Made& m = world.made[0];
    EXPECT_EQ(m.map, 21u);
    EXPECT_EQ(m.stack_word, 0u);
    EXPECT_EQ(world.u16(m.setup), 1071);
    EXPECT_EQ(world.u8(m.setup + 2), 9);
    EXPECT_EQ(world.u8(m.setup + 4), 0); // left as the game made it
    EXPECT_EQ(world.f32(m.setup + 8), -275.0f);
    EXPECT_EQ(world.f32(m.setup + 0xC), -1373.0f);
    EXPECT_EQ(world.f32(m.setup + 0x10), 9280.0f);
    EXPECT_EQ(world.u16(m.setup + 0x1E), 0xFFFF);
    EXPECT_EQ(world.u16(m.setup + 0x20), 1512);
    EXPECT_EQ(world.f32(m.object + 0x10), -1486.0f);
    const std::uint32_t state = world.u32(m.object + 0xB8);
    EXPECT_EQ(world.u16(state + 8), 2);
    EXPECT_EQ(world.u16(state + 14), 0);
    EXPECT_EQ(vare::desert_vesper_point::lift_setup(), m.setup);

    world.map_loaded(21, false);
    frame();
    EXPECT_EQ(vare::desert_vesper_point::lift_setup(), 0u);
    world.map_loaded(21, true);
    frame();
    ASSERT_EQ(world.made.size(), 2u);
    EXPECT_EQ(vare::desert_vesper_point::lift_setup(), world.made[1].setup);
}

TEST_F(VesperPoint, OriginalPlacesNothingAndSwitchesNoGroup) {
    set("desert_vesper_point", 0);
    world.map_loaded(21, true);
    world.player = world.object().at(0, -1250, 0);
    frame();
    EXPECT_TRUE(world.made.empty());
    EXPECT_TRUE(world.calls.empty());
}

TEST_F(VesperPoint, AnOptionChangedToOriginalLeavesThePlacedLiftUntilTheMapUnloads) {
    world.map_loaded(21, true);
    frame();
    ASSERT_EQ(world.made.size(), 1u);
    set("desert_vesper_point", 0);
    frame();
    EXPECT_EQ(world.made.size(), 1u);
    const std::uint32_t lift = world.made[0].setup;
    const struct {
        const char* label;
        std::uint32_t t0;
        bool loaded;
        float f12;
    } cases[] = {{"the restored lift", lift, true, 113.0f},
                 {"a lift of the game's own", lift + 0x40, true, 40.0f},
                 {"after the map unloaded", lift, false, 40.0f}};
    for (const auto& c : cases) {
        world.map_loaded(21, c.loaded);
        frame();
        world.set(vare::kT0, c.t0);
        world.ctx.f12.fl = 40.0f;
        vare::desert_vesper_point::hook_lift_height(world.rdram, &world.ctx);
        EXPECT_EQ(world.ctx.f12.fl, c.f12) << c.label;
    }
}

TEST_F(VesperPoint, GroupSevenSwitchesOnAtTheCorridorsHeight) {
    const struct {
        float y;
        bool on;
    } cases[] = {{-1200.0f, true}, {-1300.0f, true}, {-1250.0f, true}, {-1199.9f, false}, {-1300.1f, false}};
    for (const auto& c : cases) {
        world.groups_on.clear();
        world.map_loaded(21, true);
        world.player = world.object().at(0, c.y, 0);
        frame();
        EXPECT_EQ(world.groups_on.count({21, 7}), c.on ? 1u : 0u) << c.y;
    }
    world.player = world.object().at(0, -1250, 0);
    frame();
    world.calls.clear();
    frame(); // already on: asked, not switched again
    EXPECT_EQ(world.calls, (Calls{"player", "group_on(21,7)"}));
    world.player = 0;
    world.calls.clear();
    frame();
    EXPECT_EQ(world.calls, (Calls{"player"}));
}

TEST_F(VesperPoint, LinesOnlyWithTheSwitchAlsoWhenEmpty) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value == nullptr) {
            unsetenv("VARE_LOG_VESPER_POINT");
        } else {
            setenv("VARE_LOG_VESPER_POINT", value, 1);
        }
        vare::reread_log_switches();
        vare::desert_vesper_point::reset_for_tests();
        world.groups_on.clear();
        world.made.clear();
        world.map_loaded(21, true);
        world.player = world.object().at(0, -1250, 0);
        testing::internal::CaptureStderr();
        frame();
        const std::string err = testing::internal::GetCapturedStderr();
        if (value == nullptr) {
            EXPECT_EQ(err, "");
        } else {
            ASSERT_EQ(world.made.size(), 1u);
            char expected[128];
            std::snprintf(expected, sizeof expected, "vesper point: lift placed (object 0x%08X)\nvesper point: group 7 on\n",
                          world.made[0].object);
            EXPECT_EQ(err, expected);
        }
    }
    unsetenv("VARE_LOG_VESPER_POINT");
    vare::reread_log_switches();
}

TEST_F(VesperPoint, ALiftWithoutAnObjectIsNotRetriedThisVisit) {
    world.placement_makes_objects = false;
    setenv("VARE_LOG_VESPER_POINT", "", 1);
    vare::reread_log_switches();
    world.map_loaded(21, true);
    testing::internal::CaptureStderr();
    frame();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vesper point: lift placed (object 0x00000000)\n");
    EXPECT_EQ(world.made.size(), 1u);
    EXPECT_EQ(vare::desert_vesper_point::lift_setup(), 0u);
    unsetenv("VARE_LOG_VESPER_POINT");
    vare::reread_log_switches();
}

// --- SkyPacer Fortress -------------------------------------------------------------------

class SkyPacer : public Restoration {
protected:
    void SetUp() override {
        Restoration::SetUp();
        vare::skypacer::reset_for_tests();
    }
    void TearDown() override {
        vare::skypacer::reset_for_tests();
        Restoration::TearDown();
    }
    // A baby in state `state_number` at (x, 0, 0) with a call radius of 300.
    std::uint32_t baby(float x, std::uint32_t state_number = 0) {
        const std::uint32_t b = world.object().at(x, 0, 0).setup(0, 0).state();
        world.put_u16(world.u32(b + 0x4C) + 0x18, 300);
        world.put_u32(world.u32(b + 0xB8) + 0xAC, state_number);
        return b;
    }
    void state(std::uint32_t b, std::uint32_t state_number) { world.put_u32(world.u32(b + 0xB8) + 0xAC, state_number); }
    void rescue_hook(std::uint32_t b) {
        world.set(vare::kA0, b);
        vare::skypacer::hook_baby_rescue(world.rdram, &world.ctx);
    }
    std::uint32_t group() { return world.bit_values[1134]; }
    GuestWorld world;
};

TEST_F(SkyPacer, ABabyCallingTwiceRestoresTheGroupFromBeforeItsFirstCall) {
    world.bit_values[1134] = 5;
    world.player = world.object().at(0, 0, 100);
    const std::uint32_t b = baby(0);
    world.curve(1, 0x20, 34, 8, 0, 0, 200);
    rescue_hook(b);
    EXPECT_EQ(group(), 0x20u);
    world.curve(2, 0x21, 34, 21, 0, 0, 50); // now nearer
    rescue_hook(b);
    EXPECT_EQ(group(), 0x21u);
    state(b, 12);
    rescue_hook(b);
    EXPECT_EQ(group(), 5u);
    rescue_hook(b); // forgotten: nothing more
    EXPECT_EQ(group(), 5u);
}

TEST_F(SkyPacer, TwoBabiesCallingInTurnLeaveTheFirstBabysGroup) {
    world.bit_values[1134] = 5;
    world.player = world.object().at(0, 0, 0);
    const std::uint32_t first = baby(100), second = baby(-100);
    world.curve(1, 0x20, 34, 9, 150, 0, 0);
    world.curve(2, 0x21, 34, 22, -150, 0, 0);
    rescue_hook(first);
    EXPECT_EQ(group(), 0x20u);
    rescue_hook(second);
    EXPECT_EQ(group(), 0x21u);
    state(second, 12);
    rescue_hook(second);
    EXPECT_EQ(group(), 0x20u);
}

TEST_F(SkyPacer, OnlyACallingBabyNearThePlayerSendsOswaToTheNearestPathCurve) {
    const struct {
        const char* label;
        std::uint32_t option;
        float player_x;      // the baby stands at 0, its call radius is 300
        std::uint32_t state; // state number
        std::uint16_t flags;
        std::uint8_t kind, subkind;
        float curve_x;
        std::uint32_t group; // bit 1134 afterwards (it starts at 5)
    } cases[] = {
        {"a call", 1, 299, 1, 0, 34, 8, 399, 0x20},
        {"state 4 calls", 1, 0, 4, 0, 34, 8, 0, 0x20},
        {"the player 300 away", 1, 300, 0, 0, 34, 8, 0, 5},
        {"state 2 does not call", 1, 0, 2, 0, 34, 8, 0, 5},
        {"a switched-off baby", 1, 0, 0, 0x4000, 34, 8, 0, 5},
        {"another kind", 1, 0, 0, 0, 33, 8, 0, 5},
        {"another subkind", 1, 0, 0, 0, 34, 10, 0, 5},
        {"a curve 401 away", 1, 0, 0, 0, 34, 8, 401, 5},
        {"Original", 0, 0, 0, 0, 34, 8, 0, 5},
    };
    for (const auto& c : cases) {
        set("skypacer_babies", c.option);
        vare::skypacer::reset_for_tests();
        world.curves.clear();
        world.bit_values[1134] = 5;
        world.player = world.object().at(c.player_x, 0, 0);
        const std::uint32_t b = baby(0, c.state);
        world.put_u16(b + 6, c.flags);
        world.curve(1, 0x20, c.kind, c.subkind, c.curve_x, 0, 0);
        world.curve(2, 0x30, 34, 8, 0, 0, 402); // out of reach
        rescue_hook(b);
        EXPECT_EQ(group(), c.group) << c.label;
    }
}

TEST_F(SkyPacer, BabyLinesOnlyWhenTheirSummaryChanges) {
    setenv("VARE_LOG_SKYPACER", "", 1);
    vare::reread_log_switches();
    set("skypacer_babies", 0);
    world.player = world.object().at(0, 0, 250);
    world.sidekick = world.object().at(0, 0, 100).state();
    const std::uint32_t b = baby(0, 3);
    testing::internal::CaptureStderr();
    rescue_hook(b);
    rescue_hook(b);
    world.put_u8(world.u32(world.sidekick + 0xB8) + 0x1C9, 0x20);
    rescue_hook(b);
    const std::string err = testing::internal::GetCapturedStderr();
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "skypacer: baby %08X at 0 0 0 state 3, Maerin 250 away, Oswa 100 at 0 0 100\n"
                  "skypacer: baby %08X at 0 0 0 state 3, Maerin 250 away, Oswa 100 at 0 0 100, on a find node\n",
                  b, b);
    EXPECT_EQ(err, expected);
    unsetenv("VARE_LOG_SKYPACER");
    vare::reread_log_switches();
}

TEST_F(SkyPacer, OswaStartsOffTheDeckAtTheNearestOtherPathCurve) {
    const struct {
        const char* label;
        std::uint32_t start_id;
        bool on_deck;
        bool moved;
    } cases[] = {{"a deck curve", 202924, true, true},
                 {"another deck curve", 273680, true, true},
                 {"not a deck curve", 5000, true, false},
                 {"bit 67 clear", 202849, false, false}};
    for (const auto& c : cases) {
        set("skypacer_babies", 0); // runs whatever the options say
        world.curves.clear();
        world.bits[67] = c.on_deck;
        world.sidekick = world.object().at(0, 0, 0).type(37);
        const std::uint32_t start = world.curve(c.start_id, 0x11, 34, 0, 0, 0, 0);
        world.curve(202850, 0x11, 34, 0, 1, 0, 0); // another deck curve: never taken
        world.curve(7001, 0x40, 33, 0, 2, 0, 0);   // not a path
        const std::uint32_t near = world.curve(7002, 0x41, 34, 0, 0, 30, 0);
        world.curve(7003, 0x42, 34, 0, 0, 0, 31);
        world.set(vare::kV0, start);
        world.set(vare::kS0, 0x77);
        vare::skypacer::hook_oswa_start(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kV0), c.moved ? near : start) << c.label;
        EXPECT_EQ(world.get(vare::kS0), 0x77u) << c.label;
    }
}

TEST_F(SkyPacer, TheTreasureLiftLowersAPlayerFromTheTop) {
    const struct {
        const char* label;
        std::uint32_t option;
        bool rider, barrel, roof_blown;
        std::uint32_t kind;
        float above; // the rider's y above the lift's
        bool lowered;
    } cases[] = {
        {"from the top", 1, true, false, false, 781, 151, true},
        {"150 above is not the top", 1, true, false, false, 781, 150, false},
        {"a barrel before bit 737", 1, true, true, false, 781, 200, false},
        {"a barrel once the roof is blown", 1, true, true, true, 781, 200, true},
        {"another lift", 1, true, false, false, 780, 200, false},
        {"nobody in the lift", 1, false, false, false, 781, 200, false},
        {"Original", 0, true, false, false, 781, 200, false},
    };
    for (const auto& c : cases) {
        set("treasure_lift", c.option);
        world.bits.clear();
        world.bits[737] = c.roof_blown;
        // The lift's x lies far below its y: a rider's height is compared with the y.
        const std::uint32_t lift = world.object().at(-11170, 1000, 18604);
        const std::uint32_t rider = world.object().at(0, 1000 + c.above, 0).state();
        if (c.barrel) {
            world.put_u32(world.u32(rider + 0xB8) + 0x868, world.object());
        }
        const std::uint32_t params = world.allocate(16);
        world.put_u32(params + 4, c.kind);
        world.put_u32(params + 8, 2248);
        world.set(vare::kS0, c.rider ? rider : 0);
        world.set(vare::kS1, lift);
        world.set(vare::kS3, params);
        const std::uint32_t sp = world.sp();
        vare::skypacer::hook_treasure_lift(world.rdram, &world.ctx);
        EXPECT_EQ(world.bits[2248], c.lowered) << c.label;
        EXPECT_EQ(world.sp(), sp) << c.label;
        EXPECT_EQ(world.get(vare::kS3), params) << c.label;
    }
    set("treasure_lift", 1);
    world.set(vare::kS0, world.object());
    world.set(vare::kS3, 0x7FFFFFF0);
    testing::internal::CaptureStderr();
    vare::skypacer::hook_treasure_lift(world.rdram, &world.ctx);
    EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
}

TEST_F(SkyPacer, TheWindHoldsAPlayerCarryingABarrelOnlyWhenRestored) {
    const struct {
        std::uint32_t option, carried;
        std::uint8_t byte_870;
        float f_808;
        bool holds;
    } cases[] = {{1, 0x80400000, 1, 2.5f, true},
                 {1, 0, 1, 2.5f, false},
                 {1, 0x80400000, 0, 2.5f, false},
                 {1, 0x80400000, 1, 0.0f, false},
                 {0, 0x80400000, 1, 2.5f, false}};
    for (const auto& c : cases) {
        set("wind_bridge", c.option);
        const std::uint32_t state = world.allocate(0x900);
        world.put_u32(state + 0x868, c.carried);
        world.put_u8(state + 0x870, c.byte_870);
        world.put_f32(state + 0x808, c.f_808);
        EXPECT_EQ(vare::wind_bridge::holds_player(world.rdram, state), c.holds)
            << c.option << " " << c.carried << " " << int(c.byte_870) << " " << c.f_808;
    }
    set("wind_bridge", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vare::wind_bridge::holds_player(world.rdram, 0x7FFFF000));
    EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
}

TEST_F(SkyPacer, TheLiftCurveSinksWithWindLevelsOneAndTwo) {
    const struct {
        std::uint8_t level;
        float y, expected;
    } cases[] = {{0, -5.0f, -5.0f}, {1, -5.0f, -5.978f}, {2, -5.0f, -5.5868f}, {3, -5.0f, -5.0f}, {1, 100.0f, 99.022f}};
    for (const auto& c : cases) {
        set("wind_bridge", 0); // the hook runs whatever the options say
        world.put_u8(vare::restoration::game::kWindLevel, c.level);
        std::uint32_t bits;
        std::memcpy(&bits, &c.y, 4);
        world.set(vare::kA2, bits);
        vare::wind_bridge::hook_lift_curve(world.rdram, &world.ctx);
        const std::uint32_t out = world.get(vare::kA2);
        float y;
        std::memcpy(&y, &out, 4);
        EXPECT_FLOAT_EQ(y, c.expected) << int(c.level);
        EXPECT_EQ(world.ctx.r6, static_cast<gpr>(static_cast<std::int32_t>(out))) << "sign-extended";
    }
}

TEST_F(SkyPacer, TheBalconyBabyIsPlacedOnTheHallsFloor) {
    const struct {
        const char* label;
        std::uint32_t option, map;
        bool moved;
    } cases[] = {{"Restored on map 12", 1, 12, true}, {"another map", 1, 11, false}, {"Original", 0, 12, false}};
    for (const auto& c : cases) {
        set("skypacer_babies", c.option);
        const std::uint32_t data = world.allocate(0x24), records = world.allocate(0x100);
        const std::uint32_t ids[] = {5, 10746, 77, 203763};
        for (int i = 0; i < 4; i++) {
            const std::uint32_t r = records + 0x20 * i;
            world.put_u8(r + 2, 8);
            world.put_f32(r + 8, 1.0f);
            world.put_u32(r + 0x14, ids[i]);
        }
        world.put_u16(data + 8, 0x80);
        world.put_u32(data + 0x20, records);
        world.put_u32(vare::restoration::game::kPlacementData, data);
        world.set(vare::kS0, c.map);
        vare::skypacer::hook_map_object_filter(world.rdram, &world.ctx);
        for (int i = 0; i < 4; i++) {
            const std::uint32_t r = records + 0x20 * i;
            const bool balcony = ids[i] == 10746 || ids[i] == 203763;
            EXPECT_EQ(world.f32(r + 8), balcony && c.moved ? -11170.0f : 1.0f) << c.label << " " << ids[i];
            EXPECT_EQ(world.f32(r + 0xC), balcony && c.moved ? 1866.0f : 0.0f) << c.label << " " << ids[i];
            EXPECT_EQ(world.f32(r + 0x10), balcony && c.moved ? 18604.0f : 0.0f) << c.label << " " << ids[i];
        }
    }
}

TEST_F(SkyPacer, OswaIsFreedOnlyWhenStuckOnTheDeck) {
    const struct {
        const char* label;
        bool bit67;
        std::uint32_t group;
        std::int16_t type;
        std::uint8_t stuck;
        bool freed;
    } cases[] = {
        {"stuck on the deck", true, 0x11, 37, 1, true}, {"bit 67 clear", false, 0x11, 37, 1, false},
        {"another group", true, 0x12, 37, 1, false},    {"another sidekick", true, 0x11, 36, 1, false},
        {"not stuck", true, 0x11, 37, 2, false},
    };
    setenv("VARE_LOG_SKYPACER", "", 1);
    vare::reread_log_switches();
    for (const auto& c : cases) {
        set("skypacer_babies", 0); // runs whatever the options say
        world.bits[67] = c.bit67;
        world.bit_values[1134] = c.group;
        world.sidekick = world.object().type(c.type).state();
        const std::uint32_t state = world.u32(world.sidekick + 0xB8);
        world.put_u8(state + 4, c.stuck);
        testing::internal::CaptureStderr();
        vare::skypacer::hook_oswa_freed(world.rdram, &world.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(world.u8(state + 4), c.freed ? 0 : c.stuck) << c.label;
        EXPECT_EQ(err, c.freed ? "skypacer: Oswa freed with 0x46E at the deck's 0x11, her path started again\n" : "") << c.label;
    }
    unsetenv("VARE_LOG_SKYPACER");
    vare::reread_log_switches();
}

} // namespace
