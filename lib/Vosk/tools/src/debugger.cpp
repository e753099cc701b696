/*
 * Finds the draw calls of a recorded frame that lie under a cursor and lets the user choose one
 * from a popup. pickDrawCalls stores the hits, nearest first, in pickedCalls and opens the popup;
 * drawCallPickerPopup then shows them on each call, highlights the hovered one and turns a click
 * into the Debugger's selection with revealPending set. The remaining functions build the labels,
 * seed the free camera from a recorded projection and map a mouse position to framebuffer
 * coordinates.
 */
#include "vosk/tools/debugger.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <imgui.h>

namespace Vosk {

// ImGui hides the text after "##". OpenPopup and BeginPopup must both use this id, at the same
// level of the ID stack, or the popup does not appear.
const char* const drawCallPickerPopupId = "##popupCallindices";

namespace {

struct PickRecord {
    float depth = 0.0f;
    DrawCallRef ref;
};

// Checks both the recorded count and the vector's size at each level before indexing into the
// next, because the two can differ.
bool validRef(const Workload& workload, const DrawCallRef& ref) {
    if (ref.pair >= workload.fbPairCount || ref.pair >= workload.fbPairs.size()) {
        return false;
    }
    const FramebufferPair& pair = workload.fbPairs[ref.pair];
    if (ref.projection >= pair.projectionCount || ref.projection >= pair.projections.size()) {
        return false;
    }
    const Projection& projection = pair.projections[ref.projection];
    return ref.call < projection.drawCallCount && ref.call < projection.drawCalls.size();
}

// The screen position (x, y, depth) of vertex `corner` of triangle `triangle` of `call`, or
// false when the workload's arrays do not hold it.
bool trianglePoint(const Workload& workload, const Projection& projection, const DrawCall& call, std::uint32_t triangle,
                   std::uint32_t corner, float4& out) {
    const DrawData& data = workload.drawData;
    // Widened to 64 bits before multiplying, so a large triangle number cannot wrap round and pass
    // the bounds checks.
    const std::uint64_t position = static_cast<std::uint64_t>(triangle) * 3 + corner;
    // Projections with transforms go through the index array to shared vertices; the others read
    // four raw floats per vertex directly. With rawVertexStart 10, triangle 2 and corner 1,
    // position is 7 and the floats are 68 to 71.
    if (projection.usesTransforms()) {
        const std::uint64_t face = call.faceIndexStart + position;
        if (face >= data.faceIndices.size()) {
            return false;
        }
        const std::uint32_t vertex = data.faceIndices[face];
        if (vertex >= data.screenPositions.size()) {
            return false;
        }
        out = data.screenPositions[vertex];
        return true;
    }
    const std::uint64_t first = (call.rawVertexStart + position) * 4;
    if (first + 4 > data.rawPosFloats.size()) {
        return false;
    }
    out = {data.rawPosFloats[first], data.rawPosFloats[first + 1], data.rawPosFloats[first + 2], data.rawPosFloats[first + 3]};
    return true;
}

// Depth of the first triangle of `call` under (x, y) whose depth lies in [0, 1].
std::optional<float> triangleDepthUnder(const Workload& workload, const Projection& projection, const DrawCall& call,
                                        float2 cursor) {
    // Triangles are tried in recorded order, so the result is the first hit and not necessarily
    // the nearest. A triangle with missing data ends the search for the whole call.
    for (std::uint32_t t = 0; t < call.triangleCount; t++) {
        float4 p[3];
        bool complete = true;
        for (std::uint32_t c = 0; c < 3 && complete; c++) {
            complete = trianglePoint(workload, projection, call, t, c, p[c]);
        }
        if (!complete) {
            return std::nullopt;
        }
        const float2 a{p[0].x, p[0].y}, b{p[1].x, p[1].y}, c{p[2].x, p[2].y};
        const float4 weights = intersectLines2D(cursor, a, b, c);
        const float v = weights.x, w = weights.y;
        if (!std::isfinite(v) || !std::isfinite(w)) {
            continue; // degenerate triangle: no area to hit
        }
        if (v >= 0.0f && w >= 0.0f && v + w <= 1.0f) {
            // v and w weigh the second and third corners against the first. Depths 0.2, 0.6 and
            // 0.4 with v = 0.5 and w = 0.25 give 0.2 + 0.2 + 0.05 = 0.45.
            const float depth = p[0].z + (p[1].z - p[0].z) * v + (p[2].z - p[0].z) * w;
            if (depth >= 0.0f && depth <= 1.0f) {
                return depth;
            }
        }
    }
    return std::nullopt;
}

const char* projectionTypeName(std::uint32_t type) {
    switch (type) {
    case ProjectionPerspective: return "Perspective";
    case ProjectionOrthographic: return "Orthographic";
    case ProjectionRectangle: return "Rectangle";
    case ProjectionTriangle: return "Triangle";
    default: return "Unknown";
    }
}

} // namespace

std::vector<DrawCallRef> Debugger::drawCallsUnder(const Workload& workload, float2 cursor) {
    // Rectangles are tested in quarter-pixel units, so x = 10.3 becomes 41.2 and rounds to 41.
    const std::int32_t fixedX = static_cast<std::int32_t>(std::lround(cursor.x * 4.0f));
    const std::int32_t fixedY = static_cast<std::int32_t>(std::lround(cursor.y * 4.0f));
    const std::uint32_t pairCount =
        std::min<std::uint32_t>(workload.fbPairCount, static_cast<std::uint32_t>(workload.fbPairs.size()));
    std::uint32_t total = 0;
    for (std::uint32_t p = 0; p < pairCount; p++) {
        const FramebufferPair& pair = workload.fbPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
            total += pair.projections[j].drawCallCount;
        }
    }
    std::vector<PickRecord> records;
    std::uint32_t n = 0;
    for (std::uint32_t p = 0; p < pairCount; p++) {
        const FramebufferPair& pair = workload.fbPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
            const Projection& projection = pair.projections[j];
            // n counts every call visited, hit or not, so it gives the call's place in the whole
            // frame.
            for (std::uint32_t k = 0; k < projection.drawCallCount && k < projection.drawCalls.size(); k++, n++) {
                const DrawCall& call = projection.drawCalls[k];
                if (projection.type == ProjectionRectangle) {
                    if (call.rect.contains(fixedX, fixedY)) {
                        // Rectangles are ranked by drawing order instead of depth, with later
                        // calls nearer. Of 8 calls, the first gets 1.0 and the seventh 1 - 6/8 =
                        // 0.25. total is at least 1 whenever this line is reached.
                        records.push_back({1.0f - static_cast<float>(n) / static_cast<float>(total), {p, j, k}});
                    }
                } else if (auto depth = triangleDepthUnder(workload, projection, call, cursor)) {
                    records.push_back({*depth, {p, j, k}});
                }
            }
        }
    }
    // The stable sort keeps hits of equal depth in recorded order.
    std::stable_sort(records.begin(), records.end(), [](const PickRecord& a, const PickRecord& b) { return a.depth < b.depth; });
    std::vector<DrawCallRef> result;
    std::set<DrawCallRef> seen;
    for (const PickRecord& record : records) {
        if (seen.insert(record.ref).second) {
            result.push_back(record.ref);
        }
    }
    return result;
}

// A miss returns false and leaves the earlier pickedCalls untouched.
bool Debugger::pickDrawCalls(const Workload& workload, float2 cursor) {
    std::vector<DrawCallRef> under = drawCallsUnder(workload, cursor);
    if (under.empty()) {
        return false;
    }
    pickedCalls = std::move(under);
    ImGui::OpenPopup(drawCallPickerPopupId);
    return true;
}

bool Debugger::setFreeCameraFromProjection(const Workload& workload, std::uint32_t pairIndex, std::uint32_t projectionIndex) {
    if (pairIndex >= workload.fbPairCount || pairIndex >= workload.fbPairs.size()) {
        return false;
    }
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    if (projectionIndex >= pair.projectionCount || projectionIndex >= pair.projections.size()) {
        return false;
    }
    const std::uint32_t t = pair.projections[projectionIndex].transformIndex;
    const DrawData& data = workload.drawData;
    // Both estimates must exist before the camera is seeded, so a false return leaves freeCamera
    // as it was.
    if (t >= data.viewEstimates.size() || t >= data.projectionEstimates.size()) {
        return false;
    }
    freeCamera.seed(data.viewEstimates[t], data.projectionEstimates[t]);
    return true;
}

std::string framebufferPairLabel(std::uint32_t index) { return "Framebuffers #" + std::to_string(index); }

std::string projectionLabel(const Workload& workload, std::uint32_t pairIndex, std::uint32_t projectionIndex) {
    // Indices out of range fall back to type 0 instead of reading past the vectors.
    std::uint32_t type = 0;
    if (pairIndex < workload.fbPairs.size() && projectionIndex < workload.fbPairs[pairIndex].projections.size()) {
        type = workload.fbPairs[pairIndex].projections[projectionIndex].type;
    }
    return std::string(projectionTypeName(type)) + " #" + std::to_string(projectionIndex);
}

std::vector<std::pair<DrawCallRef, std::string>> pickerEntries(const std::vector<DrawCallRef>& picked, const Workload& workload) {
    std::vector<std::pair<DrawCallRef, std::string>> entries;
    for (const DrawCallRef& ref : picked) {
        // References that do not fit this workload are left out, so callers may index with every
        // entry returned.
        if (!validRef(workload, ref)) {
            continue;
        }
        entries.emplace_back(ref, framebufferPairLabel(ref.pair) + " - " + projectionLabel(workload, ref.pair, ref.projection) +
                                      " - " + "Call #" + std::to_string(ref.call));
    }
    return entries;
}

bool drawCallPickerPopup(Debugger& debugger, Workload& workload) {
    // Hover state is rebuilt on each call. Clearing it before the early return stops a closed
    // popup from leaving a call marked as hovered.
    debugger.hoveredPair = debugger.hoveredProjection = debugger.hoveredCall = 0;
    debugger.pickerHovering = false;
    // EndPopup may be called only when BeginPopup returned true, so this path returns directly. It
    // also forgets the picks once the popup is closed.
    if (!ImGui::BeginPopup(drawCallPickerPopupId)) {
        debugger.pickedCalls.clear();
        return debugger.revealPending;
    }
    for (const auto& [ref, label] : pickerEntries(debugger.pickedCalls, workload)) {
        const bool clicked = ImGui::Selectable(label.c_str(), false, 0, ImVec2(0, 0));
        debugger.noteItem(label);
        if (ImGui::IsItemHovered()) {
            workload.fbPairs[ref.pair].projections[ref.projection].drawCalls[ref.call].highlightColor = debuggerHighlightColor;
            debugger.hoveredPair = ref.pair;
            debugger.hoveredProjection = ref.projection;
            debugger.hoveredCall = ref.call;
            debugger.pickerHovering = true;
        }
        if (clicked) {
            debugger.selectedPair = ref.pair;
            debugger.selectedProjection = ref.projection;
            debugger.selectedCall = ref.call;
            // -1 means that no load or tile is selected, so the reveal stops at the draw call.
            debugger.selectedLoad = -1;
            debugger.selectedTile = -1;
            debugger.revealPending = true;
            ImGui::CloseCurrentPopup();
            break;
        }
    }
    ImGui::EndPopup();
    return debugger.revealPending;
}

std::optional<float2> nativeFramePoint(float2 mouse, const ImageViewport& viewport, float scaleX, float scaleY,
                                       std::uint32_t fbWidth, std::uint32_t fbHeight) {
    // Written as !(x > 0) so that NaN is rejected along with zero and negative sizes.
    if (!(viewport.width > 0.0f) || !(viewport.height > 0.0f) || !(scaleX > 0.0f) || !(scaleY > 0.0f) || fbWidth == 0 ||
        fbHeight == 0) {
        return std::nullopt;
    }
    const float hw = static_cast<float>(fbWidth) / 2.0f;
    const float hh = static_cast<float>(fbHeight) / 2.0f;
    const float halfW = viewport.width / 2.0f;
    const float halfH = viewport.height / 2.0f;
    // Offsets are measured from the viewport's centre, and only x is corrected by the scale ratio.
    // For a 640x480 viewport at the origin, equal scales and a 320x240 framebuffer, mouse (480,
    // 240) gives nx = 0.5, ny = 0 and the point (240, 120). Nothing is clamped, so a mouse outside
    // the viewport can map outside the frame.
    const float nx = (mouse.x - (viewport.x + halfW)) / halfW * (scaleX / scaleY);
    const float ny = (mouse.y - (viewport.y + halfH)) / halfH;
    return float2{nx * hw + hw, ny * hh + hh};
}

} // namespace Vosk
