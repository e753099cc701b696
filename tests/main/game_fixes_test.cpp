// Fixes of the game's faults on the fake guest world: deferred frees past the game's list, the
// audio command list limit, object guards, the heap check, the Beryl Bay switch and the ground
// rescue.
#include "guest_world.h"

#include "hooks/deferred_free.h"
#include "hooks/game_fixes.h"
#include "hooks/ground.h"
#include "hooks/guest_access.h"
#include "hooks/heap_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using vtest::GuestWorld;
using Calls = std::vector<std::string>;

// Eight upper-case digits with no prefix, so 0x1234 becomes 00001234. Expected texts are compared
// character by character, so the width and case must match what the hooks and the fake world
// print.
std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// --- Deferred frees ----------------------------------------------------------------------

class DeferredFree : public ::testing::Test {
protected:
    // The waiting blocks live in the hook's own list, outside GuestWorld, so a block left over
    // from one test would be freed into the next one's fresh world.
    void SetUp() override { vare::deferred_free::reset_for_tests(); }
    void TearDown() override { vare::deferred_free::reset_for_tests(); }
    // Hands the block over in A0, as the game's call does. An answer of 0 leaves the block to the
    // game's own list; 1 means the host list has taken it.
    int defer(std::uint32_t block) {
        world.set(vare::kA0, block);
        return vare::deferred_free::hook_overflow(world.rdram, &world.ctx);
    }
    GuestWorld world;
};

TEST_F(DeferredFree, The421stWaitsInTheHostListAndTheGamesFreeTakesItInTime) {
    world.put_u8(0x800B179F, 3); // the game's frames to wait
    // The boundary is 420 entries. At 419 the hook declines and stores nothing, which is why
    // waiting() reports 2 after three calls. The test writes the count itself before each step.
    world.put_u16(0x800B1798, 419);
    EXPECT_EQ(defer(0x80500000), 0); // room in the game's own list
    world.put_u16(0x800B1798, 420);
    EXPECT_EQ(defer(0x80500010), 1);
    EXPECT_EQ(defer(0x80500020), 1);
    EXPECT_EQ(vare::deferred_free::waiting(), 2u);

    const std::uint32_t sp = world.sp();
    // With 3 frames to wait, ticks 1 and 2 must free nothing and tick 3 must free both blocks, in
    // the order they were deferred.
    for (int frame = 1; frame <= 2; frame++) {
        vare::deferred_free::hook_tick(world.rdram, &world.ctx);
        EXPECT_TRUE(world.freed.empty()) << frame;
    }
    // The free call takes its block in A0, so the tick has to overwrite this register. The odd
    // value shows that it is put back afterwards, as the stack pointer is.
    world.set(vare::kA0, 0x1234);
    vare::deferred_free::hook_tick(world.rdram, &world.ctx);
    EXPECT_EQ(world.calls, (Calls{"free(80500010)", "free(80500020)"}));
    EXPECT_EQ(vare::deferred_free::waiting(), 0u);
    EXPECT_EQ(world.sp(), sp);
    EXPECT_EQ(world.get(vare::kA0), 0x1234u); // the caller's registers are kept
}

TEST_F(DeferredFree, FlushFreesEverythingOnlyWithA0Zero) {
    // A wait of 50 frames, with no tick run in this test, leaves the flush as the one cause of the
    // frees.
    world.put_u8(0x800B179F, 50);
    world.put_u16(0x800B1798, 420);
    defer(0x80500010);
    defer(0x80500020);
    // A nonzero A0 must leave both blocks waiting, so the second flush still finds them and frees
    // them in order.
    world.set(vare::kA0, 1);
    vare::deferred_free::hook_flush(world.rdram, &world.ctx);
    EXPECT_TRUE(world.freed.empty());
    EXPECT_EQ(vare::deferred_free::waiting(), 2u);
    world.set(vare::kA0, 0);
    vare::deferred_free::hook_flush(world.rdram, &world.ctx);
    EXPECT_EQ(world.freed, (std::vector<std::uint32_t>{0x80500010, 0x80500020}));
}

// --- Audio command list ------------------------------------------------------------------

TEST(AudioLimits, VoiceLeftOutWhenTheListLacksRoomAndTheLineEvery300thFullFrame) {
    GuestWorld world;
    vare::audio_limits::reset_for_tests();
    constexpr std::uint32_t base = 0x80600000;
    // Asks for room for one voice with the list written up to the given offset, passed in A2. V0
    // gets a marker first; when the voice is left out the hook replaces it with the A2 position,
    // so the list continues where it stood.
    const auto voice = [&](std::uint32_t offset) {
        world.set(vare::kA2, base + offset);
        world.set(vare::kV0, 0x77);
        return vare::audio_limits::hook_check_full(world.rdram, &world.ctx);
    };
    // A frame that used 12000 bytes, 9000 of them counted by voices.
    const auto full_frame = [&] {
        // The voice check at 3000 and the count at 12000 bracket the 9000 bytes put down to
        // voices, which leaves 3000 uncounted. The reserve is 8192 less those 3000, the 5192 in
        // the sums. The three hooks must run in this order: begin, check, count.
        vare::audio_limits::hook_begin_frame(base);
        EXPECT_EQ(voice(3000), 0); // 3000 + 5192 + 256 fits
        vare::audio_limits::hook_count_commands(base + 12000);
        return voice(12000); // 12000 + 5192 + 256 > 16384
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(full_frame(), 1);
    EXPECT_EQ(world.get(vare::kV0), base + 12000);
    // The counter goes up once per full frame, however many voices that frame leaves out, so the
    // captured line still says 1.
    EXPECT_EQ(voice(12100), 1); // the same frame: no second count
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vareth Wilds: an audio frame's command list is full, so it leaves voices out (1 frames)\n");
    testing::internal::CaptureStderr();
    // Each pass begins a new frame, so these are full frames 2 to 300 and must stay silent. The
    // next one is number 301, which is 300 after the first line, and it writes again.
    for (int i = 0; i < 299; i++) {
        full_frame();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    full_frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vareth Wilds: an audio frame's command list is full, so it leaves voices out (301 frames)\n");
    EXPECT_EQ(vare::audio_limits::full_frames(), 301u);

    // Voices that wrote most of the list count for it: 12000 used, all counted, fits.
    vare::audio_limits::hook_begin_frame(base);
    EXPECT_EQ(voice(0), 0);
    vare::audio_limits::hook_count_commands(base + 12000);
    EXPECT_EQ(voice(12000), 1); // 12000 + 8192 + 256: no room for a fresh voice
    // The sum comes to 8448, well below 16384. Here the reserve shrinks to 8192 - 7900 = 292,
    // because no voice has been counted yet in this frame.
    vare::audio_limits::hook_begin_frame(base);
    EXPECT_EQ(voice(7900), 0); // 7900 + 292 + 256: the uncounted 7900 already hold a voice's room
}

// --- Object guards -----------------------------------------------------------------------

TEST(ObjectGuards, StaleReferenceToTheFreedObjectIsCleared) {
    struct Case {
        const char* label;
        std::uint32_t guard;
        std::int16_t index, count;
        bool same;
        bool cleared;
    };
    // The first row meets every condition, and each later row breaks exactly one of them, so a
    // failing label names the check that went wrong.
    const Case cases[] = {
        {"reference cleared", 1, 1, 2, true, true},
        {"guard word clear", 0, 1, 2, true, false},
        {"index not below count", 1, 2, 2, true, false},
        {"another object", 1, 1, 2, false, false},
    };
    for (const Case& c : cases) {
        GuestWorld world;
        const std::uint32_t holder = world.object().state();
        const std::uint32_t freed = world.object();
        const std::uint32_t state = world.u32(holder + 0xB8);
        world.put_u32(0x80091660, c.guard);
        world.put_u16(0x800B28B0, static_cast<std::uint16_t>(c.index));
        world.put_u16(0x800B28B2, static_cast<std::uint16_t>(c.count));
        // The holder stands at entry 1 and at entry 2 of the table of 4-byte pointers. The row
        // with index 2 and count 2 would therefore find it, and just the range check keeps its
        // reference from being cleared.
        world.put_u32(0x800B2938 + 4, holder);
        world.put_u32(0x800B2938 + 8, holder);
        world.put_u32(state + 0x868, c.same ? freed : freed + 0x100);
        // A nonzero byte makes the second write visible: it must drop to 0 together with the
        // reference, and keep its 5 whenever the reference stays.
        world.put_u8(state + 0x870, 5);
        world.set(vare::kA0, freed);
        vare::fixes::hook_clear_stale_reference(world.rdram, &world.ctx);
        EXPECT_EQ(world.u32(state + 0x868) == 0, c.cleared) << c.label;
        EXPECT_EQ(world.u8(state + 0x870), c.cleared ? 0 : 5) << c.label;
    }
}

TEST(ObjectGuards, IndexGuardLetsTheTableThroughAndStopsTheRest) {
    GuestWorld world;
    // With a limit of 40, the valid indexes are 0 to 39. The cases try both ends, the first value
    // past each end, and the largest signed value.
    world.put_u32(0x800B18F0, 40);
    const struct {
        std::int32_t index;
        int result;
    } cases[] = {{0, 0}, {39, 0}, {-1, 1}, {40, 1}, {0x7FFFFFFF, 1}};
    for (const auto& c : cases) {
        world.set(vare::kA0, static_cast<std::uint32_t>(c.index));
        // On a stop the hook also sets V0 to 0 as the result; on a pass V0 must keep this marker.
        world.set(vare::kV0, 0x99);
        EXPECT_EQ(vare::fixes::hook_index_guard(world.rdram, &world.ctx), c.result) << c.index;
        EXPECT_EQ(world.get(vare::kV0), c.result ? 0u : 0x99u) << c.index;
    }
}

TEST(ObjectGuards, ModuleObjectSetUpRunsOncePerObject) {
    GuestWorld world;
    const std::uint32_t object = world.object();
    const std::uint32_t gp = world.allocate(0x100);
    const std::uint32_t s1 = world.allocate(0x900);
    const std::uint32_t kinds = world.allocate(0x40);
    world.put_u32(gp + 8, kinds);
    // The byte 3 picks the third halfword after the first at kinds + 0x24, that is, offset 2 * 3 =
    // 6. Its value 0x1D shows up as the 29 in the first call.
    world.put_u8(s1 + 0x8B4, 3);
    world.put_u16(kinds + 0x24 + 6, 0x1D);
    world.put_u32(object + 0x30, 0xABCD);
    // The hook reaches both functions through these pointers relative to GP, so they can be
    // registered at any free address the fake world accepts.
    world.put_u32(gp + 0x38, 0x90100000);
    world.put_u32(gp + 0x3C, 0x90100040);
    const std::uint32_t sp = world.sp();
    // Records the stack pointer as the callee sees it. The expected sp - 32 shows that the hook
    // opens a frame of its own before calling, and the later check on sp shows that it closes it.
    world.add_function(0x90100000, [&](GuestContext& c) {
        world.calls.push_back("kind(" + std::to_string(c.r4) + "," + std::to_string(c.r5) +
                              ") sp=" + hex(static_cast<std::uint32_t>(c.r29)));
        c.r2 = 0x55;
    });
    // The fifth argument travels on the stack at sp + 0x10, above the 16 bytes the MIPS calling
    // convention reserves for the four register arguments. The first argument is the 0x55 returned
    // by the call before.
    world.add_function(0x90100040, [&](GuestContext& c) {
        const auto s = static_cast<std::uint32_t>(c.r29);
        world.calls.push_back("make(" + hex(static_cast<std::uint32_t>(c.r4)) + "," + std::to_string(c.r5) + "," +
                              hex(static_cast<std::uint32_t>(c.r6)) + "," + hex(static_cast<std::uint32_t>(c.r7)) + "," +
                              hex(world.u32(s + 0x10)) + ")");
        c.r2 = 0x80700000;
    });
    world.set(vare::kS2, object);
    world.set(vare::kGp, gp);
    world.set(vare::kS1, s1);
    vare::fixes::hook_object_setup_once(world.rdram, &world.ctx);
    // The first run stores the made object, 0x80700000, at object + 0xC8. The second must make no
    // calls, so the log holds a single pair.
    vare::fixes::hook_object_setup_once(world.rdram, &world.ctx);
    EXPECT_EQ(world.calls, (Calls{"kind(24,29) sp=" + hex(sp - 32), "make(00000055,4,FFFFFFFF,FFFFFFFF,0000ABCD)"}));
    EXPECT_EQ(world.u32(object + 0xC8), 0x80700000u);
    EXPECT_EQ(world.sp(), sp);
}

TEST(ObjectGuards, EffectWithAParentOutsideTheConsolesRamLosesIt) {
    GuestWorld world;
    const std::uint32_t effect = world.object();
    world.put_u16(effect + 0x44, 0x12);
    world.put_u16(effect + 0x46, 0x34);
    world.set(vare::kS3, effect);
    setenv("VARE_LOG_EFFECTS", "", 1);
    // The switches are cached, so a change to the environment takes effect only after a reread.
    // The same pair of steps at the end keeps the log from leaking into later tests.
    vare::reread_log_switches();
    // 0x807FFFFF is the last address kept and 0x80800000 the first one dropped. A zero parent is
    // an ordinary value and passes without a line, while 0x00001000 fails for lying below the
    // range.
    const struct {
        std::uint32_t parent, after;
        bool line;
    } cases[] = {{0, 0, false},
                 {0x80123450, 0x80123450, false},
                 {0x807FFFFF, 0x807FFFFF, false},
                 {0x80800000, 0, true},
                 {0x00001000, 0, true}};
    for (const auto& c : cases) {
        world.set(vare::kV0, c.parent);
        testing::internal::CaptureStderr();
        vare::effects::hook_freed_parent(world.rdram, &world.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(world.get(vare::kV0), c.after) << std::hex << c.parent;
        EXPECT_EQ(err, c.line ? "effects: object 0x" + hex(effect) + " has parent 0x" + hex(c.parent) +
                                    ", freed (its +0x44 0012, +0x46 0034)\n"
                              : "")
            << std::hex << c.parent;
    }
    unsetenv("VARE_LOG_EFFECTS");
    vare::reread_log_switches();
}

// --- Heap check --------------------------------------------------------------------------

TEST(HeapCheck, BlockWrittenPastItsEndIsReportedOnceWithTheWordsAroundIt) {
    GuestWorld world;
    vare::heap_check::reset_for_tests();
    std::vector<GuestWorld::HeapBlock> blocks = {{0x40, true, 0xAAAA0001}, {0x60, true, 0xBBBB0002}, {0x40, false, 3}};
    world.heap(1, blocks);
    const GuestWorld::HeapBlock& hit = blocks[1];
    const std::uint32_t end = hit.address + hit.size;
    // Numbers the 16 words from end - 40 to end + 20, the same window the report prints. Words 8
    // and 9 are the guards at end - 8 and end - 4, which are skipped so that the second one keeps
    // its FFFFFFFF and only the first is broken.
    for (std::uint32_t i = 0; i < 16; i++) {
        if (end - 40 + 4 * i != end - 8 && end - 40 + 4 * i != end - 4) {
            world.put_u32(end - 40 + 4 * i, 0x11110000 + i);
        }
    }
    world.put_u32(end - 8, 0x41424344); // the first guard word alone
    // A free block with broken guards is no fault.
    world.put_u32(blocks[2].address + 0x40 - 8, 0);

    testing::internal::CaptureStderr();
    const std::string first = vare::heap_check::run(world.rdram, 12.5);
    // The report is returned and also written to stderr, with the same text in both places.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), first);
    std::string expected =
        "heap: 12.50 s, heap 1's block at 0x" + hex(hit.address) + " (size 0x58, tag 0xBBBB0002) is written past its end:";
    for (std::uint32_t i = 0; i < 8; i++) {
        expected += " " + hex(0x11110000 + i);
    }
    expected += " | 41424344 FFFFFFFF";
    for (std::uint32_t i = 10; i < 16; i++) {
        expected += " " + hex(0x11110000 + i);
    }
    expected += " (the block before: 0x" + hex(blocks[0].address) + ", size 0x40, tag 0xAAAA0001)\n";
    EXPECT_EQ(first, expected);
    // The guard is still broken, but a block already reported stays quiet on later runs.
    EXPECT_EQ(vare::heap_check::run(world.rdram, 13.0), "");
}

TEST(HeapCheck, TablesOutsideGuestMemoryAndBrokenChainsStopSafely) {
    GuestWorld world;
    vare::heap_check::reset_for_tests();
    // At 20 bytes an entry, 100 entries need 2000 bytes, while only 0x100 bytes lie between this
    // table and 0xA0000000.
    world.put_u32(0x800B09D0, 100);
    world.put_u32(0x800B09D0 + 8, 0x9FFFFF00); // 100 entries would pass the committed end
    std::vector<GuestWorld::HeapBlock> blocks = {{0x40, true, 1}, {0x40, true, 2}};
    world.heap(2, blocks);
    // Record 2 starts at 20 * 2 = 40, and its word at +8 points to the entries. The first entry's
    // link now names entry 7 of a heap that has two.
    world.put_u16(world.u32(0x800B09D0 + 40 + 8) + 0x0C, 7); // next index past the count
    // Breaks a guard of the second block, so a walk that went on past the bad link would report
    // it. The empty result shows that the walk stopped.
    world.put_u32(blocks[1].address + 0x40 - 4, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vare::heap_check::run(world.rdram, 0), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vtest::one_warning(err)) << err;
}

// --- Beryl Bay -----------------------------------------------------------------------------

bool third_stone = false;

TEST(BerylBay, SwitchBitAndFlameOnlyWithThirdStoneRestored) {
    // The query is a plain function that reads a file-level flag, so the loop can change the
    // answer without installing it again. It is set back to null at the end because it outlives
    // the test.
    vare::beryl_bay::set_third_stone_query([] { return third_stone; });
    for (const bool restored : {false, true}) {
        third_stone = restored;
        GuestWorld world;
        // The switch stands at height 50 and is set up with 30 and game bit 777. The flame, type
        // 1264, is about 22.4 away across, from offsets of 20 and 10.
        const std::uint32_t sw = world.object().at(100, 50, 100).setup(30, 777);
        world.object().at(120, 40, 110).type(1264); // 10 below, within 40 across
        world.bits[777] = true;
        world.set(vare::kA0, sw);
        vare::beryl_bay::hook_switch_bit(world.rdram, &world.ctx);
        EXPECT_EQ(world.bits[2110], restored) << restored;
        // The lit switch moves up by its set-up value: 50 + 30 = 80. Without the stone, neither
        // the height nor bit 2110 may change, although bit 777 is set.
        EXPECT_EQ(world.f32(sw + 0x10), restored ? 80.0f : 50.0f) << restored;
        if (restored) {
            EXPECT_EQ(world.calls, (Calls{"read_bit(2110)", "read_bit(777)", "set_bit(2110,1)"}));
            world.calls.clear();
            vare::beryl_bay::hook_switch_bit(world.rdram, &world.ctx); // lit already: nothing more
            EXPECT_EQ(world.calls, (Calls{"read_bit(2110)"}));
            EXPECT_EQ(world.f32(sw + 0x10), 80.0f);
            // At height 80 the flame at 40 would be 40 below, beyond the 30 the switch was set up
            // with, so the height goes back before the flame check.
            world.put_f32(sw + 0x10, 50.0f);
        }
        // The flame hook takes the switch from the stack at sp + 0x38. It turns the 3 in V0 into
        // 26 on a match and leaves it alone otherwise.
        world.put_u32(world.sp() + 0x38, sw);
        world.set(vare::kV0, 3);
        vare::beryl_bay::hook_flame_lights_switch(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kV0), restored ? 26u : 3u) << restored;
    }
    vare::beryl_bay::set_third_stone_query(nullptr);
}

TEST(BerylBay, FlamesOutOfPlaceLeaveTheSwitchAlone) {
    third_stone = true;
    vare::beryl_bay::set_third_stone_query([] { return third_stone; });
    const struct {
        const char* label;
        float x, y, z;
        std::int16_t type;
    } cases[] = {{"above the switch", 100, 51, 100, 1264},
                 {"below its height", 100, 19, 100, 1264},
                 {"40 across", 140, 50, 100, 1264},
                 {"another type", 100, 50, 100, 1263}};
    for (const auto& c : cases) {
        GuestWorld world;
        const std::uint32_t sw = world.object().at(100, 50, 100).setup(30, 1);
        world.object().at(c.x, c.y, c.z).type(c.type);
        world.put_u32(world.sp() + 0x38, sw);
        world.set(vare::kV0, 3);
        vare::beryl_bay::hook_flame_lights_switch(world.rdram, &world.ctx);
        EXPECT_EQ(world.get(vare::kV0), 3u) << c.label;
    }
    vare::beryl_bay::set_third_stone_query(nullptr);
}

TEST(BerylBay, RegisterFixesActWithoutTheOption) {
    GuestWorld world;
    world.ctx.f0.u32l = 0xC0490FDB; // -3.14159
    // Taking the absolute value clears just the top bit, so C0490FDB becomes 40490FDB. Comparing
    // the raw bits avoids any rounding in the check.
    vare::beryl_bay::hook_abs_f0(world.rdram, &world.ctx);
    EXPECT_EQ(world.ctx.f0.u32l, 0x40490FDBu);
    world.set(vare::kV0, 9);
    vare::beryl_bay::hook_zero_result(world.rdram, &world.ctx);
    EXPECT_EQ(world.get(vare::kV0), 0u);
    // No stone query is installed here. The object's game bit is 55, and the byte at +2 of its
    // state must follow that bit: 0 while it is clear, 1 once it is set.
    const std::uint32_t object = world.object().setup(0, 55).state();
    world.set(vare::kA0, object);
    vare::beryl_bay::hook_sync_object_flag(world.rdram, &world.ctx);
    EXPECT_EQ(world.u8(world.u32(object + 0xB8) + 2), 0);
    world.bits[55] = true;
    vare::beryl_bay::hook_sync_object_flag(world.rdram, &world.ctx);
    EXPECT_EQ(world.u8(world.u32(object + 0xB8) + 2), 1);
}

// --- Ground rescue -------------------------------------------------------------------------

class GroundRescue : public ::testing::Test {
protected:
    void SetUp() override {
        // The good position is kept by the ground module between calls, so it has to be forgotten
        // before each test.
        vare::ground::reset_for_tests();
        unsetenv("VARE_LOG_GROUND");
        vare::reread_log_switches();
        world.map_origin(0, 0);
        // A floor at height -10 over the whole of cell (0, 0).
        world.map_cell(0, 0, 0, 4, {vtest::Triangle{{0, -10, 0}, {1280, -10, 0}, {0, -10, 1280}, true}});
        player = world.object().state().function_table_entry(0x80700100);
        world.player = player;
        // Stands in for the player's own function that the hook calls for its state: 0 allows a
        // good position and -1 means not on the ground. It reads the member at call time, so a
        // test can change the answer between rescues.
        world.add_function(0x80700100, [this](GuestContext& c) { c.r2 = static_cast<gpr>(standing); });
    }
    // Writes both of the player's position triples. The x at +0x0C is one less than the x at
    // +0x18, so a rescue that copied one triple over the other would be caught: after it they must
    // read 99 and 100.
    void place(float x, float y, float z) {
        world.put_f32(player + 0x0C, x - 1);
        world.put_f32(player + 0x10, y);
        world.put_f32(player + 0x14, z);
        world.put_f32(player + 0x18, x);
        world.put_f32(player + 0x1C, y);
        world.put_f32(player + 0x20, z);
    }
    void rescue() { vare::ground::hook_rescue(world.rdram, &world.ctx); }

    GuestWorld world;
    std::uint32_t player = 0;
    std::int64_t standing = 0;
};

TEST_F(GroundRescue, PlayerInsideTheGroundGoesBackToANearGoodPosition) {
    place(100, 0, 100);
    rescue();
    ASSERT_TRUE(vare::ground::has_good_position());
    place(120, -50, 100); // the floor is now above and none below; 53.9 units from the good one
    // Nonzero values here and in the state at +0x32C show that a rescue clears them as well as
    // moving the player.
    world.put_f32(player + 0x28, 7);
    world.put_u16(world.u32(player + 0xB8) + 0x32C, 9);
    setenv("VARE_LOG_GROUND", "", 1);
    vare::reread_log_switches();
    testing::internal::CaptureStderr();
    rescue();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ground: in the ground at (120, -50, 100), back to (100, 0, 100)\n");
    EXPECT_EQ(world.f32(player + 0x18), 100.0f);
    EXPECT_EQ(world.f32(player + 0x1C), 0.0f);
    EXPECT_EQ(world.f32(player + 0x0C), 99.0f);
    EXPECT_EQ(world.f32(player + 0x28), 0.0f);
    EXPECT_EQ(world.u16(world.u32(player + 0xB8) + 0x32C), 0);
    unsetenv("VARE_LOG_GROUND");
    vare::reread_log_switches();
}

TEST_F(GroundRescue, GoodPositionTooFarAwayIsDropped) {
    place(100, 0, 100);
    rescue();
    // The distance is the root of 50² + 50². The earlier test still accepts 53.9, so the limit
    // lies between the two. Past it, the player stays put and the position is forgotten.
    place(150, -50, 100); // 70.7 units away
    rescue();
    EXPECT_EQ(world.f32(player + 0x18), 150.0f);
    EXPECT_FALSE(vare::ground::has_good_position());
}

TEST_F(GroundRescue, NoGoodPositionWhileFallingOrWithoutAPlayer) {
    standing = -1; // the player's own state says it is not on the ground
    place(100, 0, 100);
    rescue();
    EXPECT_FALSE(vare::ground::has_good_position());
    standing = 0;
    rescue();
    EXPECT_TRUE(vare::ground::has_good_position());
    // Losing the player drops the good position, so it can't be applied to whatever player comes
    // next.
    world.player = 0;
    rescue();
    EXPECT_FALSE(vare::ground::has_good_position());
    // A player beyond the grid keeps what it had.
    world.player = player;
    rescue();
    // Cell 20 is outside the map grid. Unlike a missing player, this must not drop the position
    // recorded just before.
    place(640 * 20, 0, 100);
    rescue();
    EXPECT_TRUE(vare::ground::has_good_position());
}

TEST_F(GroundRescue, MapRecordsOutsideGuestMemoryAreSkippedWithOneWarning) {
    place(100, 0, 100);
    rescue();
    const std::uint32_t table = world.u32(0x800B96B4);
    // Record 4 is the number given to map_cell in the set-up, so its pointer is at table + 16, the
    // first address the cases corrupt.
    const std::uint32_t record = world.u32(table + 4 * 4);
    const struct {
        const char* label;
        std::uint32_t at, value;
    } cases[] = {{"record", table + 16, 0x9FFFFFF0},
                 {"vertices", record + 4, 0xA0000000},
                 {"triangles", record + 8, 0x7FFF0000},
                 {"blocks", record + 0x0C, 0xFFFFFFF0}};
    for (const auto& c : cases) {
        const std::uint32_t kept = world.u32(c.at);
        world.put_u32(c.at, c.value);
        // This spot would be pulled back to x = 100 if the floor could be read, so an x that stays
        // at 120 shows that the bad record was skipped.
        place(120, -50, 100);
        testing::internal::CaptureStderr();
        rescue();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(vtest::one_warning(err)) << c.label << ": " << err;
        EXPECT_EQ(world.f32(player + 0x18), 120.0f) << c.label;
        // Puts the pointer back so that the next case has a single bad address.
        world.put_u32(c.at, kept);
    }
}

TEST_F(GroundRescue, MarkCellPutsThePlayersCellIntoTheMapGrid) {
    const std::uint32_t holder = world.object();
    const std::uint32_t grid = world.allocate(256);
    world.put_u32(holder, grid);
    world.put_u32(world.sp() + 0x70, holder);
    // The 10 units put the player inside cell (3, 2). The grid has 16 bytes per row, so that cell
    // is byte 3 + 16 * 2 = 35.
    place(640 * 3 + 10, 0, 640 * 2 + 10);
    vare::ground::hook_mark_cell(world.rdram, &world.ctx);
    EXPECT_EQ(world.u8(grid + 3 + 32), 0); // the grid is not the kind that is marked
    // Byte 119 decides whether the grid is marked at all. With 253 there, the same call writes 253
    // into the player's cell.
    world.put_u8(grid + 119, 253);
    vare::ground::hook_mark_cell(world.rdram, &world.ctx);
    EXPECT_EQ(world.u8(grid + 3 + 32), 253);
}

} // namespace
