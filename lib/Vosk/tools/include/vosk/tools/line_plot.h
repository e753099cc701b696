// A small line plot drawn into Dear ImGui's draw list: the "Frametimes" plot of the inspector's
// "Render" tab. Series come from rings with a write offset (oldest sample first); the Y axis
// starts at 0-20 with the label "ms" and fits the shown data afterwards; a click on a legend
// entry hides or shows its series.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>

#include "vosk/core/helpers.h"

namespace Vosk {

struct PlotSeries {
    const char* label = "";
    const double* data = nullptr; // a ring of `count` samples
    int count = 0;
    int offset = 0; // index of the oldest sample (the ring's write index)
};

class LinePlot {
public:
    // What one series drew in the last frame: its points in screen space (oldest first), the
    // range of draw-list vertices its line took and its legend entry's rectangle.
    struct DrawnSeries {
        std::vector<ImVec2> points;
        int firstVertex = 0;
        int endVertex = 0;
        ImVec2 legendMin, legendMax;
    };

    // Hides a series the first time it is seen; later frames keep what the legend says.
    void hideFirstTime(const char* label);
    // Draws the plot in the current window: width <= 0 takes the whole available width, height
    // <= 0 a default height. Returns false when the plot is clipped away.
    bool draw(const char* id, float width, float height, const PlotSeries* series, int seriesCount);

    bool hidden(const std::string& label) const;
    float yMin() const { return axisMin; }
    float yMax() const { return axisMax; }
    const DrawnSeries* drawn(const std::string& label) const;

private:
    struct SeriesState {
        bool hidden = false;
        DrawnSeries drawn;
    };
    std::map<std::string, SeriesState> states;
    bool axisSet = false;
    float axisMin = 0.0f;
    float axisMax = 20.0f;
};

// The ten frame-time histories of the "Render" tab in their order, labels as the legend shows
// them; "Update Screen (API)" starts hidden.
struct FrametimeSources {
    const FrameTimeHistory* present = nullptr;
    const FrameTimeHistory* rendererCPU = nullptr;
    const FrameTimeHistory* rendererGPU = nullptr;
    const FrameTimeHistory* matching = nullptr;
    const FrameTimeHistory* workload = nullptr;
    const FrameTimeHistory* displayListAPI = nullptr;
    const FrameTimeHistory* displayListCPU = nullptr;
    const FrameTimeHistory* updateScreenAPI = nullptr;
    const FrameTimeHistory* updateScreenVIChanged = nullptr;
    const FrameTimeHistory* updateScreenCPU = nullptr;
};
bool drawFrametimesPlot(LinePlot& plot, const FrametimeSources& sources);

} // namespace Vosk
