// Input scripts: a table of script texts and the parts and events they give, the completion
// rules, walk and ride steering on the fake guest world, and the overlay of due events on a
// virtual SDL controller's real input.
#include "tools_fixture.h"

#include "hosted_game.h"
#include "input_test_util.h"
#include "testtools/debug_bits.h"
#include "testtools/game_view.h"

#include "zephroinput/controller_read.h"
#include "zephroinput/controls_file.h"
#include "zephroinput/players.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace is = vare::input_script;
using Calls = std::vector<std::string>;

// --- Reading -----------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    // Gets the whole script, so a case can check parts, events and the menu together.
    std::function<void(const is::Script&)> check;
};

// The part keeps its predecessors in an array; only the first predecessor_count entries mean
// anything.
std::vector<std::int32_t> predecessors(const is::Part& p) { return {p.predecessors, p.predecessors + p.predecessor_count}; }

// The tools fixture under a suite name of this file's own.
class InputScriptTest : public ToolsTest {};

TEST_F(InputScriptTest, ScriptTextsGiveTheirPartsAndEvents) {
    const std::vector<ReadCase> cases = {
        {"every sync form, each after the last",
         "sync 2a\nsync next 2b\nsync near 0 10 20 30\nsync act 12 3\nsync hour 22 2\nsync state 1f 1 2 3 10 ff 4\n",
         [](const is::Script& s) {
             // Part 0 is the script's start and belongs to no line, so six sync lines give seven
             // parts.
             ASSERT_EQ(s.parts.size(), 7u);
             const std::int32_t kinds[] = {0, is::kBit, is::kNextBit, is::kNear, is::kAct, is::kHour, is::kState};
             // Ids are written in hexadecimal without a prefix: "2a" is 0x2A and "12" is 0x12. The
             // entries for part 0 only fill index 0, as the loop starts at 1.
             const std::int32_t ids[] = {0, 0x2A, 0x2B, 0, 0x12, 0, 0x1F};
             for (std::size_t i = 1; i < 7; i++) {
                 EXPECT_EQ(s.parts[i].kind, kinds[i]) << i;
                 EXPECT_EQ(s.parts[i].id, ids[i]) << i;
                 EXPECT_EQ(predecessors(s.parts[i]), (std::vector<std::int32_t>{static_cast<std::int32_t>(i - 1)})) << i;
             }
             EXPECT_EQ(s.parts[3].f1, 10.0f);
             EXPECT_EQ(s.parts[3].f2, 20.0f);
             EXPECT_EQ(s.parts[3].f3, 30.0f);
             EXPECT_EQ(s.parts[4].act, 3);
             EXPECT_EQ(s.parts[5].f1, 22.0f);
             EXPECT_EQ(s.parts[5].f2, 2.0f);
             // Within one line, offset and mask are hexadecimal too: "10" gives 0x10 and "ff"
             // gives 0xFF.
             EXPECT_EQ(s.parts[6].offset, 0x10);
             EXPECT_EQ(s.parts[6].mask, 0xFF);
             EXPECT_EQ(s.parts[6].value, 4);
         }},
        {"sync act with its value missing reads as the bit 0xAC", "sync act\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.parts.size(), 2u);
             EXPECT_EQ(s.parts[1].kind, is::kBit);
             // The line falls back to a plain sync, whose hexadecimal reading takes "a" and "c"
             // and stops at "t".
             EXPECT_EQ(s.parts[1].id, 0xAC);
         }},
        {"events belong to the last part read, part 0 before any", "1.5 8000 0.5 -0.5 0.25 1\nsync 10\n2 4000\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.events.size(), 2u);
             const is::Event& e = s.events[0];
             EXPECT_EQ(e.part, 0);
             // An event line is a time, hexadecimal buttons, then up to four stick values.
             EXPECT_EQ(e.time, 1.5);
             EXPECT_EQ(e.buttons, 0x8000u);
             EXPECT_EQ(e.x, 0.5f);
             EXPECT_EQ(e.y, -0.5f);
             EXPECT_EQ(e.rx, 0.25f);
             EXPECT_EQ(e.ry, 1.0f);
             EXPECT_FALSE(e.steer);
             EXPECT_EQ(s.events[1].part, 1);
             // Stick values left out are 0.
             EXPECT_EQ(s.events[1].x, 0.0f);
         }},
        {"buttons keep their low 16 bits", "0 12345\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.events.size(), 1u);
             // 0x12345 loses its leading 1.
             EXPECT_EQ(s.events[0].buttons, 0x2345u);
         }},
        {"steer to a point, with and without a speed", "1 0 to 100 -200\n2 10 to 5 6 0.5\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.events.size(), 2u);
             EXPECT_TRUE(s.events[0].steer);
             EXPECT_FALSE(s.events[0].ride);
             // -1 means that the goal is a point and not an object type.
             EXPECT_EQ(s.events[0].target, -1);
             EXPECT_EQ(s.events[0].px, 100.0f);
             EXPECT_EQ(s.events[0].pz, -200.0f);
             // Neither line gives a stop distance, so it is the default 20; the speed is 1 unless
             // the line ends with one.
             EXPECT_EQ(s.events[0].stop, 20.0f);
             EXPECT_EQ(s.events[0].speed, 1.0f);
             EXPECT_EQ(s.events[1].speed, 0.5f);
             EXPECT_EQ(s.events[1].buttons, 0x10u);
         }},
        {"chase: stop, point and match", "3 4000 chase 2a\n3 0 chase 2a -5 2\n3 0 chase 2a 50 match 10 2b 11\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.events.size(), 3u);
             EXPECT_EQ(s.events[0].target, 0x2A);
             EXPECT_EQ(s.events[0].stop, 30.0f);
             EXPECT_EQ(s.events[0].point, -1);
             EXPECT_EQ(s.events[0].match[0], -1);
             // A negative stop distance isn't taken: -5 gives the default 30, which lets a line
             // name a model point and keep the default distance.
             EXPECT_EQ(s.events[1].stop, 30.0f);
             EXPECT_EQ(s.events[1].point, 2);
             EXPECT_EQ(s.events[2].stop, 50.0f);
             EXPECT_EQ(s.events[2].point, -1);
             // The three values are an offset in the chased object, the type of a reference object
             // and an offset in that one, all hexadecimal.
             EXPECT_EQ(s.events[2].match[0], 0x10);
             EXPECT_EQ(s.events[2].match[1], 0x2B);
             EXPECT_EQ(s.events[2].match[2], 0x11);
         }},
        {"place and ride", "4 0 place 1 2 3\n5 0 ride to 10 20 40\n5 0 ride 2a 60\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.events.size(), 3u);
             EXPECT_TRUE(s.events[0].place);
             // Placing sets a position outright, so it is no steering event.
             EXPECT_FALSE(s.events[0].steer);
             EXPECT_EQ(s.events[0].px, 1.0f);
             EXPECT_EQ(s.events[0].py, 2.0f);
             EXPECT_EQ(s.events[0].pz, 3.0f);
             EXPECT_TRUE(s.events[1].ride);
             EXPECT_EQ(s.events[1].target, -1);
             // After "ride to" the third number is the stop distance, while after a plain "to" it
             // is the speed.
             EXPECT_EQ(s.events[1].stop, 40.0f);
             EXPECT_TRUE(s.events[2].ride);
             EXPECT_EQ(s.events[2].target, 0x2A);
             EXPECT_EQ(s.events[2].stop, 60.0f);
         }},
        {"comments, menu and lines that match nothing", "# 1 8000\nmenu 3 1000\nmenu 4\nhello\n\n",
         [](const is::Script& s) {
             // What follows the # would be a valid event, so an empty list shows that the comment
             // was skipped.
             EXPECT_TRUE(s.events.empty());
             EXPECT_EQ(s.parts.size(), 1u);
             // "menu 4" has no buttons, so it is ignored and the earlier menu stays.
             EXPECT_EQ(s.menu_id, 3);
             EXPECT_EQ(s.menu_mask, 0x1000u);
         }},
        {"choose, or and end", "sync 1\nchoose\nsync next 2\nsync next 3\nor\nsync next 4\nend\nsync next 5\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.parts.size(), 6u);
             // The mark sits on the first part of each alternative: part 2 opens one with parts 2
             // and 3, part 4 the other.
             EXPECT_EQ(s.parts[2].choose, 1);
             EXPECT_EQ(s.parts[3].choose, 0);
             EXPECT_EQ(s.parts[4].choose, 1);
             EXPECT_EQ(predecessors(s.parts[2]), (std::vector<std::int32_t>{1}));
             EXPECT_EQ(predecessors(s.parts[3]), (std::vector<std::int32_t>{2}));
             EXPECT_EQ(predecessors(s.parts[4]), (std::vector<std::int32_t>{1}));
             // The part after "end" follows the last part of each alternative, so finishing either
             // one is enough. Both alternatives begin from part 1.
             EXPECT_EQ(predecessors(s.parts[5]), (std::vector<std::int32_t>{3, 4}));
         }},
        {"at most 96 parts; later sync lines read as nothing",
         [] {
             // The text is built by a lambda called on the spot, so the case still fits in the
             // table.
             std::string text;
             for (int i = 1; i <= 100; i++) {
                 text += "sync " + std::to_string(i) + "\n";
             }
             return text + "1 10\n";
         }(),
         [](const is::Script& s) {
             EXPECT_EQ(s.parts.size(), 96u);
             ASSERT_EQ(s.events.size(), 1u);
             EXPECT_EQ(s.events[0].part, 95);
         }},
        {"a comment longer than any buffer stays a comment", "# " + std::string(290, 'x') + " 1 8000 0.5\n",
         [](const is::Script& s) { EXPECT_TRUE(s.events.empty()); }},
        {"a long event line is one event", "1 8000 0.5 0.5" + std::string(286, ' ') + "\r\n",
         [](const is::Script& s) {
             ASSERT_EQ(s.events.size(), 1u);
             EXPECT_EQ(s.events[0].x, 0.5f);
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the script read before it.
        script(c.text);
        c.check(is::script());
    }
}

TEST_F(InputScriptTest, AScriptFileIsReadWholeAndAMissingOneSaysSo) {
    const std::string path = ::testing::TempDir() + "/script.txt";
    {
        std::ofstream out(path);
        // A reader that cut the long line into pieces could take its tail " 2 8000" for an event.
        // Only the second line may count.
        out << "# " << std::string(600, '#') << " 2 8000\n1 4000\n";
    }
    vare::options::Actions actions;
    // Reading through the option parser covers the path from the command line to the script.
    actions.read_script = is::read_file;
    parse({"--input", path.c_str()}, actions);
    ASSERT_EQ(is::script().events.size(), 1u);
    EXPECT_EQ(is::script().events[0].buttons, 0x4000u);
    vtest::CaptureStderr err;
    parse({"--input", "/nonexistent/script.txt"}, actions);
    EXPECT_EQ(err.take(), "--input: can't open /nonexistent/script.txt\n");
    // A failed read also clears the script, so the event from the first file is gone.
    EXPECT_TRUE(is::script().events.empty());
    // On Linux a folder can be opened for reading and fails only when it is read, so the reader
    // has to notice that as well.
    parse({"--input", ::testing::TempDir().c_str()}, actions);
    EXPECT_EQ(err.take(), "--input: can't open " + ::testing::TempDir() + "\n") << "a folder is no script";
}

// --- Completion --------------------------------------------------------------------------------

class Completion : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // Without this the guest function at 0x80014670, which set_bit calls, wouldn't reach the
        // bit watch.
        tools.hook_set_bit();
        start_clock();
    }
    // Sets the bit by calling the guest function, so the watch sees it just as in a call from the
    // game.
    void set_bit(std::uint32_t bit, std::uint32_t value = 1) {
        vare::testtools::call(world.rdram, &world.ctx, 0x80014670, {bit, value});
    }
    static std::vector<int> complete() {
        std::vector<int> done;
        // Part 0 is the start and has no line of its own, so counting begins at 1.
        for (int i = 1; i < static_cast<int>(is::script().parts.size()); i++) {
            // A part that hasn't completed has a negative time; 0 is a valid completion time.
            if (is::completion_time(i) >= 0) {
                done.push_back(i);
            }
        }
        return done;
    }
};

TEST_F(Completion, SyncCompletesOnItsBitAloneSyncNextNeedsItsPredecessor) {
    script("sync 10\nsync 20\nsync next 30\nsync next 40\n");
    vtest::CaptureStderr err;
    at(1.25);
    // Part 4 misses its bit here, and it isn't remembered: when part 3 completes later, part 4
    // still doesn't.
    set_bit(0x40);
    EXPECT_EQ(complete(), (std::vector<int>{})) << "sync next waits for its predecessor";
    set_bit(0x20);
    EXPECT_EQ(complete(), (std::vector<int>{2})) << "sync completes whatever comes before it";
    set_bit(0x10, 0);
    EXPECT_EQ(complete(), (std::vector<int>{2})) << "a bit set to 0 completes nothing";
    at(2);
    // Any value but 0 completes a part, here 2.
    set_bit(0x30, 2);
    EXPECT_EQ(complete(), (std::vector<int>{2, 3}));
    EXPECT_EQ(is::completion_time(3), 2.0);
    // One decimal is printed, so 1.25 appears as 1.2, while the stored time keeps its full value.
    EXPECT_EQ(err.take(), "--input: part 2 (sync 0x20) at 1.2 s\n--input: part 3 (sync next 0x30) at 2.0 s\n");
    set_bit(0x20);
    EXPECT_EQ(is::completion_time(2), 1.25) << "a part completes once";
}

TEST_F(Completion, NothingCompletesBeforeTheClockStarts) {
    // Undoes the clock start made by SetUp.
    is::reset();
    script("sync 10\n");
    vtest::CaptureStderr err;
    set_bit(0x10);
    EXPECT_EQ(complete(), (std::vector<int>{}));
}

TEST_F(Completion, ChooseAlternativesExcludeEachOtherAndThePartAfterEndWaitsForEither) {
    const std::string text = "choose\nsync next 1\nsync next 2\nor\nsync next 3\nend\nsync next 4\n";
    script(text);
    vtest::CaptureStderr err;
    // Bits 1 and 2 form the first alternative and bit 3 the second. Completing part 3 chooses the
    // second.
    set_bit(3);
    set_bit(1);
    EXPECT_EQ(complete(), (std::vector<int>{3})) << "the other alternative's first part can no longer complete";
    set_bit(4);
    EXPECT_EQ(complete(), (std::vector<int>{3, 4}));

    // Reading the same text again forgets all completions and opens the choice anew.
    script(text);
    set_bit(1);
    set_bit(3);
    // Too early: part 2, the end of the chosen alternative, hasn't completed. The bit is lost and
    // has to be set again below.
    set_bit(4);
    EXPECT_EQ(complete(), (std::vector<int>{1})) << "part 4 waits for the end of an alternative";
    set_bit(2);
    set_bit(4);
    EXPECT_EQ(complete(), (std::vector<int>{1, 2, 4}));
}

TEST_F(Completion, HourPartsAcrossMidnight) {
    tools.time_service();
    // The span starts at 22 and ends before 2, across midnight: 22.0 and 1.0 are inside, 2.0 is
    // outside.
    const std::vector<std::pair<float, bool>> cases = {{23.5f, true}, {1.0f, true}, {12.0f, false}, {2.0f, false}, {22.0f, true}};
    for (const auto& [hour, completes] : cases) {
        SCOPED_TRACE(hour);
        script("sync hour 22 2\n");
        // The service counts seconds, so 23.5 hours is 84600.
        tools.seconds = hour * 3600;
        vtest::CaptureStderr err;
        frame();
        EXPECT_EQ(is::completion_time(1) >= 0, completes);
    }
    script("sync hour 6 8\n");
    tools.seconds = 7 * 3600;
    // Seven o'clock lies in the span, so only the cleared service word keeps the part from
    // completing. It has to be tolerated and not followed as an address.
    world.put_u32(vtest::kTimeServiceWord, 0);
    frame();
    EXPECT_LT(is::completion_time(1), 0) << "no time service";
}

TEST_F(Completion, NearActAndStatePartsLookAtTheObjectList) {
    tools.make_player(100, 0, 100);
    const std::uint32_t wolf = world.object().type(0x33).at(500, 0, 500).state();
    // Marks the wolf as seen; an object with 0 in this byte is passed over.
    world.put_u8(wolf + 0x36, 1);
    // Id 0 asks for the player. Player (100, 100) and point (110, 100) are exactly 10 apart with a
    // radius of 10, so the limit itself counts as near; the wolf is 10 from its point too.
    script("sync near 0 110 100 10\nsync near 33 500 510 10\nsync act 33 7\nsync state 33 500 500 5 40 f 3\n");
    vtest::CaptureStderr err;
    // Both near parts complete within this one frame.
    frame();
    EXPECT_EQ(complete(), (std::vector<int>{1, 2})) << "the player and the wolf are near";
    world.put_u16(world.u32(wolf + 0xB8) + 0x26C, 7);
    // The state part compares the masked byte: 0xA3 & 0x0F is 3, the wanted value.
    world.put_u8(world.u32(wolf + 0xB8) + 0x40, 0xA3);
    frame();
    EXPECT_EQ(complete(), (std::vector<int>{1, 2, 3, 4}));

    script("sync near 33 500 500 10\n");
    // The wolf stands exactly on the point now, so only this byte keeps the part open.
    world.put_u8(wolf + 0x36, 0);
    frame();
    EXPECT_EQ(complete(), (std::vector<int>{})) << "an unseen object is not near";
}

// --- Steering ----------------------------------------------------------------------------------

struct WalkCase {
    // A full turn is 65536, so 16384 is a quarter turn.
    std::uint16_t heading;
    // The goal on the ground plane, seen from a player at the origin.
    float gx, gz;
    // The stick expected for it.
    float x, y;
};

TEST_F(InputScriptTest, WalkSteeringTurnsTheGoalByTheCameraHeading) {
    tools.game_state();
    tools.make_player(0, 0, 0);
    // With heading 0, +x is stick left and +z is stick forward. A quarter turn moves +z to stick
    // left and +x to stick back. The last goal is about 14.1 away, inside the stop distance of 20,
    // so the stick rests.
    const std::vector<WalkCase> cases = {
        {0, 100, 0, -1, 0}, {0, 0, 100, 0, 1}, {16384, 0, 100, -1, 0}, {16384, 100, 0, 0, -1}, {0, 10, 10, 0, 0},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.heading) + " " + std::to_string(c.gx) + "," + std::to_string(c.gz));
        tools.camera_heading(c.heading);
        is::Event e;
        e.steer = true;
        e.px = c.gx;
        e.pz = c.gz;
        e.stop = 20;
        // No stick value can be 9, so an output left unwritten would fail the check.
        float x = 9, y = 9;
        is::steer(world.rdram, &world.ctx, e, 0, x, y);
        EXPECT_NEAR(x, c.x, 1e-4);
        EXPECT_NEAR(y, c.y, 1e-4);
    }
}

TEST_F(InputScriptTest, SteeringRestsWithoutGameStatePlayerHeadingOrGoal) {
    is::Event e;
    e.steer = true;
    e.px = 100;
    e.stop = 20;
    float x = 9, y = 9;
    tools.make_player(0, 0, 0);
    tools.camera_heading(0);
    // Player and camera are already in place, so the rest can only come from the absent game
    // state. The next steps likewise take away one thing at a time.
    is::steer(world.rdram, &world.ctx, e, 0, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0.0f, 0.0f)) << "no game state";
    tools.game_state();
    world.player = 0;
    is::steer(world.rdram, &world.ctx, e, 0, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0.0f, 0.0f)) << "no player";
    tools.make_player(0, 0, 0);
    // No object of this type was made.
    e.target = 0x44;
    is::steer(world.rdram, &world.ctx, e, 0, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0.0f, 0.0f)) << "no object to chase";
}

TEST_F(InputScriptTest, ChaseTakesTheNearestVisibleMatchingObjectOrItsModelPoint) {
    tools.game_state();
    tools.make_player(0, 0, 0);
    tools.camera_heading(0);
    // Each object carries a mark in its state block at 0x20, which the match below compares.
    const auto make = [&](float x, float z, std::uint8_t mark) {
        const std::uint32_t o = world.object().type(0x2A).at(x, 0, z).state();
        world.put_u8(o + 0x36, 1);
        world.put_u8(world.u32(o + 0xB8) + 0x20, mark);
        return o;
    };
    const std::uint32_t hidden = make(0, 50, 1);
    // This object is the closest at 50 and has its seen byte set, so only the 0x40 bit in this
    // byte rules it out.
    world.put_u8(hidden + 0x06, 0x40);
    make(0, 300, 1);                              // straight ahead (+z)
    const std::uint32_t right = make(-400, 0, 2); // the walk's x = -dx / D: +1
    const std::uint32_t reference = world.object().type(0x2B).state();
    // The reference object's value, 2, equals the mark of the object at x = -400 only.
    world.put_u8(world.u32(reference + 0xB8) + 0x08, 2);

    is::Event e;
    e.steer = true;
    e.target = 0x2A;
    e.stop = 30;
    float x = 0, y = 0;
    is::steer(world.rdram, &world.ctx, e, 0, x, y);
    EXPECT_NEAR(x, 0, 1e-4) << "the nearest visible one, not the hidden one";
    EXPECT_NEAR(y, 1, 1e-4);

    // Compares byte 0x20 of each candidate's state block with byte 0x08 of the reference's. The
    // object at 300 is closer but has mark 1, so the one at 400 with mark 2 is taken.
    e.match[0] = 0x20;
    e.match[1] = 0x2B;
    e.match[2] = 0x08;
    is::steer(world.rdram, &world.ctx, e, 0, x, y);
    EXPECT_NEAR(x, 1, 1e-4) << "the one whose mark equals the reference object's";
    EXPECT_NEAR(y, 0, 1e-4);

    // Model point 1 of the matching object: world offset (0, -1000) plus the point (0, 500).
    const std::uint32_t models = world.allocate(16), model = world.allocate(0x30), points = world.allocate(64);
    world.put_u32(right + 0x7C, models);
    // Picks the model by index: entry 2 of a list of words is the one at models + 8.
    world.put_u8(right + 0xAD, 2);
    world.put_u32(models + 8, model);
    // The model's points are 16-byte records, so point 1 starts at points + 16, with its x at 4
    // and its z at 12 within the record.
    world.put_u32(model + 0x24, points);
    world.put_f32(points + 16 + 4, 0);
    world.put_f32(points + 16 + 12, 500);
    // The goal becomes z = -1000 + 500 = -500, straight behind the player. Leaving out the offset
    // would give +500 and a forward stick, so the sign shows that both were added.
    world.world_offset(0, -1000);
    e.point = 1;
    is::steer(world.rdram, &world.ctx, e, 0, x, y);
    EXPECT_NEAR(x, 0, 1e-4);
    EXPECT_NEAR(y, -1, 1e-4);
}

// The ride's stick every 0.1 s for `seconds` while the player stays put (or comes `step`
// units closer every 2 s), as (time, x, y).
struct Sample {
    double t;
    float x, y;
};

class Ride : public ToolsTest {
protected:
    std::vector<Sample> ride(double seconds, float step = 0) {
        tools.game_state();
        // Kept so that the loop can move the player toward the goal.
        const std::uint32_t player = tools.make_player(0, 0, 0);
        tools.camera_heading(0);
        is::Event e;
        e.steer = e.ride = true;
        e.px = 300;
        e.pz = 1000;
        e.stop = 50;
        std::vector<Sample> samples;
        // Both ends are included: 9 seconds give 91 samples.
        for (int i = 0; i <= static_cast<int>(seconds * 10); i++) {
            // Worked out from the index and not added up, so rounding errors don't grow.
            const double t = i / 10.0;
            // True at 1.9, 3.9, 5.9 and 7.9 seconds. The word at 0x20 is the player's z.
            if (step != 0 && i % 20 == 19) {
                world.put_f32(player + 0x20, world.f32(player + 0x20) + step);
            }
            float x = 0, y = 0;
            // Steering remembers its progress from one call to the next, so the samples have to be
            // taken in time order.
            is::steer(world.rdram, &world.ctx, e, t, x, y);
            samples.push_back({t, x, y});
        }
        return samples;
    }
    // The time spans in which the stick was (x, 1.0).
    static std::vector<std::pair<double, double>> spans(const std::vector<Sample>& samples, float x) {
        std::vector<std::pair<double, double>> out;
        for (const Sample& s : samples) {
            if (s.x == x && s.y == 1.0f) {
                // A sample extends the last span only if that one ended 0.1 s before, within
                // rounding; otherwise it opens a new span.
                if (!out.empty() && std::abs(out.back().second - (s.t - 0.1)) < 1e-9) {
                    out.back().second = s.t;
                } else {
                    out.emplace_back(s.t, s.t);
                }
            }
        }
        return out;
    }
};

TEST_F(Ride, NoProgressForThreeSecondsBacksOffForOnePointTwoTheNextTimeTheOtherWay) {
    const std::vector<Sample> samples = ride(9.0);
    // Outside a back-off the goal lies behind and to the left: a hard turn at low speed.
    EXPECT_EQ(samples[0].x, 1.0f);
    EXPECT_EQ(samples[0].y, 0.3f);
    const auto left = spans(samples, -1.0f), right = spans(samples, 1.0f);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NEAR(left[0].first, 3.0, 1e-9);
    // The back-off runs from 3.0 up to but not including 4.2, so 4.1 is its last sample.
    EXPECT_NEAR(left[0].second, 4.1, 1e-9);
    ASSERT_EQ(right.size(), 1u);
    // 7.1 is three seconds after the last back-off sample at 4.1, and 1.2 seconds from there end
    // with the sample at 8.2. The stick's x has changed sign.
    EXPECT_NEAR(right[0].first, 7.1, 1e-9) << "three seconds after the back-off ended";
    EXPECT_NEAR(right[0].second, 8.2, 1e-9);
}

TEST_F(Ride, TenUnitsOfProgressEveryTwoSecondsNeverBacksOff) {
    // 11 and not 10, because the goal lies at an angle: moving 11 along z shortens the distance
    // from 1044.0 to 1033.5, just over the ten units needed. Moving 10 would gain only about 9.6.
    const std::vector<Sample> samples = ride(9.0, 11);
    EXPECT_TRUE(spans(samples, -1.0f).empty());
    EXPECT_TRUE(spans(samples, 1.0f).empty());
}

// --- The overlay and the frame, on the test clock ------------------------------------------------

std::uint16_t buttons_of(bool& valid, float& x, float& y) {
    // These stand for the controller's own input, so a test can tell whether the overlay left it
    // or replaced it.
    std::uint16_t buttons = 0x0202;
    x = 0.75f;
    y = -0.75f;
    // The last argument says that the real input isn't valid; the overlay passes that on unless
    // the script supplies the input.
    valid = is::overlay(0, &buttons, &x, &y, false);
    return buttons;
}

TEST_F(InputScriptTest, EventsOnlyScriptTimesFromTheClockAndTheLaterDueEventWins) {
    // The lines are deliberately out of time order, to tell the later line from the later time.
    script("1 8000\n0.5 4000 0.5 0.25\n2 10\n");
    bool valid = true;
    float x, y;
    // A script without sync lines needs no start from the game: this first read sets its time
    // zero.
    EXPECT_EQ(buttons_of(valid, x, y), 0x0202) << "the clock starts at 0 with this read";
    EXPECT_FALSE(valid);
    at(0.4);
    EXPECT_EQ(buttons_of(valid, x, y), 0x0202);
    EXPECT_FALSE(valid) << "nothing due: the real input as it was";
    EXPECT_EQ(x, 0.75f);
    at(1.0);
    EXPECT_EQ(buttons_of(valid, x, y), 0x4000) << "both due: the later line wins";
    EXPECT_TRUE(valid);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.25f);
    at(2.0);
    EXPECT_EQ(buttons_of(valid, x, y), 0x10);
    // The event gives no stick, so the stick goes to 0 and not back to the real 0.75.
    EXPECT_EQ(x, 0.0f);
}

TEST_F(InputScriptTest, MenuPulsesItsButtonsWhileTheGameShowsThatMenu) {
    script("menu 3 1000\n0 8000\n");
    start_clock();
    world.put_u32(vtest::kMenuWord, 3);
    // The frame is what reads the menu word, so each change of it needs a frame before the overlay
    // can follow.
    frame();
    bool valid = false;
    float x, y;
    // The buttons go down, up, down and up again, so the menu sees separate presses and not one
    // long hold. Between the presses the result is 0, so the due event with 0x8000 stays held back
    // while the menu is shown.
    const std::vector<std::pair<double, std::uint16_t>> cases = {{0.1, 0x1000}, {0.3, 0}, {0.6, 0x1000}, {0.75, 0}};
    for (const auto& [t, expected] : cases) {
        at(t);
        EXPECT_EQ(buttons_of(valid, x, y), expected) << t;
        EXPECT_EQ(x, 0.0f);
    }
    world.put_u32(vtest::kMenuWord, 2);
    frame();
    at(1.0);
    EXPECT_EQ(buttons_of(valid, x, y), 0x8000) << "another menu: the event";
}

TEST_F(InputScriptTest, APlaceEventAppliesOnceThoughItStaysDue) {
    script("1 0 place 10 20 30\n");
    start_clock();
    const std::uint32_t player = tools.make_player(0, 0, 0);
    bool valid;
    float x, y;
    at(1.0);
    // The overlay finds the due event and the frame then moves the player, so both are needed in
    // this order.
    buttons_of(valid, x, y);
    frame();
    // The player's position is kept in four places of three floats each, and all of them have to
    // agree.
    for (const std::uint32_t offset : {0x0Cu, 0x18u, 0x80u, 0x8Cu}) {
        EXPECT_EQ(world.f32(player + offset), 10.0f) << offset;
        EXPECT_EQ(world.f32(player + offset + 4), 20.0f) << offset;
        EXPECT_EQ(world.f32(player + offset + 8), 30.0f) << offset;
    }
    // Plays the part of the game moving the player on; a second placing would bring back 10.
    world.put_f32(player + 0x18, 99);
    for (const double t : {1.1, 1.2, 1.3}) {
        at(t);
        buttons_of(valid, x, y);
        frame();
    }
    EXPECT_EQ(world.f32(player + 0x18), 99.0f);
}

TEST_F(InputScriptTest, SteeringEventsGetTheFramesStickTimesTheirSpeed) {
    script("0 0 to 0 100 0.5\n");
    start_clock();
    tools.game_state();
    tools.make_player(0, 0, 0);
    tools.camera_heading(0);
    bool valid;
    float x, y;
    buttons_of(valid, x, y); // the event becomes the steering event
    frame();                 // the frame computes its stick
    buttons_of(valid, x, y);
    // The goal is straight ahead, a stick of (0, 1), and the speed 0.5 halves it.
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 0.5, 1e-6);
}

// --- Threads ----------------------------------------------------------------------------------------

// The input callback on a polling thread while the game thread completes parts, steers, places
// and reads its menu: what crosses between them is atomic (run under ThreadSanitizer too).
TEST_F(InputScriptTest, OverlayOnThePollingThreadWhileTheGameThreadCompletesPartsAndSteers) {
    // The test clock is a plain double, which isn't made for use by two threads.
    is::set_clock_for_tests(nullptr); // the steady clock: both threads read it
    // All events are at time 0, so each is due as soon as its part completes: walk, ride, chase,
    // then place. The radius of 100000 lets the near part complete wherever the player stands.
    script("0 0 to 0 1000\nsync 10\n0 8000 ride to 100 100 10\nsync next 20\n0 4000 chase 2a\n"
           "sync near 0 0 0 100000\n0 1000 place 1 2 3\nmenu 3 1000\n");
    tools.hook_set_bit();
    tools.game_state();
    tools.make_player(0, 0, 0);
    const std::uint32_t wolf = world.object().type(0x2A).at(500, 0, 500);
    world.put_u8(wolf + 0x36, 1);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread polling([&] {
        while (!done.load()) {
            for (int port : {0, 1}) {
                std::uint16_t buttons = 0;
                float x = 0, y = 0;
                // The results aren't looked at; the point is that these calls run alongside the
                // game thread's work.
                is::overlay(port, &buttons, &x, &y, true);
            }
            reads.fetch_add(1);
        }
    });
    // Waits until the polling thread has really started, so that the two loops overlap.
    while (reads.load() == 0) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 3000; i++) {
        // The cast wraps the heading, so it goes around more than four times in the run.
        tools.camera_heading(static_cast<std::uint16_t>(i * 97));
        world.put_f32(world.player + 0x18, static_cast<float>(i % 100));
        // The two bits come 500 and 1500 frames in, so many frames run with each kind of steering.
        if (i == 500) {
            vare::testtools::call(world.rdram, &world.ctx, 0x80014670, {0x10, 1});
        }
        if (i == 1500) {
            vare::testtools::call(world.rdram, &world.ctx, 0x80014670, {0x20, 1});
        }
        // The menu opens and closes every other frame, so the overlay keeps switching between
        // pulses and events.
        world.put_u32(vtest::kMenuWord, i % 2 == 0 ? 3 : 0);
        frame();
    }
    done.store(true);
    // Joined before the results are read, and before the local values used by the thread go away.
    polling.join();
    for (int part = 1; part <= 3; part++) {
        EXPECT_GE(is::completion_time(part), 0.0) << part;
    }
}

// --- On a virtual SDL controller -----------------------------------------------------------------

class Overlay : public input_test::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        input_test::host().running = true;
        // The folder doesn't exist, so controls saved on this machine can't change the result.
        zephroinput::load_controls(std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "controls.json");
        zephroinput::set_single_player_mode(true);
        is::reset();
        // The script then runs on a clock that the test moves by hand.
        is::set_clock_for_tests(vtest::ToolsWorld::now);
        vtest::ToolsWorld::clock = 0;
    }
    void TearDown() override {
        // The script and the clock are process-wide, so both are put back before the base class
        // cleans up.
        is::reset();
        is::set_clock_for_tests(nullptr);
        InputTest::TearDown();
    }
    std::uint16_t read(float& x, float& y) {
        // Pad state has to be updated before the poll, and polled before the game's callback asks
        // for it.
        update_pads();
        zephroinput::poll_inputs();
        std::uint16_t buttons = 0;
        vare::get_input(0, &buttons, &x, &y);
        return buttons;
    }
};

TEST_F(Overlay, ScriptedButtonsReplaceTheControllersAndTheStickFollowsTheEvent) {
    std::istringstream text("1 0010 0.25 -0.5\n");
    // Read straight from a stream, as this fixture has no fake guest world.
    is::read(text);
    input_test::VirtualPad& pad = attach();
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    float x = 0, y = 0;
    // This read at clock 0 also starts the script's time, so the event is due at clock 1.
    const std::uint16_t real = read(x, y);
    EXPECT_NE(real & 0x8000, 0) << "A reaches the game before the event is due";
    EXPECT_GT(x, 0.5f);
    vtest::ToolsWorld::clock = 1.0;
    // A and the full stick are still held, so the result shows that none of the real input is
    // mixed in.
    EXPECT_EQ(read(x, y), 0x0010) << "replaced, not combined";
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(y, -0.5f);
}

} // namespace
