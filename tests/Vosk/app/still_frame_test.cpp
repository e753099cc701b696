// The present thread's choice for a still picture: what is drawn again, composed and kept, or
// copied, as the image's inputs, the guest-memory bytes and the UI's generation change; on
// lavapipe, the kept textures made again under a decided copy.
#include "vosk/app/still_frame.h"

#include <gtest/gtest.h>

#include "vulkan_test_support.h"

namespace {

using Use = Vosk::StillFrame::Use;

Vosk::StillFrame::Key key(std::uint64_t uiGeneration, std::uint32_t width = 640) {
    Vosk::StillFrame::Key k;
    k.width = width;
    k.height = 480;
    k.uiGeneration = uiGeneration;
    return k;
}

// A composed frame is copied while nothing changes; a new UI frame over the same image is
// composed over the kept image, and over the picture composed before when that one was of the
// same image (its generation is the one told to the UI); new bytes or a new size draw again.
TEST(StillFrame, TheImageIsKeptApartFromTheUi) {
    struct Step {
        const char* what;
        Vosk::StillFrame::Key key;
        std::vector<std::uint8_t> bytes;
        Use use;
        bool imageKept; // the kept image may be used for this frame
        int held;       // the UI generation the kept picture holds over that image, or -1
    };
    const Step steps[] = {
        {"first frame", key(1), {1, 2}, Use::Draw, false, -1},
        {"the same again", key(1), {1, 2}, Use::Compose, false, -1},
        {"the same a third time", key(1), {1, 2}, Use::Reuse, true, 1},
        {"the UI changes", key(2), {1, 2}, Use::Compose, true, 1},
        {"and changes again", key(3), {1, 2}, Use::Compose, true, 2},
        {"the UI stays", key(3), {1, 2}, Use::Reuse, true, 3},
        {"the bytes change", key(3), {1, 3}, Use::Draw, false, -1},
        {"the UI changes over the new bytes", key(4), {1, 3}, Use::Compose, false, -1},
        {"and again", key(5), {1, 3}, Use::Compose, true, 4},
        {"the size changes with the UI", key(6, 800), {1, 3}, Use::Draw, false, -1},
        {"the UI changes at that size", key(7, 800), {1, 3}, Use::Compose, false, -1},
    };
    Vosk::StillFrame still;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(still.decide(s.key, s.bytes), s.use);
        EXPECT_EQ(still.imageIsKept(), s.imageKept);
        std::uint64_t held = 0;
        const bool holds = still.pictureOverImage(held);
        EXPECT_EQ(holds ? int(held) : -1, s.held);
        // What the present thread does with the frame.
        if (s.use == Use::Compose) {
            still.imageKept();
            still.kept();
        }
    }
}

// The kept textures made again for a frame decided Reuse (the swap chain's format changed, the
// key did not) hold nothing: the frame is composed into them, and the one after it copied again.
class StillFrameTextures : public glisk_test::VulkanTest {};

TEST_F(StillFrameTextures, AReuseWhoseTexturesWereMadeAgainIsComposed) {
    using F = glisk::RenderFormat;
    struct Step {
        const char* what;
        Use decided;
        F format;
        Use use;        // after the textures are prepared
        bool imageKept; // the kept image may be used for this frame
    };
    const Step steps[] = {
        {"first frame", Use::Draw, F::B8G8R8A8_UNORM, Use::Draw, false},
        {"the same again: composed", Use::Compose, F::B8G8R8A8_UNORM, Use::Compose, false},
        {"the same a third time: copied", Use::Reuse, F::B8G8R8A8_UNORM, Use::Reuse, true},
        {"the format changes", Use::Reuse, F::R8G8B8A8_UNORM, Use::Compose, false},
        {"then copied again", Use::Reuse, F::R8G8B8A8_UNORM, Use::Reuse, true},
    };
    Vosk::StillFrame still;
    const std::vector<std::uint8_t> bytes = {1, 2};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Use use = still.decide(key(1), bytes);
        ASSERT_EQ(use, s.decided);
        if (use != Use::Draw) {
            use = still.prepareTexture(use, device(), 640, 480, s.format);
            ASSERT_NE(still.texture(), nullptr);
        }
        EXPECT_EQ(use, s.use);
        EXPECT_EQ(still.imageIsKept(), s.imageKept);
        if (use == Use::Compose) {
            still.imageKept();
            still.kept();
        }
    }
}

} // namespace
