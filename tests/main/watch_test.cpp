// Watchpoints and stack dumps: the watch list read against guest memory (in this process),
// and in child processes the reports of a second thread's writes with both mechanisms, faults
// the watch does not own reaching the crash report, and stack dumps of every other thread
// (also while they allocate, under a time limit).
#include "tools_fixture.h"

#include "mips_tools.h"
#include "testtools/watch.h"

#include <fstream>
#include <regex>
#include <set>
#include <sys/wait.h>

namespace {

namespace w = vare::watch;

// The tests take status apart with the wait macros, so it is a wait status and not a bare exit
// code; 0 means the child exited normally with code 0.
struct ChildRun {
    int status = 0;
    std::string out, err;
};

// Standard output comes back through the pipe helper, standard error through a file that is read
// once the child has ended. Each call writes the same file, so runs must not overlap. args stays
// unquoted so that the shell splits it into words. A child that hangs is killed after 60 seconds,
// which gives a status other than 0 instead of a stuck test.
ChildRun run_fixture(const std::string& args) {
    ChildRun run;
    const std::string err_file = ::testing::TempDir() + "/watch_fixture.err";
    run.status = testtools::run("timeout -s KILL 60 '" VARE_WATCH_FIXTURE "' " + args + " 2>'" + err_file + "'", &run.out);
    std::ifstream in(err_file);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// --- The list ----------------------------------------------------------------------------------

struct ListCase {
    const char* list;
    // What must be left after pointers are followed, addresses aligned and entries refused, in
    // list order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items; // address, size
    const char* err;
};

// The tools fixture under a suite name of this file's own.
class WatchTest : public ToolsTest {};

TEST_F(WatchTest, WatchListsFollowPointersAlignAndRefuseWhatLiesOutsideGuestMemory) {
    // A chain of two pointers, 0x80002000 to 0x80003000 to 0x80004000, and at 0x80002010 a value
    // that is no guest address.
    world.put_u32(0x80002000, 0x80003000);
    world.put_u32(0x80003000, 0x80004000);
    world.put_u32(0x80002010, 0x12345678);
    // The first list names five words and keeps four; the fifth is dropped without a message.
    // "**80002000+8" reads twice to reach 0x80004000 and only then adds 8. In "80001006:3" the
    // size grows to 4 and the address drops to 0x80001004; "8000100C:8" drops to 0x80001008. A
    // refused entry does not stop the ones after it, and text that is no address gives neither an
    // item nor a message.
    const std::vector<ListCase> cases = {
        {"80001000,80001004,80001008,8000100C,80001010",
         {{0x80001000, 4}, {0x80001004, 4}, {0x80001008, 4}, {0x8000100C, 4}},
         "--watch: 4 bytes at 0x80001000\n--watch: 4 bytes at 0x80001004\n--watch: 4 bytes at 0x80001008\n"
         "--watch: 4 bytes at 0x8000100C\n"},
        {"**80002000+8", {{0x80004008, 4}}, "--watch: 4 bytes at 0x80004008\n"},
        {"*80002000-4:2", {{0x80002FFC, 2}}, "--watch: 2 bytes at 0x80002FFC\n"},
        {"80001006:3", {{0x80001004, 4}}, "--watch: 4 bytes at 0x80001004\n"},
        {"80001007:1,8000100C:8",
         {{0x80001007, 1}, {0x80001008, 8}},
         "--watch: 1 bytes at 0x80001007\n--watch: 8 bytes at 0x80001008\n"},
        {"*70000000,80001000",
         {{0x80001000, 4}},
         "--watch: *70000000 reads 0x70000000, outside guest memory; not watched\n--watch: 4 bytes at 0x80001000\n"},
        {"**80002010", {}, "--watch: **80002010 reads 0x12345678, outside guest memory; not watched\n"},
        {"A0000000", {}, "--watch: A0000000 names 0xA0000000, outside guest memory; not watched\n"},
        {"zz,,", {}, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.list);
        // A fresh capture for each case, opened before the parse, keeps one list's messages out of
        // the next comparison.
        vtest::CaptureStderr err;
        const std::vector<w::Item> items = w::parse(world.rdram, c.list);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const w::Item& item : items) {
            got.emplace_back(item.address, item.size);
            const std::int64_t offset = zephro::guest_offset(item.address);
            // Guest words lie in host byte order, so smaller items sit mirrored within their word:
            // a byte at an offset ending in 7 is found at 4 (7 ^ 3), a halfword at C is found at E
            // (C ^ 2). Items of 4 and 8 bytes keep their offset.
            const std::int64_t host = item.size == 1 ? offset ^ 3 : item.size == 2 ? offset ^ 2 : offset;
            EXPECT_EQ(item.host, world.rdram + host);
        }
        EXPECT_EQ(got, c.items);
        EXPECT_EQ(err.take(), c.err);
    }
}

// --- Reports of writes ---------------------------------------------------------------------------

// The "--watch: 0x80001000 now ..." lines and, per line, whether the stack after it names the
// writing function.
struct Reports {
    std::vector<std::string> values;
    // Counts reports, not frames: a stack that names the function twice still adds one.
    int naming_writer = 0;
};

Reports reports_of(const std::string& err) {
    Reports r;
    const std::regex report(R"(--watch: 0x80001000 now (0x[0-9A-F]{8}), \d+\.\d{3} s after arming, thread \d+:)");
    bool in_stack = false, named = false;
    for (const std::string& line : lines_of(err)) {
        std::smatch m;
        if (std::regex_match(line, m, report)) {
            // A new report line closes the one before it, so the count lags by one report; the
            // last is added after the loop.
            r.naming_writer += named ? 1 : 0;
            r.values.push_back(m[1]);
            in_stack = true;
            named = false;
        } else if (in_stack && line.rfind("  ", 0) == 0) {
            named = named || line.find("guest_thread_writes") != std::string::npos;
        } else {
            // The first line without the indent ends the stack, so later indented text cannot be
            // credited to this report.
            in_stack = false;
        }
    }
    r.naming_writer += named ? 1 : 0;
    return r;
}

// The fixture writes 1, 2, 3 and so on to the watched word, so counted(3) runs from 0x00000001 to
// 0x00000003.
std::vector<std::string> counted(int n) {
    std::vector<std::string> values;
    for (int i = 1; i <= n; i++) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", i);
        values.push_back(text);
    }
    return values;
}

TEST(Watch, PageProtectionReportsEachWatchedWriteOfAnotherThreadWithItsStack) {
    const ChildRun run = run_fixture("write pages 3");
    ASSERT_EQ(run.status, 0) << run.err;
    // The number is the watched word read back at the end, so the last write to the protected page
    // did land.
    EXPECT_EQ(run.out, "pages 3\n");
    EXPECT_NE(
        run.err.find("--watch: 4 bytes at 0x80001000\n--watch: hardware breakpoints not tried; watching by page protection\n"),
        std::string::npos)
        << run.err;
    const Reports r = reports_of(run.err);
    EXPECT_EQ(r.values, counted(3)) << "unwatched bytes of the same page are not reported\n" << run.err;
    EXPECT_EQ(r.naming_writer, 3) << run.err;
}

TEST(Watch, AtMostTwentyReportsPerItem) {
    const ChildRun run = run_fixture("write pages 25");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pages 25\n") << "every write still happened";
    // The first twenty values are the ones kept; writes 21 to 25 go unreported.
    EXPECT_EQ(reports_of(run.err).values, counted(20));
}

TEST(Watch, HardwareBreakpointsWhereTheyFireElsePages) {
    const ChildRun run = run_fixture("write breakpoints 3");
    ASSERT_EQ(run.status, 0) << run.err;
    // Either mechanism passes, depending on the machine; the child's own output tells which set of
    // messages to expect.
    const bool breakpoints = run.out == "breakpoints 3\n";
    if (breakpoints) {
        EXPECT_NE(run.err.find("--watch: hardware breakpoints on every thread\n"), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.out, "pages 3\n");
        EXPECT_TRUE(std::regex_search(run.err, std::regex("--watch: hardware breakpoints (refused: .*|open but never fire); "
                                                          "watching by page protection\n")))
            << run.err;
    }
    // From here on both mechanisms have to meet the same demands.
    const Reports r = reports_of(run.err);
    EXPECT_EQ(r.values, counted(3)) << run.err;
    EXPECT_EQ(r.naming_writer, 3) << run.err;
    ::testing::Test::RecordProperty("mechanism", breakpoints ? "breakpoints" : "pages");
    std::printf("watch mechanism on this machine: %s\n", breakpoints ? "hardware breakpoints" : "page protection");
}

TEST(Watch, FaultsTheWatchDoesNotOwnReachTheCrashReport) {
    const ChildRun run = run_fixture("crash-after-arming");
    // The shell may pass the signal on as its own end or turn it into an exit code, here 128 + 11
    // = 139.
    EXPECT_TRUE(WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGSEGV)) << run.status;
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex(R"(Crash: signal 11 \(SIGSEGV\) at 0x[0-9a-f]+ \(writing 0x0\)\n +0 main\+)")))
        << run.err;
}

// --- Stack dumps ---------------------------------------------------------------------------------

// Each "Thread <id>:" line followed only by frame lines up to the next one; the ids in order.
std::vector<std::string> dumped_threads(const std::string& err, bool& only_frames) {
    std::vector<std::string> ids;
    // Empty text leaves this true with no ids, so callers check the number of ids as well.
    only_frames = true;
    // The whole line has to match, so "Thread 12: no answer" is not taken as a dumped thread and
    // clears only_frames.
    const std::regex thread(R"(Thread (\d+):)");
    const std::regex frame(R"(  [ \d]\d \S.*)");
    for (const std::string& line : lines_of(err)) {
        std::smatch m;
        if (std::regex_match(line, m, thread)) {
            ids.push_back(m[1]);
        } else if (!std::regex_match(line, frame)) {
            only_frames = false;
        }
    }
    return ids;
}

TEST(Stacks, TheOptionDumpsEveryOtherThreadOnceAndTheProgramGoesOn) {
    const ChildRun run = run_fixture("stacks-option");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "went on\n");
    bool only_frames = false;
    const std::vector<std::string> ids = dumped_threads(run.err, only_frames);
    EXPECT_TRUE(only_frames) << run.err;
    // The main thread, the idle thread and the mod-configuration saver; not the dump thread.
    ASSERT_GE(ids.size(), 2u) << run.err;
    // A set drops duplicates, so equal sizes mean that no id came twice.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "each thread once\n" << run.err;
    EXPECT_NE(run.err.find("idle_thread_waits"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" main+"), std::string::npos) << run.err;
}

TEST(Stacks, AThreadThatEndsUnansweredIsPassedOverAndOneThatLivesIsReported) {
    const ChildRun run = run_fixture("stacks-silent");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.rfind("silent ", 0), 0u) << run.out;
    // Cuts off the 7 characters of "silent " and the final newline: "silent 1234\n" has 12
    // characters, and 12 - 8 leaves the 4 digits.
    const std::string lasting = run.out.substr(7, run.out.size() - 8);
    // The lasting thread is waited for (2 s) and reported; the ending one only until it ended.
    std::size_t reports = 0;
    for (std::size_t at = run.err.find("no answer"); at != std::string::npos; at = run.err.find("no answer", at + 1)) {
        reports++;
    }
    EXPECT_EQ(reports, 1u) << run.err;
    // Together with the count of one, this shows that the single report belongs to the lasting
    // thread.
    EXPECT_NE(run.err.find("Thread " + lasting + ": no answer"), std::string::npos) << run.err;
}

TEST(Stacks, RepeatedDumpsWhileThreadsAllocateNeverHang) {
    const auto start = std::chrono::steady_clock::now();
    const ChildRun run = run_fixture("stacks 30");
    ASSERT_EQ(run.status, 0) << "a hang ends in the time limit's kill\n" << run.err.substr(0, 4000);
    EXPECT_EQ(run.out, "30 rounds\n");
    bool only_frames = false;
    const std::vector<std::string> ids = dumped_threads(run.err, only_frames);
    EXPECT_TRUE(only_frames) << "the lines come out one thread at a time";
    // Each round: the four threads of the fixture and the mod-configuration saver.
    EXPECT_EQ(ids.size() % 30, 0u);
    // A total of 0 would also divide by 30, so the lower bound is needed too; five threads a round
    // give 150 ids.
    EXPECT_GE(ids.size() / 30, 4u);
    EXPECT_EQ(run.err.find("no answer"), std::string::npos);
    // Tighter than the 60 second kill, so dumps that finish but crawl fail as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace
