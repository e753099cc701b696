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

// Each swap-chain image is given what changed in the picture since it last held it: the whole
// picture when it never held it, was drawn into otherwise, was made again, or is more changes
// behind than are remembered; nothing when it holds it already.
TEST(StillFrame, EachSwapChainImageGetsWhatChangedSinceItHeldThePicture) {
    using R = glisk::RenderRect;
    const R a{0, 0, 8, 8}, b{10, 10, 20, 12}, c{1, 2, 3, 4}, d{5, 5, 6, 6}, e{30, 0, 40, 2}, f{7, 7, 9, 9};
    enum Op { Change, ChangeWhole, Copy, Overwritten, MadeAgain };
    struct Step {
        const char* what;
        Op op;
        std::uint32_t image;  // for Copy and Overwritten
        std::vector<R> rects; // changed (Change), or expected to be copied (Copy)
        bool whole = false;   // Copy: the whole picture expected
    };
    const Step steps[] = {
        {"no picture held yet", Copy, 0, {}, true},
        {"the picture made whole", ChangeWhole, 0, {}},
        {"image 0 after it", Copy, 0, {}, true},
        {"image 1 after it", Copy, 1, {}, true},
        {"a change", Change, 0, {a}},
        {"image 2 never held it", Copy, 2, {}, true},
        {"image 0 held the picture before", Copy, 0, {a}},
        {"another change", Change, 0, {b}},
        {"image 1 two changes behind", Copy, 1, {a, b}},
        {"image 1 holds it now", Copy, 1, {}},
        {"a change of no pixels", Change, 0, {}},
        {"image 0 gets only the one before", Copy, 0, {b}},
        {"image 2 drawn into otherwise", Overwritten, 2, {}},
        {"so given the whole picture", Copy, 2, {}, true},
        {"four changes", Change, 0, {c}},
        {"...", Change, 0, {d}},
        {"...", Change, 0, {e}},
        {"...", Change, 0, {f}},
        {"image 0 four behind: all remembered", Copy, 0, {c, d, e, f}},
        {"image 1 five behind: more than remembered", Copy, 1, {}, true},
        {"the images made again", MadeAgain, 0, {}},
        {"hold nothing known", Copy, 0, {}, true},
        {"a change of the whole picture", ChangeWhole, 0, {}},
        {"another change", Change, 0, {a}},
        {"image 0 was one whole change behind", Copy, 0, {}, true},
        {"image 0 up to date", Copy, 0, {}},
    };
    Vosk::StillFrame still;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        switch (s.op) {
        case Change: still.pictureChanged(s.rects.data(), std::uint32_t(s.rects.size()), false); break;
        case ChangeWhole: still.pictureChanged(nullptr, 0, true); break;
        case Overwritten: still.imageOverwritten(s.image); break;
        case MadeAgain: still.imagesMadeAgain(); break;
        case Copy: {
            const std::vector<R>* got = still.copyInto(s.image);
            ASSERT_EQ(got == nullptr, s.whole);
            if (got == nullptr) {
                break;
            }
            ASSERT_EQ(got->size(), s.rects.size());
            for (std::size_t k = 0; k < got->size(); k++) {
                EXPECT_EQ((*got)[k].left, s.rects[k].left);
                EXPECT_EQ((*got)[k].top, s.rects[k].top);
                EXPECT_EQ((*got)[k].right, s.rects[k].right);
                EXPECT_EQ((*got)[k].bottom, s.rects[k].bottom);
            }
            break;
        }
        }
    }
}

// The kept textures made again for a frame decided Reuse (the swap chain's format changed, the
// key did not) hold nothing: the frame is composed into them, and the one after it copied again.
// The underlay (the kept image with the UI's leading draws) lasts while the kept image does: a
// frame copied keeps it, new bytes or textures made again drop it, and one made over an image
// not kept is refused.
class StillFrameTextures : public glisk_test::VulkanTest {};

TEST_F(StillFrameTextures, AReuseWhoseTexturesWereMadeAgainIsComposed) {
    using F = glisk::RenderFormat;
    struct Step {
        const char* what;
        std::uint8_t byte; // the guest-memory bytes are {1, byte}
        Use decided;
        F format;
        Use use;        // after the textures are prepared
        bool imageKept; // the kept image may be used for this frame
        int underlay;   // the underlay's name held before the frame is drawn, or -1
        int made;       // the underlay the frame makes when composed (0: none)
    };
    const Step steps[] = {
        {"first frame", 2, Use::Draw, F::B8G8R8A8_UNORM, Use::Draw, false, -1, 0},
        {"the same again: composed", 2, Use::Compose, F::B8G8R8A8_UNORM, Use::Compose, false, -1, 7},
        {"the same a third time: copied", 2, Use::Reuse, F::B8G8R8A8_UNORM, Use::Reuse, true, 7, 0},
        {"the format changes", 2, Use::Reuse, F::R8G8B8A8_UNORM, Use::Compose, false, -1, 8},
        {"then copied again", 2, Use::Reuse, F::R8G8B8A8_UNORM, Use::Reuse, true, 8, 0},
        {"the bytes change", 3, Use::Draw, F::R8G8B8A8_UNORM, Use::Draw, false, -1, 0},
        {"composed over them", 3, Use::Compose, F::R8G8B8A8_UNORM, Use::Compose, false, -1, 9},
    };
    Vosk::StillFrame still;
    EXPECT_FALSE(still.makeUnderlay(device(), 5)); // nothing kept yet
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::vector<std::uint8_t> bytes = {1, s.byte};
        Use use = still.decide(key(1), bytes);
        ASSERT_EQ(use, s.decided);
        if (use != Use::Draw) {
            use = still.prepareTexture(use, device(), 640, 480, s.format);
            ASSERT_NE(still.texture(), nullptr);
        }
        EXPECT_EQ(use, s.use);
        EXPECT_EQ(still.imageIsKept(), s.imageKept);
        std::uint64_t name = 0;
        EXPECT_EQ(still.underlayOverImage(name) ? int(name) : -1, s.underlay);
        if (use == Use::Compose) {
            // Over an image not drawn into its texture yet: refused.
            EXPECT_EQ(still.makeUnderlay(device(), 99), still.imageIsKept());
            still.imageKept();
            if (s.made != 0) {
                ASSERT_TRUE(still.makeUnderlay(device(), std::uint64_t(s.made)));
                ASSERT_NE(still.underlayFramebuffer(), nullptr);
            }
            still.kept();
        }
    }
}

} // namespace
