// The program itself, started as a child process under the X server the tests run with: where
// it runs from, its window, where its settings go, what it says about missing files, and how
// it ends on SIGTERM.
#include "mips_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct ProgramOutput {
    std::string report; // what the driving script printed
    std::string err;    // the program's standard error
    std::string out;    // its standard output
};

// A copy of the program (hard link) in its own folder with "assets", started from another
// folder; the script waits for its window, prints what it sees, then sends SIGTERM.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        root = testtools::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        program_dir = root / "program";
        fs::create_directories(program_dir / "assets");
        fs::create_directories(root / "elsewhere");
        fs::create_directories(root / "data");
        std::error_code error;
        fs::create_hard_link(VARE_PROGRAM, program_dir / "vareth-wilds", error);
        if (error) {
            fs::copy_file(VARE_PROGRAM, program_dir / "vareth-wilds");
        }
    }

    // early: SIGTERM as soon as the program catches it (its handler goes in before anything else
    // of the process runs) instead of once the window shows.
    ProgramOutput start_and_stop(const std::string& extra_env = "", bool early = false) {
        const std::string script =
            "cd '" + (root / "elsewhere").string() +
            "' && "
            "env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" +
            (root / "audio.raw").string() +
            "' "
            "XDG_DATA_HOME='" +
            (root / "data").string() + "' " + extra_env + " '" + (program_dir / "vareth-wilds").string() + "' >'" +
            (root / "out.txt").string() + "' 2>'" + (root / "err.txt").string() + "' & pid=$!; " +
            (early ? std::string("while [ \"$(readlink /proc/$pid/exe)\" != '") + (program_dir / "vareth-wilds").string() +
                         "' ]; do sleep 0.001; done; "
                         "until [ $(( 0x$(sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status) & 0x4000 )) -ne 0 ]; "
                         "do sleep 0.001; done; "
                   // Other tests show windows of the same name on this X server: only the
                   // one whose _NET_WM_PID is this program's counts.
                   : std::string("w=''; for i in $(seq 1 100); do "
                                 "for c in $(xwininfo -root -tree 2>/dev/null | grep '\"Vareth Wilds: Brisa Zephro\"' "
                                 "| awk '{print $1}'); do "
                                 "xprop -id $c _NET_WM_PID 2>/dev/null | grep -q \" = $pid\\$\" && w=$c; done; "
                                 "[ -n \"$w\" ] && break; sleep 0.1; done; "
                                 "[ -n \"$w\" ] && xwininfo -id $w | grep -o '\"Vareth Wilds: Brisa Zephro\"'; "
                                 "echo cwd=$(readlink /proc/$pid/cwd); ")) +
            "t0=$(date +%s%N); kill -TERM $pid; wait $pid; status=$?; t1=$(date +%s%N); "
            "echo status=$status; echo stop_ms=$(( (t1 - t0) / 1000000 ))";
        ProgramOutput run;
        testtools::run("timeout 60 sh -c \"" + escape(script) + "\"", &run.report);
        run.err = read(root / "err.txt");
        run.out = read(root / "out.txt");
        return run;
    }

    static std::string escape(const std::string& text) {
        std::string escaped;
        for (char c : text) {
            if (c == '"' || c == '$' || c == '\\' || c == '`') {
                escaped.push_back('\\');
            }
            escaped.push_back(c);
        }
        return escaped;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path root;
    fs::path program_dir;
};

TEST_F(ProgramRun, StartedElsewhereRunsInItsOwnFolderWithItsWindowAndEndsCleanlyOnSigterm) {
    const ProgramOutput run = start_and_stop();
    EXPECT_NE(run.report.find("\"Vareth Wilds: Brisa Zephro\""), std::string::npos) << run.report << run.err;
    EXPECT_NE(run.report.find("cwd=" + program_dir.string() + "\n"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("status=0"), std::string::npos) << run.report << run.err;
    EXPECT_NE(run.out.find("SDL Video Driver: x11"), std::string::npos) << run.out;
    // The settings and mods live in the per-user data folder.
    EXPECT_TRUE(fs::is_directory(root / "data" / "VarethWildsPrototype" / "mods"));
    EXPECT_FALSE(fs::exists(program_dir / "mods"));
    // No "zephrocontrollerdb.txt": one line, and start-up went on.
    const std::string line = "Failed to load controller mappings: ";
    const std::size_t at = run.err.find(line);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(line, at + 1), std::string::npos);
}

// SIGTERM is a quit like closing the window, whenever it comes: once the window shows (the
// ubershader pipelines are still being built: the shutdown cancels those not begun and waits
// only for the ones in progress), and the moment the program catches it, before SDL or the
// runtime exist (a fixed delay after the exec came before the loader was done on a loaded
// machine, where the signal's default action ended the program).
TEST_F(ProgramRun, SigtermEndsTheProgramWithStatusZeroFromItsFirstMoment) {
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "as soon as it is caught" : "once the window shows");
        const ProgramOutput run = start_and_stop("", early);
        EXPECT_NE(run.report.find("status=0\n"), std::string::npos) << run.report << run.err;
        const std::size_t at = run.report.find("stop_ms=");
        ASSERT_NE(at, std::string::npos) << run.report;
        // Measured on 15 cores under a load of about 30: 0.4 s once the pipelines are built, 0.8 to
        // 3.2 s while they are (those in progress finish on the software driver). A shutdown that
        // waited for every queued build took more than 20 s.
        EXPECT_LT(std::stoi(run.report.substr(at + 8)), 10000) << run.report;
    }
}

TEST_F(ProgramRun, PortableFileBesideTheProgramKeepsTheSettingsThere) {
    std::ofstream(program_dir / "portable.txt") << "";
    const ProgramOutput run = start_and_stop();
    EXPECT_NE(run.report.find("status=0"), std::string::npos) << run.report << run.err;
    EXPECT_TRUE(fs::is_directory(program_dir / "mods"));
    EXPECT_TRUE(fs::is_directory(program_dir / "mod_config"));
    EXPECT_FALSE(fs::exists(root / "data" / "VarethWildsPrototype"));
}

TEST_F(ProgramRun, PortableFileCountsBesideTheProgramNotInTheWorkingFolder) {
    // The working folder keeps being the working folder (it has assets of its own) and holds a
    // marker of its own: only the one beside the program counts.
    fs::create_directories(root / "elsewhere" / "assets");
    std::ofstream(root / "elsewhere" / "portable.txt") << "";
    std::ofstream(program_dir / "portable.txt") << "";
    const ProgramOutput run = start_and_stop();
    EXPECT_NE(run.report.find("cwd=" + (root / "elsewhere").string() + "\n"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("status=0"), std::string::npos) << run.report << run.err;
    EXPECT_TRUE(fs::is_directory(program_dir / "mods"));
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "mods"));
    EXPECT_FALSE(fs::exists(root / "data" / "VarethWildsPrototype"));
}

TEST_F(ProgramRun, WorkingFolderWithAssetsStaysTheWorkingFolder) {
    fs::create_directories(root / "elsewhere" / "assets");
    const ProgramOutput run = start_and_stop();
    EXPECT_NE(run.report.find("cwd=" + (root / "elsewhere").string() + "\n"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("status=0"), std::string::npos) << run.report << run.err;
}

TEST_F(ProgramRun, AudioDriverThatCannotOpenIsFatalWithItsMessage) {
    std::string out;
    const int status =
        testtools::run("cd '" + root.string() + "' && env SDL_AUDIODRIVER=no_such_driver XDG_DATA_HOME='" +
                           (root / "data").string() + "' timeout 30 '" + (program_dir / "vareth-wilds").string() + "' 2>&1",
                       &out);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("No audio device could be found. Please make sure an audio device is available.\n"
                       "Error opening audio device: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SDL error opening audio device: "), std::string::npos) << out;
    EXPECT_NE(out.find("Function exit_error"), std::string::npos) << out;
}

} // namespace
