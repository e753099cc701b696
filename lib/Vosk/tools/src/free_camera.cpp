/*
 * Moves a debugging camera by middle-button drags and keeps its view and inverse view matrices in
 * step. seed() switches it on with a starting view and projection; the ImGui overload of update()
 * gathers the mouse state and passes it to the other overload, which pans by default, moves in
 * depth with left Ctrl and turns with left Alt.
 */
#include "vosk/tools/free_camera.h"

#include <imgui.h>

namespace Vosk {

void FreeCamera::update(Int2& previousCursor, const FreeCameraInput& input) {
    const bool canMove =
        enabled && !input.uiWantsMouse && input.middleDown && input.displaySize.x != 0 && input.displaySize.y != 0;
    if (canMove) {
        // A drag across the whole display moves a fifth of the depth range: with planes at 10 and
        // 1010 the speed is 200, so half the width pans by 100.
        const float speed = (farPlane - nearPlane) / 5.0f;
        const float dx = static_cast<float>(input.cursor.x - previousCursor.x) / static_cast<float>(input.displaySize.x);
        const float dy = static_cast<float>(input.cursor.y - previousCursor.y) / static_cast<float>(input.displaySize.y);
        if (input.leftCtrl) {
            view = multiply(view, translationMatrix({0.0f, 0.0f, speed * (dx + dy), 0.0f}));
            inverseView = inverse(view);
        } else if (input.leftAlt) {
            Matrix3 r = upper3x3(inverseView);
            Matrix3 rx = rotationMatrixX(5.0f * dy);
            Matrix3 ry = rotationMatrixY(5.0f * dx);
            Matrix4 a{}, b{}, c{};
            for (int i = 0; i < 3; i++) {
                a[i] = rx[i];
                b[i] = r[i];
                c[i] = ry[i];
            }
            // Only the upper 3x3 of the inverse view turns; its fourth row and w column are kept.
            // The zero fourth rows of a, b and c add nothing to the part read back.
            Matrix4 turned = multiply(multiply(a, b), c);
            for (int i = 0; i < 3; i++) {
                inverseView[i].x = turned[i].x;
                inverseView[i].y = turned[i].y;
                inverseView[i].z = turned[i].z;
            }
            view = inverse(inverseView);
        } else {
            view = multiply(view, translationMatrix({speed * dx, -speed * dy, 0.0f, 0.0f}));
            inverseView = inverse(view);
        }
    }
    // Stored even when the camera may not move, so the next drag starts from the current cursor
    // instead of jumping by the distance covered meanwhile.
    previousCursor = input.cursor;
}

void FreeCamera::update(Int2& previousCursor, bool leftAlt, bool leftCtrl) {
    const ImGuiIO& io = ImGui::GetIO();
    FreeCameraInput input;
    input.cursor = {static_cast<std::int32_t>(io.MousePos.x), static_cast<std::int32_t>(io.MousePos.y)};
    input.displaySize = {static_cast<std::int32_t>(io.DisplaySize.x), static_cast<std::int32_t>(io.DisplaySize.y)};
    input.middleDown = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    input.leftAlt = leftAlt;
    input.leftCtrl = leftCtrl;
    input.uiWantsMouse = io.WantCaptureMouse;
    update(previousCursor, input);
}

void FreeCamera::seed(const Matrix4& viewEstimate, const Matrix4& projectionEstimate) {
    enabled = true;
    view = viewEstimate;
    inverseView = inverse(viewEstimate);
    projection = projectionEstimate;
    nearPlane = projectionNearPlane(projectionEstimate);
    farPlane = projectionFarPlane(projectionEstimate);
    fieldOfView = projectionFieldOfView(projectionEstimate);
}

} // namespace Vosk
