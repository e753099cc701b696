// Draw-call picking over a synthetic frame, the picker popup in headless ImGui frames, and the
// mapping of a window click to the game's native frame.
#include <gtest/gtest.h>

#include "headless_imgui.h"
#include "synthetic_frame.h"
#include "vosk/tools/debugger.h"

namespace {

using synthetic::addProjection;
using Vosk::DrawCallRef;
using Vosk::FixedPointRect;
using Vosk::Workload;

Vosk::DrawCall rectCall(int ulx, int uly, int lrx, int lry) {
    Vosk::DrawCall call;
    call.rect = FixedPointRect::fromCorners(ulx * 4, uly * 4, lrx * 4, lry * 4);
    return call;
}

// Appends one raw triangle (x, y, z per corner) and returns a call drawing it.
Vosk::DrawCall rawTriangle(Workload& w, std::initializer_list<Vosk::float3> corners) {
    Vosk::DrawCall call;
    call.triangleCount = 1;
    call.rawVertexStart = static_cast<std::uint32_t>(w.drawData.rawPosFloats.size() / 4);
    for (const Vosk::float3& c : corners) {
        w.drawData.rawPosFloats.insert(w.drawData.rawPosFloats.end(), {c.x, c.y, c.z, 1.0f});
    }
    return call;
}

// Pair 0: projection 0 of rectangles, 1 of raw triangles, 2 perspective with transformed
// vertices. The point (50, 50) lies under rectangles 0 and 1, the raw triangles 0 (depth 0.5),
// 1 (depth 1.5) and on the line of the degenerate triangle 2, and under the second triangle
// of the perspective call (depth 0.25).
Workload makeFrame() {
    Workload w;
    w.fbPairs.clear();
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    Vosk::FramebufferPair& pair = w.fbPairs[0];
    pair.projections.clear();
    pair.projectionCount = 0;
    addProjection(pair, Vosk::ProjectionRectangle,
                  {rectCall(0, 0, 100, 100), rectCall(40, 40, 60, 60), rectCall(200, 200, 300, 300)});
    addProjection(pair, Vosk::ProjectionTriangle,
                  {rawTriangle(w, {{0, 0, 0.5f}, {100, 0, 0.5f}, {0, 100, 0.5f}}),
                   rawTriangle(w, {{0, 0, 1.5f}, {100, 0, 1.5f}, {0, 100, 1.5f}}),
                   rawTriangle(w, {{0, 0, 0.1f}, {50, 50, 0.1f}, {100, 100, 0.1f}})});
    auto& screen = w.drawData.screenPositions;
    screen = {{200, 200, 0.1f, 1}, {210, 200, 0.1f, 1}, {200, 210, 0.1f, 1},
              {0, 0, 0.25f, 1},    {100, 0, 0.25f, 1},  {0, 100, 0.25f, 1}};
    w.drawData.faceIndices = {7, 7, 0, 1, 2, 3, 4, 5};
    Vosk::DrawCall perspective;
    perspective.triangleCount = 2;
    perspective.faceIndexStart = 2;
    addProjection(pair, Vosk::ProjectionPerspective, {perspective});
    return w;
}

TEST(DrawCallPicking, Table) {
    const Workload w = makeFrame();
    struct Case {
        const char* name;
        Vosk::float2 point;
        std::vector<DrawCallRef> expected;
    };
    const Case cases[] = {
        {"nearest first, later rectangles before earlier, out-of-range depth and degenerate skipped",
         {50, 50},
         {{0, 2, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
        {"one rectangle", {250, 250}, {{0, 0, 2}}},
        {"rectangle edge is inside", {100, 100}, {{0, 0, 0}}},
        {"nothing", {1000, 1000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vosk::Debugger::drawCallsUnder(w, c.point), c.expected);
    }
}

TEST(DrawCallPicking, EntriesOutOfRangeAreNotListed) {
    const Workload w = makeFrame();
    const std::vector<DrawCallRef> picked = {{0, 0, 1}, {0, 0, 9}, {5, 0, 0}, {0, 7, 0}, {0, 2, 0}};
    const auto entries = Vosk::pickerEntries(picked, w);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "Framebuffers #0 - Rectangle #0 - Call #1");
    EXPECT_EQ(entries[1].second, "Framebuffers #0 - Perspective #2 - Call #0");
    Workload other = makeFrame();
    other.fbPairs[0].projections[0].type = 9;
    EXPECT_EQ(Vosk::projectionLabel(other, 0, 0), "Unknown #0");
}

TEST(DrawCallPicking, PopupHoverAndChoice) {
    HeadlessImGui ui;
    Workload w = makeFrame();
    Vosk::Debugger debugger;
    debugger.selectedLoad = 3;
    debugger.selectedTile = 2;

    // A click on nothing keeps the previous list and opens nothing.
    ui.setMouse(300, 300, false);
    ui.begin();
    debugger.pickedCalls = {{0, 0, 2}};
    EXPECT_FALSE(debugger.pickDrawCalls(w, {1000, 1000}));
    EXPECT_EQ(debugger.pickedCalls.size(), 1u);
    EXPECT_TRUE(debugger.pickDrawCalls(w, {50, 50}));
    EXPECT_FALSE(Vosk::drawCallPickerPopup(debugger, w));
    ui.end();
    ASSERT_EQ(debugger.pickedCalls.size(), 4u);

    // Over the first entry: highlighted and hovered (the popup is laid out in its first frame
    // and hit-tested from its second on).
    for (int frame = 0; frame < 2; frame++) {
        ui.setMouse(330, 314, false);
        ui.begin();
        Vosk::drawCallPickerPopup(debugger, w);
        ui.end();
    }
    EXPECT_EQ((DrawCallRef{debugger.hoveredPair, debugger.hoveredProjection, debugger.hoveredCall}), (DrawCallRef{0, 2, 0}));
    EXPECT_EQ(w.fbPairs[0].projections[2].drawCalls[0].highlightColor, Vosk::debuggerHighlightColor);

    // Click it.
    ui.setMouse(330, 314, true);
    ui.begin();
    EXPECT_FALSE(Vosk::drawCallPickerPopup(debugger, w));
    ui.end();
    ui.setMouse(330, 314, false);
    ui.begin();
    EXPECT_TRUE(Vosk::drawCallPickerPopup(debugger, w));
    ui.end();
    EXPECT_EQ((DrawCallRef{debugger.selectedPair, debugger.selectedProjection, debugger.selectedCall}), (DrawCallRef{0, 2, 0}));
    EXPECT_EQ(debugger.selectedLoad, -1);
    EXPECT_EQ(debugger.selectedTile, -1);

    // Closed: the list empties and nothing is hovered.
    ui.setMouse(330, 314, false);
    ui.begin();
    Vosk::drawCallPickerPopup(debugger, w);
    ui.end();
    EXPECT_TRUE(debugger.pickedCalls.empty());
    EXPECT_EQ((DrawCallRef{debugger.hoveredPair, debugger.hoveredProjection, debugger.hoveredCall}), (DrawCallRef{0, 0, 0}));
}

TEST(DrawCallPicking, WindowPointToNativeFrame) {
    const Vosk::ImageViewport viewport{40, 0, 1200, 900};
    auto p = Vosk::nativeFramePoint({640, 450}, viewport, 1, 1, 320, 240);
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->x, 160.0f);
    EXPECT_FLOAT_EQ(p->y, 120.0f);
    p = Vosk::nativeFramePoint({40, 0}, viewport, 1, 1, 320, 240);
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->x, 0.0f);
    EXPECT_FLOAT_EQ(p->y, 0.0f);
    // A wider resolution scale stretches X around the centre.
    p = Vosk::nativeFramePoint({940, 450}, viewport, 2, 1, 320, 240);
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->x, 160.0f + 160.0f);
    // A minimised window, a zero resolution scale or frame: nothing to pick.
    EXPECT_FALSE(Vosk::nativeFramePoint({0, 0}, {0, 0, 0, 0}, 1, 1, 320, 240));
    EXPECT_FALSE(Vosk::nativeFramePoint({0, 0}, {0, 0, 1200, 0}, 1, 1, 320, 240));
    EXPECT_FALSE(Vosk::nativeFramePoint({0, 0}, viewport, 0, 1, 320, 240));
    EXPECT_FALSE(Vosk::nativeFramePoint({0, 0}, viewport, 1, 0, 320, 240));
    EXPECT_FALSE(Vosk::nativeFramePoint({0, 0}, viewport, 1, 1, 0, 240));
}

} // namespace
