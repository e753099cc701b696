// The placement of framebuffer pairs on scaled render targets: viewport geometry, the stretch of
// widened images, extended-origin anchors, scissor rounding, rectangle screen mapping and the
// ubershader index of a depth state.
#include <gtest/gtest.h>

#include <cmath>

#include "vosk/core/pair_geometry.h"

namespace {

using Vosk::FixedPointRect;
using Vosk::NoExtendedOrigin;

// Takes whole pixels and builds the rectangle in quarter pixels, so pixels(0, 0, 320, 240) holds
// 0, 0, 1280, 960. Cases that need a fractional edge call fromCorners directly.
FixedPointRect pixels(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return FixedPointRect::fromCorners(l * 4, t * 4, r * 4, b * 4);
}

// The first two arguments are the native width and the already scaled height, so only the width is
// multiplied: 320 x 2 = 640, while 480 stays 480.
TEST(PairGeometry, ViewportMarginAndSquareRatio) {
    const Vosk::PairViewGeometry same = Vosk::pairViewGeometry(320, 480, 2.0f, 2.0f);
    EXPECT_FLOAT_EQ(same.viewportWidth, 640.0f);
    EXPECT_FLOAT_EQ(same.viewportHeight, 480.0f);
    EXPECT_FLOAT_EQ(same.margin, 0.0f);
    EXPECT_FLOAT_EQ(same.squareRatio, 1.0f);

    // A 4:3 image widened to 16:9.
    const Vosk::PairViewGeometry wide = Vosk::pairViewGeometry(320, 480, 8.0f / 3.0f, 2.0f);
    EXPECT_NEAR(wide.viewportWidth, 853.333f, 1e-3);
    // The margin is half of what widening adds over square scaling: (853.333 - 640) / 2 = 106.667
    // on each side.
    EXPECT_NEAR(wide.margin, 106.667f, 1e-3);
    // The vertical scale over the horizontal one: 2 / (8/3) = 0.75.
    EXPECT_NEAR(wide.squareRatio, 0.75f, 1e-6);
    // Extended origin 0 with full weight moves geometry by the whole margin.
    EXPECT_NEAR(Vosk::anchoredScreenOffsetX(0, wide, 1.0f), -0.25f + 1.0f / wide.viewportWidth, 1e-6);
    // The right edge moves the other way; weight 0 keeps everything centred.
    EXPECT_NEAR(Vosk::anchoredScreenOffsetX(1024, wide, 1.0f), 0.25f + 1.0f / wide.viewportWidth, 1e-6);
    // What remains is half a pixel. Clip space is 2 units wide, so one pixel is 2 / width. The
    // 0.25 of the two cases above is the margin in the same units: 106.667 / (853.333 / 2).
    EXPECT_NEAR(Vosk::anchoredScreenOffsetX(0, wide, 0.0f), 1.0f / wide.viewportWidth, 1e-6);
}

// A scissor shaped like the source image is squeezed by source / target, here (4/3) / (16/9) =
// 0.75. Other shapes keep 1, so they fill the widened target. 320 x 100 has an aspect of 3.2 and
// misses the tolerance, and a rectangle without height has no aspect to compare.
TEST(PairGeometry, StretchOnlyForScissorsOfTheSourceAspect) {
    struct Case {
        FixedPointRect scissor;
        float source, target, expected;
    };
    const Case cases[] = {
        {pixels(0, 0, 320, 240), 4.0f / 3, 4.0f / 3, 1.0f},
        {pixels(0, 0, 320, 240), 4.0f / 3, 16.0f / 9, 0.75f},
        {pixels(0, 0, 310, 240), 4.0f / 3, 16.0f / 9, 0.75f}, // within 0.1 of the source aspect
        {pixels(0, 0, 320, 100), 4.0f / 3, 16.0f / 9, 1.0f},
        {FixedPointRect(), 4.0f / 3, 16.0f / 9, 1.0f},
        {pixels(0, 0, 320, 0), 4.0f / 3, 16.0f / 9, 1.0f},
        // Edges are rounded up: 319.25 px wide counts as 320.
        {FixedPointRect::fromCorners(1, 0, 1277, 960), 4.0f / 3, 16.0f / 9, 0.75f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Vosk::pairStretch(c.scissor, c.source, c.target), c.expected)
            << c.scissor.ulx << "," << c.scissor.uly << " " << c.scissor.lrx << "," << c.scissor.lry;
    }
}

// The weight blends from the centre to width x origin / 1024. Origin 0 at weight 0.5 on 320 pixels
// gives 160 + (0 - 160) x 0.5 = 80. Origins above 1024 fall back to the centre whatever the
// weight. On an odd width the two centres differ: 321 gives 160 for a valid origin at weight 0 but
// 160.5 for an invalid one.
TEST(PairGeometry, AnchorsOfExtendedOrigins) {
    struct Case {
        std::uint32_t origin, nativeWidth;
        float weight, expected;
    };
    const Case cases[] = {
        {0, 320, 1.0f, 0.0f},      {1024, 320, 1.0f, 320.0f}, {512, 320, 1.0f, 160.0f},
        {0, 320, 0.5f, 80.0f},     {1024, 320, 0.0f, 160.0f}, {NoExtendedOrigin, 320, 1.0f, 160.0f},
        {4000, 320, 1.0f, 160.0f}, {1023, 321, 1.0f, 320.0f}, // (321 * 1023) / 1024 truncates
        {0, 321, 0.0f, 160.0f},    {2048, 321, 1.0f, 160.5f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Vosk::extendedOriginAnchor(c.origin, c.nativeWidth, c.weight), c.expected)
            << c.origin << " " << c.nativeWidth << " " << c.weight;
    }
}

// The left edge is rounded down and the right one up after scaling, so the scissor covers partly
// touched pixels. In the stretched case the left edge is (0 - 160) x 0.75 + 160 = 40, times 8/3 =
// 106.67, giving 106; the right is 280 x 8/3 = 746.67, giving 747.
TEST(PairGeometry, RectScissorRounding) {
    struct Case {
        const char* name;
        FixedPointRect rect;
        float sx, sy, stretch, weight, misalignment;
        std::uint32_t originLeft, originRight;
        Vosk::ScaledScissor expected;
    };
    const std::uint32_t none = NoExtendedOrigin;
    // An anchored edge loses its remainder by sy, then the misalignment. 7 x 2.5 = 17.5 becomes
    // 17, less 17 mod 3 = 2, giving 15. With misalignment 2, 21 - 0 - 2 = 19. For -10 the C++
    // remainder by 3 is -1, so the edge moves up to -9; a floored modulo would give -12.
    const Case cases[] = {
        {"null", FixedPointRect(), 2, 2, 1, 1, 0, none, none, {0, 0, 0, 0}},
        {"left anchored to the right edge",
         FixedPointRect::fromCorners(1200, 0, 1280, 40),
         2,
         2,
         1,
         1,
         0,
         1024,
         none,
         {600, 0, 640, 20}},
        {"stretched about the centre", pixels(0, 0, 320, 240), 8.0f / 3, 2, 0.75f, 1, 0, none, none, {106, 0, 747, 480}},
        {"quarter-pixel edges round up", FixedPointRect::fromCorners(1, 1, 7, 7), 1, 1, 1, 1, 0, none, none, {1, 1, 2, 2}},
        {"anchored left snapped to sy and shifted", pixels(7, 0, 100, 10), 2.5f, 3, 1, 1, 0, 0, none, {15, 0, 250, 30}},
        {"misalignment on both anchored edges", pixels(7, 0, 100, 10), 3, 3, 1, 1, 2, 0, 1024, {19, 0, 298, 30}},
        {"a negative edge keeps the remainder's sign", pixels(-5, 0, 10, 10), 2, 3, 1, 1, 0, 0, none, {-9, 0, 20, 30}},
    };
    for (const Case& c : cases) {
        const Vosk::ScaledScissor s =
            Vosk::computeRectScissor(c.rect, c.sx, c.sy, 320, c.stretch, c.weight, c.misalignment, c.originLeft, c.originRight);
        EXPECT_EQ(s, c.expected) << c.name << ": " << s.left << "," << s.top << " " << s.right << "," << s.bottom;
    }
}

// The rectangle is placed by scaling and moving a full-screen quad, so the scale is its share of
// the viewport and the offset its centre in clip space.
TEST(PairGeometry, RectangleScreenMapping) {
    const Vosk::PairViewGeometry view = Vosk::pairViewGeometry(320, 480, 2, 2);
    const Vosk::RectScreenMapping full =
        Vosk::rectScreenMapping(pixels(0, 0, 320, 240), view, 320, 2, 2, 1, 1, 0, NoExtendedOrigin, NoExtendedOrigin);
    EXPECT_FLOAT_EQ(full.screenScale[0], 1.0f);
    EXPECT_FLOAT_EQ(full.screenScale[1], 1.0f);
    EXPECT_FLOAT_EQ(full.screenOffset[0], 1.0f / 640);
    // Clip space y points up, so the half-pixel shift is negative here and positive in x.
    EXPECT_FLOAT_EQ(full.screenOffset[1], -1.0f / 480);

    const Vosk::RectScreenMapping quarter =
        Vosk::rectScreenMapping(pixels(0, 0, 160, 120), view, 320, 2, 2, 1, 1, 0, NoExtendedOrigin, NoExtendedOrigin);
    EXPECT_FLOAT_EQ(quarter.screenScale[0], 0.5f);
    EXPECT_FLOAT_EQ(quarter.screenScale[1], 0.5f);
    // The rectangle covers pixels 0 to 320 of 640. Its centre at 160 lies halfway between the left
    // edge and the middle, which is -0.5.
    EXPECT_FLOAT_EQ(quarter.screenOffset[0], -0.5f + 1.0f / 640);
    EXPECT_FLOAT_EQ(quarter.screenOffset[1], 0.5f - 1.0f / 480);

    // Widened, anchored to the left edge: round(10 x 8/3) = 27 loses 27 mod 2 and the misalignment.
    const Vosk::PairViewGeometry wide = Vosk::pairViewGeometry(320, 480, 8.0f / 3, 2);
    const Vosk::RectScreenMapping anchored =
        Vosk::rectScreenMapping(pixels(10, 20, 50, 40), wide, 320, 8.0f / 3, 2, 1, 1, 1, 0, NoExtendedOrigin);
    EXPECT_FLOAT_EQ(anchored.left, 25.0f);
    // The right edge has no origin, so it is only rounded: 50 x 8/3 = 133.33 gives 133, and
    // neither the remainder by 2 nor the misalignment is taken off.
    EXPECT_FLOAT_EQ(anchored.right, std::roundf(((50 - 160) * 1.0f + 160) * 8.0f / 3));
    EXPECT_FLOAT_EQ(anchored.top, 40.0f);
    EXPECT_FLOAT_EQ(anchored.bottom, 80.0f);
}

// The index is a bit set: 1 for the depth test, 2 for the depth write, 4 for bit 0x100 of the low
// word. The decal mode needs both bits of 0xC00, which is why 0x800 alone keeps the test. Bit
// 0x200000 of the high word forces 0.
TEST(PairGeometry, UbershaderIndexOfTheDepthState) {
    struct Case {
        std::uint32_t h, l, expected;
    };
    const std::uint32_t zCmp = 0x10, zUpd = 0x20, decal = 0xC00, b8 = 0x100, copy = 0x200000, fill = 0x300000;
    const Case cases[] = {
        {0, 0, 0},
        {0, zCmp, 1},
        {0, zUpd, 2},
        {0, zCmp | zUpd, 3},
        {0, zCmp | zUpd | decal, 2}, // decal z-mode: no depth test, depth write
        {0, zCmp | 0x800, 1},        // another z-mode keeps the test
        {0, zCmp | zUpd | b8, 7},
        {copy, zCmp | zUpd | b8, 0}, // copy and fill: no depth, no coverage
        {fill, zCmp | zUpd | b8, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vosk::ubershaderIndex(c.h, c.l), c.expected) << std::hex << c.h << " " << c.l;
    }
    EXPECT_TRUE(Vosk::isFillCycle(fill));
    // Fill contains the copy bit, so the check has to compare both bits of the field; testing for
    // a non-zero value would take copy for fill.
    EXPECT_FALSE(Vosk::isFillCycle(copy));
}

} // namespace
