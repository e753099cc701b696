// The inspector's free camera: a view matrix the developer moves with the mouse (middle button
// drag pans, with Ctrl dollies along the view axis, with Alt turns in place), used by the frame
// pipeline in place of the game's view for the perspective projection it was seeded from.
#pragma once

#include <cstdint>

#include "vosk/core/math.h"

namespace Vosk {

struct Int2 {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Int2&) const = default;
};

// What the free camera reads of the input devices for one inspector frame.
struct FreeCameraInput {
    Int2 cursor;      // window pixels, truncated
    Int2 displaySize; // window pixels, truncated
    bool middleDown = false;
    bool leftAlt = false;
    bool leftCtrl = false;
    bool uiWantsMouse = false; // the cursor is over an inspector window
};

struct FreeCamera {
    bool enabled = false;
    Matrix4 view = identityMatrix();
    Matrix4 inverseView{};
    Matrix4 projection{};
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f;

    // One inspector frame's movement. `previousCursor` is the cursor of the previous frame and
    // always takes `input.cursor`, also while the UI has the mouse, so nothing jumps when the
    // cursor leaves an inspector window. A zero display size (minimised window) moves nothing.
    void update(Int2& previousCursor, const FreeCameraInput& input);
    // Reads the middle button, the cursor, the display size and whether the UI wants the mouse
    // from the current ImGui context; the two modifier keys come from the caller (the window
    // layer's keyboard state).
    void update(Int2& previousCursor, bool leftAlt, bool leftCtrl);

    // Makes the camera show what a view and a perspective projection show.
    void seed(const Matrix4& viewEstimate, const Matrix4& projectionEstimate);
};

} // namespace Vosk
