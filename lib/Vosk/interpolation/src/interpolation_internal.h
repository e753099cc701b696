// Helpers shared by the interpolation sources (not part of the target's interface).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vosk/interpolation/frame_data.h"
#include "vosk/interpolation/interpolation_frame.h"

namespace Vosk {

// The tolerance of the transform comparison (and of the bounds that skip its pairs).
inline constexpr float InterpolationEpsilon = 0.000001f;
inline float dot3(const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length3(const float4& a) { return std::sqrt(dot3(a, a)); }

// The workload of a slot, or null for a slot outside the ring or an empty one.
Workload* workloadAt(WorkloadSlots ring, std::uint32_t slot);
// Entry i, or the identity when i lies outside the array.
const Matrix4& matrixAt(const std::vector<Matrix4>& matrices, std::uint32_t i);
// ORs flags into the slot's entry (adding one when the slot has none and a flag is set).
void orVelocityFlags(VelocityFlagsList& list, std::uint32_t slot, const VelocityFlags& flags);
// Zeroes the position and texture-coordinate velocities of world transform i's vertices (as far
// as the arrays reach): they are drawn where the game put them.
void clearVertexVelocities(Workload& w, std::uint32_t i);
// The previous frame's record of a slot when that frame and the record are valid, else null.
const WorkloadInterpolation* previousRecord(const InterpolationFrame& previous, std::uint32_t slot);

// A (current, previous) pair with its score; lower scores pair first.
struct ScoredPair {
    std::uint32_t current = 0;
    std::uint32_t previous = 0;
    float score = 0;
};

// The record of a slot of the presented frame when it can be blended against a previous frame.
const WorkloadInterpolation* blendRecord(const InterpolationParams& params, std::uint32_t slot);

// Calls fn(slot, workload) for each slot of the presented frame that holds a workload.
template <typename Fn>
void forEachFrameSlot(const InterpolationParams& params, Fn fn) {
    if (params.current == nullptr) {
        return;
    }
    for (std::uint32_t slot : params.current->workloadIndices) {
        if (Workload* w = workloadAt(params.workloads, slot)) {
            fn(slot, *w);
        }
    }
}

// A stable sort that reuses a thread-local buffer per element type: insertion sort for 32
// elements or fewer, else a bottom-up merge sort. Equal elements keep their order.
template <typename T, typename Less>
void stableSortBy(std::vector<T>& items, Less less) {
    const std::size_t n = items.size();
    if (n <= 32) {
        for (std::size_t i = 1; i < n; i++) {
            T value = items[i];
            std::size_t j = i;
            while (j > 0 && less(value, items[j - 1])) {
                items[j] = items[j - 1];
                j--;
            }
            items[j] = value;
        }
        return;
    }
    thread_local std::vector<T> buffer;
    buffer.resize(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::merge(from->begin() + lo, from->begin() + mid, from->begin() + mid, from->begin() + hi, to->begin() + lo, less);
        }
        std::swap(from, to);
    }
    if (from != &items) {
        items.swap(buffer);
    }
}

} // namespace Vosk
