// The present thread's choice for a still picture: what is drawn again, composed and kept, or
// copied, as the image's inputs, the guest-memory bytes and the UI's generation change.
#include "vosk/app/still_frame.h"

#include <gtest/gtest.h>

namespace {

using Use = Vosk::StillFrame::Use;

Vosk::StillFrame::Key key(std::uint64_t uiGeneration, std::uint32_t width = 640) {
    Vosk::StillFrame::Key k;
    k.width = width;
    k.height = 480;
    k.uiGeneration = uiGeneration;
    return k;
}

TEST(StillFrame, TheImageIsKeptApartFromTheUi) {
    struct Step {
        const char* what;
        Vosk::StillFrame::Key key;
        std::vector<std::uint8_t> bytes;
        Use use;
        bool imageKeptBefore; // the kept image may be used for this frame
    };
    const Step steps[] = {
        {"first frame", key(1), {1, 2}, Use::Draw, false},
        {"the same again", key(1), {1, 2}, Use::DrawAndKeep, false},
        {"the same a third time", key(1), {1, 2}, Use::Reuse, true},
        {"the UI changes", key(2), {1, 2}, Use::DrawOverImage, true},
        {"and changes again", key(3), {1, 2}, Use::DrawOverImage, true},
        {"the UI stays", key(3), {1, 2}, Use::DrawAndKeep, true},
        {"and stays", key(3), {1, 2}, Use::Reuse, true},
        {"the bytes change", key(3), {1, 3}, Use::Draw, false},
        {"the UI changes over the new bytes", key(4), {1, 3}, Use::DrawOverImage, false},
        {"and again", key(5), {1, 3}, Use::DrawOverImage, true},
        {"the size changes with the UI", key(6, 800), {1, 3}, Use::Draw, false},
        {"the UI changes at that size", key(7, 800), {1, 3}, Use::DrawOverImage, false},
    };
    Vosk::StillFrame still;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(still.decide(s.key, s.bytes), s.use);
        EXPECT_EQ(still.imageIsKept(), s.imageKeptBefore);
        // What the present thread does with the frame.
        if (s.use != Use::Draw && s.use != Use::Reuse) still.imageKept();
        if (s.use == Use::DrawAndKeep) still.kept();
    }
}

} // namespace
