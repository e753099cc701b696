// Crash reports of child processes: the first line, the frames (checked against gdb on the
// same binary), the exit by the signal's default action, and no hang.
#include "mips_tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct Crash {
    int status = 0;
    std::string report;
};

// `limits` are shell commands run first (ulimit).
Crash run_fixture(const std::string& mode, const char* fixture = VARE_CRASH_FIXTURE, const std::string& limits = "") {
    Crash crash;
    // Standard output is dropped; the report is standard error. The time limit only guards
    // against a hang, which is itself a failure.
    crash.status =
        testtools::run(limits + "timeout -s KILL 20 '" + std::string(fixture) + "' " + mode + " 2>&1 >/dev/null", &crash.report);
    return crash;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The function names of the frame lines after the first "Crash:" line that starts with
// `first_line`, without parameter lists.
std::vector<std::string> frame_names(const std::string& report, const std::string& first_line) {
    std::vector<std::string> names;
    bool in_report = false;
    for (const std::string& line : lines_of(report)) {
        if (line.rfind("Crash: ", 0) == 0) {
            if (in_report)
                break;
            in_report = line.rfind(first_line, 0) == 0;
            continue;
        }
        if (!in_report)
            continue;
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(  ([ \d]\d) (.*)\+0x[0-9A-F]+)"))) {
            std::string name = m[2];
            const std::size_t paren = name.find('(');
            names.push_back(paren == std::string::npos ? name : name.substr(0, paren));
        } else if (std::regex_match(line, std::regex(R"(  [ \d]\d 0x[0-9a-f]+)"))) {
            names.push_back("?");
        }
    }
    return names;
}

// The shell's view of the child's end: the signal number that ended it, or -1.
int ending_signal(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    if (WIFEXITED(status) && WEXITSTATUS(status) > 128)
        return WEXITSTATUS(status) - 128;
    return -1;
}

TEST(CrashReport, NullReadNamesTheAccessAndEndsWithTheSignal) {
    const Crash crash = run_fixture("null_read");
    EXPECT_EQ(ending_signal(crash.status), SIGSEGV) << crash.report;
    EXPECT_TRUE(std::regex_search(crash.report, std::regex(R"(^Crash: signal 11 \(SIGSEGV\) at 0x[0-9a-f]+ \(reading 0x0\)\n)")))
        << crash.report;
    const std::vector<std::string> names = frame_names(crash.report, "Crash: signal 11");
    ASSERT_GE(names.size(), 2u) << crash.report;
    EXPECT_EQ(names[0], "fixture::read_null") << crash.report;
    EXPECT_EQ(names[1], "main") << crash.report;
}

TEST(CrashReport, BadWriteSaysWritingAndTheAddress) {
    const Crash crash = run_fixture("bad_write");
    EXPECT_EQ(ending_signal(crash.status), SIGSEGV) << crash.report;
    EXPECT_TRUE(
        std::regex_search(crash.report, std::regex(R"(^Crash: signal 11 \(SIGSEGV\) at 0x[0-9a-f]+ \(writing 0x1234\)\n)")))
        << crash.report;
    EXPECT_EQ(frame_names(crash.report, "Crash: signal 11").at(0), "fixture::write_bad") << crash.report;
}

TEST(CrashReport, AbortReportsAbortAndItsCaller) {
    const Crash crash = run_fixture("abort");
    EXPECT_EQ(ending_signal(crash.status), SIGABRT) << crash.report;
    EXPECT_EQ(crash.report.rfind("Crash: abort()\n", 0), 0u) << crash.report;
    const std::vector<std::string> names = frame_names(crash.report, "Crash: abort()");
    EXPECT_NE(std::find(names.begin(), names.end(), "main"), names.end()) << crash.report;
}

TEST(CrashReport, TerminateReportsItselfThenTheAbort) {
    const Crash crash = run_fixture("terminate");
    EXPECT_EQ(ending_signal(crash.status), SIGABRT) << crash.report;
    const std::size_t terminate = crash.report.find("Crash: std::terminate\n");
    const std::size_t abort = crash.report.find("Crash: abort()\n");
    ASSERT_NE(terminate, std::string::npos) << crash.report;
    ASSERT_NE(abort, std::string::npos) << crash.report;
    EXPECT_LT(terminate, abort);
    const std::vector<std::string> names = frame_names(crash.report, "Crash: std::terminate");
    ASSERT_GE(names.size(), 2u) << crash.report;
    // The walk starts at the report (which the compiler may have folded into its caller).
    const std::size_t handler = names[0] == "vare::crash::report" ? 1 : 0;
    EXPECT_EQ(names[handler], "vare::crash::on_terminate") << crash.report;
}

TEST(CrashReport, StackOverflowIsReportedFromTheAlternateStack) {
    const Crash crash = run_fixture("overflow");
    EXPECT_EQ(ending_signal(crash.status), SIGSEGV) << crash.report;
    ASSERT_EQ(crash.report.rfind("Crash: signal 11 (SIGSEGV)", 0), 0u) << crash.report.substr(0, 2000);
    const std::vector<std::string> names = frame_names(crash.report, "Crash: signal 11");
    ASSERT_EQ(names.size(), 48u);
    for (const std::string& name : names) {
        EXPECT_EQ(name, "fixture::overflow");
    }
}

TEST(CrashReport, StackOverflowOnAGuestThreadIsReportedFromItsOwnAlternateStack) {
    const Crash crash = run_fixture("", VARE_GUEST_CRASH_FIXTURE);
    EXPECT_EQ(ending_signal(crash.status), SIGSEGV) << crash.report;
    ASSERT_EQ(crash.report.rfind("on a guest thread: yes\nCrash: signal 11 (SIGSEGV)", 0), 0u) << crash.report.substr(0, 2000);
    const std::vector<std::string> names = frame_names(crash.report, "Crash: signal 11");
    ASSERT_EQ(names.size(), 48u) << crash.report.substr(0, 2000);
    for (const std::string& name : names) {
        EXPECT_EQ(name, "fixture::overflow");
    }
}

TEST(CrashReport, DeepStacksStopAtFortyEightFrames) {
    const Crash crash = run_fixture("deep");
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(crash.report)) {
        if (line.rfind("Crash: ", 0) == 0 || line.rfind("  ", 0) == 0)
            lines.push_back(line); // not the shell's
    }
    ASSERT_EQ(lines.size(), 49u) << crash.report;
    EXPECT_EQ(lines[1].substr(0, 5), "   0 ");
    EXPECT_EQ(lines[48].substr(0, 5), "  47 ");
    const std::vector<std::string> names = frame_names(crash.report, "Crash: signal 11");
    EXPECT_EQ(names[0], "fixture::read_null");
    for (std::size_t i = 1; i < names.size(); i++) {
        EXPECT_EQ(names[i], "fixture::recurse") << i;
    }
}

TEST(CrashReport, CrashAmongAllocatingThreadsAlwaysReportsAndEnds) {
    for (int attempt = 0; attempt < 10; attempt++) {
        const Crash crash = run_fixture("threads");
        ASSERT_EQ(ending_signal(crash.status), SIGSEGV) << "attempt " << attempt << "\n" << crash.report;
        const std::vector<std::string> names = frame_names(crash.report, "Crash: signal 11");
        ASSERT_FALSE(names.empty()) << crash.report;
        EXPECT_EQ(names[0], "fixture::read_null") << crash.report;
    }
}

// The symbol table's thread cannot finish (it waits for a lock the crashed thread holds): the
// report waits for the table once, not for every frame, and ends with its frames unnamed.
TEST(CrashReport, ATableThatNeverComesDelaysTheReportOnce) {
    const Crash crash = run_fixture("symbols_blocked");
    EXPECT_EQ(ending_signal(crash.status), SIGSEGV) << crash.report;
    EXPECT_EQ(frame_names(crash.report, "Crash: signal 11").size(), 48u) << crash.report;
}

// No thread can start (a stack limit that no thread's stack fits under): the handlers still
// install, reading the symbol table themselves, and the report names the frames.
TEST(CrashReport, WithoutThreadsTheTableIsReadAtInstall) {
    const Crash crash = run_fixture("null_read", VARE_CRASH_FIXTURE, "ulimit -s 1000000000 && ");
    EXPECT_EQ(ending_signal(crash.status), SIGSEGV) << crash.report;
    const std::vector<std::string> names = frame_names(crash.report, "Crash: signal 11");
    ASSERT_GE(names.size(), 2u) << crash.report;
    EXPECT_EQ(names[0], "fixture::read_null") << crash.report;
}

// gdb stops at the fault before the handler runs: its backtrace is the reference for the
// frames of the program.
TEST(CrashReport, FrameNamesAgreeWithGdb) {
    for (const std::string mode : {"null_read", "deep"}) {
        std::string gdb;
        testtools::run("timeout 60 gdb -nx -batch -ex run -ex 'bt 48' --args '" VARE_CRASH_FIXTURE "' " + mode + " 2>/dev/null",
                       &gdb);
        std::vector<std::string> expected;
        for (const std::string& line : lines_of(gdb)) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?([^ ]+) \()"))) {
                // gdb names a function with its parameter list when it takes the name from the
                // symbol table rather than the debug information: the report never has one.
                std::string name = m[1];
                if (!name.empty() && name.back() == ')') {
                    name = std::regex_replace(name, std::regex(R"(\([^()]*\)$)"), "");
                }
                expected.push_back(name);
            }
        }
        ASSERT_FALSE(expected.empty()) << gdb;
        const std::vector<std::string> names = frame_names(run_fixture(mode).report, "Crash: signal 11");
        ASSERT_GE(names.size(), std::min<std::size_t>(expected.size(), 48)) << mode;
        // The program's own frames, up to main; library frames below it are not compared.
        for (std::size_t i = 0; i < expected.size() && i < 48; i++) {
            EXPECT_EQ(names[i], expected[i]) << mode << " frame " << i;
            if (expected[i] == "main")
                break;
        }
    }
}

} // namespace
