// The FrameRenderer over the framebuffer renderer: each produced frame draws the workload's
// framebuffer pairs into their render targets at the frame's resolution scale on the workload's
// GPU worker, after the frame's interpolation uploads and world-vertex pass.
//
// Per frame, in three passes over the pairs (up to the debugger's last pair): the pairs' targets
// are sized (an even scaled width, half the scale for a framebuffer far taller than the image)
// and their tile copies prepared; the pairs' commands are built; then, on the open command list,
// each pair's start operations run (tile copies and reinterpretations of earlier framebuffers,
// RAM uploads of pixels the CPU drew), its targets are brought up to date (cleared on a reset or
// when set up again, the pending copy from the target of the other usage, rows from the RAM
// store), the pair is recorded and its end operations run. For the extra frames of an
// interpolated workload the presented framebuffer renders into the frame's output target; with
// multisampling it renders into its own target, which is then resolved into the output target.
//
// Thread: "Vosk Workload" (drawFrame holds the render-target and GPU mutexes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vosk/app/workload_processing.h"
#include "vosk/frame/framebuffer_operations.h"
#include "vosk/frame/framebuffer_renderer.h"
#include "vosk/frame/pair_targets.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/rsp_processor.h"

namespace Vosk {

class RasterShaderPool;
class TextureCache;

// A render target a produced frame drew into, and its size in scaled pixels.
struct DrawnTarget {
    std::uint32_t address = 0;
    std::uint32_t usage = 0; // RenderTargetUsage
    std::uint32_t width = 0, height = 0;
    bool outputTarget = false; // an interpolated frame's output target
    bool operator==(const DrawnTarget&) const = default;
};

struct ProducedFrame {
    std::uint64_t workloadId = 0;
    std::uint32_t frameIndex = 0; // the frame of its workload
    std::vector<DrawnTarget> targets;
};

class FramebufferFrameRenderer final : public FrameRenderer {
public:
    struct Services {
        glisk::RenderDevice* device = nullptr;
        const BuiltinPipelines* builtinPipelines = nullptr;
        RasterShaderPool* rasterShaderPool = nullptr;
        TextureCache* textureCache = nullptr; // optional
        FrameInterpolation::BufferSource buffers;
        // The pool that holds the textures of a workload's RAM uploads until the workload side
        // has drawn them (the display-list side fills it); empty: RAM uploads are skipped.
        std::function<FramebufferTexturePool*(const Workload&)> uploadTextures;
        // Told of every produced frame, on the workload thread.
        std::function<void(const ProducedFrame&)> frameObserver;
    };

    explicit FramebufferFrameRenderer(const Services& services);
    ~FramebufferFrameRenderer() override;

    void drawFrame(SharedFrameState& shared, const Frame& frame) override;
    void resetRenderTargets() override;
    void nextFrameCounter() override { framebufferRenderer.incrementFrameCount(); }
    // Between two time stamps around the frame's commands.
    std::optional<double> lastFrameGpuMilliseconds() const override { return lastGpuMilliseconds; }

    DescriptorSetCache descriptorSetCache;
    FramebufferRenderer framebufferRenderer;
    RSPProcessor rspProcessor;
    FramebufferChangeSet changeSet;
    FramebufferOperations framebufferOperations; // tile copies of the workload side
    FramebufferTexturePool texturePool;          // rows drawn from the RAM store
    std::unique_ptr<RenderTarget> retainedDepth; // pairs without a depth image
    std::unique_ptr<BufferUploadWorker> tileUploader;
    std::uint32_t pairsDrawn = 0;      // in the last frame
    std::uint64_t framesSubmitted = 0; // frames whose list was submitted, so far
    ProducedFrame lastFrame;           // the targets the last frame drew

private:
    struct FrameContext;
    // Finds the pair's framebuffers and targets at the frame's scale and records the scale on
    // the targets; false when the pair draws nothing.
    bool resolvePairTargets(SharedFrameState& shared, const FrameContext& context, std::uint32_t pairIndex, PairTargets& out);
    void sizePairs(SharedFrameState& shared, FrameContext& context);
    void addPairCommands(SharedFrameState& shared, FrameContext& context);
    void resolveTiles(FrameContext& context);
    // Before a pair draws: its colour or depth target brought up to date.
    bool refreshTarget(FrameContext& context, Framebuffer& fb, RenderTarget* target, std::uint32_t usage, bool reset, bool grew,
                       std::uint32_t fmt, std::uint32_t pairIndex);
    void drawPairs(SharedFrameState& shared, FrameContext& context);
    void noteTarget(const RenderTarget* target, bool output);

    Services services;
    std::vector<PairTargets> pairs;
    PairTargetSizing sizing;
    std::vector<BufferUploadWorker*> uploads;
    std::vector<BufferUploadWorker::Upload> tileRequests;
    std::vector<std::uint8_t> scratch;
    std::unordered_set<RenderTarget*> grownThisFrame;
    std::unordered_set<RenderTarget*> resolveScratch;
    std::unique_ptr<glisk::RenderQueryPool> gpuTimer; // two time stamps
    std::optional<double> lastGpuMilliseconds;
};

} // namespace Vosk
