// The record through which the Gfx Thread, the workload thread and the present thread exchange
// configuration and frame bookkeeping. Each group of members names the mutex that guards it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "glisk/render_types.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/settings.h"
#include "vosk/gpu/render_target.h"

namespace Vosk {

// How far the present thread got through the frames a workload produced.
struct FrameProgress {
    std::uint32_t framesPresented = 0;
    std::uint32_t framesProduced = 0;
    std::uint32_t frameCount = 0;
    bool finished = false;
};

struct SharedFrameState {
    // configMutex --------------------------------------------------------------------------
    std::mutex configMutex;
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t displayRefreshRate = 0;
    std::array<float, 4> resolutionScaleRecord = {1.0f, 1.0f, 0.0f, 0.0f};
    std::uint32_t targetRate = 0;
    std::atomic<std::uint32_t> targetRateCap{0};
    std::atomic<std::uint32_t> workloadCounter{0};
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    bool userConfigApplied = false;

    // The workload side's framebuffers and render targets, shared with the present thread
    // (renderTargetMutex while either draws or reads them).
    FramebufferTracker framebufferTracker;
    RenderTargetManager renderTargetManager;
    glisk::RenderMultisampling multisampling;
    bool usesHDR = false;

    // framebufferListMutex ------------------------------------------------------------------
    std::mutex framebufferListMutex;
    std::atomic<std::uint32_t> interpolatedGameRate{0};
    std::vector<std::uint32_t> framebufferAddresses;
    // The colour images of the scanned workload's pairs, each once (a few a frame: a list whose
    // capacity is kept rather than a set that allocates a node an address).
    std::vector<std::uint32_t> framebufferAddressesSeen;

    // progressMutex (frameTargets grows under it) -------------------------------------------
    std::vector<std::unique_ptr<RenderTarget>> frameTargets;
    std::mutex progressMutex;
    std::condition_variable progressCondition;
    std::array<FrameProgress, 2> progress{};
    std::uint32_t progressIndex = 0;
    FrameProgress& currentProgress() { return progress[progressIndex & 1]; }

    std::mutex renderTargetMutex;

    SharedFrameState() = default;
    SharedFrameState(const SharedFrameState&) = delete;
    SharedFrameState& operator=(const SharedFrameState&) = delete;
};

} // namespace Vosk
