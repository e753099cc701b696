// The workload thread's frame interpolation.
#include "vosk/app/frame_interpolation.h"

#include <span>

#include <platform/time.h>

namespace Vosk {

void FrameInterpolation::create(glisk::RenderDevice* device) {
    for (FrameDataInterpolator& interpolator : interpolators) {
        interpolator.create(device);
    }
    velocityUploader = std::make_unique<BufferUploadWorker>(device);
    worldVertexPass.create(device);
}

// Called before frames are rebuilt or blended again, so no worker is still busy with the previous
// submission when its data changes. Workers that do not exist yet are skipped.
void FrameInterpolation::waitForUploads() {
    for (FrameDataInterpolator& interpolator : interpolators) {
        if (interpolator.uploader) {
            interpolator.uploader->wait();
        }
    }
    if (velocityUploader) {
        velocityUploader->wait();
    }
}

// Makes workload e the current frame and, when match is set, pairs it with the one built before.
// Must run before prepareFrame, which returns an empty record until something has been built.
void FrameInterpolation::beginWorkload(const std::array<Workload*, SlotCount>& slots, std::uint32_t e, bool repeat, bool match) {
    // The pointers are refreshed even for a repeat, because prepareFrame reads them for each frame
    // it prepares.
    slotPointers = slots;
    for (std::uint32_t i = 0; i < SlotCount; i++) {
        SlotBuffers b;
        if (buffers && slots[i] != nullptr) {
            b = buffers(*slots[i]);
        }
        drawPointers[i] = b.draw;
        processedPointers[i] = b.processed;
    }
    // A repeat of the workload the current frame was built from keeps that frame as it is:
    // building it again would drop its match, and matching it again would advance the carried
    // transform state a second time for the same game frame.
    if (repeat && builtFrom == static_cast<std::int64_t>(e)) {
        return;
    }
    waitForUploads();
    const std::uint64_t start = platform::thread_cpu_ns();
    // Flips between the two stored frames, 0 to 1 and back, so the frame built last becomes the
    // previous one without a copy.
    currentIndex ^= 1;
    builtFrom = e;
    InterpolationFrame& current = frames[currentIndex];
    const WorkloadSlots ring(slotPointers.data(), slotPointers.size());
    current.build(ring, &e, 1);
    // Cleared before matching, so a workload that is not matched cannot inherit the tile, look-at
    // or velocity work of the one before.
    tilesMoved = lookAtsMoved = velocitiesSubmitted = false;
    if (match) {
        current.matchPrevious(ring, std::span<DrawBuffers* const>(drawPointers.data(), drawPointers.size()),
                              frames[currentIndex ^ 1], velocityUploader.get(), velocitiesSubmitted, tilesMoved, lookAtsMoved);
    }
    timings.matchNanoseconds += platform::thread_cpu_ns() - start;
    timings.matches++;
}

// The result only points into this object's arrays and frames, so it must not be kept beyond the
// next beginWorkload, which swaps and rewrites them.
InterpolationParams FrameInterpolation::paramsFor(float prevWeight, float curWeight, float aspectScale) {
    InterpolationParams params;
    params.workloads = WorkloadSlots(slotPointers.data(), slotPointers.size());
    params.drawBuffers = std::span<DrawBuffers* const>(drawPointers.data(), drawPointers.size());
    params.current = &frames[currentIndex];
    params.previous = &frames[currentIndex ^ 1];
    params.curFrameWeight = curWeight;
    params.prevFrameWeight = prevWeight;
    params.horizontalScale = aspectScale;
    return params;
}

// Blends the matched frames at the given weights and lists the workers whose uploads the renderer
// must record and wait for. It can run several times for one workload with different weights. The
// returned record is a member that the next call overwrites.
const FrameInterpolation::FrameWork& FrameInterpolation::prepareFrame(float prevWeight, float curWeight, float aspectScale) {
    // A new record for the frame that keeps the upload list's storage: no allocation a frame.
    std::vector<BufferUploadWorker*> uploads = std::move(work.uploads);
    uploads.clear();
    work = FrameWork{};
    work.uploads = std::move(uploads);
    // A negative value means no workload has been built, so the record is returned with no work in
    // it.
    if (builtFrom < 0) {
        return work;
    }
    waitForUploads();
    const std::uint64_t start = platform::thread_cpu_ns();
    const InterpolationParams params = paramsFor(prevWeight, curWeight, aspectScale);
    const bool previousValid = params.previous->valid == 1;

    // Passes 4, 3, 1, 2: each blends its arrays into the workload slots, then submits them.
    using Interpolate = void (FrameDataInterpolator::*)(const InterpolationParams&);
    using Submit = bool (FrameDataInterpolator::*)(const InterpolationParams&);
    // Blending comes first because submit uploads what it produced. A pass may run and still
    // submit nothing; ran and submitted record the two separately, and only submitted passes add
    // their worker to the upload list.
    auto run = [&](Pass pass, bool needed, Interpolate interpolate, Submit submit) {
        if (!needed) {
            return;
        }
        FrameDataInterpolator& p = interpolators[pass];
        (p.*interpolate)(params);
        work.ran[pass] = true;
        work.submitted[pass] = (p.*submit)(params);
    };
    run(PassViewProjections, viewProjectionsNeeded(params), &FrameDataInterpolator::interpolateViewProjections,
        &FrameDataInterpolator::submitViewProjections);
    run(PassWorldTransforms, previousValid, &FrameDataInterpolator::interpolateWorldTransforms,
        &FrameDataInterpolator::submitWorldTransforms);
    run(PassTiles, tilesMoved, &FrameDataInterpolator::interpolateTiles, &FrameDataInterpolator::submitTiles);
    run(PassLookAts, lookAtsMoved, &FrameDataInterpolator::interpolateLookAts, &FrameDataInterpolator::submitLookAts);

    // Velocities were submitted by matchPrevious in beginWorkload, not here, so the flag outlives
    // a single call and each frame prepared from the workload lists that worker again.
    if (velocitiesSubmitted) {
        work.uploads.push_back(velocityUploader.get());
    }
    for (Pass pass : {PassViewProjections, PassWorldTransforms, PassTiles, PassLookAts}) {
        if (work.submitted[pass]) {
            work.uploads.push_back(interpolators[pass].uploader.get());
        }
    }

    // World vertices need a valid previous frame and the pass's descriptor set. worldVertices
    // turns true only if at least one slot was set up, and the frame renderer records the pass
    // only then.
    if (previousValid && worldVertexPass.descriptorSet) {
        for (std::uint32_t slot : frames[currentIndex].workloadIndices) {
            // Workload indices are reduced to a slot of the ring, and slots lacking a workload or
            // either buffer set are passed over.
            const std::uint32_t s = slot % SlotCount;
            if (slotPointers[s] == nullptr || drawPointers[s] == nullptr || processedPointers[s] == nullptr) {
                continue;
            }
            processedPointers[s]->resetSecondaryOffsets();
            worldVertexPass.setup(params, *slotPointers[s], *drawPointers[s], *processedPointers[s]);
            work.worldVertices = true;
        }
    }
    timings.frameNanoseconds += platform::thread_cpu_ns() - start;
    timings.frames++;
    return work;
}

} // namespace Vosk
