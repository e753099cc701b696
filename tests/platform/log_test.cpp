// The log: lines reach the stream their channel names with their text unchanged, sinks see every
// line with its tags, levels filter per category, and lines written from many threads stay whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace {

namespace log = platform::log;

// The tests compare `texts`, which owns a copy of each line's text, and use `lines` for the
// channel, category and level.
struct Collected {
    std::vector<log::Line> lines;
    std::vector<std::string> texts;
};

// `user` is the pointer given in the sink binding, here the fixture's Collected. The vectors are
// filled without a lock, which suits the fixture's tests because each logs from a single thread.
void collect(void* user, const log::Line& line) {
    auto* c = static_cast<Collected*>(user);
    c->lines.push_back(line);
    c->texts.emplace_back(line.text);
}

// Installs a sink for one test and restores what was there.
class LogSink : public ::testing::Test {
protected:
    // The binding holds the address of a member of this fixture, so it has to be replaced in
    // TearDown before the fixture is destroyed.
    void SetUp() override { previous = log::set_sink({collect, &collected}); }
    void TearDown() override {
        log::set_sink(previous);
        // Minimum levels belong to the log and outlast a test, so each category goes back to
        // Debug, not to a remembered level.
        for (int c = 0; c < log::CategoryCount; c++) {
            log::set_minimum_level(static_cast<log::Category>(c), log::Level::Debug);
        }
    }
    Collected collected;
    log::SinkBinding previous;
};

TEST_F(LogSink, EveryEntryPointHandsTheSinkTheLineWithItsTags) {
    log::write(log::Category::Runtime, log::Level::Error, "Failed to free rdram\n", log::Channel::Output);
    // With no channel argument, printf tags its line Diagnostics and output tags it Output, while
    // write takes the channel from the caller. The format pads 0xABC to eight digits, giving
    // 00000ABC.
    log::printf(log::Category::Renderer, log::Level::Warning, "Vosk: %s %08X\n", "slot", 0xABCu);
    log::output(log::Category::Mods, log::Level::Info, "Loading mod %s\n", "tint");
    // This must stop the test on a wrong count, since the checks below index the three entries.
    ASSERT_EQ(collected.texts.size(), 3u);
    EXPECT_EQ(collected.texts[0], "Failed to free rdram\n");
    EXPECT_EQ(collected.texts[1], "Vosk: slot 00000ABC\n");
    EXPECT_EQ(collected.texts[2], "Loading mod tint\n");
    EXPECT_EQ(collected.lines[0].channel, log::Channel::Output);
    EXPECT_EQ(collected.lines[1].channel, log::Channel::Diagnostics);
    EXPECT_EQ(collected.lines[1].category, log::Category::Renderer);
    EXPECT_EQ(collected.lines[1].level, log::Level::Warning);
    EXPECT_EQ(collected.lines[2].channel, log::Channel::Output);
    EXPECT_EQ(collected.lines[2].level, log::Level::Info);
}

TEST_F(LogSink, FormattedLinesLongerThanTheStackBufferArriveWhole) {
    // The finished line has 3006 characters: 3000 of the word, two brackets, a space, "42" and the
    // newline. A cut anywhere would lose the closing part, which the comparison includes.
    const std::string word(3000, 'x');
    log::printf(log::Category::Translator, log::Level::Error, "[%s] %d\n", word.c_str(), 42);
    ASSERT_EQ(collected.texts.size(), 1u);
    EXPECT_EQ(collected.texts[0], "[" + word + "] 42\n");
}

TEST_F(LogSink, AMinimumLevelDropsLowerLinesOfItsCategoryOnly) {
    // The minimum is inclusive: Info is below Warning and is dropped, while a Warning line passes.
    // Input keeps its own level, so even its Debug line arrives.
    log::set_minimum_level(log::Category::Game, log::Level::Warning);
    log::printf(log::Category::Game, log::Level::Info, "dropped\n");
    log::printf(log::Category::Game, log::Level::Warning, "kept\n");
    log::printf(log::Category::Input, log::Level::Debug, "other category\n");
    EXPECT_EQ(collected.texts, (std::vector<std::string>{"kept\n", "other category\n"}));
}

// This test and those after it don't use the fixture, so they check what reaches the real streams
// instead of a sink.
TEST(Log, ChannelsGoToTheirStreamsAndOutputCanJoinTheDiagnostics) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log::output(log::Category::Graphics, log::Level::Info, "Device Name: %s\n", "lavapipe");
    log::printf(log::Category::Graphics, log::Level::Error, "Unable to initialize graphics API.\n");
    // The switch affects lines written while it is on, so the first output line stays on stdout
    // and the second follows the error on stderr. It is turned off again because it would
    // otherwise carry over into later tests.
    log::set_output_to_diagnostics(true);
    log::output(log::Category::Graphics, log::Level::Info, "Driver Version: 0x%x\n", 7u);
    log::set_output_to_diagnostics(false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Device Name: lavapipe\n");
    EXPECT_EQ(err, "Unable to initialize graphics API.\nDriver Version: 0x7\n");
}

TEST(Log, ALineFollowsWhatTheProgramWroteToTheSameStreamBeforeIt) {
    ::testing::internal::CaptureStdout();
    // This text has no newline and may still sit in the stdio buffer when the log writes. A log
    // line sent straight to the descriptor would then come out ahead of it.
    std::printf("a tool's result, ");
    log::output(log::Category::Mods, log::Level::Info, "then a status line\n");
    std::printf("and its next result\n");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a tool's result, then a status line\nand its next result\n");
}

TEST(Log, LinesFromManyThreadsAreNeverInterleaved) {
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    constexpr int Threads = 8, Lines = 500;
    for (int t = 0; t < Threads; t++) {
        threads.emplace_back([t] {
            // Every thread repeats one letter of its own, 'a' to 'h', 200 times. A line mixed from
            // two threads therefore shows a second letter or a wrong length.
            const std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < Lines; i++) {
                log::printf(log::Category::Console, log::Level::Info, "%s\n", body.c_str());
            }
        });
    }
    for (auto& t : threads) {
        // All writers have to finish before the capture is read, or late lines would be missing
        // from the count.
        t.join();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t start = 0, count = 0;
    // Walks the text newline by newline: with whole lines of 200 letters, the first newline is at
    // 200 and the next line starts at 201. A last piece without a newline stops the test before
    // substr uses npos.
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = err.substr(start, end - start);
        ASSERT_EQ(line.size(), 200u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "interleaved line " << count;
        start = end + 1;
        count++;
    }
    // Eight threads with 500 lines each must give 4000, so a lost line fails here even if the
    // others are whole.
    EXPECT_EQ(count, static_cast<std::size_t>(Threads * Lines));
}

} // namespace
