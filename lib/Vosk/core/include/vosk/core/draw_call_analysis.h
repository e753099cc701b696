// What a draw call's combiner, blender and tile settings imply for its shader and its texture:
// the checks frame completion and the texture-tile update run, and the tools show.
#pragma once

#include <cstdint>

#include "vosk/core/workload.h"

namespace Vosk {

// The blender pattern of a draw call's other mode (0, 32 or 64), whether the blend is one
// that the fast paths cannot serve (a diagnostic) and how many blender cycles it computes.
struct BlenderAnalysis {
    std::uint32_t pattern = 0;
    bool unusual = false;
    std::uint32_t cycles = 0;
};
BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH);

// Whether the combiner reads texel 0 or 1 in the cycle type of the other mode.
bool combinerUsesTexel(std::uint32_t w0, std::uint32_t w1, std::uint32_t otherModeH, std::uint32_t texel, bool exactOneCycle);
// Whether a tile's sampled area needs more bytes than TMEM holds for it.
std::uint32_t tileExceedsTMEM(const DrawCallTile& tile);
// The colours that a fill writes into even and odd columns of a colour image of pixel size
// colorSiz, as 8-bit RGBA (red in the high byte): a 32-bit image takes the whole fill colour,
// a 16-bit one the upper half in even columns and the lower half in odd ones (RGBA 5551).
void fillColorsOf(std::uint32_t fillColor, std::uint8_t colorSiz, std::uint32_t out[2]);
std::uint32_t alphaCombinerInput(std::uint32_t w0, std::uint32_t w1, std::uint32_t input, std::uint32_t cycle);

} // namespace Vosk
