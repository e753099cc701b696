// The world-vertex program's push constants, laid out as the shader library's RSPWorldCB (a
// check in world_vertex_constants.cpp keeps the two equal). Kept apart because the shader
// library's push-constant header declares its own copies of the workload's GPU records.
#pragma once

#include <cstdint>

namespace Vosk {

struct WorldVertexConstants {
    std::uint32_t vertexStart = 0; // first vertex (output offset / 16)
    std::uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
};
static_assert(sizeof(WorldVertexConstants) == 16);

} // namespace Vosk
