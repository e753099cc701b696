/*
 * Draws series of samples as lines over a shared vertical axis, with a clickable legend that hides
 * and shows each series. State is kept by label across frames: the hidden flag, and a record of
 * the points, vertex range and legend rectangle last drawn, which hidden and drawn give out. The
 * axis is fitted before the lines are drawn and the legend is handled after them. The frametimes
 * function turns the histories into series and passes them to one such plot.
 */
#include "vosk/tools/line_plot.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace Vosk {

namespace {

constexpr float defaultHeight = 300.0f;

ImU32 seriesColor(int index) {
    static const ImU32 palette[] = {
        IM_COL32(0, 114, 189, 255),   IM_COL32(217, 83, 25, 255),   IM_COL32(237, 177, 32, 255), IM_COL32(126, 47, 142, 255),
        IM_COL32(119, 172, 48, 255),  IM_COL32(77, 190, 238, 255),  IM_COL32(162, 20, 47, 255),  IM_COL32(255, 255, 255, 255),
        IM_COL32(255, 128, 192, 255), IM_COL32(128, 128, 128, 255),
    };
    // The palette repeats when it runs out: with ten colours, index 10 gets the colour of index 0
    // again.
    return palette[static_cast<unsigned>(index) % (sizeof palette / sizeof palette[0])];
}

} // namespace

// Acts only while the label has no state yet, so calling it each frame does not undo a later click
// in the legend. It has to come before the first visible draw, which creates the state of each
// series.
void LinePlot::hideFirstTime(const char* label) {
    auto [it, inserted] = states.try_emplace(label);
    if (inserted) {
        it->second.hidden = true;
    }
}

bool LinePlot::hidden(const std::string& label) const {
    auto it = states.find(label);
    // A label without state counts as shown. The lookup must not create one, or hideFirstTime
    // would find it and do nothing.
    return it != states.end() && it->second.hidden;
}

// Null until the label has state. When draw returns early because the plot is clipped, the record
// still holds the values of the last visible frame.
const LinePlot::DrawnSeries* LinePlot::drawn(const std::string& label) const {
    auto it = states.find(label);
    return it == states.end() ? nullptr : &it->second.drawn;
}

bool LinePlot::draw(const char* id, float width, float height, const PlotSeries* series, int seriesCount) {
    ImGui::PushID(id);
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // A width of zero or less fills the available region, and a height of zero or less gives 300
    // pixels.
    const ImVec2 size(width > 0.0f ? width : std::max(available.x, 1.0f), height > 0.0f ? height : defaultHeight);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 frameMax(origin.x + size.x, origin.y + size.y);
    if (!ImGui::IsRectVisible(origin, frameMax)) {
        // The space is reserved even when nothing is drawn, so the layout and scroll range stay
        // the same.
        ImGui::Dummy(size);
        ImGui::PopID();
        return false;
    }

    // The axis: 0-20 the first time, then fitted to the shown samples.
    if (axisSet) {
        double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
        for (int s = 0; s < seriesCount; s++) {
            if (hidden(series[s].label) || series[s].data == nullptr) {
                continue;
            }
            for (int i = 0; i < series[s].count; i++) {
                low = std::min(low, series[s].data[i]);
                high = std::max(high, series[s].data[i]);
            }
        }
        // Without any shown sample low stays above high, and the axis keeps its last limits.
        if (low <= high) {
            // A flat series would make the range zero, which y is divided by below. Samples all at
            // 16.6 give an axis from 16.1 to 17.1.
            if (high - low < 1e-6) {
                low -= 0.5;
                high += 0.5;
            }
            axisMin = static_cast<float>(low);
            axisMax = static_cast<float>(high);
        }
    }
    axisSet = true;

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    char tick[32];
    std::snprintf(tick, sizeof tick, "%.1f", static_cast<double>(std::max(std::abs(axisMin), std::abs(axisMax))));
    const float labelWidth = std::max(ImGui::CalcTextSize(tick).x, ImGui::CalcTextSize("ms").x) + style.ItemSpacing.x;
    const ImVec2 plotMin(origin.x + labelWidth + style.FramePadding.x, origin.y + style.FramePadding.y);
    const ImVec2 plotMax(frameMax.x - style.FramePadding.x, frameMax.y - style.FramePadding.y);
    drawList->AddRectFilled(origin, frameMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
    drawList->AddRect(plotMin, plotMax, ImGui::GetColorU32(ImGuiCol_Border));
    std::snprintf(tick, sizeof tick, "%.1f", static_cast<double>(axisMax));
    drawList->AddText(ImVec2(origin.x + style.FramePadding.x, plotMin.y), ImGui::GetColorU32(ImGuiCol_Text), tick);
    std::snprintf(tick, sizeof tick, "%.1f", static_cast<double>(axisMin));
    drawList->AddText(ImVec2(origin.x + style.FramePadding.x, plotMax.y - lineHeight), ImGui::GetColorU32(ImGuiCol_Text), tick);
    drawList->AddText(ImVec2(origin.x + style.FramePadding.x, (plotMin.y + plotMax.y - lineHeight) / 2.0f),
                      ImGui::GetColorU32(ImGuiCol_Text), "ms");

    const float plotWidth = plotMax.x - plotMin.x;
    const float plotHeight = plotMax.y - plotMin.y;
    const float range = axisMax - axisMin;
    // On the first visible draw the axis is not yet fitted, so a sample of 33 on a 0-20 axis would
    // run out of the frame without this clip.
    drawList->PushClipRect(plotMin, plotMax, true);
    for (int s = 0; s < seriesCount; s++) {
        const PlotSeries& input = series[s];
        SeriesState& state = states[input.label];
        DrawnSeries& out = state.drawn;
        out.points.clear();
        // Set before the skip below, so a hidden or empty series reports an empty vertex range
        // instead of an old one.
        out.firstVertex = out.endVertex = drawList->VtxBuffer.Size;
        if (state.hidden || input.data == nullptr || input.count <= 0) {
            continue;
        }
        // The second modulo brings negative offsets into range: with four samples, offset -1
        // starts at 3 and offset 5 starts at 1. Sample start is drawn leftmost, and reading wraps
        // round the buffer.
        const int start = ((input.offset % input.count) + input.count) % input.count;
        for (int i = 0; i < input.count; i++) {
            const double value = input.data[(start + i) % input.count];
            // A single sample sits at the left edge, since count - 1 would be a zero divisor.
            const float x =
                input.count > 1 ? plotMin.x + plotWidth * static_cast<float>(i) / static_cast<float>(input.count - 1) : plotMin.x;
            // Screen y grows downwards, so values are measured up from the bottom edge: 5 on a
            // 0-20 axis lies a quarter of the height up.
            const float y = plotMax.y - plotHeight * (static_cast<float>(value) - axisMin) / range;
            out.points.emplace_back(x, y);
        }
        drawList->AddPolyline(out.points.data(), static_cast<int>(out.points.size()), seriesColor(s), 0, 1.0f);
        out.endVertex = drawList->VtxBuffer.Size;
    }
    drawList->PopClipRect();

    // Legend in the plot's upper right corner: one button per series.
    float legendWidth = 0.0f;
    for (int s = 0; s < seriesCount; s++) {
        legendWidth = std::max(legendWidth, ImGui::CalcTextSize(series[s].label).x);
    }
    const float swatch = lineHeight * 0.8f;
    // Three inner spacings: before the swatch, between swatch and text, and after the text.
    legendWidth += swatch + style.ItemInnerSpacing.x * 3.0f;
    ImVec2 entry(plotMax.x - legendWidth - style.ItemSpacing.x, plotMin.y + style.ItemSpacing.y);
    for (int s = 0; s < seriesCount; s++) {
        SeriesState& state = states[series[s].label];
        ImGui::SetCursorScreenPos(entry);
        // The buttons share one label, so the series index is what keeps their ImGui IDs apart.
        ImGui::PushID(s);
        if (ImGui::InvisibleButton("##legend", ImVec2(legendWidth, lineHeight))) {
            // The lines are already in the draw list by now, so a click changes them in the next
            // frame, while the legend entry changes at once.
            state.hidden = !state.hidden;
        }
        ImGui::PopID();
        const ImVec2 entryMax(entry.x + legendWidth, entry.y + lineHeight);
        state.drawn.legendMin = entry;
        state.drawn.legendMax = entryMax;
        const ImU32 text = ImGui::GetColorU32(state.hidden ? ImGuiCol_TextDisabled : ImGuiCol_Text);
        const ImVec2 boxMin(entry.x + style.ItemInnerSpacing.x, entry.y + (lineHeight - swatch) / 2.0f);
        drawList->AddRectFilled(boxMin, ImVec2(boxMin.x + swatch, boxMin.y + swatch),
                                state.hidden ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : seriesColor(s));
        drawList->AddText(ImVec2(boxMin.x + swatch + style.ItemInnerSpacing.x, entry.y), text, series[s].label);
        entry.y += lineHeight;
    }
    // The legend buttons moved the cursor. Going back to the origin and adding one item of full
    // size makes the layout continue below the whole plot.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
    ImGui::PopID();
    return true;
}

bool drawFrametimesPlot(LinePlot& plot, const FrametimeSources& sources) {
    const std::pair<const char*, const FrameTimeHistory*> histories[] = {
        {"Present", sources.present},
        {"Renderer (CPU)", sources.rendererCPU},
        {"Renderer (GPU)", sources.rendererGPU},
        {"Matching", sources.matching},
        {"Workload", sources.workload},
        {"Display List (API)", sources.displayListAPI},
        {"Display List (CPU)", sources.displayListCPU},
        {"Update Screen (API)", sources.updateScreenAPI},
        {"Update Screen (VI Changed)", sources.updateScreenVIChanged},
        {"Update Screen (CPU)", sources.updateScreenCPU},
    };
    std::vector<PlotSeries> series;
    for (const auto& [label, history] : histories) {
        PlotSeries s;
        s.label = label;
        // A missing or empty history still gets its entry, so the legend order and the colours,
        // which follow the index, do not shift. The check also keeps the modulo below from
        // dividing by zero.
        if (history != nullptr && !history->history.empty()) {
            s.data = history->history.data();
            s.count = static_cast<int>(history->history.size());
            s.offset = static_cast<int>(history->historyIndex % history->history.size());
        }
        series.push_back(s);
    }
    plot.hideFirstTime("Update Screen (API)");
    return plot.draw("Frametimes", -1.0f, 0.0f, series.data(), static_cast<int>(series.size()));
}

} // namespace Vosk
