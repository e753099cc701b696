// Program identity, the app folder, assets and fonts, and the file dialogs driven through fake
// `zenity` and `kdialog` programs placed first on PATH.
#include "zephroui/file_dialog.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zephroui;

// Tests the process-wide program settings, the app folder lookup, the error box and the file
// dialogs. Guard objects put environment variables and the working folder back when a scope ends,
// so that one test's changes do not reach the next. The dialog tests write small shell scripts
// into a temporary folder, make that folder the whole PATH and prepare an answer before a dialog
// opens. Asynchronous requests then need update_file_dialogs() called repeatedly until the
// callback has run, while dialogs::run hands its result straight back.
fs::path make_temp_dir() {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/zephroui-test.XXXXXX";
    return fs::path(mkdtemp(pattern));
}

// Restores an environment variable and the working folder when the scope ends.
class EnvGuard {
public:
    // Only records the value, so a guard must be made before the test's first setenv of that
    // variable. The text is copied into old_ because a later setenv may invalidate the pointer
    // getenv returned. The name itself is kept as a pointer and must outlive the guard, as a
    // literal does.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_)
            old_ = v;
    }
    ~EnvGuard() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    // Tells a variable that was unset from one that was empty, which old_ alone cannot do.
    bool had_;
    std::string old_;
};

class CwdGuard {
public:
    // The initialiser reads the old folder before the body changes it.
    explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~CwdGuard() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Compares the whole message, not a part of it. An exception that is not a std::runtime_error
// passes through and fails the test by itself.
void expect_runtime_error(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no error; expected: " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(ProgramIdentity, UnsetOrEmptyValuesRaiseTheErrorNamingTheSetter) {
    // The settings outlive a test, so the empty string brings back the "not set" state whatever
    // ran earlier.
    programconfig::set_program_name("");
    expect_runtime_error([] { programconfig::get_program_name(); },
                         "Program name has not been set. Run zephroui::programconfig::set_program_name(...) first.");
    programconfig::set_program_id("");
    expect_runtime_error([] { programconfig::get_program_id(); },
                         "Program ID has not been set. Run zephroui::programconfig::set_program_id(...) first.");
    programconfig::set_program_name("Vareth Wilds");
    // A second call replaces the first name.
    programconfig::set_program_name("Vareth Wilds Host");
    EXPECT_EQ(programconfig::get_program_name(), "Vareth Wilds Host");
}

TEST(ProgramIdentity, AppFolderFollowsPortableMarkerBesideTheProgramThenXdgDataHome) {
    // `dir` plays the program's folder; the working folder is another one, with a marker of its
    // own that must not count.
    fs::path dir = make_temp_dir();
    fs::path elsewhere = make_temp_dir();
    // Guards are destroyed in reverse order at the end of the test, after the folders below have
    // been removed.
    CwdGuard cwd(elsewhere);
    std::ofstream(elsewhere / "portable.txt") << "";
    EnvGuard xdg("XDG_DATA_HOME");
    EnvGuard home("HOME");
    // A fixed home makes the fallback path predictable: "/home/tester" + "/.local/share" +
    // "/varethwilds".
    setenv("HOME", "/home/tester", 1);

    struct Case {
        const char* label;
        const char* xdg; // null: unset
        const char* id;
        fs::path expected;
    };
    // An empty XDG_DATA_HOME has to give the same folder as an unset one, so the last two rows
    // expect the same path.
    const Case cases[] = {
        {"XDG_DATA_HOME set", "/data/xdg", "varethwilds", "/data/xdg/varethwilds"},
        {"XDG_DATA_HOME unset", nullptr, "varethwilds", "/home/tester/.local/share/varethwilds"},
        {"XDG_DATA_HOME empty", "", "varethwilds", "/home/tester/.local/share/varethwilds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Null and "" are different cases here: setenv can make a variable empty, but only
        // unsetenv removes it.
        if (c.xdg)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        programconfig::set_program_id(c.id);
        EXPECT_EQ(get_app_folder_path_beside(dir), c.expected);
    }
    EXPECT_FALSE(fs::exists("/data/xdg/varethwilds")) << "asking for the folder creates nothing";

    // Without a marker in `dir` the id is needed, so clearing it must raise the error. It stays
    // empty for the portable check below.
    programconfig::set_program_id("");
    expect_runtime_error([&] { get_app_folder_path_beside(dir); },
                         "Program ID has not been set. Run zephroui::programconfig::set_program_id(...) first.");

    // An empty file is enough, as the marker counts by existing. Since the id is still empty,
    // getting `dir` back shows that the marker is looked at before the id.
    std::ofstream(dir / "portable.txt") << "";
    EXPECT_EQ(get_app_folder_path_beside(dir), dir) << "portable mode needs no program id";
    fs::remove_all(dir);
    // This is still the working folder. Linux allows it to be removed, and `cwd` then returns to
    // the saved path.
    fs::remove_all(elsewhere);
}

TEST(ProgramIdentity, PortableMarkerThatCannotBeQueriedRaisesTheFileSystemError) {
    fs::path dir = make_temp_dir();
    // A link to itself: the query fails with "too many levels of links", not "not found".
    fs::create_symlink("portable.txt", dir / "portable.txt");
    // With a valid id, the link is the one thing left that can make the call fail.
    programconfig::set_program_id("varethwilds");
    try {
        get_app_folder_path_beside(dir);
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
        EXPECT_NE(std::string(e.what()).find("exists"), std::string::npos);
    }
    // fs::remove deletes the link itself without following it, so the loop does no harm here.
    fs::remove(dir / "portable.txt");
    // A dangling link is "not found".
    fs::create_symlink("missing/file", dir / "portable.txt");
    EXPECT_NO_THROW(get_app_folder_path_beside(dir));
    fs::remove_all(dir);
}

TEST(ProgramIdentity, AssetPathsAndFonts) {
    // The program path is empty, so asset paths come out relative, starting at "assets".
    EXPECT_EQ(get_asset_path("icons/Caret.svg"), fs::path("assets") / "icons/Caret.svg");
    EXPECT_EQ(get_program_path(), fs::path());
    register_primary_font("First.otf", "First");
    // The last registration wins: one primary font is held, while extra fonts add up.
    register_primary_font("ChiaroNormal.otf", "Chiaro");
    EXPECT_EQ(get_primary_font_file(), "ChiaroNormal.otf");
    EXPECT_EQ(get_primary_font_family(), "Chiaro");
    // The list is shared by the whole process, so the test counts from its present size and not
    // from zero.
    size_t before = get_extra_fonts().size();
    register_extra_font("ChiaroBold.otf");
    register_extra_font("Other.otf");
    // Must stop the test on a mismatch, because the next lines index up to before + 1.
    ASSERT_EQ(get_extra_fonts().size(), before + 2);
    EXPECT_EQ(get_extra_fonts()[before], "ChiaroBold.otf");
    EXPECT_EQ(get_extra_fonts()[before + 1], "Other.otf");
}

// The presenter functions get no context argument, so what they received is left in globals.
std::string g_box_title, g_box_text;
void capture_box(const char* title, const char* text) {
    g_box_title = title;
    g_box_text = text;
}
void silent_box(const char*, const char*) {}

TEST(MessageBox, ShowsTheBoxTitledWithTheProgramNameThenPrintsTheErrorLine) {
    programconfig::set_program_name("Vareth Wilds");
    set_message_box_presenter(capture_box);
    testing::internal::CaptureStdout();
    message_box("Something went wrong");
    std::string out = testing::internal::GetCapturedStdout();
    // Replaces capture_box once the output is taken, so a later error in this process cannot
    // overwrite the captured strings.
    set_message_box_presenter(silent_box);
    EXPECT_EQ(g_box_title, "Vareth Wilds");
    EXPECT_EQ(g_box_text, "Something went wrong");
    EXPECT_EQ(out, "[ERROR] Something went wrong\n");
}

// --- File dialogs -----------------------------------------------------------------------------

// A folder holding fake dialog programs; each records its arguments (NUL-separated) and prints a
// prepared answer with a prepared exit status.
class FakeDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        fs::create_directory(dir_ / "bin");
        args_ = dir_ / "args";
        output_ = dir_ / "output";
        // The scripts learn their file names and exit status from these variables, which they
        // inherit when launched.
        setenv("FAKE_DIALOG_ARGS", args_.c_str(), 1);
        setenv("FAKE_DIALOG_OUTPUT", output_.c_str(), 1);
        setenv("FAKE_DIALOG_STATUS", "0", 1);
        // Creates the file, so the script's cat has something to read even if a test never calls
        // answer().
        std::ofstream(output_) << "";
    }
    void TearDown() override {
        unsetenv("FAKE_DIALOG_ARGS");
        unsetenv("FAKE_DIALOG_OUTPUT");
        unsetenv("FAKE_DIALOG_STATUS");
        fs::remove_all(dir_);
    }
    // The script ends each argument with a NUL, so spaces and newlines inside one survive. It
    // calls /bin/cat by its full path because PATH holds nothing but the fake folder. Each launch
    // overwrites the recorded arguments, leaving those of the latest one.
    void install(const char* program) {
        fs::path p = dir_ / "bin" / program;
        std::ofstream(p) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$FAKE_DIALOG_ARGS\"\n/bin/cat \"$FAKE_DIALOG_OUTPUT\"\n"
                            "exit \"$FAKE_DIALOG_STATUS\"\n";
        // The shell script needs the execute permission to be started as a program.
        fs::permissions(p, fs::perms::owner_all);
    }
    // Call it before the dialog opens: the status is passed on through the environment at launch.
    void answer(const std::string& text, int status = 0) {
        std::ofstream(output_, std::ios::binary) << text;
        setenv("FAKE_DIALOG_STATUS", std::to_string(status).c_str(), 1);
    }
    // Cuts the record at its NULs: "--a\0--b\0" gives "--a" and then, from start = 4, "--b".
    // Without a record file the list is empty.
    std::vector<std::string> recorded_args() {
        std::ifstream in(args_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\0') {
                out.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
    // The frames of the UI thread until the started dialog's answer has been handed over.
    static void frames_until_answered() {
        // The limit turns an answer that never comes into a failed test and not a hang.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dialogs::busy() && std::chrono::steady_clock::now() < limit) {
            update_file_dialogs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Gives at least one frame even when nothing was busy on entry and the loop did not run.
        update_file_dialogs();
        ASSERT_FALSE(dialogs::busy()) << "the dialog's answer never came";
    }
    // Only the fake folder on PATH (plus the system folders when asked).
    std::unique_ptr<EnvGuard> path_only_fakes() {
        // Saves PATH before it is replaced. The caller must keep the returned guard in a variable,
        // since destroying it restores PATH at once.
        auto guard = std::make_unique<EnvGuard>("PATH");
        setenv("PATH", (dir_ / "bin").c_str(), 1);
        return guard;
    }

    fs::path dir_, args_, output_;
};

// Spaces, both kinds of quote, $(...) and backticks would all be changed if a shell read this text
// again. The touch would also leave a file behind, which the zenity test looks for.
const std::string kAwkwardPath = "/tmp/a dir/it's \"quoted\" $(touch /tmp/zephroui-pwned) `id` -leading.z64";

TEST_F(FakeDialogs, OneFileArrivesIntactThroughZenity) {
    install("zenity");
    install("kdialog");
    auto path = path_only_fakes();
    // The newline ends the program's answer and must not become part of the path.
    answer(kAwkwardPath + "\n");
    int calls = 0;
    open_file_dialog([&](bool ok, const fs::path& chosen) {
        ++calls;
        EXPECT_TRUE(ok);
        EXPECT_EQ(chosen.string(), kAwkwardPath);
    });
    frames_until_answered();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists("/tmp/zephroui-pwned"));
    std::vector<std::string> args = recorded_args();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "--file-selection") << "zenity is preferred over kdialog";
}

TEST_F(FakeDialogs, CancelGivesOneCallbackWithFalse) {
    install("zenity");
    auto path = path_only_fakes();
    // Status 1 with no output is a cancel; a later test uses status 5 for a failure.
    answer("", 1);
    int calls = 0;
    open_file_dialog([&](bool ok, const fs::path& chosen) {
        ++calls;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(chosen.empty());
    });
    frames_until_answered();
    EXPECT_EQ(calls, 1);
    calls = 0;
    open_file_dialog_multiple([&](bool ok, const std::list<fs::path>& chosen) {
        ++calls;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(chosen.empty());
    });
    frames_until_answered();
    EXPECT_EQ(calls, 1);
}

TEST_F(FakeDialogs, SeveralFilesKeepTheirOrder) {
    for (const char* program : {"zenity", "kdialog"}) {
        SCOPED_TRACE(program);
        // Empties the folder so that zenity from the first pass is not preferred in the kdialog
        // pass.
        fs::remove_all(dir_ / "bin");
        fs::create_directory(dir_ / "bin");
        install(program);
        auto path = path_only_fakes();
        // One path per line, with a space inside the second and a leading dash on the third. They
        // are not in alphabetical order, so sorting would show.
        answer("/roms/c.z64\n/roms/a b.z64\n-/roms/b.z64\n");
        std::vector<std::string> got;
        bool success = false;
        open_file_dialog_multiple([&](bool ok, const std::list<fs::path>& chosen) {
            success = ok;
            for (const auto& p : chosen)
                got.push_back(p.string());
        });
        frames_until_answered();
        EXPECT_TRUE(success);
        EXPECT_EQ(got, (std::vector<std::string>{"/roms/c.z64", "/roms/a b.z64", "-/roms/b.z64"}));
    }
}

TEST_F(FakeDialogs, KdialogServesWhenZenityIsMissing) {
    install("kdialog");
    auto path = path_only_fakes();
    answer(kAwkwardPath + "\n");
    std::string program;
    // Called directly, so the result is returned here and no frames are needed.
    dialogs::Result r = dialogs::run({dialogs::Mode::OpenFile, "Pick", {}, {}, {}}, &program);
    EXPECT_EQ(program, "kdialog");
    ASSERT_TRUE(r.chosen());
    EXPECT_EQ(r.paths.front().string(), kAwkwardPath);
    std::vector<std::string> args = recorded_args();
    // Searched for and not indexed, because other options such as the title may come first.
    EXPECT_NE(std::find(args.begin(), args.end(), "--getopenfilename"), args.end());
}

TEST_F(FakeDialogs, NoDialogProgramIsReportedAndTheCallbackGetsFalse) {
    auto path = path_only_fakes(); // an empty folder
    dialogs::Result r = dialogs::run({});
    EXPECT_EQ(r.outcome, dialogs::Outcome::NoDialogAvailable);
    EXPECT_EQ(r.reason, "no dialog available");
    int calls = 0;
    open_file_dialog([&](bool ok, const fs::path&) {
        ++calls;
        EXPECT_FALSE(ok);
    });
    frames_until_answered();
    EXPECT_EQ(calls, 1);
}

// The dialog runs on a worker while the UI thread goes on with its frames; its answer reaches
// the callback on the UI thread in the first frame after it closed. A second request meanwhile
// starts no second dialog, and once the answer is in the next one starts.
TEST_F(FakeDialogs, TheAnswerComesBackToTheAskingThreadWhileFramesGoOn) {
    const fs::path launches = dir_ / "launches", release = dir_ / "release";
    // Each launch appends a line to `launches`, so the file counts launches. The script then stays
    // open until `release` exists, giving up after 2000 sleeps of 0.01 s, about 20 s.
    std::ofstream(dir_ / "bin" / "zenity") << "#!/bin/sh\necho started >> '" << launches.string() << "'\n"
                                           << "n=0; while [ ! -e '" << release.string()
                                           << "' ] && [ $n -lt 2000 ]; do /bin/sleep 0.01; n=$((n+1)); done\n"
                                           << "/bin/cat \"$FAKE_DIALOG_OUTPUT\"\n";
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    auto path = path_only_fakes();
    answer("/roms/chosen.z64\n");
    const std::thread::id ui_thread = std::this_thread::get_id();
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    open_file_dialog([&](bool ok, const fs::path& chosen) {
        calls.push_back((ok ? "chosen " : "none ") + chosen.string());
        threads.push_back(std::this_thread::get_id());
    });
    // Waits up to 500 x 10 ms = 5 s without running frames, so the start does not depend on
    // update_file_dialogs().
    for (int i = 0; i < 500 && !fs::exists(launches); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(launches)) << "the dialog program was started";
    for (int frame = 0; frame < 20; frame++) {
        update_file_dialogs();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(calls.empty()) << "no answer while the dialog is open";
    EXPECT_TRUE(dialogs::busy());

    open_file_dialog_multiple([&](bool ok, const std::list<fs::path>& chosen) {
        calls.push_back(std::string(ok ? "several " : "refused ") + std::to_string(chosen.size()));
        threads.push_back(std::this_thread::get_id());
    });
    // Checked before another frame runs: the refusal, false with an empty list, comes from within
    // the request itself.
    EXPECT_EQ(calls, (std::vector<std::string>{"refused 0"})) << "a second request is answered at once";

    std::ofstream(release) << "";
    frames_until_answered();
    EXPECT_EQ(calls, (std::vector<std::string>{"refused 0", "chosen /roms/chosen.z64"}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{ui_thread, ui_thread}));
    std::ifstream in(launches);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "started\n") << "one dialog program ran";

    // `release` still exists, so this time the script answers without waiting.
    answer("/roms/next.z64\n");
    open_file_dialog([&](bool ok, const fs::path& chosen) { calls.push_back((ok ? "chosen " : "none ") + chosen.string()); });
    frames_until_answered();
    EXPECT_EQ(calls.back(), "chosen /roms/next.z64") << "the next dialog starts once the answer is in";
}

TEST_F(FakeDialogs, SaveFolderAndFilterModesPassTheirArgumentsAsWritten) {
    install("zenity");
    auto path = path_only_fakes();
    answer("/saves/out.png\n");
    dialogs::Request save;
    save.mode = dialogs::Mode::SaveFile;
    save.title = "Save $(title)";
    save.default_folder = "/start dir";
    save.default_name = "-$(rm -rf x) 'n'.png";
    save.filters = {{"PNG images", {"*.png"}}, {"All files", {"*"}}};
    dialogs::Result r = dialogs::run(save);
    ASSERT_TRUE(r.chosen());
    EXPECT_EQ(r.paths.front(), fs::path("/saves/out.png"));
    // The folder and name are joined with a slash, and the name's leading dash is harmless inside
    // the --filename= argument. Shell syntax must arrive letter for letter.
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--file-selection", "--title=Save $(title)", "--save",
                                                         "--confirm-overwrite", "--filename=/start dir/-$(rm -rf x) 'n'.png",
                                                         "--file-filter=PNG images | *.png", "--file-filter=All files | *"}));

    dialogs::Request folder;
    folder.mode = dialogs::Mode::PickFolder;
    answer("/picked/folder\n");
    r = dialogs::run(folder);
    ASSERT_TRUE(r.chosen());
    EXPECT_EQ(r.paths.front(), fs::path("/picked/folder"));
    // With no title, name or filters set, no arguments appear for them.
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--file-selection", "--directory"}));

    // kdialog takes the start path as a separate argument, so "--" goes before it to end the
    // options. Its filters are one argument, pattern first and one per line, where zenity gets one
    // option per filter with the label first.
    EXPECT_EQ(dialogs::build_argv("kdialog", save),
              (std::vector<std::string>{"kdialog", "--title", "Save $(title)", "--getsavefilename", "--",
                                        "/start dir/-$(rm -rf x) 'n'.png", "*.png|PNG images\n*|All files"}));
}

TEST_F(FakeDialogs, DialogThatFailsIsReportedAsFailure) {
    install("zenity");
    auto path = path_only_fakes();
    // Empty output as for a cancel, so the status alone has to make the difference.
    answer("", 5);
    dialogs::Result r = dialogs::run({});
    EXPECT_EQ(r.outcome, dialogs::Outcome::Failed);
    EXPECT_EQ(r.reason, "zenity ended with status 5");
}

} // namespace
