// What the "Vosk Workload" thread does with one published workload: take up changed settings,
// tell the present side which framebuffers the workload can show, plan how many frames to
// produce (interpolated frames when the target rate is above the game's), and produce each
// through the FrameRenderer, handing the frames' progress to the present thread.
//
// FrameRenderer is the seam to the framebuffer renderer, which draws a workload's framebuffer
// pairs into render targets. Until it is connected, EmptyFrameRenderer draws nothing: the
// workload side then tracks no framebuffer and every present takes the RAM path.
#pragma once

#include <atomic>
#include <cstdint>

#include "vosk/app/frame_interpolation.h"
#include "vosk/app/pacing.h"
#include "vosk/app/shared_frame_state.h"
#include "vosk/app/workload_ring.h"
#include "vosk/gpu/gpu_worker.h"

namespace Vosk {

class FrameRenderer {
public:
    struct Frame {
        Workload* workload = nullptr;
        std::uint32_t slotIndex = 0;
        const FrameConfiguration* configuration = nullptr;
        float previousWeight = 0.0f;
        float currentWeight = 1.0f;
        double frameDelta = 0.0;
        // The presented framebuffer's key (usage 0 when there is none) and, for the extra frames
        // of an interpolated workload, the output target the selected framebuffer renders into.
        RenderTargetKey selection;
        std::uint32_t selectedPair = 0xFFFFFFFFu; // the pair that drew it last
        RenderTarget* outputTarget = nullptr;
        std::uint32_t outputIndex = 0;
        std::uint32_t frameIndex = 0; // the frame of its workload
        GpuWorker* worker = nullptr;
        // The interpolation of the frame: its passes have filled the workload's interpolated
        // arrays at these weights and submitted their uploads (work.uploads, to be recorded).
        FrameInterpolation* interpolation = nullptr;
        const FrameInterpolation::FrameWork* work = nullptr;
    };

    virtual ~FrameRenderer() = default;
    // One produced frame; called holding the shared render-target mutex and the ring's GPU mutex.
    virtual void drawFrame(SharedFrameState& shared, const Frame& frame) = 0;
    // Render targets are about to be destroyed (a discard or a swap-chain resize).
    virtual void resetRenderTargets() {}
    // Once per workload, after its frames.
    virtual void nextFrameCounter() {}
};

class EmptyFrameRenderer final : public FrameRenderer {
public:
    void drawFrame(SharedFrameState&, const Frame&) override {}
};

class WorkloadProcessing final : public WorkloadProcessor {
public:
    WorkloadProcessing(SharedFrameState* shared, FrameRenderer* renderer, GpuWorker* worker)
        : shared(shared), renderer(renderer), worker(worker) {}

    void process(WorkloadRing& ring, std::uint32_t slotIndex) override;
    void finishWorkload(WorkloadRing& ring, std::uint32_t slotIndex) override;

    FrameTicks ticks;
    FrameConfiguration configuration;
    std::atomic<std::uint64_t> workloadsProcessed{0}; // read by other threads
    std::atomic<std::uint64_t> framesProduced{0};     // read by other threads
    // Time the workload thread spent in process, on the clock and on the CPU (read by other
    // threads: benchmarks set interpolation's costs against them).
    std::atomic<std::uint64_t> processNanoseconds{0};
    std::atomic<std::uint64_t> processCpuNanoseconds{0};
    // Builds and matches each workload's interpolation frame and blends it per produced frame.
    FrameInterpolation interpolation;

private:
    void processWorkload(WorkloadRing& ring, std::uint32_t slotIndex);
    void applyFrameConfiguration(WorkloadRing& ring, const Workload& w);
    RenderTargetKey scanPresentedFramebuffers(Workload& w, std::uint32_t& selectedPair);
    // Waits until the previous workload's frames in frame target k were shown; true when it
    // had to wait.
    bool waitForFrameTarget(WorkloadRing& ring, std::size_t k);

    SharedFrameState* shared;
    FrameRenderer* renderer;
    GpuWorker* worker;
};

} // namespace Vosk
