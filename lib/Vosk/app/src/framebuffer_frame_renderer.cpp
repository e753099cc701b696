// The FrameRenderer over the framebuffer renderer.
#include "vosk/app/framebuffer_frame_renderer.h"

#include <algorithm>

#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

FramebufferFrameRenderer::FramebufferFrameRenderer(const Services& services)
    : descriptorSetCache(services.device), framebufferRenderer(services.device, services.builtinPipelines),
      rspProcessor(services.device), tileUploader(std::make_unique<BufferUploadWorker>(services.device)), services(services) {}

FramebufferFrameRenderer::~FramebufferFrameRenderer() { tileUploader->wait(); }

void FramebufferFrameRenderer::resetRenderTargets() {
    descriptorSetCache.clear();
    retainedDepth.reset();
}

bool FramebufferFrameRenderer::collectPair(SharedFrameState& shared, const Frame& frame, std::uint32_t i, PairTargets& out) {
    Workload& w = *frame.workload;
    FramebufferPair& p = w.fbPairs[i];
    const FixedPointRect& extent = p.colorExtent();
    if (extent.isEmpty() || p.colorWidth == 0) {
        return false;
    }
    const auto height = static_cast<std::uint32_t>(std::max(extent.bottom(true), 1));
    GpuWorker* worker = frame.worker;
    Framebuffer& color = shared.framebufferTracker.get(p.colorAddress, p.colorSiz, p.colorWidth, height);
    out = PairTargets{};
    out.index = i;
    out.key.color = {color.addressStart, color.width, color.siz, RenderTargetUsageColor};
    out.color = shared.renderTargetManager.get(out.key.color);
    if (frame.outputTarget != nullptr && out.color == frame.outputTarget) {
        // Each output target has framebuffer objects of its own.
        out.key.discriminator = frame.outputIndex + 1;
        out.clearColor = true;
    }
    out.width = std::max(color.width, out.color->width);
    out.height = std::max(height, out.color->height);
    const bool usesDepth = p.depthRead != 0 || p.depthWrite == 1;
    if (usesDepth) {
        Framebuffer& depth = shared.framebufferTracker.get(p.depthAddress, 2, p.colorWidth, height);
        depth.usedAsDepth = true;
        out.key.depth = {depth.addressStart, depth.width, depth.siz, RenderTargetUsageDepth};
        out.depth = shared.renderTargetManager.get(out.key.depth);
        out.width = std::max(out.width, out.depth->width);
        out.height = std::max(out.height, out.depth->height);
    } else {
        if (!retainedDepth) {
            retainedDepth = std::make_unique<RenderTarget>(0, RenderTargetUsageDepth, shared.multisampling, shared.usesHDR);
        }
        out.depth = retainedDepth.get();
    }
    const bool colorNew = out.color->isEmpty();
    if (out.color->resize(worker, out.width, out.height) || colorNew) {
        descriptorSetCache.removeTarget(out.color);
        out.clearColor = true;
    }
    const bool depthNew = out.depth->isEmpty();
    if (depthNew && out.depth == retainedDepth.get()) {
        out.depth->setupDepth(worker, out.width, out.height);
    }
    if (out.depth->resize(worker, out.width, out.height) || depthNew) {
        descriptorSetCache.removeTarget(out.depth);
        out.clearDepth = true;
    }
    out.clearColor = out.clearColor || p.colorReset != 0;
    out.clearDepth = out.clearDepth || p.depthReset != 0;
    return true;
}

void FramebufferFrameRenderer::drawFrame(SharedFrameState& shared, const Frame& frame) {
    pairsDrawn = 0;
    Workload& w = *frame.workload;
    GpuWorker* worker = frame.worker;
    FrameInterpolation::SlotBuffers buffers;
    if (services.buffers) {
        buffers = services.buffers(w);
    }
    if (worker == nullptr || buffers.draw == nullptr || buffers.processed == nullptr) {
        return;
    }
    const bool overrideTarget = frame.outputTarget != nullptr && shared.multisampling.sampleCount <= 1;
    if (overrideTarget) {
        shared.renderTargetManager.setOverride(frame.selection, frame.outputTarget);
    }

    pairs.clear();
    for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
        PairTargets t;
        if (collectPair(shared, frame, i, t)) {
            pairs.push_back(t);
        }
    }

    ProcessedVertexBuffers& processed = *buffers.processed;
    processed.resetVertexOffsets();
    RSPProcessor::SetupInput input;
    input.worker = worker;
    input.drawData = &w.drawData;
    input.drawBuffers = buffers.draw;
    input.processedBuffers = &processed;
    input.prevFrameWeight = frame.previousWeight;
    input.curFrameWeight = frame.currentWeight;
    rspProcessor.setup(input);

    if (services.textureCache != nullptr) {
        services.textureCache->incrementLock();
    }
    worker->commandList->begin();
    framebufferRenderer.beginFrame(worker, 0, 1.0f, shared.multisampling);
    for (const PairTargets& t : pairs) {
        FramebufferRenderer::PairParams params;
        params.worker = worker;
        params.cacheEntry = descriptorSetCache.get(t.key, t.color, t.depth);
        params.workload = &w;
        params.pairIndex = t.index;
        params.nativeWidth = params.scaledWidth = w.fbPairs[t.index].colorWidth;
        params.nativeHeight = params.scaledHeight = t.height;
        params.rasterShaderPool = services.rasterShaderPool;
        params.frameCounter = w.frameCounter;
        params.suppressDraws = w.frameFlag;
        if (frame.configuration != nullptr) {
            params.sourceAspect = frame.configuration->originalAspect;
            params.targetAspect = frame.configuration->targetAspect;
            params.extendedOriginWeight = frame.configuration->extendedAspect;
            params.rectangleDither = frame.configuration->ditherPostBlendNoise ? 1 : 0;
            params.singlePassDither = frame.configuration->ditherPostBlendNoiseNegative ? 1 : 0;
        }
        framebufferRenderer.addFramebufferPair(params);
    }
    if (services.textureCache != nullptr) {
        services.textureCache->waitForUploads();
    }
    framebufferRenderer.copyTextureCacheState(services.textureCache);

    uploads.clear();
    DrawData& data = w.drawData;
    const std::size_t tileCount = std::min(data.callTiles.size(), data.gpuTiles.size());
    if (tileCount != 0) {
        framebufferRenderer.resolveDrawTextures(data.callTiles.data(), static_cast<std::uint32_t>(tileCount),
                                                data.gpuTiles.data(), nullptr, services.textureCache, w.frameCounter);
        tileRequests.clear();
        BufferUploadWorker::Upload upload;
        upload.data = data.gpuTiles.data();
        upload.end = data.gpuTiles.size();
        upload.stride = sizeof(GPUTile);
        upload.bufferFlags = glisk::RenderBufferFlag::STORAGE;
        upload.bufferPair = &buffers.draw->slots[DrawBuffers::SlotGpuTiles];
        tileRequests.push_back(upload);
        tileUploader->submit(tileRequests);
        uploads.push_back(tileUploader.get());
    }
    if (frame.work != nullptr) {
        uploads.insert(uploads.end(), frame.work->uploads.begin(), frame.work->uploads.end());
    }
    framebufferRenderer.submitDrawData(worker, *buffers.draw, processed, w);
    framebufferRenderer.recordBufferUploads(worker, uploads, &rspProcessor, processed);
    if (frame.work != nullptr && frame.work->worldVertices && frame.interpolation != nullptr) {
        frame.interpolation->worldVertexPass.record(worker, *services.builtinPipelines, processed);
    }

    for (const PairTargets& t : pairs) {
        if (t.clearColor) {
            t.color->clearColorTarget(worker);
        }
        if (t.clearDepth) {
            t.depth->clearDepthTarget(worker);
        }
        framebufferRenderer.recordFramebufferPair(worker, pairsDrawn++);
        shared.framebufferTracker.nextOperationId();
    }
    worker->commandList->end();
    framebufferRenderer.waitForUploads();
    for (BufferUploadWorker* u : uploads) {
        u->wait();
    }
    worker->execute();
    worker->wait();
    if (services.textureCache != nullptr) {
        services.textureCache->decrementLock();
    }
    if (overrideTarget) {
        shared.renderTargetManager.removeOverride(frame.selection);
    }
}

} // namespace Vosk
