// The debugger's state that the inspector keeps between frames: the selected and hovered draw
// call, the draw calls under the last right click, and the free camera; with draw-call picking
// and the picker popup that lists the picked calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vosk/core/vi.h"
#include "vosk/core/workload.h"
#include "vosk/tools/free_camera.h"
#include "vosk/tools/item_rects.h"
#include "vosk/tools/presets.h"
#include "vosk/tools/replacement_editor.h"

namespace Vosk {

class FramebufferTracker;
class State;
class TextureCache;

struct DrawCallRef {
    std::uint32_t pair = 0;
    std::uint32_t projection = 0;
    std::uint32_t call = 0;
    bool operator==(const DrawCallRef&) const = default;
    auto operator<=>(const DrawCallRef&) const = default;
};

// Highlight of hovered headers and picker entries: red 1, green 0, blue 1, alpha 0.5.
constexpr std::uint32_t debuggerHighlightColor = 0x7FFF00FFu;

// The colours of the frame pass (RGBA, alpha 0.5): by transform group or by native-sampler use.
struct DebuggerColors {
    static constexpr float4 groupZero = {0.25f, 0.25f, 0.25f, 0.5f};
    static constexpr float4 allNative = {0.25f, 0.75f, 0.25f, 0.5f};
    static constexpr float4 someNative = {0.25f, 0.25f, 0.75f, 0.5f};
    static constexpr float4 noNative = {0.75f, 0.25f, 0.25f, 0.5f};
    static constexpr float4 noTile = {0.25f, 0.25f, 0.25f, 0.5f};
};

// What the debugger window reaches outside Dear ImGui, handed in by the inspector: the F4 key
// (read from SDL's keyboard state) and the actions that open dialogs. An empty action leaves
// its button without effect.
struct DebuggerInput {
    bool pauseKeyDown = false; // F4; a press (up to down) toggles the pause
    // "Dump TMEM": the cached texture of a tile's hash, marked used at the workload's submission.
    std::function<void(std::uint64_t hash, std::uint64_t submission)> dumpTMEM;
    // "Dump Pixel Shader" (pixel true) and "Dump Vertex Shader".
    std::function<void(const ShaderDescription& description, bool pixel)> dumpShader;
    // The replacement editor's open-file dialog ("Image Files": dds, png).
    std::function<void(ReplacementEditor::ImageAnswer)> chooseReplacementImage;
};

// Counts of one frame pass.
struct DebuggerFrameStats {
    std::uint32_t drawCalls = 0;
    std::uint32_t triangles = 0;
    std::uint32_t framebufferPairs = 0;
    std::uint32_t rdramSynchronizations = 0;
};

struct Debugger {
    std::uint32_t selectedPair = 0;
    std::uint32_t selectedProjection = 0;
    std::uint32_t selectedCall = 0;
    std::uint32_t hoveredPair = 0;
    std::uint32_t hoveredProjection = 0;
    std::uint32_t hoveredCall = 0;
    // Whether a picker popup entry is hovered: the hovered triple reads (0, 0, 0) otherwise,
    // which is also the frame's first draw call.
    bool pickerHovering = false;
    std::int32_t selectedLoad = -1;
    std::int32_t selectedTile = -1;
    bool revealPending = false;
    std::vector<DrawCallRef> pickedCalls;
    bool paused = false;
    bool viewDepthBuffer = false;
    std::int32_t viewFramebuffer = -1;
    std::uint32_t viewedImageAddress = 0;
    std::int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    FreeCamera freeCamera;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;
    bool pauseKeyWasDown = false;
    // Where the window's controls, headers and picker entries were drawn, when set (not owned).
    ItemRects* itemRects = nullptr;
    void noteItem(const std::string& label) const {
        if (itemRects != nullptr) {
            itemRects->note(label);
        }
    }

    // Draws one frame of the "Debugger" tab (inside the current ImGui window) for `workload`,
    // the slot the State filled last, writing its highlight colours. `keyOut` and
    // `createPresetOut` receive a draw call's key when "Create draw call mod" is pressed
    // (`createPresetOut` is false otherwise). `textureCache` may be null (no texture lookups).
    void draw(Workload& workload, const VI& vi, FramebufferTracker& framebufferTracker, TextureCache* textureCache,
              DrawCallKey& keyOut, bool& createPresetOut, const DebuggerInput& input = {});
    // Gives every draw call its highlight colour for the view switches (except the call the
    // picker popup hovers), notes the shown image's address and counts the frame.
    DebuggerFrameStats framePass(Workload& workload);
    // Selects what a warning names (the last draw call whose load or tile range holds an index
    // of kinds 0 and 1; the triple of kind 2) and asks for it to be revealed; a warning that
    // names nothing changes nothing.
    void navigateToWarning(const Workload& workload, const DebugMessage& warning);
    // Copies the pause, the view settings and the free camera into what the State hands to each
    // workload and present.
    void publishTo(State& state) const;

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
std::vector<std::pair<DrawCallRef, std::string>> pickerEntries(const std::vector<DrawCallRef>& picked, const Workload& workload);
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
