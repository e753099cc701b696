// The debugger's state that the inspector keeps between frames: the selected and hovered draw
// call, the draw calls under the last right click, and the free camera; with draw-call picking
// and the picker popup that lists the picked calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vosk/tools/free_camera.h"
#include "vosk/workload.h"

namespace Vosk {

struct DrawCallRef {
    std::uint32_t pair = 0;
    std::uint32_t projection = 0;
    std::uint32_t call = 0;
    bool operator==(const DrawCallRef&) const = default;
    auto operator<=>(const DrawCallRef&) const = default;
};

// Highlight of hovered headers and picker entries: red 1, green 0, blue 1, alpha 0.5.
constexpr std::uint32_t debuggerHighlightColor = 0x7FFF00FFu;

struct Debugger {
    std::uint32_t selectedPair = 0;
    std::uint32_t selectedProjection = 0;
    std::uint32_t selectedCall = 0;
    std::uint32_t hoveredPair = 0;
    std::uint32_t hoveredProjection = 0;
    std::uint32_t hoveredCall = 0;
    std::int32_t selectedLoad = -1;
    std::int32_t selectedTile = -1;
    bool revealPending = false;
    std::vector<DrawCallRef> pickedCalls;
    FreeCamera freeCamera;

    // The draw calls of `workload` under `cursor` (native framebuffer pixels), nearest first, or
    // an empty list. Rectangles count as drawn in order (later ones nearer); a triangle counts
    // where its interpolated depth lies in [0, 1]; a degenerate triangle never does.
    static std::vector<DrawCallRef> drawCallsUnder(const Workload& workload, float2 cursor);
    // Fills `pickedCalls` and opens the picker popup when anything is under the cursor; keeps
    // the previous list otherwise. Returns whether the popup was opened.
    bool pickDrawCalls(const Workload& workload, float2 cursor);
    // Seeds the free camera from the view and projection estimates of a projection's transform.
    // Returns false (camera unchanged) for indices the workload does not hold.
    bool setFreeCameraFromProjection(const Workload& workload, std::uint32_t pairIndex, std::uint32_t projectionIndex);
};

extern const char* const drawCallPickerPopupId; // "##popupCallindices"

std::string framebufferPairLabel(std::uint32_t index);
std::string projectionLabel(const Workload& workload, std::uint32_t pairIndex, std::uint32_t projectionIndex);
// The entries of `picked` that `workload` still holds, each with its popup label.
std::vector<std::pair<DrawCallRef, std::string>> pickerEntries(const std::vector<DrawCallRef>& picked,
                                                                const Workload& workload);
// Draws the picker popup while it is open; returns `revealPending`.
bool drawCallPickerPopup(Debugger& debugger, Workload& workload);

// Where the present draws the game image, in window pixels.
struct ImageViewport {
    float x = 0, y = 0, width = 0, height = 0;
};
// The cursor (window pixels) in the game's native frame pixels, for a frame of `fbWidth` x
// `fbHeight`. Nothing while the viewport, the resolution scale or the frame size is zero (a
// minimised window), so no infinite or NaN point reaches the picker.
std::optional<float2> nativeFramePoint(float2 mouse, const ImageViewport& viewport, float scaleX, float scaleY,
                                       std::uint32_t fbWidth, std::uint32_t fbHeight);

} // namespace Vosk
