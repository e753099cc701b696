// The command line's test options: parsing as a table of command lines and the state they
// leave, and the per-frame appliers, warps, the bit watch and the report on the fake guest
// world with the test clock.
#include "tools_fixture.h"

#include "hooks/frame_body.h"
#include "testtools/debug_bits.h"
#include "testtools/game_view.h"
#include "testtools/story.h"

#include <cstdlib>
#include <functional>

namespace {

using vare::options::State;
using Calls = std::vector<std::string>;

// --- Parsing -------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    // The program name is left out; the loop puts it in front.
    std::vector<const char*> args;
    std::function<void(const State&)> check;
    // A case that leaves this out demands that parsing prints nothing.
    const char* err = ""; // standard error
};

TEST_F(ToolsTest, CommandLinesLeaveTheirState) {
    // The whole message for an unknown point, so adding, renaming or reordering a story point
    // changes this text too.
    const std::string all_names =
        "--story: no point named nowhere, these are: new-game brindlemoss-hollow after-first-runecairn before-sand-worm "
        "before-lf-shrine before-bb-shrine before-pk-shrine before-yr-shrine before-ap-shrine before-bw-shrine "
        "before-cm-shrine before-ag-shrine before-skypacer before-desert-vesper-point before-rampart-city "
        "before-third-stone before-cinder-crag after-cinder-crag before-velgrim\n";
    const std::vector<ParseCase> cases = {
        {"a warp item without @ is dropped",
         {"--warp", "5@10,7"},
         [](const State& s) {
             // "7" has no time and leaves no entry. The size is asserted first so that a wrong
             // count cannot lead to reading past the end.
             ASSERT_EQ(s.warps.size(), 1u);
             EXPECT_EQ(s.warps[0].point, 5);
             EXPECT_EQ(s.warps[0].time, 10.0);
         }},
        {"bits: start list and timed list",
         {"--bits", "2a,2b=0@3"},
         [](const State& s) {
             // Bit numbers are hex. Without "=" the value is 1, and without "@" the bit goes to
             // the start list; "2b=0@3" has both and becomes a timed bit with value 0 at 3 s.
             ASSERT_EQ(s.start_bits.size(), 1u);
             EXPECT_EQ(s.start_bits[0].bit, 0x2Au);
             EXPECT_EQ(s.start_bits[0].value, 1);
             ASSERT_EQ(s.timed_bits.size(), 1u);
             EXPECT_EQ(s.timed_bits[0].bit, 0x2Bu);
             EXPECT_EQ(s.timed_bits[0].value, 0);
             EXPECT_EQ(s.timed_bits[0].time, 3.0);
         }},
        {"bits: an item without a number is skipped",
         {"--bits", "zz,7=4"},
         [](const State& s) {
             // "zz" has no leading hex digit and is dropped without ending the list, so the item
             // after it still counts.
             ASSERT_EQ(s.start_bits.size(), 1u);
             EXPECT_EQ(s.start_bits[0].bit, 7u);
             EXPECT_EQ(s.start_bits[0].value, 4);
         }},
        {"watch-bits all",
         {"--watch-bits", "all"},
         [](const State& s) {
             // The bare word sets the flag and leaves the list empty.
             EXPECT_TRUE(s.watch_all);
             EXPECT_TRUE(s.watched_bits.empty());
         }},
        {"watch-bits all,12 reads hex items",
         {"--watch-bits", "all,12"},
         [](const State& s) {
             // "all" is a keyword only when it is the entire argument. In a list it is read as hex
             // like its neighbours: "a" is a digit and "l" ends the number, which gives bit 0xA.
             EXPECT_FALSE(s.watch_all);
             EXPECT_EQ(s.watched_bits, (std::vector<std::uint32_t>{0xA, 0x12}));
         }},
        {"an unknown story point lists the nineteen names",
         {"--story", "nowhere"},
         [](const State& s) {
             // A wrong name leaves no start pending, so the run goes on without a story.
             EXPECT_FALSE(s.story_pending);
             EXPECT_EQ(s.story_warp, -1);
         },
         all_names.c_str()},
        {"story with a warp after the comma",
         {"--story", "before-third-stone,12"},
         [](const State& s) {
             EXPECT_TRUE(s.story_pending);
             // story_row is an index into points(), so the name is looked up through it. The
             // number after the comma replaces the row's own position, and the time keeps its
             // default of 2.0 s.
             EXPECT_STREQ(vare::story::points()[s.story_row].name, "before-third-stone");
             EXPECT_EQ(s.story_warp, 12);
             EXPECT_EQ(s.story_time, 2.0);
         }},
        {"story with a start time",
         {"--story", "before-sand-worm@0"},
         [](const State& s) {
             EXPECT_TRUE(s.story_pending);
             EXPECT_EQ(s.story_row, 3u);
             // -1 means that no warp was given and the row's own position applies.
             EXPECT_EQ(s.story_warp, -1);
             EXPECT_EQ(s.story_time, 0.0);
         }},
        {"window size",
         {"--window", "800x600"},
         [](const State& s) {
             EXPECT_EQ(s.window_width, 800);
             EXPECT_EQ(s.window_height, 600);
         }},
        {"unknown arguments are skipped",
         {"--game", "x", "--frobnicate", "--report", "extra"},
         [](const State& s) {
             // A report_time of 0.0 shows that "--report" was seen between words the parser does
             // not know. The window size checked here is the default.
             EXPECT_EQ(s.report_time, 0.0);
             EXPECT_EQ(s.window_width, 1600);
             EXPECT_EQ(s.window_height, 1200);
         }},
        {"an option without its argument at the end is ignored",
         {"--report", "--warp"},
         [](const State& s) {
             // "--warp" comes last with nothing to take, while the "--report" before it still
             // counts.
             EXPECT_EQ(s.report_time, 0.0);
             EXPECT_TRUE(s.warps.empty());
         }},
        {"an option takes the next argument whatever it is",
         {"--warp", "--report"},
         [](const State& s) {
             // "--report" is used up as the warp list, so the report stays off, which is -1. As a
             // list it has no "@", so it yields no warp either.
             EXPECT_EQ(s.report_time, -1.0);
             EXPECT_TRUE(s.warps.empty());
         }},
        {"sidekicks", {"--sidekick", "pembo"}, [](const State& s) { EXPECT_EQ(s.sidekick, 36); }},
        {"sidekick oswa", {"--sidekick", "oswa"}, [](const State& s) { EXPECT_EQ(s.sidekick, 37); }},
        {"another sidekick word", {"--sidekick", "oswa", "--sidekick", "bob"}, [](const State& s) { EXPECT_EQ(s.sidekick, 0); }},
        {"time with and without @",
         {"--time", "6.5@3"},
         [](const State& s) {
             // The number after "@" is when to apply the hour, in seconds of the test clock;
             // without it the time is 0.0, the earliest possible.
             EXPECT_TRUE(s.time_of_day.pending);
             EXPECT_FLOAT_EQ(s.time_of_day.hours, 6.5f);
             EXPECT_EQ(s.time_of_day.at, 3.0);
         }},
        {"time without @", {"--time", "22"}, [](const State& s) { EXPECT_EQ(s.time_of_day.at, 0.0); }},
        {"place needs x, y and z", {"--place", "1,2"}, [](const State& s) { EXPECT_FALSE(s.place.set); }},
        {"place",
         {"--place", "1.5,2,3,4,5"},
         [](const State& s) {
             // x, y and z are required for `set`, as the case above shows with two numbers; layer
             // and arg follow them in that order.
             EXPECT_TRUE(s.place.set);
             EXPECT_FLOAT_EQ(s.place.x, 1.5f);
             EXPECT_EQ(s.place.layer, 4);
             EXPECT_EQ(s.place.arg, 5);
         }},
        {"boot after",
         {"--boot-after", "2.5"},
         [](const State& s) {
             EXPECT_TRUE(s.boot);
             EXPECT_EQ(s.boot_delay, 2.5);
         }},
        {"boot",
         {"--boot"},
         [](const State& s) {
             EXPECT_TRUE(s.boot);
             EXPECT_EQ(s.boot_delay, 0.0);
         }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing works on one shared state, so without the reset a case would inherit the lists
        // and flags of the one before.
        vare::options::reset();
        vtest::CaptureStderr err;
        std::vector<const char*> argv{"vareth-wilds"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        vare::options::parse(static_cast<int>(argv.size()), argv.data(), {});
        c.check(vare::options::state());
        EXPECT_EQ(err.take(), c.err);
    }
}

// At namespace scope so that the lambdas below can append to it without a capture. It outlives the
// test, which therefore clears it first.
std::vector<std::string> actions_seen;

TEST_F(ToolsTest, InputStacksAndWatchReachTheirTools) {
    actions_seen.clear();
    vare::options::Actions actions;
    actions.read_script = [](const char* path) { actions_seen.push_back(std::string("script ") + path); };
    actions.start_stacks = [](double s) { actions_seen.push_back("stacks " + std::to_string(s)); };
    actions.set_watch_list = [](const char* list) { actions_seen.push_back(std::string("watch ") + list); };
    parse({"--input", "run.txt", "--stacks", "2.5", "--watch", "**800A0000+4:2", "--input"}, actions);
    // Calls come in command-line order, and the final "--input", which has no path, calls nothing.
    // "2.5" reads as 2.500000 because std::to_string prints six decimals.
    EXPECT_EQ(actions_seen, (Calls{"script run.txt", "stacks 2.500000", "watch **800A0000+4:2"}));
    // The watch list is kept in the state as well as handed to the action.
    EXPECT_EQ(o.watch_spec, "**800A0000+4:2");
}

TEST_F(ToolsTest, ReportEnvironmentIsReadAtParse) {
    setenv("VARE_REPORT_EVERY", "0.5", 1);
    setenv("VARE_REPORT_OBJECT", "2a", 1);
    parse({});
    // Removed before the checks, so the values can only come from what parse stored. The second
    // parse then shows the defaults, a period of 1.0 s and object -1 for none. The object number
    // is hex: "2a" is 0x2A.
    unsetenv("VARE_REPORT_EVERY");
    unsetenv("VARE_REPORT_OBJECT");
    EXPECT_EQ(o.report_period, 0.5);
    EXPECT_EQ(o.report_object, 0x2A);
    vare::options::reset();
    parse({});
    EXPECT_EQ(o.report_period, 1.0);
    EXPECT_EQ(o.report_object, -1);
}

// --- Appliers --------------------------------------------------------------------------------

TEST_F(ToolsTest, TimedBitsApplyOnceAtTheirTimeAndStartBitsNeedAStory) {
    parse({"--bits", "2a,2b=0@3,30=5@1"});
    start_clock();
    vtest::CaptureStderr err;
    // "2a" belongs to the start list and is not set, since no story runs. The others go by time,
    // not by list order: 0x30 (48) at 1.0 s, then 0x2B (43) at 3.0 s. The frames at 4.0 and 9.0
    // show that neither is repeated.
    for (const double t : {0.0, 0.5, 1.0, 2.9, 3.0, 4.0, 9.0}) {
        at(t);
        frame();
    }
    EXPECT_EQ(tools.calls_starting("set_bit"), (Calls{"set_bit(48,5)", "set_bit(43,0)"}));
    EXPECT_EQ(err.take(), "--bits: 0x30 = 5 at 1.0 s\n--bits: 0x2B = 0 at 3.0 s\n");
}

TEST_F(ToolsTest, TimeOfDayWaitsForItsFourConditions) {
    parse({"--time", "6.5@2"});
    start_clock();
    vtest::CaptureStderr err;
    // Runs a frame and returns the set_time calls since the test began, so a result of 1 in the
    // last step means that no second call was made.
    const auto tries = [&] {
        frame();
        return tools.calls_starting("set_time").size();
    };
    at(3);
    tools.game_state();
    tools.make_player(0, 0, 0);
    EXPECT_EQ(tries(), 0u) << "no time service";
    tools.time_service();
    // A zero in this word hides the game state while the time service and player stay, so each
    // step below lacks exactly one condition.
    world.put_u32(vtest::kGameStateWord, 0);
    EXPECT_EQ(tries(), 0u) << "no game state";
    tools.game_state();
    world.player = 0;
    EXPECT_EQ(tries(), 0u) << "no player";
    world.player = tools.make_player(0, 0, 0);
    at(1.5);
    EXPECT_EQ(tries(), 0u) << "too early";
    // The failed tries print nothing and do not use up the request, which still goes through at 2
    // s.
    EXPECT_EQ(err.take(), "");
    at(2);
    EXPECT_EQ(tries(), 1u);
    // The game takes seconds: 6.5 h * 3600 = 23400.
    EXPECT_EQ(tools.calls_starting("set_time"), (Calls{"set_time(23400)"}));
    EXPECT_EQ(err.take(), "--time: 6.50 h at 2.0 s\n");
    at(5);
    EXPECT_EQ(tries(), 1u) << "once";
}

TEST_F(ToolsTest, SidekickOnlyWhileNoneExistsAndAgainAfterItDisappears) {
    parse({"--sidekick", "oswa"});
    start_clock();
    vtest::CaptureStderr err;
    frame();
    EXPECT_TRUE(tools.calls_starting("create").empty()) << "no game state, no player";
    tools.game_state();
    tools.make_player(10, 20, 30);
    // Any nonzero address counts as an existing sidekick here.
    world.sidekick = 0x80500000;
    at(1);
    frame();
    EXPECT_TRUE(tools.calls_starting("create").empty()) << "a sidekick exists";
    world.sidekick = 0;
    at(2);
    const std::uint32_t sp = world.sp();
    frame();
    EXPECT_EQ(tools.calls_starting("create"), (Calls{"create(37)"}));
    // The creation record is built on the guest stack, 0xC0 bytes below the stack pointer, and
    // stays readable after the call. It carries the player's position at +0x18 to +0x20 and, at
    // +0x4C, a pointer to its own part at +0x60, so moving the record means moving that pointer
    // with it.
    const std::uint32_t record = sp - 0xC0;
    EXPECT_EQ(world.f32(record + 0x18), 10.0f);
    EXPECT_EQ(world.f32(record + 0x1C), 20.0f);
    EXPECT_EQ(world.f32(record + 0x20), 30.0f);
    EXPECT_EQ(world.u32(record + 0x4C), record + 0x60);
    EXPECT_EQ(world.u8(record + 0x78), 2);
    EXPECT_EQ(world.u8(record + 0x79), 0xC5);
    // The stack pointer must come back unchanged, or the game code that runs after the hook would
    // use a shifted stack.
    EXPECT_EQ(world.sp(), sp);
    // One appears and vanishes again, which makes the option create another; it stays in force for
    // the whole run. 37 is 0x25 in the printed lines.
    world.sidekick = 0x80500000;
    at(3);
    frame();
    world.sidekick = 0;
    at(4);
    frame();
    EXPECT_EQ(tools.calls_starting("create").size(), 2u);
    EXPECT_EQ(err.take(), "--sidekick: 0x25 at 2.0 s\n--sidekick: 0x25 at 4.0 s\n");
}

TEST_F(ToolsTest, WarpsGoInListOrderThroughTheFrameBody) {
    parse({"--warp", "5@1,3@0.5,9@2"});
    // Both steps are needed: frame() alone runs run_frame without next_warp. The null fills the
    // third slot.
    vare::frame::set_frame_steps({vare::input_script::run_frame, vare::input_script::next_warp, nullptr});
    vtest::CaptureStderr err;
    frame();
    vare::frame::frame_body(world.rdram, &world.ctx);
    EXPECT_TRUE(world.warps.empty()) << "the clock has not started";
    start_clock();
    // Warps go in list order, one a frame, and a time is the earliest moment. 5 waits for 1.0 s
    // and holds back 3, which was due at 0.5 s but goes in the next frame, at 1.1 s. 9 then waits
    // for its own time, 2.0 s.
    for (const double t : {0.5, 1.0, 1.1, 1.5, 2.0, 3.0}) {
        at(t);
        vare::frame::frame_body(world.rdram, &world.ctx);
    }
    // The frame steps are global and would otherwise stay installed for the tests that follow.
    vare::frame::set_frame_steps({});
    EXPECT_EQ(world.warps, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 0}, {3, 0}, {9, 0}}));
    EXPECT_EQ(err.take(), "--warp: warping to 5 at 1.0 s\n--warp: warping to 3 at 1.1 s\n--warp: warping to 9 at 2.0 s\n");
}

// --- The bit watch -----------------------------------------------------------------------------

struct BitCase {
    const char* watch;
    std::uint32_t bit;
    std::uint32_t value;
    // An empty string means silence, and then the test does not require the old value to be read.
    const char* err;
};

TEST_F(ToolsTest, BitWatchPrintsChangesOnlyForAllAndEverySetForExplicitBits) {
    tools.hook_set_bit();
    start_clock();
    at(1.5);
    // With "all" a set is printed when the value changes, so 0 over 0 is silent. A listed bit is
    // printed at each set, even 0 over 0, and an unlisted one is not. The number 0xFFFFFFFF prints
    // nothing even under "all".
    const std::vector<BitCase> cases = {
        {"all", 0x10, 1, "bits: 1.5 s 0x10 = 1, was 0\n"},
        {"all", 0x10, 0, ""}, // held 0 already
        {"all", 0x20, 3, "bits: 1.5 s 0x20 = 3, was 0\n"},
        {"all,12", 0x12, 0, "bits: 1.5 s 0x12 = 0, was 0\n"},
        {"all,12", 0xA, 1, "bits: 1.5 s 0xA = 1, was 0\n"},
        {"all,12", 0x10, 1, ""},
        {"all", 0xFFFFFFFF, 1, ""},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(std::string(c.watch) + " " + std::to_string(c.bit));
        vare::options::reset();
        // Empties the bits so that every case starts from 0, the "was 0" of the expected lines.
        world.bits.clear();
        world.calls.clear();
        parse({"--watch-bits", c.watch});
        vtest::CaptureStderr err;
        // Goes through the guest address as game code would, so that the watch installed by
        // hook_set_bit sees the call.
        vare::testtools::call(world.rdram, &world.ctx, 0x80014670, {c.bit, c.value});
        EXPECT_EQ(err.take(), c.err);
        // Once the set has gone through, the old value is lost, so the read has to be the first
        // call in the log.
        if (*c.err != '\0') {
            EXPECT_EQ(world.calls.front(), "read_bit(" + std::to_string(c.bit) + ")") << "the old value is read first";
        }
    }
}

// --- The report ------------------------------------------------------------------------------

TEST_F(ToolsTest, ReportWithAndWithoutPlayerAndObjects) {
    setenv("VARE_REPORT_OBJECT", "2a", 1);
    parse({"--report"});
    unsetenv("VARE_REPORT_OBJECT");
    start_clock();
    vtest::CaptureStderr err;
    at(1.0);
    frame();
    EXPECT_EQ(err.take(), "") << "no game state";
    tools.character(2, 5, 8, -3, 40);
    // With a game state but no player, the line keeps menu and health and leaves out map,
    // position, magic, hour and act.
    world.put_u32(vtest::kMenuWord, 4);
    at(2.0);
    frame();
    EXPECT_EQ(err.take(), "story: 2.0 s no player, menu 4, health 5/8\n");

    tools.time_service();
    tools.seconds = 13.5f * 3600;
    tools.make_player(100.4f, -20.6f, 3000, 9);
    // An object with state. Its byte at +0x36 keeps "unseen" out of the line, +0xAF is the use
    // value, and the act is a halfword at +0x26C of the block that the word at +0xB8 points to.
    const std::uint32_t seen = world.object().type(0x2A).at(1, 2, 3).state();
    world.put_u8(seen + 0x36, 1);
    world.put_u8(seen + 0xAF, 0x5);
    world.put_u16(world.u32(seen + 0xB8) + 0x26C, 2);
    // Focus points take 24 bytes each, and the byte at +0xD4 picks one: index 2 starts at 48, with
    // x at +0x0C and z at +0x14. The reach byte 6 is printed as 24, four times its value.
    const std::uint32_t points = world.allocate(24 * 4), reach = world.allocate(32);
    world.put_u32(seen + 0x74, points);
    world.put_u32(seen + 0x78, reach);
    world.put_u8(seen + 0xD4, 2);
    world.put_f32(points + 48 + 0x0C, 70);
    world.put_f32(points + 48 + 0x14, -80);
    world.put_u8(reach + 10, 6);
    // An object without state still gets a line, with act -1, use 0 and "unseen"; bit 0x40 at +6
    // adds "hidden". The 0x2B object after it is of another type and stays out of the report.
    const std::uint32_t hidden = world.object().type(0x2A).at(4, 5, 6);
    world.put_u8(hidden + 0x06, 0x40);
    world.object().type(0x2B).at(7, 8, 9);
    at(3.0);
    frame();
    EXPECT_EQ(err.take(), "story: 3.0 s map 7 at 100 -21 3000 menu 4, health 5/8, magic -3/40, 13.50 h, act 9\n"
                          "story: 3.0 s object 0x2A at 1 2 3 act 2 use 0x05\n"
                          "story: 3.0 s object 0x2A focus at 70 -80 reach 24\n"
                          "story: 3.0 s object 0x2A at 4 5 6 act -1 use 0x00 unseen hidden\n");
    // The map is looked up by the player's x and z. The single entry shows that the frames without
    // a player did not ask for it.
    EXPECT_EQ(tools.calls_starting("map_at"), (Calls{"map_at(100.4,3000)"}));
}

TEST_F(ToolsTest, ReportEveryHalfSecondOfTheTestClock) {
    setenv("VARE_REPORT_EVERY", "0.5", 1);
    parse({"--report"});
    unsetenv("VARE_REPORT_EVERY");
    tools.character(0, 3, 3, 0, 0);
    vtest::CaptureStderr err;
    frame(); // before the clock: no report
    start_clock();
    // A report needs half a second since the last one, or since the clock's start. 0.75 and 0.99
    // are too soon after 0.5, and 1.2 too soon after 1.0; 1.6 and 2.1 are the next frames that are
    // late enough.
    for (const double t : {0.0, 0.25, 0.5, 0.75, 0.99, 1.0, 1.2, 1.6, 2.1}) {
        at(t);
        frame();
    }
    EXPECT_EQ(err.take(), "story: 0.5 s no player, menu 0, health 3/3\n"
                          "story: 1.0 s no player, menu 0, health 3/3\n"
                          "story: 1.6 s no player, menu 0, health 3/3\n"
                          "story: 2.1 s no player, menu 0, health 3/3\n");
}

TEST_F(ToolsTest, NoReportWithoutTheOption) {
    tools.character(0, 3, 3, 0, 0);
    start_clock();
    vtest::CaptureStderr err;
    // report_time stays at -1, so the passing seconds alone trigger no report even though a game
    // state is there to print.
    for (const double t : {0.0, 1.0, 2.0, 5.0}) {
        at(t);
        frame();
    }
    EXPECT_EQ(err.take(), "");
}

} // namespace
