// The inspector's dialog paths cross from UTF-8 (the dialog layer) to wide strings (the callers)
// and back: non-ASCII names survive the round trip, malformed bytes become U+FFFD instead of
// being dropped or read past the end, and without a dialog layer every dialog is cancelled. A
// dialog's answer waits for the frame after it closed, one dialog at a time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vosk/app/file_dialog.h"

namespace {

TEST(FileDialogText, Utf8RoundTripsAndMalformedBytesBecomeReplacementCharacters) {
    const struct {
        std::string utf8;
        std::wstring wide;
        bool roundTrips;
    } cases[] = {
        {"/home/ana/packs/base.vsz", L"/home/ana/packs/base.vsz", true},
        {"/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.vsz", L"/tmp/\u00E9t\u00E9/\u65E5\u672C.vsz", true},
        {"\xF0\x9F\x8E\xAE.png", L"\U0001F3AE.png", true},
        {"a\xC3", L"a\uFFFD", false}, // cut inside a sequence
        {"\xE6\x97"
         "b",
         L"\uFFFD\uFFFDb", false}, // a sequence with a missing byte
        {"\xFF/x", L"\uFFFD/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Vosk::FileDialog::fromUtf8(c.utf8), c.wide);
        if (c.roundTrips) {
            EXPECT_EQ(Vosk::FileDialog::toUtf8(c.wide), c.utf8);
        }
    }
}

TEST(FileDialogText, WithoutADialogLayerEveryDialogIsCancelledAtOnce) {
    Vosk::FileDialog::setRunner({});
    std::vector<std::wstring> answers;
    const auto record = [&answers](const std::wstring& path) { answers.push_back(L"[" + path + L"]"); };
    Vosk::FileDialog::askOpenDirectoryName(record);
    Vosk::FileDialog::askOpenFileName({Vosk::FileFilter("VSZ Files", "vsz")}, record);
    Vosk::FileDialog::askSaveFileName({Vosk::FileFilter("BIN Files", "bin")}, record);
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"[]", L"[]", L"[]"}));
    EXPECT_FALSE(Vosk::FileDialog::isOpen.load());
}

// A dialog layer whose one dialog closes when the test says; `start` refuses while it is open.
struct HeldLayer {
    static inline int starts = 0;
    static inline bool open = false;
    static inline std::optional<std::string> closedWith;
    static bool start(Vosk::FileDialog::Kind, const std::vector<Vosk::FileFilter>&) {
        if (open || closedWith) {
            return false;
        }
        starts++;
        open = true;
        return true;
    }
    static std::optional<std::string> take() {
        std::optional<std::string> answer = closedWith;
        if (answer) {
            open = false;
            closedWith.reset();
        }
        return answer;
    }
};

TEST(FileDialogAnswers, ComeAtTheFrameAfterTheDialogClosedOneDialogAtATime) {
    Vosk::FileDialog::setRunner({&HeldLayer::start, &HeldLayer::take});
    std::vector<std::wstring> answers;
    const auto record = [&answers](const std::wstring& path) { answers.push_back(L"[" + path + L"]"); };

    Vosk::FileDialog::askOpenFileName({}, record);
    EXPECT_TRUE(answers.empty()) << "answered before the dialog closed";
    EXPECT_TRUE(Vosk::FileDialog::isOpen.load());
    // A second one meanwhile is cancelled at once and does not replace the first one's answer.
    Vosk::FileDialog::askOpenDirectoryName(record);
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"[]"}));
    EXPECT_EQ(HeldLayer::starts, 1);
    Vosk::FileDialog::update(); // still open
    EXPECT_EQ(answers.size(), 1u);

    HeldLayer::closedWith = "/packs/\xC3\xA9t\xC3\xA9.vsz";
    EXPECT_EQ(answers.size(), 1u) << "answered outside a frame";
    Vosk::FileDialog::update();
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"[]", L"[/packs/\u00E9t\u00E9.vsz]"}));
    EXPECT_FALSE(Vosk::FileDialog::isOpen.load());
    Vosk::FileDialog::update();
    EXPECT_EQ(answers.size(), 2u) << "answered twice";

    // An answer may ask for the next dialog, which opens.
    answers.clear();
    Vosk::FileDialog::askSaveFileName({}, [&](const std::wstring& path) {
        record(path);
        Vosk::FileDialog::askSaveFileName({}, record);
    });
    HeldLayer::closedWith = "/a.bin";
    Vosk::FileDialog::update();
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"[/a.bin]"}));
    EXPECT_EQ(HeldLayer::starts, 3);
    EXPECT_TRUE(Vosk::FileDialog::isOpen.load());

    // Abandoned: its answer never runs, and the closed dialog is still taken, so the next opens.
    Vosk::FileDialog::abandon();
    HeldLayer::closedWith = "/b.bin";
    Vosk::FileDialog::update();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(HeldLayer::open);
    Vosk::FileDialog::askOpenFileName({}, record);
    EXPECT_EQ(HeldLayer::starts, 4);
    HeldLayer::closedWith = "";
    Vosk::FileDialog::update();
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"[/a.bin]", L"[]"}));
    Vosk::FileDialog::setRunner({});
}

} // namespace
