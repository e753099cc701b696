// Story points on the fake guest world: the exact sequence of game calls and arguments of a
// start, the bits in order, the position from the row, from the ROM's warp table (rewritten by
// the restoration options' warp hooks) or from "--place", the "--story: started" line, and the
// report that follows without "--report".
#include "restoration_fixture.h"
#include "tools_fixture.h"

#include "testtools/story.h"

namespace {

using Calls = std::vector<std::string>;

class Story : public vtest::RestorationTest, public ToolsFixture {
protected:
    // The base class is set up before the tools, and the warp table and game state come last
    // because they live in the tools' world. The halfwords at +6 and +0x12 are markers: a start
    // that sets bits copies them to +4 and +0x10, where the tests look for them.
    void SetUp() override {
        RestorationTest::SetUp();
        set_up_tools();
        tools.rom_with_warps(100);
        g = tools.game_state();
        world.put_u16(g + 6, 0x1234);
        world.put_u16(g + 0x12, 0x5678);
    }
    void TearDown() override {
        tear_down_tools();
        RestorationTest::TearDown();
    }
    // The calls of one frame at `t`.
    Calls frame_at(double t) {
        at(t);
        // Drops what the setup and earlier frames logged, so an empty result means that this frame
        // made no call.
        world.calls.clear();
        frame();
        return world.calls;
    }
    // `before` is taken by value, so a shared constant such as kReset can be passed and stays
    // whole. Nested calls build a full start: reset and mode, then the bits, then the move and
    // kEnd.
    static Calls with_bits(Calls before, const Calls& bits, const Calls& after) {
        before.insert(before.end(), bits.begin(), bits.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    }
    std::uint32_t g = 0;
};

const Calls kReset = {"progress(0)", "slot()", "load(1,3,0)", "clear(4)", "clear(5)", "clear(0)", "refresh()", "reset(-1,0)"};
const Calls kEnd = {"music(1)", "sound(1)", "finish"};

// Takes the expected calls from the story table itself, so a test using it proves order and
// completeness, not the table's values. Numbers are decimal: bit 0x4FE with value 2 becomes
// "set_bit(1278,2)". An unknown name gives an empty list.
Calls set_bits_of(const char* point) {
    Calls calls;
    for (const vare::story::Point& p : vare::story::points()) {
        if (std::string(p.name) == point) {
            for (const vare::story::Bit& b : p.bits) {
                calls.push_back("set_bit(" + std::to_string(b.bit) + "," + std::to_string(b.value) + ")");
            }
        }
    }
    return calls;
}

TEST_F(Story, TheTableHoldsNineteenPointsAndItsPieces) {
    const auto points = vare::story::points();
    // Stops the test on a wrong size, since the rows are indexed up to 17 below.
    ASSERT_EQ(points.size(), 19u);
    EXPECT_STREQ(points[15].name, "before-third-stone");
    EXPECT_EQ(points[15].bits.size(), 33u);
    EXPECT_EQ(points[15].bits.back().bit, 0x4FEu);
    EXPECT_EQ(points[15].bits.back().value, 2);
    EXPECT_EQ(points[13].x, -940.2f);
    EXPECT_EQ(points[13].y, 116.3f);
    EXPECT_EQ(points[17].bits.size(), points[16].bits.size() + 1);
}

TEST_F(Story, NewGameResetsTheProgressSetsNoBitsAndDoesNotMove) {
    parse({"--story", "new-game"});
    start_clock();
    vtest::CaptureStderr err;
    EXPECT_EQ(frame_at(1.9), Calls{}) << "before the start time";
    // Without "@" the start time is 2.0 s. Mode 1 belongs to a new game, where the row starts
    // below use mode 0, and neither a set_bit nor a move stands between it and kEnd.
    Calls expected = kReset;
    expected.push_back("mode(1)");
    expected.insert(expected.end(), kEnd.begin(), kEnd.end());
    EXPECT_EQ(frame_at(2.0), expected);
    EXPECT_EQ(err.take(), "--story: started new-game, 0 bits, at warp -2\n");
    EXPECT_EQ(world.u16(g + 4), 0) << "no bits: the record is left alone";
    EXPECT_EQ(frame_at(2.5), Calls{}) << "once";
}

TEST_F(Story, AWarpAfterTheCommaTakesTheRowsBitsAndTheRomsWarpEntry) {
    parse({"--story", "before-third-stone,12", "--bits", "2a,2b=0@9"});
    start_clock();
    vtest::CaptureStderr err;
    // The row brings 33 bits and "2a" one more, hence 34 in the line. "2b=0@9" is a timed bit, not
    // due in the frame at 2.0 s, so it is neither set nor counted.
    Calls bits = set_bits_of("before-third-stone");
    bits.push_back("set_bit(42,1)"); // the start list of "--bits" after the row's
    EXPECT_EQ(frame_at(2.0), with_bits(with_bits(kReset, {"mode(0)"}, bits), {"move(1201,1202,1203,0,0,0)"}, kEnd));
    EXPECT_EQ(err.take(), "--story: started before-third-stone, 34 bits, at warp 12\n");
    EXPECT_EQ(world.u16(g + 4), 0x1234);
    EXPECT_EQ(world.u16(g + 0x10), 0x5678);
}

TEST_F(Story, TheRowsOwnPositionInTheFirstFrameOfTheClock) {
    parse({"--story", "before-sand-worm@0"});
    vtest::CaptureStderr err;
    EXPECT_EQ(frame_at(0), Calls{}) << "the clock has not started";
    start_clock();
    // "@0" makes the start due at once, but it still waits for the clock. With no warp given, the
    // move takes the row's own coordinates and the line reports warp -1.
    const Calls calls = frame_at(0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(tools.calls_starting("move"), (Calls{"move(3620,-265,16205,0,0,0)"}));
    EXPECT_EQ(err.take(), "--story: started before-sand-worm, 14 bits, at warp -1\n");
}

TEST_F(Story, PlaceWinsOverTheRowsWarpAndTheCommasWarp) {
    // The fourth and fifth numbers of "--place" are layer and arg, and they swap sides in the
    // call: layer 2 comes last and arg 3 comes fourth. Even new-game, which has no move of its
    // own, gets one.
    for (const char* point : {"before-third-stone,12", "before-sand-worm", "new-game"}) {
        SCOPED_TRACE(point);
        vare::options::reset();
        vare::input_script::reset();
        parse({"--story", point, "--place", "5,6,7,2,3"});
        // Back to 0 before the clock starts, because the previous pass left the test time at 2.0
        // and start times count from the clock's start.
        at(0);
        start_clock();
        vtest::CaptureStderr err;
        frame_at(2.0);
        EXPECT_EQ(tools.calls_starting("move"), (Calls{"move(5,6,7,3,0,2)"}));
    }
}

TEST_F(Story, WarpHooksRewriteTheDestinationWhileTheirOptionsAreRestored) {
    struct Case {
        const char* point;
        const char* option;
        std::uint32_t value;
        const char* move;
    };
    const Case cases[] = {
        {"before-third-stone,89", "ostrevan_dragon", 1, "move(1925,-1805,-5965,0,0,0)"},
        {"before-third-stone,84", "ostrevan_dragon", 1, "move(1659,-1822,-6121,0,0,-1)"},
        {"before-third-stone,44", "velunei_palace", 1, "move(4810,6,7109,0,0,0)"},
        {"before-third-stone,89", "ostrevan_dragon", 0, "move(8901,8902,8903,0,0,1)"},
        {"before-third-stone,44", "velunei_palace", 0, "move(4401,4402,4403,0,0,0)"},
    };
    // Both options are set to 1 before the case's own value, so a case with 0 turns off just the
    // hook it names. The ROM entry then shows through: warp 89 gives 8901, 8902, 8903.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.option + "=" + std::to_string(c.value));
        vare::options::reset();
        vare::input_script::reset();
        set("ostrevan_dragon", 1);
        set("velunei_palace", 1);
        set(c.option, c.value);
        parse({"--story", c.point});
        at(0);
        start_clock();
        vtest::CaptureStderr err;
        world.calls.clear();
        frame_at(2.0);
        EXPECT_EQ(tools.calls_starting("move"), (Calls{c.move}));
    }
}

TEST_F(Story, TheReportRunsFromTheStartOnWithoutTheOption) {
    tools.character(0, 4, 6, 1, 2);
    parse({"--story", "new-game@1"});
    start_clock();
    vtest::CaptureStderr err;
    // The start at 1.0 s also switches the report on, and the first line follows one period later,
    // at 2.0 s. The frames at 1.5 and 2.5 fall between reports.
    for (const double t : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
        frame_at(t);
    }
    EXPECT_EQ(err.take(), "--story: started new-game, 0 bits, at warp -2\n"
                          "story: 2.0 s no player, menu 0, health 4/6\n"
                          "story: 3.0 s no player, menu 0, health 4/6\n");
}

} // namespace
