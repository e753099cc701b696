// Keeps the world-vertex push constants byte for byte equal to the shader library's RSPWorldCB.
#include "vosk/interpolation/world_vertex_constants.h"

#include <cstddef>

#include "vosk/shaders/push_constants.h"

namespace Vosk {

static_assert(sizeof(WorldVertexConstants) == sizeof(RSPWorldCB));
static_assert(offsetof(WorldVertexConstants, vertexStart) == offsetof(RSPWorldCB, vertexStart));
static_assert(offsetof(WorldVertexConstants, vertexCount) == offsetof(RSPWorldCB, vertexCount));
static_assert(offsetof(WorldVertexConstants, prevFrameWeight) == offsetof(RSPWorldCB, prevFrameWeight));
static_assert(offsetof(WorldVertexConstants, curFrameWeight) == offsetof(RSPWorldCB, curFrameWeight));

} // namespace Vosk
