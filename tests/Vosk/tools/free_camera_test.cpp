// The free camera against GLM: pan, dolly and turn, the inverses, the planes and field of view
// recovered from GLM's perspective matrices, and the frames in which it must not move.
#include <cmath>
#include <cstring>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "headless_imgui.h"
#include "vosk/tools/debugger.h"

namespace {

using Vosk::FreeCamera;
using Vosk::FreeCameraInput;
using Vosk::Int2;
using Vosk::Matrix4;

// Our matrices are row-vector matrices stored by rows; GLM's are column-vector matrices stored
// by columns: the same sixteen floats describe the same transform.
Matrix4 fromGlm(const glm::mat4& m) {
    // A plain copy, with no transpose: GLM's translation column m[3] lands in row 3 of the result,
    // where a row-vector matrix keeps its translation.
    Matrix4 r;
    std::memcpy(static_cast<void*>(&r), static_cast<const void*>(&m), sizeof r);
    return r;
}
glm::mat4 toGlm(const Matrix4& m) {
    glm::mat4 r;
    std::memcpy(static_cast<void*>(&r), static_cast<const void*>(&m), sizeof r);
    return r;
}

// The tolerance is absolute for elements up to 1 in size and relative above that: an expected 500
// may be off by 0.005 at the default 1e-5.
void expectNear(const Matrix4& actual, const glm::mat4& expected, float tolerance = 1e-5f) {
    const glm::mat4 a = toGlm(actual);
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            EXPECT_NEAR(a[c][r], expected[c][r], tolerance * std::max(1.0f, std::fabs(expected[c][r])))
                << "column " << c << " row " << r;
        }
    }
}

// Gives a camera seeded from GLM matrices and, through viewOut, the view it started from, on which
// the tests build their expected results. The eye looks along no axis, so the view holds a real
// rotation and a wrong multiplication order shows up.
FreeCamera seededCamera(glm::mat4& viewOut) {
    viewOut = glm::lookAt(glm::vec3(3.0f, 2.0f, 10.0f), glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(0, 1, 0));
    FreeCamera camera;
    camera.seed(fromGlm(viewOut), fromGlm(glm::perspective(0.9f, 4.0f / 3.0f, 2.0f, 500.0f)));
    return camera;
}

// A frame with the middle button held and the cursor at `to`. The drag's start is not part of the
// input: it is the previous position the test passes to update().
FreeCameraInput drag(Int2 to, bool alt, bool ctrl) {
    FreeCameraInput in;
    in.cursor = to;
    in.displaySize = {1280, 720};
    in.middleDown = true;
    in.leftAlt = alt;
    in.leftCtrl = ctrl;
    return in;
}

TEST(FreeCamera, PanDollyAndTurnMatchGlm) {
    struct Case {
        const char* name;
        bool alt, ctrl;
    };
    // With both keys held the camera must dolly, so the expected value below tests ctrl before
    // alt.
    const Case cases[] = {{"pan", false, false}, {"dolly", false, true}, {"turn", true, false}, {"ctrl wins", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glm::mat4 view;
        FreeCamera camera = seededCamera(view);
        ASSERT_NEAR(camera.nearPlane, 2.0f, 1e-4f);
        ASSERT_NEAR(camera.farPlane, 500.0f, 0.05f);
        Int2 previous{600, 300};
        camera.update(previous, drag({664, 282}, c.alt, c.ctrl));
        EXPECT_EQ(previous, (Int2{664, 282}));

        // Dragging across the whole display moves the camera by a fifth of the depth range: (500 -
        // 2) / 5 = 99.6. The recovered planes are used, so their small rounding error does not
        // count against the movement.
        const float speed = (camera.farPlane - camera.nearPlane) / 5.0f;
        // Each axis is scaled by its own display size: 64 pixels right is 0.05 and 18 pixels up is
        // -0.025. The dolly is then 99.6 * 0.025 = 2.49, and the pan 4.98 in x and 2.49 in y.
        const float dx = 64.0f / 1280.0f, dy = -18.0f / 720.0f;
        glm::mat4 expectedView;
        if (c.ctrl) {
            // Multiplying from the left applies the shift after the view, so it runs along the
            // camera's axes and not the world's.
            expectedView = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, speed * (dx + dy))) * view;
        } else if (c.alt) {
            // Turn the camera's axes in place: rows R' = Rx(5 dy) R Ry(5 dx) for row vectors,
            // which is Ry(-5 dx) R Rx(-5 dy) in GLM's column form.
            glm::mat4 inv = glm::inverse(view);
            // The inverse view holds the camera's axes and, in column 3, its position. Cutting it
            // to 3 x 3 drops the position so that the rotations cannot swing the eye around the
            // origin.
            glm::mat4 axes = glm::mat4(glm::mat3(inv));
            glm::mat4 turned = glm::rotate(glm::mat4(1.0f), -5.0f * dx, glm::vec3(0, 1, 0)) * axes *
                               glm::rotate(glm::mat4(1.0f), -5.0f * dy, glm::vec3(1, 0, 0));
            glm::mat4 newInverse = turned;
            // The old position goes back in unchanged: a turn leaves the eye where it was.
            newInverse[3] = inv[3];
            expectedView = glm::inverse(newInverse);
        } else {
            expectedView = glm::translate(glm::mat4(1.0f), glm::vec3(speed * dx, -speed * dy, 0)) * view;
        }
        expectNear(camera.view, expectedView);
        expectNear(camera.inverseView, glm::inverse(expectedView));
        // The inverse really inverts.
        expectNear(Vosk::multiply(camera.view, camera.inverseView), glm::mat4(1.0f));
    }
}

// A dolly adds the two scaled distances, so 128 of 1280 pixels across and 72 of 720 down must both
// count as 0.1 and give the same view.
TEST(FreeCamera, VerticalDragDolliesLikeHorizontal) {
    glm::mat4 view;
    FreeCamera a = seededCamera(view), b = seededCamera(view);
    Int2 pa{100, 100}, pb{100, 100};
    a.update(pa, drag({100 + 128, 100}, false, true)); // dx = 0.1
    b.update(pb, drag({100, 100 + 72}, false, true));  // dy = 0.1
    expectNear(a.view, toGlm(b.view));
}

TEST(FreeCamera, PlanesAndFieldOfViewFromGlmPerspective) {
    struct Case {
        float fov, aspect, nearPlane, farPlane;
    };
    for (const Case& c :
         {Case{0.75f, 4.0f / 3.0f, 1.0f, 1000.0f}, Case{1.2f, 16.0f / 9.0f, 0.1f, 50.0f}, Case{0.3f, 1.0f, 10.0f, 20000.0f}}) {
        FreeCamera camera;
        camera.seed(Vosk::identityMatrix(), fromGlm(glm::perspective(c.fov, c.aspect, c.nearPlane, c.farPlane)));
        // The allowed errors grow with the far plane, and the far plane gets the wider one: when
        // it is much larger than the near plane, the matrix's depth term is close to -1 and
        // rounding takes most of the digits that tell it apart. For far 20000 the limits are 0.2
        // and 4.
        EXPECT_NEAR(camera.nearPlane, c.nearPlane, 1e-5f * c.farPlane);
        EXPECT_NEAR(camera.farPlane, c.farPlane, 2e-4f * c.farPlane);
        EXPECT_NEAR(camera.fieldOfView, c.fov, 1e-5f);
        EXPECT_TRUE(camera.enabled);
    }
}

TEST(FreeCamera, FramesThatMustNotMoveIt) {
    glm::mat4 view;
    const FreeCamera start = seededCamera(view);
    struct Case {
        const char* name;
        FreeCameraInput input;
        bool enabled;
    };
    // The zero sizes are tried with a pan, a turn and a dolly, since dividing the 100-pixel
    // movement by such a size would put infinities or NaNs into the view.
    FreeCameraInput zeroWidth = drag({700, 400}, false, false);
    zeroWidth.displaySize = {0, 720};
    FreeCameraInput zeroHeight = drag({700, 400}, true, false);
    zeroHeight.displaySize = {1280, 0};
    FreeCameraInput zeroBoth = drag({700, 400}, false, true);
    zeroBoth.displaySize = {0, 0};
    FreeCameraInput overWindow = drag({700, 400}, false, false);
    overWindow.uiWantsMouse = true;
    FreeCameraInput noButton = drag({700, 400}, false, false);
    noButton.middleDown = false;
    const Case cases[] = {{"zero width", zeroWidth, true},      {"zero height", zeroHeight, true},
                          {"zero size", zeroBoth, true},        {"over an inspector window", overWindow, true},
                          {"no middle button", noButton, true}, {"switched off", drag({700, 400}, false, false), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeCamera camera = start;
        // Set after the copy, because seeding leaves the camera enabled.
        camera.enabled = c.enabled;
        Int2 previous{600, 300};
        camera.update(previous, c.input);
        // Compared exactly: the matrices must be left alone, not recomputed to nearly the same
        // values.
        EXPECT_EQ(camera.view, start.view);
        EXPECT_EQ(camera.inverseView, start.inverseView);
        // The cursor is followed so that nothing jumps once moving is possible again.
        EXPECT_EQ(previous, (Int2{700, 400}));
        for (int r = 0; r < 4; r++) {
            for (int k = 0; k < 4; k++) {
                // The comparison with the start would still hold if seeding had put the same
                // infinity in both, so the elements are checked themselves.
                EXPECT_TRUE(std::isfinite(camera.view[r][k]));
            }
        }
    }
}

TEST(FreeCamera, ReadsTheMouseFromImGui) {
    // Must come first, as ImGui::GetIO() needs a current context; it also sets the 1280 x 720
    // display that scales the drag.
    HeadlessImGui ui;
    glm::mat4 view;
    FreeCamera camera = seededCamera(view);
    Int2 previous{640, 360};
    ImGuiIO& io = ImGui::GetIO();
    // The fractions are cut off: 704.7 becomes 704, a drag of exactly 64 pixels from 640, and
    // 360.2 becomes 360, so there is no vertical movement.
    io.MousePos = ImVec2(704.7f, 360.2f);
    io.MouseDown[2] = true;
    // The mouse state is set before the frame begins, and the camera reads it inside the frame.
    ui.begin();
    camera.update(previous, false, false);
    ui.end();
    EXPECT_EQ(previous, (Int2{704, 360}));
    const float speed = (camera.farPlane - camera.nearPlane) / 5.0f;
    expectNear(camera.view, glm::translate(glm::mat4(1.0f), glm::vec3(speed * 64.0f / 1280.0f, 0, 0)) * view);
}

} // namespace
