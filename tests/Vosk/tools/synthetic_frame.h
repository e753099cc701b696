// Building blocks of the synthetic workloads that the inspector tests draw over.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vosk/core/workload.h"

namespace synthetic {

// Appends a projection of `type` holding `calls` to `pair`.
inline void addProjection(Vosk::FramebufferPair& pair, std::uint32_t type, std::vector<Vosk::DrawCall> calls) {
    Vosk::Projection projection;
    projection.type = type;
    projection.drawCalls = std::move(calls);
    projection.drawCallCount = static_cast<std::uint32_t>(projection.drawCalls.size());
    pair.projections.push_back(std::move(projection));
    pair.projectionCount++;
}

} // namespace synthetic
