// The inspector's dialog paths cross from UTF-8 (the dialog layer) to wide strings (the callers)
// and back: non-ASCII names survive the round trip, malformed bytes become U+FFFD instead of
// being dropped or read past the end, and without a dialog layer every dialog is cancelled.
#include <gtest/gtest.h>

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

TEST(FileDialogText, WithoutADialogLayerEveryDialogIsCancelled) {
    Vosk::FileDialog::setRunner(nullptr);
    EXPECT_TRUE(Vosk::FileDialog::getOpenDirectoryName().empty());
    EXPECT_TRUE(Vosk::FileDialog::getOpenFileName({Vosk::FileFilter("VSZ Files", "vsz")}).empty());
    EXPECT_TRUE(Vosk::FileDialog::getSaveFileName({Vosk::FileFilter("BIN Files", "bin")}).empty());
    EXPECT_FALSE(Vosk::FileDialog::isOpen.load());
}

} // namespace
