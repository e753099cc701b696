// The inspector's dialogs and dumps in the running renderer, through the UI's dialog layer and a
// stand-in `zenity` first on PATH that records its argument vector and answers with a path
// (exit 0) or cancels (exit 1): the "Game editor" window's pack buttons clicked with the pointer,
// "Dump TMEM" of a texture the cache holds, and the two shader dumps.
#include "inspector_app_fixture.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/draw_call_actions.h"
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
        // Records one argument a line, a "--" line after each run; answers with the first line of
        // the answer file, or cancels when it is missing.
        std::ofstream fake(work / "bin" / "zenity");
        fake << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n"
             << "echo -- >> '" << log.string() << "'\n"
             << "[ -f '" << answer.string() << "' ] || exit 1\nhead -n 1 '" << answer.string() << "'\n";
        fake.close();
        std::filesystem::permissions(work / "bin" / "zenity", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        setenv("PATH", ((work / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
        Vosk::FileDialog::setRunner(&zephroui::renderer::run_inspector_dialog);
    }
    void TearDown() override {
        Vosk::FileDialog::setRunner(nullptr);
        std::filesystem::remove_all(work);
    }
    void answerWith(const std::filesystem::path& path) {
        std::filesystem::remove(log);
        if (path.empty()) {
            std::filesystem::remove(answer);
        } else {
            std::ofstream(answer) << path.string() << "\n";
        }
    }
    std::filesystem::path work, log, answer;
};

TEST_F(InspectorDialogTest, PackButtonsPassTheirFiltersAndLoadWhatTheDialogChose) {
    const std::string command = std::string("python3 ") + ZEPHRO_SOURCE_DIR + "/tests/Vosk/texture_cache/make_cache_packs.py " +
                                (work / "packs").string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    InspectorApp a;
    ASSERT_TRUE(a.start(true, work / "user")) << a.app->setupFailure();
    a.frames(2);
    InspectorApp::pushKey(SDL_SCANCODE_F1);
    ASSERT_TRUE(a.framesUntilInspectorDrawn(200));
    ASSERT_TRUE(a.clickUntil("Textures", [&a] { return a.editor.itemRects.contains("Load pack"); }));

    const struct {
        const char* button;
        std::filesystem::path chosen;   // empty: the dialog is cancelled
        const char* expectedArgument;   // present in the argument vector
        const char* unexpectedArgument; // absent from it
        std::filesystem::path loaded;   // the one source loaded afterwards (empty: none)
    } cases[] = {
        {"Load pack", work / "packs" / "zipped.vsz", "--file-filter=VSZ Files | *.vsz", "--directory",
         work / "packs" / "zipped.vsz"},
        {"Load directory", work / "packs" / "base", "--directory", "--file-filter=VSZ Files | *.vsz", work / "packs" / "base"},
        // A cancelled dialog changes nothing: the folder loaded before stays.
        {"Load pack", {}, "--file-filter=VSZ Files | *.vsz", "--save", work / "packs" / "base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.chosen.string());
        answerWith(c.chosen);
        ASSERT_TRUE(a.clickUntil(c.button, [this] { return std::filesystem::exists(log); }));
        const std::string argv = readFile(log);
        EXPECT_EQ(argv.rfind("--file-selection\n", 0), 0u) << argv;
        EXPECT_NE(argv.find(std::string(c.expectedArgument) + "\n"), std::string::npos) << argv;
        EXPECT_EQ(argv.find(std::string(c.unexpectedArgument) + "\n"), std::string::npos) << argv;
        EXPECT_EQ(argv.find("--\n") + 3, argv.size()) << "the dialog ran more than once: " << argv;
        const std::vector<Vosk::ReplacementSource> sources = a.app->textureCache->replacementSources();
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].path, c.loaded);
    }
    EXPECT_FALSE(Vosk::FileDialog::isOpen.load());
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

    answerWith(work / "dumped.bin");
    EXPECT_TRUE(Vosk::dumpTMEM(*a.app->textureCache, 0xABCDEF0123456789ull, 2));
    const std::string argv = readFile(log);
    EXPECT_NE(argv.find("--save\n"), std::string::npos) << argv;
    EXPECT_NE(argv.find("--file-filter=BIN Files | *.bin\n"), std::string::npos) << argv;
    const std::string cmp = "cmp " + (work / "expected.bin").string() + " " + (work / "dumped.bin").string();
    EXPECT_EQ(std::system(cmp.c_str()), 0);

    // A hash the cache does not hold opens no dialog and writes nothing.
    answerWith(work / "other.bin");
    EXPECT_FALSE(Vosk::dumpTMEM(*a.app->textureCache, 0x42, 2));
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(work / "other.bin"));

    const std::uint32_t words[5] = {0x00FFFFFF, 0xFFFE793C, 0x0C184240, 0x00000000, 0};
    for (const bool pixel : {true, false}) {
        SCOPED_TRACE(pixel ? "pixel" : "vertex");
        const std::filesystem::path out = work / (pixel ? "pixel.hlsl" : "vertex.hlsl");
        answerWith(out);
        EXPECT_TRUE(Vosk::dumpShader(words, pixel));
        EXPECT_NE(readFile(log).find("--file-filter=HLSL | *.hlsl\n"), std::string::npos);
        const std::string text = readFile(out);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, generatedShaderText(words, pixel));
    }
    // Cancelled: nothing written.
    answerWith({});
    EXPECT_FALSE(Vosk::dumpShader(words, true));
}

} // namespace
