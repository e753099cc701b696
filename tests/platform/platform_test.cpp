/*
 * Runs the platform layer against the live Linux system: it maps memory, starts threads and
 * programs, and compares what the layer returns with what the kernel or C library reports. Changes
 * that stick to a thread, such as its name, priority or affinity, are made on a short-lived
 * thread, which passes its findings back through captured locals that are read after the join.
 * Environment variables belong to the whole process, so tests that change them put them back or
 * clear them before ending. The process tests run small shell scripts, and the stop test pairs
 * each run with a second thread that waits for the program's pid before asking for the stop.
 */
#include "platform/checked_number.h"
#include "platform/dynamic_library.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/time.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kGiB = 1ull << 30;
constexpr std::size_t kMiB = 1ull << 20;

TEST(Reservation, GuestSizedBlockIsZeroedAndWritableOnlyInCommittedPart) {
    // The reservation takes 4 GiB of addresses, but just the first 512 MiB may be used, so the
    // last usable index is 512 MiB - 1.
    platform::Reservation r(4 * kGiB, 512 * kMiB);
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.reserved(), 4 * kGiB);
    EXPECT_EQ(r.committed(), 512 * kMiB);
    // First and last committed bytes are zero and writable.
    EXPECT_EQ(r.base()[0], 0);
    EXPECT_EQ(r.base()[512 * kMiB - 1], 0);
    r.base()[0] = 0x5A;
    r.base()[512 * kMiB - 1] = 0xA5;
    EXPECT_EQ(r.base()[0], 0x5A);
    EXPECT_EQ(r.base()[512 * kMiB - 1], 0xA5);
}

TEST(Reservation, TouchingBeyondTheCommittedPartFaults) {
    // The statement runs in a child process, so the fault ends that child and not the test
    // program. The write goes to offset 16 MiB, the first byte past the committed part, through a
    // volatile pointer so that the compiler keeps it. The empty pattern accepts whatever message
    // the child leaves.
    EXPECT_DEATH(
        {
            platform::Reservation r(64 * kMiB, 16 * kMiB);
            volatile std::uint8_t* p = r.base() + 16 * kMiB;
            *p = 1;
        },
        "");
}

TEST(Reservation, MoveTransfersOwnershipAndResetReleases) {
    platform::Reservation a(64 * kMiB, 4 * kMiB);
    ASSERT_TRUE(a.valid());
    std::uint8_t* base = a.base();
    platform::Reservation b(std::move(a));
    // The emptied source must not release the block a second time. The unchanged base shows that
    // the mapping itself stayed where it was, so pointers into it survive a move.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.base(), base);
    b.reset();
    EXPECT_FALSE(b.valid());
}

TEST(Reservation, AReleaseTheSystemRefusesIsReported) {
    void* block = platform::reserve_address_space(4 * kMiB);
    ASSERT_NE(block, nullptr);
    // An address that is not page-aligned cannot be unmapped.
    EXPECT_FALSE(platform::release_address_space(static_cast<std::uint8_t*>(block) + 1, 4 * kMiB));
    // The refused call left the block mapped, so releasing it with its true address still works. A
    // null address counts as a success, with nothing to release.
    EXPECT_TRUE(platform::release_address_space(block, 4 * kMiB));
    EXPECT_TRUE(platform::release_address_space(nullptr, 4 * kMiB));
}

TEST(Reservation, CommitLargerThanReserveIsRefused) {
    // Asking to commit 8 MiB of a 4 MiB reservation yields an invalid object, not one cut down to
    // fit.
    platform::Reservation r(4 * kMiB, 8 * kMiB);
    EXPECT_FALSE(r.valid());
}

TEST(ThreadName, LongNamesAreCutTo15Bytes) {
    std::string seen_short, seen_long;
    // The names are set on a thread of its own, so the test runner keeps its name. Linux allows 16
    // bytes with the terminator: "Game Start Thread" has 17 characters and loses its last two.
    std::thread t([&] {
        platform::set_current_thread_name("VI Thread");
        seen_short = platform::get_current_thread_name();
        platform::set_current_thread_name("Game Start Thread");
        seen_long = platform::get_current_thread_name();
    });
    t.join();
    EXPECT_EQ(seen_short, "VI Thread");
    EXPECT_EQ(seen_long, "Game Start Thre");
}

// A background thread's priority goes down to the nice value asked, and never back up: the
// process and the other threads keep theirs. Values outside 1 to 19 are refused.
TEST(ThreadPriority, LoweringAffectsOnlyTheCallingThreadAndNeverRaises) {
    const int process = getpriority(PRIO_PROCESS, 0);
    // Nice values run from -20 to 19, so -100 can't be mistaken for one. If the lowering fails,
    // `lowered` keeps it and the comparison fails.
    int lowered = -100, kept = -100;
    bool refused_zero = true, refused_twenty = true;
    std::thread t([&] {
        // On Linux a thread has its own nice value, and getpriority accepts a thread id where it
        // names a process. An id of 0 means the calling thread.
        const auto tid = static_cast<id_t>(platform::current_thread_id());
        if (platform::lower_current_thread_priority(10)) {
            lowered = getpriority(PRIO_PROCESS, tid);
        }
        // Nice 5 is a higher priority than 10, so this request must leave the value alone; the
        // check is on the value, not on what the call returns.
        platform::lower_current_thread_priority(5);
        kept = getpriority(PRIO_PROCESS, tid);
        refused_zero = !platform::lower_current_thread_priority(0);
        refused_twenty = !platform::lower_current_thread_priority(20);
    });
    t.join();
    // The test program may itself have been started with a nice value: from 0 the thread goes to
    // 10, but from 15 it stays at 15.
    EXPECT_EQ(lowered, std::max(process, 10));
    EXPECT_EQ(kept, lowered);
    EXPECT_TRUE(refused_zero);
    EXPECT_TRUE(refused_twenty);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), process);
}

// Runs on a thread of its own whose affinity is cut to one processor (the count reads the
// calling thread's mask), with ZEPHRO_THREADS set as given (null: unset).
unsigned thread_count_on_one_processor(const char* setting) {
    // The variable is changed before the thread starts and cleared after it has joined, because
    // setenv must not run alongside a getenv in another thread.
    if (setting) {
        setenv("ZEPHRO_THREADS", setting, 1);
    } else {
        unsetenv("ZEPHRO_THREADS");
    }
    unsigned count = 0;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Processor 0 may be outside the allowed set, so the lowest permitted one is looked up: a
        // mask of 2 and 3 gives 2.
        sched_getaffinity(0, sizeof set, &set);
        int first = 0;
        while (!CPU_ISSET(first, &set)) {
            ++first;
        }
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        // The 0 stands for the calling thread, so the narrowed mask ends with this thread and the
        // test runner keeps its own.
        sched_setaffinity(0, sizeof set, &set);
        count = platform::hardware_thread_count();
    });
    t.join();
    unsetenv("ZEPHRO_THREADS");
    return count;
}

// A valid setting replaces the mask's count even when it is larger, as 3 and 1024 are here against
// one processor. The whole text must be a number, so "4x" is turned down instead of being read as
// 4.
TEST(HardwareThreads, ASettingCapsTheCountElseTheAffinityMaskGivesIt) {
    struct Case {
        const char* setting;
        unsigned expected;
    } cases[] = {
        {nullptr, 1},
        {"3", 3},
        {"1", 1},
        {"1024", 1024},
        // Not a count from 1 to 1024: the affinity mask's one processor.
        {"0", 1},
        {"-2", 1},
        {"1025", 1},
        {"4x", 1},
        {"", 1},
        {"many", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thread_count_on_one_processor(c.setting), c.expected) << (c.setting ? c.setting : "(unset)");
    }
}

TEST(Semaphore, CountsAcrossThreadsAndTimesOut) {
    platform::Semaphore sem(0);
    EXPECT_FALSE(sem.try_wait());
    // With a count of zero and nobody signalling, the timed wait has to run out and report false.
    EXPECT_FALSE(sem.wait_for(std::chrono::milliseconds(5)));

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++) {
        waiters.emplace_back([&] {
            sem.wait();
            woken++;
        });
    }
    // The count is kept, so it makes no difference whether the four threads are already waiting or
    // arrive later. Each takes one unit; with fewer than four, a join below would hang.
    sem.signal(4);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 4);
    // The waiters used up all four units, so the single try_wait that follows depends on this one.
    sem.signal();
    EXPECT_TRUE(sem.try_wait());
}

TEST(Time, MonotonicClockAdvancesAcrossSleeps) {
    std::uint64_t a = platform::monotonic_ns();
    platform::sleep_ns(2'000'000);
    std::uint64_t b = platform::monotonic_ns();
    // A sleep may run long when the system is busy, so just the lower bound is checked: at least 2
    // ms here, and for the deadline below at least 1 ms past `b`.
    EXPECT_GE(b - a, 2'000'000u);
    platform::sleep_until_ns(b + 1'000'000);
    EXPECT_GE(platform::monotonic_ns(), b + 1'000'000);
}

TEST(Paths, ProgramPathNamesThisTest) {
    auto path = platform::program_path();
    // This ties the test to the name of its own executable, so renaming the build target means
    // changing it here too.
    EXPECT_EQ(path.filename(), "platform_tests");
    EXPECT_EQ(platform::program_folder(), path.parent_path());
}

TEST(Paths, UserDataFolderFollowsXdgThenHome) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const char* old_home = std::getenv("HOME");
    // The texts are copied before the first setenv, since changing the environment can invalidate
    // what getenv returned. Afterwards the old pointers serve just to tell whether a variable was
    // set.
    std::string saved_xdg = old_xdg ? old_xdg : "";
    std::string saved_home = old_home ? old_home : "";

    setenv("XDG_DATA_HOME", "/data/x", 1);
    EXPECT_EQ(platform::user_data_folder("varethwilds"), "/data/x/varethwilds");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(platform::user_data_folder("varethwilds"), "/home/player/.local/share/varethwilds");
    setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored
    EXPECT_EQ(platform::user_data_folder("varethwilds"), "/home/player/.local/share/varethwilds");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // With neither variable set there is no base folder, and the answer is an empty path instead
    // of one relative to the working folder.
    EXPECT_TRUE(platform::user_data_folder("varethwilds").empty());

    // A variable that was unset at the start stays unset instead of becoming an empty string. The
    // checks above are EXPECTs, so a failure still reaches this point.
    if (old_xdg)
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
}

TEST(DynamicLibrary, LoadsASystemLibraryAndFindsASymbol) {
    platform::DynamicLibrary lib;
    ASSERT_TRUE(lib.open("libm.so.6")) << lib.error();
    // The function pointer belongs to the loaded library, so it is called before close.
    auto cosine = lib.symbol_as<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.symbol("no_such_symbol_here"), nullptr);
    lib.close();
    EXPECT_FALSE(lib.is_open());
}

TEST(DynamicLibrary, MissingLibraryReportsAnError) {
    platform::DynamicLibrary lib;
    EXPECT_FALSE(lib.open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(lib.error().empty());
    // glibc takes a null handle as a search through the whole program, where cos may well exist. A
    // null result shows that a failed open doesn't end in such a search.
    EXPECT_EQ(lib.symbol("cos"), nullptr);
}

} // namespace

#include "platform/process.h"

TEST(PlatformProcess, RunsAProgramAndCapturesItsOutput) {
    // The exit code and the output with its newline both come back from one call. A program that
    // can't be found is told apart by `started`, not by an exit code.
    platform::ProcessResult r = platform::run_process({"sh", "-c", "echo hello; exit 3"}, 10000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "hello\n");
    platform::ProcessResult missing = platform::run_process({"no-such-program-here"}, 10000);
    EXPECT_FALSE(missing.started);
    // The limit runs out long before the five-second sleep would end.
    platform::ProcessResult slow = platform::run_process({"sleep", "5"}, 100);
    EXPECT_TRUE(slow.timed_out);
}

// The program reads nothing (its input is empty) and its errors are not its output. Starting it
// leaves the caller's memory as it was: had the caller been forked, each of its pages would be
// copy-on-write and its next write to each would fault, a stall of whole frames of the window
// while a file dialog opens.
TEST(PlatformProcess, TheProgramReadsNothingAndTheCallersPagesStayWritable) {
    // With an inherited terminal, cat would wait for typing until the limit. Empty input ends it
    // at once, and then "out" is printed to stdout and "error" to stderr.
    platform::ProcessResult r = platform::run_process({"sh", "-c", "cat; echo out; echo error >&2"}, 10000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "out\n");

    constexpr std::size_t kPages = 16384, kPage = 4096;
    // This maps 64 MiB as 16384 pages, enough for faults across the block to stand out from the
    // few that happen anyway.
    void* mapped = ::mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::madvise(mapped, kPages * kPage, MADV_NOHUGEPAGE); // a fault a page, not one a huge page
    auto* bytes = static_cast<volatile char*>(mapped);
    // One write to each page brings it into memory as writable, so the second round should cause
    // almost no faults unless starting the program changed the pages.
    for (std::size_t i = 0; i < kPages; ++i)
        bytes[i * kPage] = 1;
    // The counts are for this thread alone, so faults taken by other threads don't disturb the
    // comparison.
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    EXPECT_TRUE(platform::run_process({"true"}, 10000).started);
    for (std::size_t i = 0; i < kPages; ++i)
        bytes[i * kPage] = 2;
    ::getrusage(RUSAGE_THREAD, &after);
    // The bound is 2048 faults, which leaves room for those of run_process itself, while copying
    // every page on write would cause about 16384.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, long(kPages / 8)) << "the caller's pages were made copy-on-write";
    ::munmap(mapped, kPages * kPage);
}

namespace {

// Processes of process group `group` that still run (zombies left to another parent excluded).
int live_members_of_group(pid_t group) {
    int live = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Process folders in /proc have names made of digits alone; other entries are skipped.
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program's name stands in parentheses and may itself contain spaces or a ')', so the
        // fields are counted from the last one. From "12 (a) b) S 1 12" this leaves "S 1 12":
        // state, parent and group. A process that ended since the listing can give empty text, and
        // is skipped.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z')
            live++;
    }
    return live;
}

// A stop made from another thread once the program has written its pid into `marker`.
struct Stopper {
    // The thread uses `stop` and `pid` through `this`. It starts in the constructor's body, when
    // all members are ready, and the destructor joins it before they go.
    platform::ProcessStop stop;
    std::thread thread;
    std::atomic<pid_t> pid{0};
    explicit Stopper(const std::filesystem::path& marker) {
        thread = std::thread([this, marker] {
            // The wait is bounded at 20000 tries of about a millisecond. If no pid turns up, the
            // stop is requested anyway, so run_process isn't left waiting, and the zero pid fails
            // the test later.
            for (int i = 0; i < 20000 && pid.load() == 0; ++i) {
                // The file may not exist yet or may still be empty, so it is opened afresh on each
                // try until a number can be read.
                std::ifstream in(marker);
                pid_t value = 0;
                if (in >> value)
                    pid.store(value);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop.request();
        });
    }
    ~Stopper() { thread.join(); }
};

} // namespace

// A stop ends the program however it treats SIGTERM and whether or not its output is still
// open, and the program is reaped before run_process returns: nothing of its group is left.
TEST(PlatformProcess, AStopEndsTheProgramAndItsHelpersAndReapsIt) {
    struct Case {
        const char* label;
        const char* script; // $0: the file to write the shell's pid into
    };
    // The pid is written after the trap or redirection, so the stop comes once that is in force.
    // exec keeps the shell's pid, and an ignored signal stays ignored across it, so the second
    // script leaves a sleep that SIGTERM can't end. The last two keep the shell waiting on a
    // separate sleep, which makes two processes to end.
    const Case cases[] = {
        {"ends on SIGTERM", "echo $$ > \"$0\"; exec sleep 60"},
        {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$0\"; exec sleep 60"},
        {"closed its output first", "exec >/dev/null; echo $$ > \"$0\"; exec sleep 60"},
        {"waits on a helper", "echo started; echo $$ > \"$0\"; sleep 60; echo late"},
        {"helper ignores SIGTERM", "trap '' TERM; echo $$ > \"$0\"; sleep 60; echo late"},
    };
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("platform_stop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new marker for each case keeps a pid from the previous one from triggering the stop
        // too early.
        const std::filesystem::path marker = folder / std::to_string(n++);
        // This has to exist before run_process, which blocks this thread until the program is
        // gone.
        Stopper stopper(marker);
        const auto begun = std::chrono::steady_clock::now();
        // With sh -c, the first argument after the script becomes its $0, which is how the
        // marker's path gets in without being quoted into the script.
        platform::ProcessResult r = platform::run_process({"sh", "-c", c.script, marker.string()}, 60000, &stopper.stop);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.stopped);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, -1);
        // Ending the sleep alone would let the shell go on to its next command and print "late".
        EXPECT_EQ(r.output.find("late"), std::string::npos);
        // The bound lies above the marker wait of about 20 seconds and below the 60 seconds that
        // both the sleep and the run's own limit would take.
        EXPECT_LT(took, std::chrono::seconds(30)) << "it waited for the program's own end";
        const pid_t pid = stopper.pid.load();
        ASSERT_GT(pid, 0);
        // Signal 0 sends nothing and just asks whether the pid exists. A zombie still exists, so
        // -1 means that it was reaped as well as ended.
        EXPECT_EQ(::kill(pid, 0), -1) << "the program is not reaped";
        // The program's pid is used as its group number, so a helper it started is counted even
        // though its pid isn't known here.
        EXPECT_EQ(live_members_of_group(pid), 0) << "a helper outlived the stop";
    }
    std::filesystem::remove_all(folder);

    // Requested before: nothing starts.
    platform::ProcessStop early;
    // The request is remembered, so it holds for a run that begins after it.
    early.request();
    platform::ProcessResult none = platform::run_process({"sh", "-c", "echo ran"}, 10000, &early);
    EXPECT_FALSE(none.started);
    EXPECT_TRUE(none.stopped);
    EXPECT_EQ(none.output, "");
    // A stop never requested changes nothing.
    platform::ProcessStop unused;
    platform::ProcessResult plain = platform::run_process({"sh", "-c", "echo hi; exit 4"}, 10000, &unused);
    EXPECT_EQ(plain.exit_code, 4);
    EXPECT_EQ(plain.output, "hi\n");
    EXPECT_FALSE(plain.stopped);
}

// Numbers from files into integers: out of range, NaN and infinities give nothing.
TEST(CheckedNumber, ConversionsAreDefinedForEveryInput) {
    using platform::checked_integer;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(checked_integer<std::int32_t>(2.9), 2);
    EXPECT_EQ(checked_integer<std::int32_t>(-2.9), -2);
    // The fraction is dropped toward zero before the range counts: 2147483647.9 becomes the
    // largest int32 and fits, while 2147483648.0 is one too many.
    EXPECT_EQ(checked_integer<std::int32_t>(2147483647.9), 2147483647);
    // The lowest int32 is written as a subtraction because 2147483648 doesn't fit in an int, so
    // its negation would have a wider type.
    EXPECT_EQ(checked_integer<std::int32_t>(-2147483648.9), -2147483647 - 1);
    EXPECT_EQ(checked_integer<std::int32_t>(2147483648.0), std::nullopt);
    EXPECT_EQ(checked_integer<std::int32_t>(-2147483649.0), std::nullopt);
    EXPECT_EQ(checked_integer<std::int32_t>(1e30), std::nullopt);
    EXPECT_EQ(checked_integer<std::int32_t>(nan), std::nullopt);
    EXPECT_EQ(checked_integer<std::int32_t>(-inf), std::nullopt);
    // Dropping the fraction of -0.5 gives zero, which an unsigned type can hold; -1.0 stays
    // negative and is refused.
    EXPECT_EQ(checked_integer<std::uint32_t>(-0.5), 0u);
    EXPECT_EQ(checked_integer<std::uint32_t>(-1.0), std::nullopt);
    EXPECT_EQ(checked_integer<std::uint32_t>(4294967295.5), 4294967295u);
    EXPECT_EQ(checked_integer<std::uint32_t>(4294967296.0), std::nullopt);
    EXPECT_EQ(checked_integer<std::int64_t>(9223372036854775807.0), std::nullopt); // rounds up to 2^63
    // The lower limit, -2^63, is a power of two that a double holds exactly, so it converts,
    // unlike the upper limit above.
    EXPECT_EQ(checked_integer<std::int64_t>(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(checked_integer<std::uint64_t>(18446744073709551616.0), std::nullopt);
    // Integer sources follow the same rule, with no wrapping: 2^40 isn't cut to its low 32 bits,
    // and -5 doesn't turn into 4294967291.
    EXPECT_EQ(checked_integer<std::int32_t>(std::int64_t{1} << 40), std::nullopt);
    EXPECT_EQ(checked_integer<std::int32_t>(std::int64_t{-5}), -5);
    EXPECT_EQ(checked_integer<std::uint32_t>(std::int64_t{-5}), std::nullopt);
    // 2^63 is one more than the largest int64, although it fits the unsigned source.
    EXPECT_EQ(checked_integer<std::int64_t>(std::uint64_t{1} << 63), std::nullopt);
    EXPECT_EQ(checked_integer<std::uint16_t>(std::uint64_t{65535}), 65535);
}
