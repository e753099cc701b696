// The inspector's dialogs and dumps in the running renderer, through the UI's dialog layer as the
// program installs it and a stand-in `zenity` first on PATH that records its argument vector and
// answers with a path (exit 0) or cancels (exit 1): the "Game editor" window's pack buttons
// clicked with the pointer, "Dump TMEM" of a texture the cache holds, and the two shader dumps.
// The dialog runs beside the frames: the inspector goes on drawing while it is open.
#include "inspector_app_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "vosk/app/file_dialog.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/draw_call_actions.h"
#include "zephroui/file_dialog.h"
#include "zephroui/program_config.h"
#include "zephroui_renderer/inspector_dialogs.h"

std::string generatedShaderText(const std::uint32_t (&words)[5], bool pixelShader);

namespace {

class InspectorDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InspectorApp::initSDL()) << SDL_GetError();
        work = std::filesystem::temp_directory_path() / ("vosk_inspector_dialogs_" + std::to_string(::getpid()));
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work / "bin");
        log = work / "zenity-argv.txt";
        answer = work / "zenity-answer.txt";
        hold = work / "zenity-hold";
        pid = work / "zenity-pid";
        // Records one argument a line, a "--" line after each run; while the hold file exists
        // (thirty seconds at most) it stays open, its process id in the pid file. Then the n-th run
        // since the log was cleared answers with the n-th line of the answer file, or cancels
        // when there is none.
        std::ofstream fake(work / "bin" / "zenity");
        fake << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n"
             << "echo -- >> '" << log.string() << "'\n"
             << "echo $$ > '" << pid.string() << "'\n"
             << "i=0; while [ -f '" << hold.string() << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
             << "n=$(grep -c '^--$' '" << log.string() << "')\n"
             << "line=$(sed -n \"${n}p\" '" << answer.string() << "' 2>/dev/null)\n"
             << "[ -n \"$line\" ] || exit 1\necho \"$line\"\n";
        fake.close();
        std::filesystem::permissions(work / "bin" / "zenity", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        setenv("PATH", ((work / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
        zephroui::renderer::install_inspector_dialogs();
    }
    void TearDown() override {
        Vosk::FileDialog::setRunner({});
        std::filesystem::remove_all(work);
    }
    // The paths the next runs answer with, in turn; after them each run cancels.
    void answerWith(const std::vector<std::filesystem::path>& paths) {
        std::filesystem::remove(log);
        std::ofstream lines(answer, std::ios::trunc);
        for (const std::filesystem::path& path : paths) {
            lines << path.string() << "\n";
        }
    }
    // Opens the inspector and its "Textures" tab, once the editor has laid its tabs out, until
    // `item` is drawn.
    static bool openTextures(InspectorApp& a, const char* item) {
        InspectorApp::pushKey(SDL_SCANCODE_F1);
        return a.framesUntilInspectorDrawn(200) && a.framesUntil([&a] { return a.editor.itemRects.contains("Textures"); }, 200) &&
               a.clickUntil("Textures", [&a, item] { return a.editor.itemRects.contains(item); });
    }
    // Frames until the inspector's dialog has closed and its answer was handed over.
    bool framesUntilAnswered(InspectorApp& a) {
        return a.framesUntil([] { return !Vosk::FileDialog::isOpen.load(); }, 2000);
    }
    std::filesystem::path work, log, answer, hold, pid;
};

TEST_F(InspectorDialogTest, PackButtonsPassTheirFiltersAndLoadWhatTheDialogChose) {
    const std::string command = std::string("python3 ") + ZEPHRO_SOURCE_DIR + "/tests/Vosk/texture_cache/make_cache_packs.py " +
                                (work / "packs").string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The editor's window inside the test's, tall enough for both rows of pack buttons.
    std::filesystem::create_directories(work / "user");
    std::ofstream(work / "user" / "vosk-imgui.ini") << "[Window][Game editor]\nPos=10,10\nSize=700,560\n";
    InspectorApp a;
    ASSERT_TRUE(a.start(true, work / "user")) << a.app->setupFailure();
    a.frames(2);
    ASSERT_TRUE(openTextures(a, "Load packs"));

    const std::filesystem::path packs = work / "packs";
    const struct {
        const char* button;
        std::vector<std::filesystem::path> chosen; // the dialogs' answers in turn, then a cancel
        int runs;                                  // dialogs opened
        const char* expectedArgument;              // present in the argument vector
        const char* unexpectedArgument;            // absent from it
        std::vector<std::filesystem::path> loaded; // the sources loaded afterwards
    } cases[] = {
        {"Load pack", {packs / "zipped.vsz"}, 1, "--file-filter=VSZ Files | *.vsz", "--directory", {packs / "zipped.vsz"}},
        {"Load directory", {packs / "base"}, 1, "--directory", "--file-filter=VSZ Files | *.vsz", {packs / "base"}},
        // A cancelled dialog changes nothing: the folder loaded before stays.
        {"Load pack", {}, 1, "--file-filter=VSZ Files | *.vsz", "--save", {packs / "base"}},
        // One dialog after another until one is cancelled; the layers in the order chosen.
        {"Load packs",
         {packs / "zipped.vsz", packs / "base"},
         3,
         "--file-filter=VSZ Files | *.vsz",
         "--directory",
         {packs / "zipped.vsz", packs / "base"}},
        {"Load directories", {}, 1, "--directory", "--save", {packs / "zipped.vsz", packs / "base"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + std::to_string(c.chosen.size()));
        answerWith(c.chosen);
        ASSERT_TRUE(a.clickUntil(c.button, [this] { return std::filesystem::exists(log); }));
        ASSERT_TRUE(framesUntilAnswered(a));
        const std::string argv = readFile(log);
        EXPECT_EQ(argv.rfind("--file-selection\n", 0), 0u) << argv;
        EXPECT_NE(argv.find(std::string(c.expectedArgument) + "\n"), std::string::npos) << argv;
        EXPECT_EQ(argv.find(std::string(c.unexpectedArgument) + "\n"), std::string::npos) << argv;
        int runs = 0;
        for (std::size_t at = argv.find("\n--\n"); at != std::string::npos; at = argv.find("\n--\n", at + 1)) {
            runs++;
        }
        EXPECT_EQ(runs, c.runs) << argv;
        std::vector<std::filesystem::path> loaded;
        for (const Vosk::ReplacementSource& source : a.app->textureCache->replacementSources()) {
            loaded.push_back(source.path);
        }
        EXPECT_EQ(loaded, c.loaded);
    }
    EXPECT_FALSE(zephroui::dialogs::busy());
}

TEST_F(InspectorDialogTest, TheInspectorGoesOnDrawingWhileItsDialogIsOpen) {
    const std::string command = std::string("python3 ") + ZEPHRO_SOURCE_DIR + "/tests/Vosk/texture_cache/make_cache_packs.py " +
                                (work / "packs").string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    InspectorApp a;
    ASSERT_TRUE(a.start(true, work / "user")) << a.app->setupFailure();
    a.frames(2);
    ASSERT_TRUE(openTextures(a, "Load directory"));

    answerWith({work / "packs" / "base"});
    std::ofstream(hold).close();
    // The click's frames return while the dialog is open (before, the frame that handled the
    // click waited for the dialog to close).
    ASSERT_TRUE(a.clickUntil("Load directory", [this] { return std::filesystem::exists(pid); }));
    const pid_t dialog = std::stoi(readFile(pid));
    const std::uint64_t before = a.inspectorFramesDrawn();
    a.framesUntil([&] { return a.inspectorFramesDrawn() >= before + 10; }, 200);
    EXPECT_GE(a.inspectorFramesDrawn(), before + 10);
    EXPECT_EQ(::kill(dialog, 0), 0) << "the dialog closed before the inspector drew its frames";
    EXPECT_TRUE(Vosk::FileDialog::isOpen.load());
    EXPECT_TRUE(a.app->textureCache->replacementSources().empty()) << "loaded before the dialog closed";

    std::filesystem::remove(hold);
    ASSERT_TRUE(framesUntilAnswered(a));
    const std::vector<Vosk::ReplacementSource> sources = a.app->textureCache->replacementSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].path, work / "packs" / "base");
}

TEST_F(InspectorDialogTest, DumpTMEMWritesTheTexturesBytesAndShaderDumpsTheGeneratedText) {
    InspectorApp a;
    ASSERT_TRUE(a.start(true, work / "user")) << a.app->setupFailure();
    std::vector<std::uint8_t> tmem(4096);
    for (std::size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    }
    Vosk::LoadTile tile;
    tile.siz = 2;
    tile.line = 4;
    a.app->textureCache->queueUpload(0xABCDEF0123456789ull, 1, tmem.data(), 4096, 16, 16, 0, tile, true);
    a.app->textureCache->waitForUploads();
    { std::ofstream(work / "expected.bin", std::ios::binary).write(reinterpret_cast<const char*>(tmem.data()), 4096); }

    answerWith({work / "dumped.bin"});
    EXPECT_TRUE(Vosk::dumpTMEM(*a.app->textureCache, 0xABCDEF0123456789ull, 2));
    ASSERT_TRUE(framesUntilAnswered(a));
    const std::string argv = readFile(log);
    EXPECT_NE(argv.find("--save\n"), std::string::npos) << argv;
    EXPECT_NE(argv.find("--file-filter=BIN Files | *.bin\n"), std::string::npos) << argv;
    const std::string cmp = "cmp " + (work / "expected.bin").string() + " " + (work / "dumped.bin").string();
    EXPECT_EQ(std::system(cmp.c_str()), 0);

    // A hash the cache does not hold opens no dialog and writes nothing.
    answerWith({work / "other.bin"});
    EXPECT_FALSE(Vosk::dumpTMEM(*a.app->textureCache, 0x42, 2));
    EXPECT_FALSE(Vosk::FileDialog::isOpen.load());
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(work / "other.bin"));

    const std::uint32_t words[5] = {0x00FFFFFF, 0xFFFE793C, 0x0C184240, 0x00000000, 0};
    for (const bool pixel : {true, false}) {
        SCOPED_TRACE(pixel ? "pixel" : "vertex");
        const std::filesystem::path out = work / (pixel ? "pixel.hlsl" : "vertex.hlsl");
        answerWith({out});
        Vosk::dumpShader(words, pixel);
        ASSERT_TRUE(framesUntilAnswered(a));
        EXPECT_NE(readFile(log).find("--file-filter=HLSL | *.hlsl\n"), std::string::npos);
        const std::string text = readFile(out);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, generatedShaderText(words, pixel));
    }
    // Cancelled: nothing written (but the stand-in's own log).
    answerWith({});
    const auto files = [this] {
        std::set<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            names.insert(entry.path().filename());
        }
        return names;
    };
    std::set<std::filesystem::path> expected = files();
    expected.insert(log.filename());
    Vosk::dumpShader(words, true);
    ASSERT_TRUE(framesUntilAnswered(a));
    EXPECT_EQ(files(), expected);
}

} // namespace

// Last in this program: the UI's shutdown ends every dialog for good.
TEST_F(InspectorDialogTest, ZQuittingEndsTheOpenDialogWithTheProgram) {
    InspectorApp a;
    ASSERT_TRUE(a.start(true, work / "user")) << a.app->setupFailure();
    a.frames(2);
    ASSERT_TRUE(openTextures(a, "Load directory"));
    answerWith({work});
    std::ofstream(hold).close();
    ASSERT_TRUE(a.clickUntil("Load directory", [this] { return std::filesystem::exists(pid); }));
    const pid_t dialog = std::stoi(readFile(pid));

    // The renderer ends, then the UI, as the program does when its window is closed.
    a.stop();
    EXPECT_EQ(::kill(dialog, 0), 0) << "the dialog closed by itself";
    const auto quit = std::chrono::steady_clock::now();
    zephroui::shutdown_file_dialogs();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(3)) << "quitting waited for the dialog";
    EXPECT_NE(::kill(dialog, 0), 0) << "the dialog stayed on screen after the program had ended";
    EXPECT_FALSE(zephroui::dialogs::busy());
}
