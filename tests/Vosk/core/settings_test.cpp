// The settings file "vosk.json" and the renderer's small shared helpers.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vosk/core/helpers.h"
#include "vosk/core/settings.h"

using namespace Vosk;
using UC = UserConfiguration;

namespace {

// The exact text a default UserConfiguration must produce, compared character by character with
// its closing newline. Keys stand in alphabetical order, so a new setting belongs at its sorted
// place. 1.7777777910232544 is 16/9 rounded to a float and then printed as a double.
const char* const defaultFile = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

bool readText(const std::string& text, UC& c) {
    std::istringstream in(text);
    return readConfiguration(in, c);
}

// Owns a folder for the length of a scope. The name depends only on the process and the thread, so
// two objects alive on one thread would share a folder and the first to go would delete it for
// both.
class TempFolder {
public:
    TempFolder() {
        path_ =
            std::filesystem::temp_directory_path() / ("vosk-settings-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

TEST(SettingsFile, DefaultsAreWrittenSortedWithFourSpaceIndent) {
    std::ostringstream out;
    ASSERT_TRUE(writeConfiguration(out, UC()));
    EXPECT_EQ(out.str(), defaultFile);
}

TEST(SettingsFile, RoundTripThroughVoskJson) {
    TempFolder folder;
    auto file = folder.path() / "vosk.json";
    // Each of the nineteen settings gets a value other than its default, so a key that the writer
    // or the reader drops comes back as the default and fails the comparison. The fractions 3.5,
    // 2.5 and 1.25 are exact in binary, so comparing for equality works.
    UC written;
    written.graphicsAPI = UC::GraphicsAPI::D3D12;
    written.resolution = UC::Resolution::Manual;
    written.displayBuffering = 1;
    written.antialiasing = UC::Antialiasing::MSAA4X;
    written.resolutionMultiplier = 3.5;
    written.downsampleMultiplier = 4;
    written.filtering = UC::Filtering::Nearest;
    written.aspectRatio = UC::AspectRatio::Manual;
    written.aspectTarget = 2.5;
    written.extAspectRatio = UC::AspectRatio::Expand;
    written.extAspectTarget = 1.25;
    written.upscale2D = UC::Upscale2D::All;
    written.threePointFiltering = false;
    written.refreshRate = UC::RefreshRate::Manual;
    written.refreshRateTarget = 144;
    written.internalColorFormat = UC::InternalColorFormat::High;
    written.hardwareResolve = UC::HardwareResolve::Disabled;
    written.idleWorkActive = false;
    written.developerMode = true;
    {
        // The inner scope closes the stream, which flushes the text before it is read back.
        std::ofstream out(file);
        ASSERT_TRUE(writeConfiguration(out, written));
    }
    UC read;
    std::ifstream in(file);
    ASSERT_TRUE(readConfiguration(in, read));
    EXPECT_EQ(read, written);
    EXPECT_EQ(read.msaaSampleCount(), 4u);

    // An independent reader (Python's json module) sees the nineteen keys, sorted, with
    // their JSON types.
    std::string script = testing::TempDir() + "/vosk-check-settings.py";
    {
        std::ofstream py(script);
        // Python keeps the keys in file order, so comparing the list with its sorted copy checks
        // the order on disk. The integer check would fail if 144 were written as 144.0, which
        // Python loads as a float.
        py << "import json, sys\n"
              "d = json.load(open(sys.argv[1]))\n"
              "c = d['configuration']\n"
              "assert list(d) == ['configuration']\n"
              "assert list(c) == sorted(c) and len(c) == 19, list(c)\n"
              "assert c['graphicsAPI'] == 'D3D12' and c['antialiasing'] == 'MSAA4X'\n"
              "assert c['resolutionMultiplier'] == 3.5 and isinstance(c['refreshRateTarget'], int)\n"
              "assert c['developerMode'] is True and c['idleWorkActive'] is False\n"
              "print('ok')\n";
    }
    std::string command = "python3 '" + script + "' '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    std::string output;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // The status is non-zero when an assertion in the script fails and also when python3 cannot be
    // started. The command's 2>&1 puts the error text into the output shown here.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "ok\n");
}

// The rows beyond 32 bits are chosen to expose wrapping: 4294967297, 4294967298 and 4294967396
// would wrap to the plausible values 1, 2 and 100, but the defaults are expected. In the row with
// a string for an integer, the valid developerMode beside it must be dropped too.
TEST(SettingsFile, ReadingTable) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        void (*check)(const UC&);
    } cases[] = {
        {"empty object gives defaults", "{}", true, [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"one key", R"({"configuration":{"graphicsAPI":"Vulkan"}})", true,
         [](const UC& c) {
             UC expected;
             expected.graphicsAPI = UC::GraphicsAPI::Vulkan;
             EXPECT_EQ(c, expected);
         }},
        {"Metal is read as Metal", R"({"configuration":{"graphicsAPI":"Metal"}})", true,
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Metal); }},
        {"unknown string is the first entry", R"({"configuration":{"antialiasing":"Automatic"}})", true,
         [](const UC& c) { EXPECT_EQ(c.antialiasing, UC::Antialiasing::None); }},
        {"number for an enumeration is the first entry", R"({"configuration":{"antialiasing":2,"resolution":null}})", true,
         [](const UC& c) {
             EXPECT_EQ(c.antialiasing, UC::Antialiasing::None);
             // Original is the first entry of this enumeration but not its default, which is
             // WindowIntegerScale. A key with an unusable value is therefore treated differently
             // from an absent key.
             EXPECT_EQ(c.resolution, UC::Resolution::Original);
         }},
        {"string for an integer is an error", R"({"configuration":{"downsampleMultiplier":"2","developerMode":true}})", false,
         [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"empty file is an error", "", false, [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"syntax error", R"({"configuration":{"graphicsAPI":)", false, [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"top level array", "[1,2]", false, [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"configuration not an object", R"({"configuration":5})", false, [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"integers far out of range take their defaults",
         R"({"configuration":{"displayBuffering":1e305,"downsampleMultiplier":-1e30,"refreshRateTarget":1e30}})", true,
         [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"integers beyond 32 bits take their defaults",
         R"({"configuration":{"displayBuffering":4294967297,"downsampleMultiplier":4294967298,"refreshRateTarget":4294967396}})",
         true, [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"an unsigned 64-bit integer takes its default", R"({"configuration":{"refreshRateTarget":18446744073709551615}})", true,
         [](const UC& c) { EXPECT_EQ(c.refreshRateTarget, 60); }},
        {"integers in range keep their fraction cut",
         R"({"configuration":{"downsampleMultiplier":4.9,"refreshRateTarget":-2147483648}})", true,
         [](const UC& c) {
             EXPECT_EQ(c.downsampleMultiplier, 4);
             // The lowest 32-bit integer passes unchanged, because the lower limit of 10 is
             // applied by validate() and not by reading. It is spelled as a difference because
             // 2147483648 does not fit an int.
             EXPECT_EQ(c.refreshRateTarget, -2147483647 - 1);
         }},
        {"content after the value is ignored", R"({"configuration":{"developerMode":true}} trailing)", true,
         [](const UC& c) { EXPECT_TRUE(c.developerMode); }},
    };
    for (const auto& c : cases) {
        // Starting from altered values matters for successful reads as well: for the text {} the
        // reader has to bring refreshRateTarget from 77 back to 60.
        UC config;
        config.developerMode = true; // must not survive a failed read
        config.refreshRateTarget = 77;
        testing::internal::CaptureStderr();
        bool ok = readText(c.text, config);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.label;
        // With position 0, rfind can match only at the start, so this is a prefix test. A failed
        // read has to print the message and a successful one must not.
        EXPECT_EQ(err.rfind("JSON parsing error: ", 0) == 0, !c.ok) << c.label << ": " << err;
        c.check(config);
    }
}

// Reading and validating are separate steps: the table above reads Metal as Metal, and only
// validate() turns it into Automatic. Numbers past a limit move to it (40.5 to 32, 5 to 10, 7 to
// 1), whereas a multiplier of zero or less goes back to the default 2.0. The lowest aspect target
// is 0.1 as a float, widened to a double.
TEST(SettingsFile, ValidationClampsAndRefusesAZeroMultiplier) {
    struct Case {
        const char* label;
        const char* text;
        void (*check)(const UC&);
    } cases[] = {
        {"Metal becomes Automatic", R"({"configuration":{"graphicsAPI":"Metal"}})",
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic); }},
        {"multiplier above 32", R"({"configuration":{"resolutionMultiplier":40.5}})",
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 32.0); }},
        {"negative multiplier refused", R"({"configuration":{"resolutionMultiplier":-1}})",
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 2.0); }},
        {"zero multiplier refused", R"({"configuration":{"resolutionMultiplier":0}})",
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 2.0); }},
        {"small multiplier kept", R"({"configuration":{"resolutionMultiplier":0.5}})",
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 0.5); }},
        {"refresh target below 10", R"({"configuration":{"refreshRateTarget":5}})",
         [](const UC& c) { EXPECT_EQ(c.refreshRateTarget, 10); }},
        {"display buffering 7", R"({"configuration":{"displayBuffering":7}})",
         [](const UC& c) { EXPECT_EQ(c.displayBuffering, 1); }},
        {"aspect target 0", R"({"configuration":{"aspectTarget":0}})",
         [](const UC& c) { EXPECT_EQ(c.aspectTarget, 0.10000000149011612); }},
        {"downsample 0", R"({"configuration":{"downsampleMultiplier":0}})",
         [](const UC& c) { EXPECT_EQ(c.downsampleMultiplier, 1); }},
    };
    for (const auto& c : cases) {
        UC config;
        ASSERT_TRUE(readText(c.text, config)) << c.label;
        config.validate();
        // The checks do not know their row, so the trace adds the label to failures inside them.
        SCOPED_TRACE(c.label);
        c.check(config);
    }
    // Text cannot produce these enumeration values, because the reader turns unknown entries into
    // the first one, so they are set by cast. The NaN needs a case of its own: it compares false
    // with both limits, so a plain clamp could let it through.
    UC raw;
    raw.antialiasing = static_cast<UC::Antialiasing>(9);
    raw.hardwareResolve = static_cast<UC::HardwareResolve>(-4);
    raw.resolutionMultiplier = std::nan("");
    raw.validate();
    EXPECT_EQ(raw.antialiasing, UC::Antialiasing::MSAA8X);
    EXPECT_EQ(raw.hardwareResolve, UC::HardwareResolve::Disabled);
    EXPECT_EQ(raw.resolutionMultiplier, 2.0);
    EXPECT_EQ(raw.msaaSampleCount(), 8u);

    // A value outside its table is written as the table's first string.
    UC odd;
    // There is no validate() before this write, so the writer has to cope by itself. Nearest is
    // not the default filtering, which shows that the fallback is the table's first string and not
    // the default.
    odd.filtering = static_cast<UC::Filtering>(12);
    std::ostringstream out;
    writeConfiguration(out, odd);
    EXPECT_NE(out.str().find("\"filtering\": \"Nearest\""), std::string::npos);

    EXPECT_EQ(resolveGraphicsAPI(UC::GraphicsAPI::Automatic), UC::GraphicsAPI::Vulkan);
    EXPECT_EQ(resolveGraphicsAPI(UC::GraphicsAPI::D3D12), UC::GraphicsAPI::D3D12);
}

// Pins the defaults of switches that have no key in the settings file, so defaultFile would not
// reveal a change to them.
TEST(SettingsFile, SwitchDefaults) {
    EmulatorConfiguration e;
    EXPECT_TRUE(e.ditherPostBlendNoise);
    EXPECT_FALSE(e.ditherPostBlendNoiseNegative);
    EXPECT_TRUE(e.framebufferRenderToRAM);
    EXPECT_FALSE(e.callFrameCompletionCallback);
    EnhancementConfiguration x;
    EXPECT_EQ(x.presentationMode, EnhancementConfiguration::PresentationMode::SkipBuffering);
    EXPECT_FALSE(x.f3dexAlwaysBranch);
    EXPECT_TRUE(x.s2dexFramebufferFastPath);
    EXPECT_FALSE(x.texturesScaleLOD);
}

TEST(RendererHelpers, PriorityLevelsMapToTheTable) {
    int expected[] = {-15, -2, -1, 0, 1, 2, 0, 0};
    for (int level = 0; level < 8; level++) {
        EXPECT_EQ(threadPriorityForLevel(level), expected[level]) << level;
    }
    EXPECT_EQ(threadPriorityForLevel(-1), 0);
}

TEST(RendererHelpers, FrameTimeHistoryIsARing) {
    FrameTimeHistory h(120);
    for (int i = 0; i < 120; i++) {
        h.addCustomValue(i);
    }
    // After 120 values in 120 places the write position is back at 0, so the next value replaces
    // the oldest and leaves the 1 after it alone.
    EXPECT_EQ(h.historyIndex, 0u);
    h.addCustomValue(500.0);
    EXPECT_EQ(h.history[0], 500.0);
    EXPECT_EQ(h.history[1], 1.0);

    FrameTimeHistory lap(3);
    lap.logAndRestart();
    EXPECT_LT(lap.history[0], 50.0); // first lap: about 0 ms
    EXPECT_EQ(lap.historyIndex, 1u);
    EXPECT_EQ(lap.accumulated, 0.0);
    lap.start();
    sleepMilliseconds(2);
    double total = lap.end();
    // The bound lies below the 2 ms slept to leave room for timing granularity. There is no upper
    // bound, since a sleep may last longer.
    EXPECT_GE(total, 1.5);
    EXPECT_EQ(lap.startTime.value, 0u);
    lap.log();
    EXPECT_EQ(lap.history[1], total);
    lap.clear();
    EXPECT_EQ(lap.accumulated, 0.0);
    // Ending a timer that is not running adds nothing (the first interval of the screen side's
    // interval timer ends before it was ever started).
    FrameTimeHistory idle(2);
    EXPECT_EQ(idle.end(), 0.0);
    idle.log();
    EXPECT_EQ(idle.history[0], 0.0);

    Timestamp t;
    sleepMilliseconds(1);
    EXPECT_GE(t.elapsedMicroseconds(), 900u);
}

TEST(RendererHelpers, FormatStringAndFolders) {
    std::string s = "old";
    formatString(s, "%s %08X %d", "tile", 0xBEEFu, -3);
    EXPECT_EQ(s, "tile 0000BEEF -3");
    formatString(s, "%s", "");
    EXPECT_EQ(s, "");
    // The separator stays at the end, so a file name can be appended directly. Backslashes count
    // as separators too, and a bare name gives an empty folder.
    EXPECT_EQ(folderOfFileName("/opt/game/program"), "/opt/game/");
    EXPECT_EQ(folderOfFileName("C:\\game\\program.exe"), "C:\\game\\");
    EXPECT_EQ(folderOfFileName("program"), "");
}

TEST(RendererHelpers, ThreadNamesMustBeStrictUtf8) {
    EXPECT_NO_THROW(setCurrentThreadName("Vosk Workload"));
    EXPECT_NO_THROW(setCurrentThreadName("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    // Truncated, overlong, surrogate, out of range, lone continuation.
    const char* invalid[] = {"\xC3\x28", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80"};
    for (const char* text : invalid) {
        try {
            setCurrentThreadName(text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "accepted an invalid sequence";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
        }
    }
}

TEST(RendererHelpers, DynamicLibrariesStopAtTheFirstMissingRequiredOne) {
    EXPECT_TRUE(loadDynamicLibraries());
    // The flag beside each name says whether the library is required, so the missing optional one
    // leaves the result true. With an empty folder the bare name is left to the system's library
    // search.
    EXPECT_TRUE(loadDynamicLibraries({{"libm.so.6", true}, {"libvosk-missing-optional.so", false}}, ""));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadDynamicLibraries({{"libvosk-missing.so", true}}, "/nonexistent/"));
    std::string err = testing::internal::GetCapturedStderr();
    // The message must name the joined path. The folder goes in front of the name as it stands, so
    // it carries its own trailing slash.
    EXPECT_NE(err.find("/nonexistent/libvosk-missing.so"), std::string::npos);
}
