// The ending and the Ostrevan dragon on the fake guest world, with their options Restored and
// Original: the credits after Velgrim's fall, the dragon's health setting, the RuneCairn it
// leaves, the door warps on an injected clock, the arena's magic, the Loam Sentinel's item list
// and the small hooks.
#include "game_services.h"
#include "guest_world.h"
#include "restoration_fixture.h"

#include "hooks/ending_dragon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using vtest::GuestWorld;
using Calls = std::vector<std::string>;

using vtest::hex8;

// Both hook modules keep state between calls, such as counters, handled dragons and timers, so the
// fixture clears it on both sides of each test. The base class is set up first and taken down
// last, because it provides the world and the options the hooks use.
class EndingDragon : public vtest::RestorationWorldTest {
protected:
    void SetUp() override {
        RestorationWorldTest::SetUp();
        vare::ending::reset_for_tests();
        vare::ostrevan_dragon::reset_for_tests();
        vare::ostrevan_dragon::set_clock([] { return now; });
        now = 1'000'000'000'000ull;
    }
    void TearDown() override {
        vare::ostrevan_dragon::set_clock(nullptr);
        // The setting is removed before the reset. The tests below also change it before a reset,
        // so the next use of the hooks begins with the environment as it then is.
        unsetenv("VARE_DRAGON_HEALTH");
        vare::ostrevan_dragon::reset_for_tests();
        vare::ending::reset_for_tests();
        RestorationWorldTest::TearDown();
    }
    // Static, because the clock is a lambda without captures and could not reach a member of the
    // fixture. The value is in nanoseconds, and tests move it forward by hand.
    static inline std::uint64_t now = 0;
};

// --- Ending ------------------------------------------------------------------------------

class Ending : public EndingDragon {
protected:
    // Velgrim's fall sequence: setup halfword 1966 at +0x1A, the fall flag in its state block.
    std::uint32_t sequence(std::uint16_t id = 1966) {
        // The hook identifies the sequence through the setup record, whose pointer is at +0x4C of
        // the object. The state block, at +0xB8, carries the fall flag as bit 0x04 of its first
        // byte.
        const std::uint32_t s = world.object().setup(0, 0).state();
        world.put_u16(world.u32(s + 0x4C) + 0x1A, id);
        return s;
    }
    void falling(std::uint32_t s, bool on) { world.put_u8(world.u32(s + 0xB8), on ? 0x04 : 0x00); }
    void fall_hook(std::uint32_t s) {
        world.set(vare::kA0, s);
        vare::ending::hook_velgrim_fall(world.rdram, &world.ctx);
    }
    // Calls after the fall stopped until the credits start (0: not within 40).
    int calls_until_credits(std::uint32_t s) {
        // The result counts from 1, so 15 means that the fifteenth call started the credits.
        // `game.modes` must be empty on entry, or the first call would be taken for the start. The
        // limit of 40 ends the loop when no credits come.
        for (int i = 1; i <= 40; i++) {
            fall_hook(s);
            if (!game.modes.empty()) {
                return i;
            }
        }
        return 0;
    }
};

TEST_F(Ending, TheCreditsStartOnTheFifteenthCallAfterTheFallStops) {
    const std::uint32_t s = sequence();
    falling(s, true);
    // The hook has to see the fall in progress before its end can count; these two calls do that
    // and are not part of the fifteen.
    fall_hook(s);
    fall_hook(s);
    falling(s, false);
    const std::uint32_t sp = world.sp();
    EXPECT_EQ(calls_until_credits(s), 15);
    EXPECT_EQ(game.modes, (std::vector<std::uint32_t>{15}));
    // Only the last two calls matter, and their order does: the boss fight is closed before the
    // mode changes to 15.
    const Calls tail(world.calls.end() - 2, world.calls.end());
    EXPECT_EQ(tail, (Calls{"boss_end", "game_mode(15)"}));
    EXPECT_EQ(world.sp(), sp);
    // Forgotten: more calls start nothing.
    game.modes.clear();
    EXPECT_EQ(calls_until_credits(s), 0);
}

TEST_F(Ending, ARestartedFallResetsTheCount) {
    const std::uint32_t s = sequence();
    falling(s, true);
    fall_hook(s);
    falling(s, false);
    // Fourteen calls are one short of the fifteen needed. If the count went on after the restart,
    // the credits would come on the first call after the second fall, not the fifteenth.
    for (int i = 0; i < 14; i++) {
        fall_hook(s);
    }
    falling(s, true);
    fall_hook(s);
    falling(s, false);
    EXPECT_TRUE(game.modes.empty());
    EXPECT_EQ(calls_until_credits(s), 15);
}

TEST_F(Ending, OnlyVelgrimsFallWithTheOptionRestored) {
    const struct {
        const char* label;
        std::uint32_t option;
        std::uint16_t id;
        bool credits;
    } cases[] = {{"Restored", 1, 1966, true}, {"Original", 0, 1966, false}, {"another sequence", 1, 1965, false}};
    for (const auto& c : cases) {
        set("ending", c.option);
        vare::ending::reset_for_tests();
        game.modes.clear();
        const std::uint32_t s = sequence(c.id);
        // Each case goes through a complete fall, so the option or the id is the only reason for
        // the credits to stay away. The reset drops the sequence remembered from the case before.
        falling(s, true);
        fall_hook(s);
        falling(s, false);
        EXPECT_EQ(calls_until_credits(s) != 0, c.credits) << c.label;
    }
    // A sequence without a setup record is left alone.
    const std::uint32_t bare = world.object().state();
    world.set(vare::kA0, bare);
    world.calls.clear();
    vare::ending::hook_velgrim_fall(world.rdram, &world.ctx);
    EXPECT_TRUE(world.calls.empty());
}

TEST_F(Ending, TheCreditsGoToTheTitleAfterPageNineAndSetTheSkipFlag) {
    // Page 9 is the last one shown: 9 leaves the mode alone and 10 switches to mode 2. The hook
    // runs in the middle of a guest function, so v0 and a3 must come back with the values they
    // had, even after the call that changes the mode.
    for (const std::uint32_t page : {9u, 10u}) {
        game.modes.clear();
        set("ending", 0); // not read
        world.set(vare::kV0, page);
        world.set(vare::kA3, 0x1234);
        vare::ending::hook_credits_done(world.rdram, &world.ctx);
        EXPECT_EQ(game.modes, page > 9 ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{}) << page;
        EXPECT_EQ(world.get(vare::kV0), page);
        EXPECT_EQ(world.get(vare::kA3), 0x1234u);
    }
    for (const std::uint32_t mode : {14u, 15u}) {
        world.put_u32(vtest::kCurrentMode, mode);
        // The flag is bit 0 of v1, added to what is there: in mode 15, 0x10 becomes 0x11. Mode 14
        // is the neighbouring value and must leave the register alone.
        world.set(vare::kV1, 0x10);
        vare::ending::hook_skip_flag(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kV1), mode == 15 ? 0x11u : 0x10u) << mode;
    }
}

TEST_F(Ending, VelgrimLinesOnlyWithTheirSwitch) {
    // The silent pass comes first, because logging stays on for the rest of the test once it is
    // switched on. The same steps run both times, so the output depends on the switch alone.
    for (const bool on : {false, true}) {
        if (on) {
            log_on("VARE_LOG_VELGRIM");
        }
        vare::ending::reset_for_tests();
        game.modes.clear();
        const std::uint32_t s = sequence();
        falling(s, true);
        fall_hook(s);
        falling(s, false);
        testing::internal::CaptureStderr();
        calls_until_credits(s);
        world.set(vare::kV0, 10);
        vare::ending::hook_credits_done(world.rdram, &world.ctx);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  on ? "velgrim: his fall has played, the credits\nvelgrim: the credits have played, the title\n" : "");
    }
}

// --- The dragon --------------------------------------------------------------------------

class Dragon : public EndingDragon {
protected:
    // A dragon (setup type 1241) whose state word holds `health` in bits 9 to 16.
    std::uint32_t dragon(std::uint32_t health, std::uint32_t other_bits = 0x80000001) {
        const std::uint32_t d = world.object().setup(0, 0).state();
        world.put_u16(world.u32(d + 0x4C), 1241);
        world.put_u32(world.u32(d + 0xB8), (other_bits & ~0x1FE00u) | (health << 9));
        return d;
    }
    std::uint32_t health(std::uint32_t d) { return (world.u32(world.u32(d + 0xB8)) >> 9) & 0xFF; }
    // The result tells the caller how to go on: 0 runs the dragon's own function and 1 returns
    // from it at once.
    std::int32_t state_hook(std::uint32_t d) {
        world.set(vare::kA0, d);
        return vare::ostrevan_dragon::hook_dragon_state(world.rdram, &world.ctx);
    }
};

TEST_F(Dragon, TheHealthSettingReplacesEachDragonsHealthOnce) {
    const struct {
        const char* value; // nullptr: unset
        std::uint32_t health;
    } cases[] = {{"0", 0}, {"300", 44}, {nullptr, 77}, {"12abc", 12}};
    // The setting is read as a leading number and cut to the field's eight bits: "300" gives 300 -
    // 256 = 44 and "12abc" gives 12. With the variable unset, the health of 77 stays.
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            setenv("VARE_DRAGON_HEALTH", c.value, 1);
        } else {
            unsetenv("VARE_DRAGON_HEALTH");
        }
        vare::ostrevan_dragon::reset_for_tests();
        const std::uint32_t d = dragon(77);
        EXPECT_EQ(state_hook(d), 0);
        EXPECT_EQ(health(d), c.health) << (c.value ? c.value : "unset");
        EXPECT_EQ(world.u32(world.u32(d + 0xB8)) & ~0x1FE00u, 0x80000001u) << "other bits kept";
        // Once per dragon: a later hit's health stays.
        world.put_u32(world.u32(d + 0xB8), 0x80000001u | (5u << 9));
        state_hook(d);
        EXPECT_EQ(health(d), 5u);
    }
    // Another type, or Original: untouched.
    setenv("VARE_DRAGON_HEALTH", "0", 1);
    vare::ostrevan_dragon::reset_for_tests();
    const std::uint32_t other = dragon(77);
    world.put_u16(world.u32(other + 0x4C), 1240);
    state_hook(other);
    EXPECT_EQ(health(other), 77u);
    set("ostrevan_dragon", 0);
    // A new dragon is needed here, since one already handled would keep its health even with the
    // option on.
    const std::uint32_t d = dragon(77);
    EXPECT_EQ(state_hook(d), 0);
    EXPECT_EQ(health(d), 77u);
}

TEST_F(Dragon, AGoneDragonIsSwitchedOffOnceAndItsFunctionsReturn) {
    const std::uint32_t d = dragon(10);
    EXPECT_EQ(state_hook(d), 0);
    // Either bit alone means that the dragon is gone. Putting the halfword at +6 back to 0x0001
    // makes the same dragon count as switched on, so the second bit is tested without a reset.
    for (const auto& [bit, value] : {std::pair{1960u, 1u}, std::pair{1524u, 1u}}) {
        world.bits.clear();
        world.bits[bit] = value != 0;
        world.put_u16(d + 6, 0x0001);
        world.calls.clear();
        // The first call adds 0x4000 to the halfword, keeps the low bit and switches the object
        // off. The second still returns 1, so the dragon's function stays skipped, but must not
        // call object_off again.
        EXPECT_EQ(state_hook(d), 1) << bit;
        EXPECT_EQ(world.u16(d + 6), 0x4001) << bit;
        EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), "object_off(" + hex8(d) + ")"), 1) << bit;
        world.calls.clear();
        EXPECT_EQ(state_hook(d), 1) << bit;
        EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), "object_off(" + hex8(d) + ")"), 0) << bit;
    }
}

TEST_F(Dragon, TheFirstHitOnADragonWithNoHealthPlacesTheRuneCairnAtThePlayer) {
    setenv("VARE_DRAGON_HEALTH", "0", 1);
    vare::ostrevan_dragon::reset_for_tests();
    world.player = world.object().at(1900, -1800, -6000).type(31);
    const std::uint32_t d = dragon(50);
    // This call applies the setting of 0 to a dragon that was made with 50. The update hook then
    // finds it without health; it takes the state block from s4, not from the object.
    state_hook(d);
    world.set(vare::kS4, world.u32(d + 0xB8));
    vare::ostrevan_dragon::hook_dragon_update(world.rdram, &world.ctx);
    ASSERT_EQ(world.made.size(), 1u);
    EXPECT_EQ(world.made[0].map, 53u);
    // The new object's first state byte is 2 after placing.
    EXPECT_EQ(world.u8(world.u32(world.made[0].object + 0xB8)), 2);
    // Not again once the stone's bits are set, nor with health left, nor Original.
    const struct {
        const char* label;
        std::uint32_t option, health;
        bool bit1960, bit1524;
    } cases[] = {{"bit 1960", 1, 0, true, false},
                 {"bit 1524", 1, 0, false, true},
                 {"health left", 1, 3, false, false},
                 {"Original", 0, 0, false, false}};
    // In each case one thing alone prevents the placing. The bits are set anew every time, so a
    // bit from one case cannot hide the effect of the next.
    for (const auto& c : cases) {
        set("ostrevan_dragon", c.option);
        world.made.clear();
        world.bits[1960] = c.bit1960;
        world.bits[1524] = c.bit1524;
        world.put_u32(world.u32(d + 0xB8), c.health << 9);
        vare::ostrevan_dragon::hook_dragon_update(world.rdram, &world.ctx);
        EXPECT_TRUE(world.made.empty()) << c.label;
    }
}

TEST_F(Dragon, TheWarpPositionsOfTheDoorWarps) {
    const struct {
        std::uint32_t option, warp;
        float x, y, z;
        std::uint32_t layer;
    } cases[] = {
        {1, 89, 1925, -1805, -5965, 0}, {1, 84, 1659, -1822, -6121, 0xFFFFFFFF}, {1, 88, 1, 2, 3, 7}, {0, 89, 1, 2, 3, 7}};
    for (const auto& c : cases) {
        set("ostrevan_dragon", c.option);
        const std::uint32_t destination = world.allocate(16);
        // The destination is filled with 1, 2, 3 and layer 7 first, so a warp the hook does not
        // handle is recognised by these values still being there. The pointer to it and the warp
        // number are read from the stack at +0x1C and +0x20. 0xFFFFFFFF is layer -1.
        world.put_f32(destination, 1);
        world.put_f32(destination + 4, 2);
        world.put_f32(destination + 8, 3);
        world.put_u32(destination + 12, 7);
        world.put_u32(world.sp() + 0x1C, destination);
        world.put_u32(world.sp() + 0x20, c.warp);
        vare::ostrevan_dragon::hook_warp_position(world.rdram, &world.ctx);
        EXPECT_EQ(world.f32(destination), c.x) << c.warp;
        EXPECT_EQ(world.f32(destination + 4), c.y) << c.warp;
        EXPECT_EQ(world.f32(destination + 8), c.z) << c.warp;
        EXPECT_EQ(world.u32(destination + 12), c.layer) << c.warp;
    }
}

// Adds a player with a magic block: current value at +4 and maximum at +6, reached through +0x34C
// of the player's state. The base set-up has to run first, because it provides the world these are
// allocated in.
class DoorWarp : public Dragon {
protected:
    void SetUp() override {
        Dragon::SetUp();
        world.player = world.object().type(31).state();
        magic = world.allocate(16);
        world.put_u32(world.u32(world.player + 0xB8) + 0x34C, magic);
        world.put_u16(magic + 4, 100);
        world.put_u16(magic + 6, 100);
        // Stands in for the guest function that changes the player's magic. It adds r5 without a
        // limit, so the expected totals come out only if the hook passes exactly the missing
        // amount, for example 100 - 19 = 81.
        game.object_slot(world.player, 0x3C, [this](GuestContext& c) {
            const auto add = static_cast<std::uint32_t>(c.r5);
            world.put_u16(magic + 4, static_cast<std::uint16_t>(world.u16(magic + 4) + add));
        });
    }
    // The layer is a signed byte at a fixed address, not part of the player's object. The tests
    // use 0 for the room and -1 for the arena outside.
    void stand(float x, float y, float z, std::int8_t layer) {
        world.put_f32(world.player + 0x18, x);
        world.put_f32(world.player + 0x1C, y);
        world.put_f32(world.player + 0x20, z);
        world.put_u8(vare::restoration::game::kPlayerLayer, static_cast<std::uint8_t>(layer));
    }
    // Returns the warp number, or -1 for none. The hook may call guest functions, which change
    // registers, so the whole context is compared and not just the result.
    std::int32_t ask() {
        const GuestContext before = world.ctx;
        const std::int32_t warp = vare::ostrevan_dragon::hook_door_warp(world.rdram, &world.ctx);
        EXPECT_EQ(std::memcmp(&before, &world.ctx, sizeof before), 0) << "the context is restored";
        return warp;
    }
    static constexpr std::uint64_t kSecond = 1'000'000'000ull;
    std::uint32_t magic = 0;
};

TEST_F(DoorWarp, StandingInTheRoomAfterTheDragonIsGoneWarpsOutAfterThreeSecondsThenNotForFive) {
    // Bit 1960 says that the dragon is gone, which the room's way out depends on. The first call
    // in the room only starts the timer.
    world.bits[1960] = true;
    stand(1900, -1800, -6000, 0);
    EXPECT_EQ(ask(), -1); // armed now
    // One nanosecond short of three seconds gives nothing and exactly three seconds gives the
    // warp, so the limit itself counts as reached.
    now += 3 * kSecond - 1;
    EXPECT_EQ(ask(), -1);
    now += 1;
    EXPECT_EQ(ask(), 84);
    // No door warp for five seconds, wherever the player stands.
    now += 5 * kSecond - 1;
    EXPECT_EQ(ask(), -1);
    now += 1;
    EXPECT_EQ(ask(), -1); // armed again
    now += 3 * kSecond;
    EXPECT_EQ(ask(), 84);
}

TEST_F(DoorWarp, LeavingTheRoomOrTheDragonAliveDisarms) {
    world.bits[1960] = true;
    stand(1900, -1800, -6000, 0);
    ask();
    now += 2 * kSecond;
    // An x of 1279 is just outside the room's box. The call made there stops the timer; coming
    // back starts a new one, so four seconds after the first arming there is still no warp.
    stand(1279, -1800, -6000, 0); // out of the box
    EXPECT_EQ(ask(), -1);
    stand(1900, -1800, -6000, 0);
    now += 2 * kSecond;
    EXPECT_EQ(ask(), -1); // armed anew
    now += 3 * kSecond;
    EXPECT_EQ(ask(), 84);
    // Ten seconds take the clock past the pause after a warp, so the -1 results from here on come
    // from the conditions under test. Each condition is asked twice, ten seconds apart: the first
    // call alone could have been an arming one, and the second shows that it was not.
    now += 10 * kSecond;
    world.bits.clear(); // the dragon alive
    EXPECT_EQ(ask(), -1);
    now += 10 * kSecond;
    EXPECT_EQ(ask(), -1);
    stand(1900, -1800, -6000, 3); // another layer
    world.bits[1960] = true;
    EXPECT_EQ(ask(), -1);
    now += 10 * kSecond;
    EXPECT_EQ(ask(), -1);
}

TEST_F(DoorWarp, TheWonArenaLeadsIntoTheRoom) {
    // The door's box includes its edges: x from 1860 to 2160 and z from -6160 to -5900. The values
    // 1859 and -6161 are one unit outside. Bit 1545 stands for the won arena, and the dragon must
    // still be there.
    const struct {
        const char* label;
        float x, z;
        bool won, gone;
        std::int32_t warp;
    } cases[] = {
        {"at the door", 1860, -6160, true, false, 89},     {"the other edge", 2160, -5900, true, false, 89},
        {"not won", 2000, -6000, false, false, -1},        {"the dragon gone", 2000, -6000, true, true, -1},
        {"beside the door", 1859, -6000, true, false, -1}, {"in front of it", 2000, -6161, true, false, -1},
    };
    for (const auto& c : cases) {
        // Unlike the way out, this warp comes on the first call. A warp in one case would block
        // the next for five seconds, so each case starts ten seconds later.
        now += 10 * kSecond;
        world.bits.clear();
        world.bits[1545] = c.won;
        world.bits[1960] = c.gone;
        stand(c.x, -1800, c.z, -1);
        EXPECT_EQ(ask(), c.warp) << c.label;
    }
    set("ostrevan_dragon", 0);
    now += 10 * kSecond;
    // These two checks repeat a position and bits that would warp, so only the option, and then
    // the missing player, can account for the -1.
    world.bits[1545] = true;
    world.bits[1960] = false;
    stand(2000, -1800, -6000, -1);
    EXPECT_EQ(ask(), -1);
    set("ostrevan_dragon", 1);
    world.player = 0;
    EXPECT_EQ(ask(), -1);
}

TEST_F(DoorWarp, TheArenaFillsMagicBelowAFifthWhileItsFightIsOn) {
    const struct {
        std::uint16_t current, maximum;
        bool fight_over;
        std::uint16_t after;
    } cases[] = {{19, 100, false, 100}, {20, 100, false, 20}, {0, 40, false, 40}, {19, 100, true, 19}};
    for (const auto& c : cases) {
        now += 10 * kSecond;
        world.bits[1576] = c.fight_over;
        world.put_u16(magic + 4, c.current);
        world.put_u16(magic + 6, c.maximum);
        stand(1500, -1800, -6500, -1);
        EXPECT_EQ(ask(), -1);
        EXPECT_EQ(world.u16(magic + 4), c.after) << c.current << "/" << c.maximum;
    }
    // Outside the arena's box: nothing.
    world.bits[1576] = false;
    // The maximum is still 100 from the last case and the fight is on, so a magic of 1 would be
    // filled if x = 1299 counted as inside.
    world.put_u16(magic + 4, 1);
    stand(1299, -1800, -6500, -1);
    ask();
    EXPECT_EQ(world.u16(magic + 4), 1);
}

TEST_F(DoorWarp, DragonLinesOnlyWithTheSwitch) {
    for (const bool on : {false, true}) {
        if (on) {
            log_on("VARE_LOG_DRAGON");
        }
        vare::ostrevan_dragon::reset_for_tests();
        world.bits[1960] = true;
        // Set again in each pass, because the silent pass fills the magic as well and would leave
        // nothing to log in the second one.
        world.put_u16(magic + 4, 10);
        stand(1900, -1800, -6000, 0);
        testing::internal::CaptureStderr();
        now += 10 * kSecond;
        // This call arms the timer and the one three seconds later warps, which gives the first
        // line. The move to the arena gives the second, once the pause after the warp is over. The
        // state hook gives the third: 7 x 512 = 0xE00, so the state word is 80000E01.
        ask();
        now += 3 * kSecond;
        ask();
        stand(1500, -1800, -6500, -1);
        now += 10 * kSecond;
        ask();
        const std::uint32_t d = dragon(7);
        state_hook(d);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), on ? "dragon: the door warps to 84 from 1900 -1800 -6000, layer 0\n"
                                                               "dragon: the arena fills magic from 10 to 100\n"
                                                               "dragon: 0x" +
                                                                   hex8(d) + " state 0x" + hex8(0x80000001u | (7u << 9)) + "\n"
                                                             : "");
    }
}

// --- The Loam Sentinel's item list ---------------------------------------------------------

class ItemList : public Dragon {
protected:
    void SetUp() override {
        Dragon::SetUp();
        world.player = world.object().type(31);
    }
    // Two lists of records (first halfword = item, then two marker words), each with its end.
    std::uint32_t lists(const std::vector<std::int16_t>& first, const std::vector<std::int16_t>& second) {
        const std::uint32_t at = world.allocate(12 * 140);
        std::uint32_t r = at;
        for (const auto* list : {&first, &second}) {
            for (const std::int16_t item : *list) {
                world.put_u16(r, static_cast<std::uint16_t>(item));
                world.put_u32(r + 4, 0xA0000000u | static_cast<std::uint16_t>(item));
                world.put_u32(r + 8, r);
                r += 12;
            }
            world.put_u16(r, 0xFFFF);
            world.put_u32(r + 4, 0xE0D);
            r += 12;
        }
        return at;
    }
    // The list goes in and comes out in a0: the same address means no change, another one means
    // that a copy is used. s0 is live in the game's function at this point and must keep its
    // value.
    std::uint32_t hook(std::uint32_t list) {
        world.set(vare::kA0, list);
        world.set(vare::kS0, 0x5E);
        vare::ostrevan_dragon::hook_item_list(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kS0), 0x5Eu);
        return world.get(vare::kA0);
    }
    std::vector<std::uint32_t> words(std::uint32_t at, std::uint32_t records) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < 3 * records; i++) {
            out.push_back(world.u32(at + 4 * i));
        }
        return out;
    }
};

TEST_F(ItemList, TheBlueMushroomsComeFirstInACopyOfTheFirstList) {
    // The first list takes records 0 to 3, its end included, so the second starts at record 4 with
    // item 8 and the first 193 is record 5. The copy needs one record for the 193 and four for the
    // first list: 5 x 12 = 60 bytes.
    const std::uint32_t list = lists({5, 6, 7}, {8, 193, 193});
    const std::uint32_t copy = hook(list);
    ASSERT_NE(copy, list);
    ASSERT_EQ(game.allocations, (std::vector<std::uint32_t>{copy}));
    EXPECT_EQ(world.calls.back(), "allocate(60)");
    std::vector<std::uint32_t> expected = words(list + 12 * 5, 1); // the first 193 of the second list
    for (const std::uint32_t w : words(list, 4)) {                 // the first list and its end
        expected.push_back(w);
    }
    EXPECT_EQ(words(copy, 5), expected);
    // Reused while the first list keeps its length.
    EXPECT_EQ(hook(lists({1, 2, 3}, {193})), copy);
    EXPECT_EQ(world.u16(copy + 12), 1);
    EXPECT_EQ(game.allocations.size(), 1u);
    // Another length: no change.
    const std::uint32_t longer = lists({1, 2, 3, 4}, {193});
    EXPECT_EQ(hook(longer), longer);
    EXPECT_EQ(game.allocations.size(), 1u);
}

TEST_F(ItemList, PassedThroughUnchanged) {
    // With 64 items the end record is the 65th, one beyond where the hook stops looking. The limit
    // keeps it from running through memory when a list has no end.
    std::vector<std::int16_t> long_list(64, 3);
    const struct {
        const char* label;
        std::vector<std::int16_t> first, second;
        std::int16_t player_type;
        std::uint32_t option;
    } cases[] = {
        {"the first list holds 193", {5, 193}, {193}, 31, 1},
        {"no 193 in the second list", {5}, {6, 7}, 31, 1},
        {"an empty second list", {5}, {}, 31, 1},
        {"no end among 64 records", long_list, {193}, 31, 1},
        {"the player is not of type 31", {5}, {193}, 30, 1},
        {"Original", {5}, {193}, 31, 0},
    };
    for (const auto& c : cases) {
        set("ostrevan_dragon", c.option);
        world.put_u16(world.player + 0x46, static_cast<std::uint16_t>(c.player_type));
        const std::uint32_t list = lists(c.first, c.second);
        EXPECT_EQ(hook(list), list) << c.label;
        EXPECT_TRUE(game.allocations.empty()) << c.label;
    }
    set("ostrevan_dragon", 1);
    world.put_u16(world.player + 0x46, 31);
    // The list and the option would both lead to a copy here, so the missing player alone stops
    // it.
    world.player = 0;
    const std::uint32_t list = lists({5}, {193});
    EXPECT_EQ(hook(list), list) << "no player";
    // A failed allocation leaves the list; the next call tries again.
    world.player = world.object().type(31);
    // A failure must not be remembered as a block or as a refusal: the failing call returns the
    // original list, and the same list gives a copy as soon as memory is available.
    game.allocation_fails = true;
    EXPECT_EQ(hook(list), list);
    game.allocation_fails = false;
    EXPECT_NE(hook(list), list);
    EXPECT_EQ(game.allocations.size(), 1u);
}

TEST_F(ItemList, ABlockTheGameFreedOrReusedIsNotUsedAgain) {
    const std::uint32_t list = lists({5, 6}, {193});
    const std::uint32_t copy = hook(list);
    // A new game frees the heap: the old block is not written again.
    game.reset_heap();
    // The marker plays the part of data the game put where the freed block was. It must survive
    // the next call, which has to allocate a new block although the hook still remembers the old
    // address.
    world.put_u32(copy, 0x11111111);
    const std::uint32_t second = hook(list);
    EXPECT_NE(second, copy);
    EXPECT_EQ(world.u32(copy), 0x11111111u);
    // The block still in use but holding the game's own data now.
    world.put_u32(second + 4, 0x22222222);
    const std::uint32_t third = hook(list);
    EXPECT_NE(third, second);
    EXPECT_EQ(world.u32(second + 4), 0x22222222u);
    // Untouched since: reused.
    EXPECT_EQ(hook(list), third);
    // The three are the first copy, the one after the heap was cleared and the one after the
    // overwritten block; the last call added none.
    EXPECT_EQ(game.allocations.size(), 3u);
}

TEST_F(ItemList, ABlockTheHeapTablesDoNotShowIsKeptWhileItsContentsAreTheHooks) {
    // The heap tables cannot confirm the block in this case, so the comparison with what the hook
    // last wrote has to decide. Taking a missing entry for a freed block would allocate on each
    // call and use up the heap.
    game.in_heap_table = false;
    const std::uint32_t list = lists({5, 6}, {193});
    const std::uint32_t copy = hook(list);
    EXPECT_EQ(hook(list), copy);
    EXPECT_EQ(hook(list), copy);
    EXPECT_EQ(game.outside_table, 1u);
    // Offset 16 is the second word of the second record, past the 193 at the front, so a check of
    // the first record alone would miss this change.
    world.put_u32(copy + 16, 0x33333333); // reused by the game
    const std::uint32_t second = hook(list);
    EXPECT_NE(second, copy);
    EXPECT_EQ(world.u32(copy + 16), 0x33333333u);
    EXPECT_EQ(game.outside_table, 2u);
}

// --- Small hooks ---------------------------------------------------------------------------

TEST_F(Dragon, TheIceSpellCanBeTakenAndCast) {
    for (const std::uint32_t option : {1u, 0u}) {
        set("ostrevan_dragon", option);
        const std::uint32_t spell = world.object().type(74).state();
        // The bytes at 10 and 12 are the two that get the value 6. Byte 11 lies between them and
        // is checked so that a wider write, such as a halfword, is caught.
        const std::uint32_t slots = world.allocate(32);
        world.put_u32(spell + 0x78, slots);
        world.put_u8(spell + 0xD4, 2);
        world.set(vare::kA0, spell);
        vare::ostrevan_dragon::hook_ice_spell(world.rdram, &world.ctx);
        EXPECT_EQ(world.u8(slots + 10), option == 1 ? 6 : 0) << option;
        EXPECT_EQ(world.u8(slots + 11), 0) << option;
        EXPECT_EQ(world.u8(slots + 12), option == 1 ? 6 : 0) << option;
        EXPECT_EQ(world.f32(world.u32(spell + 0xB8) + 8), option == 1 ? 24.0f : 0.0f) << option;
    }
    set("ostrevan_dragon", 1);
    // An object of type 75 has no slots here, and its state must stay at zero: the hook looks at
    // the type before it writes anything.
    const std::uint32_t other = world.object().type(75).state();
    world.set(vare::kA0, other);
    vare::ostrevan_dragon::hook_ice_spell(world.rdram, &world.ctx);
    EXPECT_EQ(world.f32(world.u32(other + 0xB8) + 8), 0.0f);
}

TEST_F(Dragon, Type1486PassesTheCheckForType45AndKeepsItsType) {
    const struct {
        // Two hooks work as a pair. The first turns 1486 in t6 into 45, so that the game's check
        // passes, and remembers doing so; the second puts 1486 back into a2. Only the low half of
        // t6 counts: 0x100005CE has 0x05CE, which is 1486.
        std::uint32_t option, t6, t6_after, a2_after;
    } cases[] = {{1, 1486, 45, 1486}, {1, 0x100005CE, 45, 1486}, {1, 44, 44, 45}, {0, 1486, 1486, 45}};
    for (const auto& c : cases) {
        set("ostrevan_dragon", c.option);
        world.set(vare::kT6, c.t6);
        vare::ostrevan_dragon::hook_mark_object(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kT6), c.t6_after) << c.t6;
        world.set(vare::kA2, 45);
        vare::ostrevan_dragon::hook_object_type(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kA2), c.a2_after) << c.t6;
        // The memory lasts from one hook to the other, so a type other than 1486 is passed through
        // the first hook to clear it. The option is switched on for that, whatever the case before
        // had.
        world.set(vare::kT6, 44);
        set("ostrevan_dragon", 1);
        vare::ostrevan_dragon::hook_mark_object(world.rdram, &world.ctx); // forget
    }
}

TEST_F(Dragon, TheLoamSentinelsWarriorTakesTheMushroomsAndLogsItsHealth) {
    log_on("VARE_LOG_DRAGON");
    const std::uint32_t warrior = world.object().state();
    world.put_u16(world.u32(warrior + 0xB8) + 2646, 40);
    // Holding the mushrooms, item 193, with the option Restored takes bit 0x08 out of t2, from
    // 0x38 to 0x30. Without either one the register stays as it is.
    const struct { std::uint32_t option, mushrooms, t2_after; } cases[] = {{1, 1, 0x30}, {1, 0, 0x38}, {0, 1, 0x38}};
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        set("ostrevan_dragon", c.option);
        world.bit_values[193] = c.mushrooms;
        world.set(vare::kS1, warrior);
        world.set(vare::kT2, 0x38);
        vare::ostrevan_dragon::hook_warrior_health(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kT2), c.t2_after) << c.option << c.mushrooms;
        EXPECT_EQ(world.get(vare::kS1), warrior);
    }
    // The health is a signed halfword, so 0xFFFF is logged as -1. Three calls with 40 gave one
    // line, so only a change is logged. The option is still Original from the last case, which
    // shows that logging does not depend on it.
    world.put_u16(world.u32(warrior + 0xB8) + 2646, 0xFFFF);
    vare::ostrevan_dragon::hook_warrior_health(world.rdram, &world.ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dragon: the warrior's health 40\ndragon: the warrior's health -1\n");
}

TEST_F(Dragon, TheObjectFlagFollowsItsSetupWhateverTheOption) {
    set("ostrevan_dragon", 0);
    // A setup byte of 0x04 adds that bit to the flags, 0x10 becoming 0x14. A byte of 0x03 has only
    // lower bits and adds nothing. The 0x10 already there must stay in both cases.
    for (const std::uint8_t setup_byte : {0x04, 0x03}) {
        const std::uint32_t o = world.object().setup(0, 0).state();
        world.put_u8(world.u32(o + 0x4C) + 0x1C, setup_byte);
        world.put_u8(world.u32(o + 0xB8) + 1, 0x10);
        world.set(vare::kA0, o);
        vare::ostrevan_dragon::hook_object_flag(world.rdram, &world.ctx);
        EXPECT_EQ(world.u8(world.u32(o + 0xB8) + 1), setup_byte == 0x04 ? 0x14 : 0x10);
    }
    // This object has neither block, so the hook has to check both pointers before it reads
    // through them.
    const std::uint32_t bare = world.object();
    world.set(vare::kA0, bare);
    vare::ostrevan_dragon::hook_object_flag(world.rdram, &world.ctx); // no setup, no state: nothing
}

} // namespace
