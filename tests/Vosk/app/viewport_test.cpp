// The viewport fit of the video-interface pass.
#include <gtest/gtest.h>

#include <cmath>

#include "vosk/app/video_interface_renderer.h"

namespace {

// A 320 x 240 32-bit NTSC video interface.
Vosk::VI ntsc320() {
    Vosk::VI vi;
    vi.status = 0x3;
    vi.width = 320;
    vi.hStart = (0x6C << 16) | 0x2EC;
    vi.vStart = (0x25 << 16) | 0x1FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST(ViewportFit, CentredAndAsLargeAsFits) {
    struct Case {
        std::uint32_t w, h;
        std::array<float, 2> scale;
        std::uint32_t factor;
        bool framebufferSize;
        float x, y, width, height;
    } cases[] = {
        {1920, 1080, {1.0f, 1.0f}, 1, false, 240, 0, 1440, 1080},
        {1280, 720, {1.0f, 1.0f}, 1, false, 160, 0, 960, 720},
        {1280, 720, {3.0f, 3.0f}, 1, true, 160, 0, 960, 720},
        // 16:9 in a 4:3 window fills the width with bars above and below.
        {1024, 768, {4.0f * 1.7777778f / 1.3333334f, 4.0f}, 2, false, 0, 96, 1024, 576},
        // A factor of 0 counts as 1.
        {640, 480, {2.0f, 2.0f}, 0, true, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        glisk::RenderViewport v;
        glisk::RenderRect s;
        ASSERT_TRUE(Vosk::fitViewport(c.w, c.h, ntsc320(), c.scale, c.factor, c.framebufferSize, v, s)) << c.w;
        EXPECT_NEAR(v.x, c.x, 0.01) << c.w;
        EXPECT_NEAR(v.y, c.y, 0.01) << c.w;
        EXPECT_NEAR(v.width, c.width, 0.01) << c.w;
        EXPECT_NEAR(v.height, c.height, 0.01) << c.w;
        EXPECT_EQ(s.left, std::lround(c.x));
        EXPECT_EQ(s.top, std::lround(c.y));
        EXPECT_EQ(s.right, std::lround(c.x + c.width));
        EXPECT_EQ(s.bottom, std::lround(c.y + c.height));
    }
}

TEST(ViewportFit, EmptySpanOrWindowGivesNoViewportAndNoNaN) {
    Vosk::VI blank = ntsc320();
    blank.vStart = (0x25 << 16) | 0x25; // empty vertical span: no framebuffer height
    glisk::RenderViewport v;
    glisk::RenderRect s;
    EXPECT_FALSE(Vosk::fitViewport(1280, 720, blank, {1.0f, 1.0f}, 1, true, v, s));
    EXPECT_EQ(v.width, 0.0f);
    EXPECT_FALSE(std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.width) || std::isnan(v.height));
    EXPECT_FALSE(Vosk::fitViewport(0, 0, ntsc320(), {1.0f, 1.0f}, 1, false, v, s));
    EXPECT_FALSE(Vosk::fitViewport(1280, 720, ntsc320(), {0.0f, 0.0f}, 1, false, v, s));
    // Without the framebuffer size the console's 320 x 240 area is placed whatever the span.
    EXPECT_TRUE(Vosk::fitViewport(1280, 720, blank, {1.0f, 1.0f}, 0, false, v, s));
    EXPECT_NEAR(v.width, 960.0f, 0.01);
}

} // namespace
