// vosk-show's HLE scenes: an F3DEX2 display list per game frame, run as a game's graphics task
// would be, over a stand-in microcode that the renderer learns through a microcode row of its own.
//
// Both scenes draw into the 32-bit colour image the tool's VI shows (320 x 240), over a filled
// background, through an orthographic projection that maps one model unit to one pixel (x grows
// to the right, y upwards, the origin in the middle of the image). The list switches the
// extended command set on, states the game's rate, and tags the model-view matrix with a
// transform group (id given, positions, rotations, scales and tiles always blended).
//   square: a flat 32 x 32 square whose centre moves 4 pixels a game frame along x, from -96 to
//           96 and back;
//   scroll: a still 128 x 128 square textured with a 32 x 32 texel image (left half white, right
//           half black; 4 pixels a texel) that wraps in s and t; the tile's uls grows by
//           2 quarter texels a game frame, modulo the 128 of the wrap;
//   triangle: a still flat triangle with corners (-100, -70), (110, -40), (-30, 90), whose
//           slanted edges show the resolution the frame was drawn at;
//   crowd:  500 model-view matrices (no transform group: the automatic one) in a 25 x 20 grid,
//           each turning and moving a little every game frame, each with a textured 8 x 8
//           square drawn by two draw calls of two triangles (1,000 draw calls; the combiner
//           cycles through crowdCombiners values, so that neighbouring draw calls differ and
//           that many draw-call signatures come about); the scroll's tile.
#pragma once

#include <cstdint>
#include <vector>

namespace show {

enum class SceneKind { None, Square, Scroll, Crowd, Triangle };

struct SceneOptions {
    SceneKind kind = SceneKind::None;
    std::uint32_t groupId = 7;
    std::uint32_t gameRate = 30;
    std::uint32_t crowdCombiners = 20; // 2 to 512
};

// Where the stand-in microcode lies (text, then its data in the second half).
constexpr std::uint32_t SceneMicrocodeText = 0x340000;
constexpr std::uint32_t SceneMicrocodeData = SceneMicrocodeText + 0x100;

// Writes the stand-in microcode into guest memory and adds its text and data rows (as an F3DEX2
// release) to every microcode registry made afterwards. Call before the renderer is created.
void teachStandInMicrocode(std::vector<std::uint8_t>& rdram);

// The VI registers that show the 320 x 240 32-bit image at `image` (NTSC timing).
void sceneVI(std::uint32_t vi[14], std::uint32_t image);

// The square's centre in model units (pixels right of the image's middle) in a game frame.
std::int32_t squareOffset(std::uint32_t gameFrame);

// Writes game frame `gameFrame` of the scene (list, matrices, vertices, texture) into guest
// memory and returns the list's address. `colorImage` is the 320 x 240 32-bit image drawn into.
std::uint32_t writeSceneFrame(std::vector<std::uint8_t>& rdram, const SceneOptions& scene, std::uint32_t gameFrame,
                              std::uint32_t colorImage);

} // namespace show
