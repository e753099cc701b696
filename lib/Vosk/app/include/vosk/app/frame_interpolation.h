// The workload thread's frame interpolation: the two interpolation frames (the game frame being
// shown and the one before it), the four per-frame data interpolators and the world-vertex
// pass, driven once per workload (build and match) and once per produced frame (blend at the
// frame's weights and submit the uploads).
//
// Without a device (create not called) everything runs on the CPU and nothing is uploaded: the
// workload slots' interpolated arrays are still filled, which is what the tests read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vosk/core/workload.h"
#include "vosk/interpolation/frame_data.h"

namespace Vosk {

class FrameInterpolation {
public:
    static constexpr std::uint32_t SlotCount = 4;
    // Passes 1 to 4, in the order the ring holds them.
    enum Pass : std::uint32_t { PassTiles = 0, PassLookAts = 1, PassWorldTransforms = 2, PassViewProjections = 3 };

    // The GPU buffers of a workload slot; either pointer may be null (that slot gets no upload).
    struct SlotBuffers {
        DrawBuffers* draw = nullptr;
        ProcessedVertexBuffers* processed = nullptr;
    };
    using BufferSource = std::function<SlotBuffers(const Workload&)>;

    // What one produced frame ran, for the framebuffer renderer to record.
    struct FrameWork {
        std::array<bool, 4> ran{};       // per Pass
        std::array<bool, 4> submitted{}; // per Pass: an upload was handed to its worker
        bool worldVertices = false;      // the world-vertex pass was set up for the frame's slots
        // The upload workers to record for this frame, in recording order (pass 4, 3, 1, 2).
        std::vector<BufferUploadWorker*> uploads;
    };

    // Starts the uploaders' threads and creates the world-vertex pass's descriptor set.
    void create(glisk::RenderDevice* device);

    // Per workload (slot e of `slots`). The frames swap unless this is a repeat of the workload
    // the current frame was built from; the current frame is rebuilt. With `match` (a target
    // rate is set) it is matched against the previous frame when that one was built.
    void beginWorkload(const std::array<Workload*, SlotCount>& slots, std::uint32_t e, bool repeat, bool match);

    // Per produced frame: passes 4, 3, 1, 2 as this workload needs them at (prev, cur), then the
    // world-vertex pass's setup per slot of the frame when the frame was matched.
    const FrameWork& prepareFrame(float prevWeight, float curWeight, float aspectScale);

    const InterpolationFrame& currentFrame() const { return frames[currentIndex]; }
    const InterpolationFrame& previousFrame() const { return frames[currentIndex ^ 1]; }
    bool matched() const { return frames[currentIndex].valid == 1; }
    bool tilesChanged() const { return tilesMoved; }
    bool lookAtsChanged() const { return lookAtsMoved; }
    bool velocitiesUploaded() const { return velocitiesSubmitted; }

    // CPU time of the workload thread spent matching (build and match, per workload) and
    // interpolating (the passes and their submissions, per produced frame), waits for the
    // uploaders left out; read by other threads (benchmarks).
    struct Timings {
        std::atomic<std::uint64_t> matchNanoseconds{0};
        std::atomic<std::uint64_t> matches{0};
        std::atomic<std::uint64_t> frameNanoseconds{0};
        std::atomic<std::uint64_t> frames{0};
    };
    Timings timings;

    BufferSource buffers;
    std::array<FrameDataInterpolator, 4> interpolators;
    WorldVertexPass worldVertexPass;
    std::unique_ptr<BufferUploadWorker> velocityUploader;

private:
    // The uploaders copy the arrays on their own threads: they must be done before the arrays
    // are written again (a frame renderer that records the uploads has waited already).
    void waitForUploads();
    InterpolationParams paramsFor(float prevWeight, float curWeight, float aspectScale);

    std::array<InterpolationFrame, 2> frames;
    std::uint32_t currentIndex = 0;
    std::int64_t builtFrom = -1;
    bool previousBuilt = false;
    bool tilesMoved = false;
    bool lookAtsMoved = false;
    bool velocitiesSubmitted = false;
    std::array<Workload*, SlotCount> slotPointers{};
    std::array<DrawBuffers*, SlotCount> drawPointers{};
    std::array<ProcessedVertexBuffers*, SlotCount> processedPointers{};
    FrameWork work;
};

} // namespace Vosk
