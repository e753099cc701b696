// The FrameRenderer over the framebuffer renderer: each produced frame draws the workload's
// framebuffer pairs into their render targets on the workload's GPU worker, after the frame's
// interpolation uploads and world-vertex pass. For the extra frames of an interpolated workload
// the presented framebuffer renders into the frame's output target.
//
// Kept simple for now: pairs render at native resolution; a pair's target is cleared when the
// pair resets its colour image, when the target is new or was resized, and when it is an output
// target; rows written through RAM are not uploaded, the tracker's framebuffer operations do not
// run, and multisampled targets are not resolved into output targets.
//
// Thread: "Vosk Workload" (drawFrame holds the render-target and GPU mutexes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vosk/app/workload_processing.h"
#include "vosk/frame/framebuffer_renderer.h"
#include "vosk/gpu/rsp_processor.h"

namespace Vosk {

class RasterShaderPool;
class TextureCache;

class FramebufferFrameRenderer final : public FrameRenderer {
public:
    struct Services {
        glisk::RenderDevice* device = nullptr;
        const BuiltinPipelines* builtinPipelines = nullptr;
        RasterShaderPool* rasterShaderPool = nullptr;
        TextureCache* textureCache = nullptr; // optional
        FrameInterpolation::BufferSource buffers;
    };

    explicit FramebufferFrameRenderer(const Services& services);
    ~FramebufferFrameRenderer() override;

    void drawFrame(SharedFrameState& shared, const Frame& frame) override;
    void resetRenderTargets() override;
    void nextFrameCounter() override { framebufferRenderer.incrementFrameCount(); }

    DescriptorSetCache descriptorSetCache;
    FramebufferRenderer framebufferRenderer;
    RSPProcessor rspProcessor;
    std::unique_ptr<RenderTarget> retainedDepth; // pairs without a depth image
    std::unique_ptr<BufferUploadWorker> tileUploader;
    std::uint32_t pairsDrawn = 0; // in the last frame

private:
    struct PairTargets {
        std::uint32_t index = 0;
        DescriptorSetCache::Key key;
        RenderTarget* color = nullptr;
        RenderTarget* depth = nullptr;
        std::uint32_t width = 0, height = 0;
        bool clearColor = false, clearDepth = false;
    };
    bool collectPair(SharedFrameState& shared, const Frame& frame, std::uint32_t index, PairTargets& out);

    Services services;
    std::vector<PairTargets> pairs;
    std::vector<BufferUploadWorker*> uploads;
    std::vector<BufferUploadWorker::Upload> tileRequests;
};

} // namespace Vosk
