// The frame-time line plot in headless ImGui frames: ring order, the Y axis, the draw list's
// vertices and the legend.
#include <functional>

#include <gtest/gtest.h>

#include "headless_imgui.h"
#include "vosk/tools/line_plot.h"

namespace {

struct PlotWindow {
    HeadlessImGui& ui;
    void frame(const std::function<void()>& body) {
        ui.begin();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(900, 600));
        ImGui::Begin("Game editor");
        body();
        ImGui::End();
        ui.end();
    }
};

TEST(LinePlot, RingStartsAtOldestSampleAndAxisFitsAfterFirstFrame) {
    HeadlessImGui ui;
    ImGui::GetStyle().AntiAliasedLines = false;
    PlotWindow window{ui};
    // Written 4, 5, 6, 7, 8 then 1, 2, 3: the write index 3 points at the oldest sample.
    const double ring[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Vosk::PlotSeries series{"Present", ring, 8, 3};
    Vosk::LinePlot plot;
    const ImDrawList* drawList = nullptr;
    window.frame([&] {
        EXPECT_TRUE(plot.draw("Frametimes", -1.0f, 0.0f, &series, 1));
        drawList = ImGui::GetWindowDrawList();
    });
    EXPECT_FLOAT_EQ(plot.yMin(), 0.0f);
    EXPECT_FLOAT_EQ(plot.yMax(), 20.0f);
    const Vosk::LinePlot::DrawnSeries* drawn = plot.drawn("Present");
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(drawn->points.size(), 8u);
    const ImVec2 first = drawn->points.front();
    const ImVec2 last = drawn->points.back();
    EXPECT_LT(first.x, last.x);
    // y of 4 ms and of 3 ms on a 0-20 axis: the oldest (4) first, the newest (3) last.
    const float unit = (drawn->points[1].y - drawn->points[0].y) / (5.0f - 4.0f);
    EXPECT_LT(unit, 0.0f); // larger values higher up
    EXPECT_NEAR(last.y - first.y, unit * (3.0f - 4.0f), 1e-3f);
    EXPECT_NEAR(drawn->points[4].y - first.y, unit * (8.0f - 4.0f), 1e-3f);
    EXPECT_NEAR(drawn->points[5].y - first.y, unit * (1.0f - 4.0f), 1e-3f);

    // The draw list: the first quad of the line straddles the oldest sample's point.
    ASSERT_GE(drawn->endVertex - drawn->firstVertex, 4 * 7);
    const ImDrawVert& a = drawList->VtxBuffer[drawn->firstVertex];
    const ImDrawVert& d = drawList->VtxBuffer[drawn->firstVertex + 3];
    EXPECT_NEAR((a.pos.x + d.pos.x) / 2.0f, first.x, 1e-3f);
    EXPECT_NEAR((a.pos.y + d.pos.y) / 2.0f, first.y, 1e-3f);

    // From the second frame on the axis fits the data.
    window.frame([&] { plot.draw("Frametimes", -1.0f, 0.0f, &series, 1); });
    EXPECT_FLOAT_EQ(plot.yMin(), 1.0f);
    EXPECT_FLOAT_EQ(plot.yMax(), 8.0f);
    drawn = plot.drawn("Present");
    const float fittedSpan = drawn->points[5].y - drawn->points[4].y; // 1 ms to 8 ms
    EXPECT_NEAR(drawn->points[4].y, drawn->points[0].y - (drawn->points[5].y - drawn->points[0].y) * 4.0f / 3.0f, 1e-2f);
    EXPECT_NEAR(fittedSpan, -unit * 7.0f * 20.0f / 7.0f, 1e-2f);
}

TEST(LinePlot, LegendClicksHideAndShowAndUpdateScreenStartsHidden) {
    HeadlessImGui ui;
    PlotWindow window{ui};
    Vosk::FrameTimeHistory present(120), updateScreen(120);
    for (int i = 0; i < 130; i++) {
        present.addCustomValue(16.0 + (i % 3));
        updateScreen.addCustomValue(33.0);
    }
    Vosk::FrametimeSources sources;
    sources.present = &present;
    sources.updateScreenAPI = &updateScreen;
    Vosk::LinePlot plot;
    auto frame = [&] { window.frame([&] { Vosk::drawFrametimesPlot(plot, sources); }); };
    frame();
    EXPECT_TRUE(plot.hidden("Update Screen (API)"));
    EXPECT_FALSE(plot.hidden("Present"));
    EXPECT_TRUE(plot.drawn("Update Screen (API)")->points.empty());
    EXPECT_EQ(plot.drawn("Present")->points.size(), 120u);
    frame();
    // Only the shown series is fitted: 16-18 ms, not the hidden 33 ms.
    EXPECT_FLOAT_EQ(plot.yMax(), 18.0f);

    auto click = [&](const char* label) {
        const auto* drawn = plot.drawn(label);
        const float x = (drawn->legendMin.x + drawn->legendMax.x) / 2.0f;
        const float y = (drawn->legendMin.y + drawn->legendMax.y) / 2.0f;
        ui.setMouse(x, y, false);
        frame();
        ui.setMouse(x, y, true);
        frame();
        ui.setMouse(x, y, false);
        frame();
        // The plot shows the change from the next frame on.
        ui.setMouse(0, 0, false);
        frame();
    };
    click("Update Screen (API)");
    EXPECT_FALSE(plot.hidden("Update Screen (API)"));
    EXPECT_EQ(plot.drawn("Update Screen (API)")->points.size(), 120u);
    EXPECT_GT(plot.drawn("Update Screen (API)")->endVertex, plot.drawn("Update Screen (API)")->firstVertex);
    EXPECT_FLOAT_EQ(plot.yMax(), 33.0f);
    click("Present");
    EXPECT_TRUE(plot.hidden("Present"));
    EXPECT_EQ(plot.drawn("Present")->endVertex, plot.drawn("Present")->firstVertex);
    click("Update Screen (API)");
    EXPECT_TRUE(plot.hidden("Update Screen (API)"));
    // Other series stay as they were.
    EXPECT_TRUE(plot.hidden("Present"));
    EXPECT_FALSE(plot.hidden("Matching"));
}

} // namespace
