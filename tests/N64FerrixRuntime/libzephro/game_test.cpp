// The hosted-game registry, versions and the fatal-error path.
#include "corvane/error_handling.h"
#include "zephro/game.h"
#include "zephro/mod_services.h"

#include <gtest/gtest.h>

namespace {

using zephro::Version;

// Every accepted text has three numbers of at most 65535, and leading zeros are lost in printing.
// A suffix has to start with a minus or plus sign, which stays part of it, even when nothing
// follows. The short rows leave the other fields zero or null; they are not read when ok is false.
TEST(Version, ParseAndPrintTable) {
    struct Row {
        const char* text;
        bool ok;
        int major, minor, patch;
        const char* suffix;
        const char* printed;
    } rows[] = {
        {"0.1.3", true, 0, 1, 3, "", "0.1.3"},
        {"1.2.3-rc1", true, 1, 2, 3, "-rc1", "1.2.3-rc1"},
        {"1.2.3+build.7", true, 1, 2, 3, "+build.7", "1.2.3+build.7"},
        {"01.02.003", true, 1, 2, 3, "", "1.2.3"},
        {"65535.0.0", true, 65535, 0, 0, "", "65535.0.0"},
        {"1.2.3-", true, 1, 2, 3, "-", "1.2.3-"},
        {"", false},
        {"1.2", false},
        {"1.2.", false},
        {"1..3", false},
        {".1.2", false},
        {"a.2.3", false},
        {"1.2.3x", false},
        {"1.2.3 -x", false},
        {"1.2.70000", false},
        {"65536.0.0", false},
        {"1.2.-3", false},
        {"+1.2.3", false},
        {"1.2.3.4", false},
    };
    for (const Row& row : rows) {
        // The odd starting value exposes a partial result: "1.2.70000" has two good numbers before
        // the bad one, and neither may show in v.
        Version v{9, 9, 9, "keep"};
        EXPECT_EQ(Version::from_string(row.text, v), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(v.major, row.major) << row.text;
            EXPECT_EQ(v.minor, row.minor) << row.text;
            EXPECT_EQ(v.patch, row.patch) << row.text;
            EXPECT_EQ(v.suffix, row.suffix) << row.text;
            EXPECT_EQ(v.to_string(), row.printed) << row.text;
        } else {
            EXPECT_EQ(v, (Version{9, 9, 9, "keep"})) << row.text << " changed the target";
        }
    }
}

zephro::GameDescription game(const char* id, const char* display, const char* mod_id) {
    zephro::GameDescription d;
    d.game_id = id;
    d.display_name = display;
    d.mod_game_id = mod_id;
    d.save_type = zephro::SaveType::Flashram;
    // This is the 32-bit address 0x80000400 sign-extended to 64 bits, the form in which guest
    // registers hold it.
    d.entrypoint_address = static_cast<std::int64_t>(0xFFFFFFFF80000400ull);
    return d;
}

TEST(GameRegistry, FirstRegistrationWinsAndModIdsReachTheModServices) {
    // Being static, the list can be used by the lambda without a capture and outlives the test, so
    // it is cleared in case the test is repeated in one process.
    static std::vector<std::string> passed_on;
    passed_on.clear();
    zephro::ModServices services;
    services.register_game_id = [](const std::string& id) { passed_on.push_back(id); };
    zephro::set_mod_services(services);

    zephro::testing::reset_game_registry();
    EXPECT_TRUE(zephro::register_game(game("varethwilds.n64.proto.2000-12", "Vareth Wilds (prototype)", "varethwilds")));
    // Repeating an id still returns true, but the lookup below must find the first display name.
    EXPECT_TRUE(zephro::register_game(game("varethwilds.n64.proto.2000-12", "Second", "other")));
    EXPECT_TRUE(zephro::register_game(game("nomods", "No Mods", "")));
    const zephro::GameDescription* found = zephro::find_game("varethwilds.n64.proto.2000-12");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->display_name, "Vareth Wilds (prototype)");
    EXPECT_EQ(zephro::find_game("missing"), nullptr);
    // The mod id of a repeated registration is still passed on; an empty one is not.
    EXPECT_EQ(passed_on, (std::vector<std::string>{"varethwilds", "other"}));
    // Takes the callback out again so that later registrations in this process do not reach it.
    zephro::set_mod_services({});
}

TEST(GameRegistry, WithoutAModSystemGamesRegisterAlone) {
    zephro::set_mod_services({});
    // The registry is shared by the whole process, so games from other tests have to be dropped
    // first.
    zephro::testing::reset_game_registry();
    EXPECT_TRUE(zephro::register_game(game("alone", "Alone", "alone")));
    EXPECT_NE(zephro::find_game("alone"), nullptr);
}

TEST(GameRegistryDeathTest, EmptyDisplayNameIsFatal) {
    // The call runs in a child process, so its exit does not end the test program. The pattern
    // leaves the folder and line number of game.cpp open.
    EXPECT_EXIT(
        zephro::register_game(game("x", "", "")), ::testing::ExitedWithCode(1),
        "Game display name was not set.\nExiting with exit status '1'. Function register_game, at file .*game.cpp:[0-9]+\n");
}

TEST(ErrorPathDeathTest, FatalExitPrintsItsLineAndEndsWithTheStatus) {
    EXPECT_EXIT(corvane::fatal_exit("threads.cpp", 42, "run_thread", 3), ::testing::ExitedWithCode(3),
                "^Exiting with exit status '3'. Function run_thread, at file threads.cpp:42\n$");
}

// The callback is a plain function without captures, so it reaches the test's string through this
// pointer, which must be set before any message is shown.
std::string* seen_message;
void record_message(const char* text) { *seen_message = text; }

TEST(ErrorPath, MessageGoesToStandardErrorAndTheMessageBox) {
    std::string seen;
    seen_message = &seen;
    ::testing::internal::CaptureStderr();
    // With no callback set, the text goes to standard error alone. The newline is added there and
    // is not part of what the callback receives.
    corvane::show_error_message("no box yet");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no box yet\n");
    EXPECT_EQ(seen, "");

    corvane::set_error_callbacks({record_message});
    ::testing::internal::CaptureStderr();
    corvane::show_error_message("with a box");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "with a box\n");
    EXPECT_EQ(seen, "with a box");
    // The recorder is removed while the string it writes to still exists.
    corvane::set_error_callbacks({nullptr});
}

TEST(AppFolder, KeepsWhatWasSet) {
    zephro::set_app_folder_path("/tmp/vareth");
    EXPECT_EQ(zephro::get_app_folder_path(), "/tmp/vareth");
    // The suffix carries its own minus sign; to_string adds no separator.
    zephro::set_project_version({1, 2, 3, "-dev"});
    EXPECT_EQ(zephro::get_project_version().to_string(), "1.2.3-dev");
}

} // namespace
