// The FrameRenderer over the framebuffer renderer.
#include "vosk/app/framebuffer_frame_renderer.h"

#include <algorithm>
#include <cmath>

#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

// Lives on the stack for one drawFrame call and is handed to its helper methods. The pointers are
// borrowed, and drawFrame fills the rest from the frame, the workload and the shared state before
// the first helper runs.
struct FramebufferFrameRenderer::FrameContext {
    const Frame* frame = nullptr;
    Workload* workload = nullptr;
    GpuWorker* worker = nullptr;
    FrameInterpolation::SlotBuffers buffers;
    std::array<float, 4> scale = {1.0f, 1.0f, 0.0f, 0.0f}; // the frame's resolution scale
    std::uint32_t downsample = 1;
    std::uint32_t imageHeight = 0;
    std::uint32_t pairLimit = 0; // pairs drawn: the debugger's last pair, else all
    std::uint32_t drawLimit = 0; // draw calls drawn over all pairs
    glisk::RenderMultisampling multisampling;
    bool usesHDR = false;
    TargetRefresh refresh;
    FramebufferTexturePool* uploadTextures = nullptr;
};

// The query pool has two entries, one for the timestamp at the start of the command list and one
// for its end.
FramebufferFrameRenderer::FramebufferFrameRenderer(const Services& services)
    : descriptorSetCache(services.device), framebufferRenderer(services.device, services.builtinPipelines),
      rspProcessor(services.device), framebufferOperations(services.device, services.builtinPipelines, &changeSet),
      tileUploader(std::make_unique<BufferUploadWorker>(services.device)), services(services),
      gpuTimer(services.device->createQueryPool(2)) {}

// The upload worker may still be reading tile data, so it has to finish before the members are
// destroyed.
FramebufferFrameRenderer::~FramebufferFrameRenderer() { tileUploader->wait(); }

// The cached descriptor sets were made for particular render targets, so they are dropped along
// with the retained depth target and the tile copies.
void FramebufferFrameRenderer::resetRenderTargets() {
    descriptorSetCache.clear();
    retainedDepth.reset();
    framebufferOperations.destroyTileCopies();
    framebufferRenderer.resetResources();
}

// Finds the colour and depth targets of pair i, along with their scale and cache key. Runs twice
// per drawn frame, once from sizePairs and once from addPairCommands, and has to give both the
// same pairs. False means the pair has no colour area or no width; out is then left untouched and
// may still describe an earlier pair.
bool FramebufferFrameRenderer::resolvePairTargets(SharedFrameState& shared, const FrameContext& context, std::uint32_t i,
                                                  PairTargets& out) {
    const Frame& frame = *context.frame;
    FramebufferPair& p = context.workload->fbPairs[i];
    const FixedPointRect& extent = p.colorExtent();
    if (extent.isEmpty() || p.colorWidth == 0) {
        return false;
    }
    // The height covers both the drawn area and the viewport, and is at least 1. With a drawn area
    // ending at 180 and a viewport ending at 240, the lookup uses 240.
    std::int32_t bottom = std::max(extent.bottom(true), 1);
    if (!p.viewportExtent().isNull()) {
        bottom = std::max(bottom, p.viewportExtent().bottom(true));
    }
    PairLookup lookup;
    lookup.height = static_cast<std::uint32_t>(bottom);
    lookup.scale = {context.scale[0], context.scale[1]};
    lookup.onScreen = true;
    std::uint32_t downsample = context.downsample;
    // Works on local copies, so a halved scale affects this pair only and the next one starts from
    // the frame's scale again.
    halveScaleForTallFramebuffer(lookup.height, context.imageHeight, lookup.scale, downsample);
    lookUpPairTargets(shared.framebufferTracker, shared.renderTargetManager, p, lookup, i, out);
    // A pair without a depth framebuffer borrows the renderer's retained depth target, which has
    // no RAM contents behind it.
    if (out.depth == nullptr) {
        out.depthTarget = retainedDepth.get();
    }
    if (frame.outputTarget != nullptr && out.colorTarget == frame.outputTarget) {
        // Each output target has framebuffer objects of its own.
        out.key.discriminator = frame.outputIndex + 1;
    }
    const std::int32_t misalignment = static_cast<std::int32_t>(out.scaled.misalignment);
    if (out.depth != nullptr) {
        out.depthTarget->resolutionScale = out.scale;
    }
    // The scale and misalignment are stored on the colour target, or on the depth target if there
    // is no colour. addPairCommands picks the owner by the same rule when it reads misalignX back.
    RenderTarget* owner = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
    owner->resolutionScale = out.scale;
    owner->downsampleMultiplier = downsample;
    owner->misalignX = misalignment;
    // The remainder up to one scaled pixel: with a scale of 4 and a misalignment of 1 it is 3. An
    // aligned target gets 0 rather than the full 4.
    owner->invMisalignX = misalignment != 0 ? static_cast<std::uint32_t>(std::lroundf(out.scale[1]) - misalignment) : 0u;
    return true;
}

// Brings the targets of all pairs to their final size before any pair's commands are prepared. A
// later pair may enlarge a target that an earlier one uses, so sizing while drawing would
// invalidate what had been set up already.
void FramebufferFrameRenderer::sizePairs(SharedFrameState& shared, FrameContext& context) {
    Workload& w = *context.workload;
    sizing.begin();
    grownThisFrame.clear();
    resolveScratch.clear();
    PairTargets t;
    for (std::uint32_t i = 0; i < context.pairLimit; i++) {
        if (resolvePairTargets(shared, context, i, t)) {
            if (t.color != nullptr) {
                changeSet.forAddress(t.color->addressStart).collapse();
            }
            if (t.depth != nullptr) {
                changeSet.forAddress(t.depth->addressStart).collapse();
            }
            sizing.resize(context.worker, t, retainedDepth, context.multisampling, context.usesHDR);
            // drawPairs takes targets out of this set as it reaches them and clears them before
            // their first use.
            if (t.colorGrew) {
                grownThisFrame.insert(t.colorTarget);
            }
            if (t.depthGrew) {
                grownThisFrame.insert(t.depthTarget);
            }
        }
        // A tile copy's source target that grows is filled again from RAM by the copy itself.
        for (const auto* operations : {&w.fbPairs[i].startOperations, &w.fbPairs[i].endOperations}) {
            framebufferOperations.prepareOperations(context.worker, shared.framebufferTracker, *operations, context.scale,
                                                    shared.renderTargetManager, resolveScratch);
        }
    }
    // Done after the loop, because a later pair can still enlarge a colour target that was already
    // matched with a depth target. Only then is the size that the depth must reach known.
    for (auto& [color, depth] : sizing.targetPairs) {
        if (depth->resize(context.worker, color->width, color->height)) {
            grownThisFrame.insert(depth);
            sizing.grown.insert(depth);
        }
    }
    // Targets grown for tile copies go into sizing.grown for finish, but not into grownThisFrame,
    // so drawPairs does not clear them on that account.
    sizing.grown.insert(resolveScratch.begin(), resolveScratch.end());
    resolveScratch.clear();
    sizing.finish(context.worker, descriptorSetCache, false);
}

// Looks the pairs up again at their final size and gives the framebuffer renderer one entry for
// each pair that has a target. The pairs list is filled in the same order, which drawPairs relies
// on when it records entries by a running number.
void FramebufferFrameRenderer::addPairCommands(SharedFrameState& shared, FrameContext& context) {
    Workload& w = *context.workload;
    const FrameConfiguration* configuration = context.frame->configuration;
    pairs.clear();
    std::uint32_t drawCallsBefore = 0;
    PairTargets t;
    for (std::uint32_t i = 0; i < context.pairLimit; i++) {
        const FramebufferPair& p = w.fbPairs[i];
        const std::uint32_t before = drawCallsBefore;
        // Counted before the lookup can skip the pair, because drawLimit runs over the draw calls
        // of all pairs, including those without a target.
        drawCallsBefore += p.drawCallCount;
        if (!resolvePairTargets(shared, context, i, t)) {
            continue;
        }
        const RenderTarget* owner = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
        FramebufferRenderer::PairParams params;
        params.worker = context.worker;
        params.cacheEntry = descriptorSetCache.get(t.key, t.colorTarget, t.depthTarget);
        params.workload = &w;
        params.pairIndex = i;
        params.nativeWidth = t.nativeWidth;
        params.nativeHeight = t.nativeHeight;
        params.scaledWidth = t.scaled.width;
        params.scaledHeight = t.scaled.height;
        params.rasterShaderPool = services.rasterShaderPool;
        params.resolutionScale = t.scale;
        params.horizontalMisalignment = static_cast<float>(owner->misalignX);
        params.frameCounter = w.frameCounter;
        params.suppressDraws = w.frameFlag;
        params.ubershadersOnly = w.frameFlag;
        // Splits the frame's limit among the pairs. With a limit of 13 and pairs of 10 and 8
        // calls, the first draws 10, the second 3 and later ones 0. The comparison keeps the
        // unsigned subtraction from wrapping once the limit is used up.
        params.drawCallLimit = context.drawLimit > before ? std::min(p.drawCallCount, context.drawLimit - before) : 0u;
        // Without a configuration these parameters keep the values PairParams starts with.
        if (configuration != nullptr) {
            params.sourceAspect = configuration->originalAspect;
            params.targetAspect = configuration->targetAspect;
            params.extendedOriginWeight = configuration->extendedAspect;
            params.rectangleDither = configuration->ditherPostBlendNoise ? 1 : 0;
            params.singlePassDither = configuration->ditherPostBlendNoiseNegative ? 1 : 0;
        }
        framebufferRenderer.addFramebufferPair(params);
        pairs.push_back(t);
    }
}

// Resolves the textures of the draw calls' tiles, then starts uploading the GPU tile array. The
// worker reads that array directly, so it must not change until drawFrame has waited for the
// uploads.
void FramebufferFrameRenderer::resolveTiles(FrameContext& context) {
    DrawData& data = context.workload->drawData;
    // The two arrays are walked in parallel, so the shorter one sets the count. If either is
    // empty, nothing is uploaded.
    const std::size_t tileCount = std::min(data.callTiles.size(), data.gpuTiles.size());
    if (tileCount == 0) {
        return;
    }
    framebufferRenderer.resolveDrawTextures(data.callTiles.data(), static_cast<std::uint32_t>(tileCount), data.gpuTiles.data(),
                                            &framebufferOperations, services.textureCache, context.workload->frameCounter);
    tileRequests.clear();
    BufferUploadWorker::Upload upload;
    upload.data = data.gpuTiles.data();
    upload.end = data.gpuTiles.size();
    upload.stride = sizeof(GPUTile);
    upload.bufferFlags = glisk::RenderBufferFlag::STORAGE;
    upload.bufferPair = &context.buffers.draw->slots[DrawBuffers::SlotGpuTiles];
    tileRequests.push_back(upload);
    tileUploader->submit(tileRequests);
    // Puts the worker on the frame's list, so that its copy is recorded and drawFrame waits for it
    // before executing.
    uploads.push_back(tileUploader.get());
}

// Brings one target up to date before its pair is drawn: clear it if needed, copy in pending
// contents, then draw stored RAM rows on top. The order matters, as a later clear would wipe the
// rest. Returns the result of drawStoredRows, which drawPairs uses to decide whether depth counts
// as modified.
bool FramebufferFrameRenderer::refreshTarget(FrameContext& context, Framebuffer& fb, RenderTarget* target, std::uint32_t usage,
                                             bool reset, bool grew, std::uint32_t fmt, std::uint32_t pairIndex) {
    // A reset framebuffer starts again from what RAM holds; a target set up again this frame has
    // no contents yet.
    if (reset) {
        fb.resetCopyRect();
    }
    if (reset || grew) {
        if (usage == RenderTargetUsageDepth) {
            target->clearDepthTarget(context.worker);
        } else {
            target->clearColorTarget(context.worker);
        }
        // The clear removed the rows loaded earlier, so the count restarts and they can be drawn
        // again.
        fb.ramRowsLoaded = 0;
    }
    // After a reset RAM is the source, so contents pending from other targets are not copied over
    // it.
    if (!reset) {
        copyPendingContents(context.refresh, fb, target, usage);
    }
    return drawStoredRows(context.refresh, fb, target, usage, fmt, pairIndex);
}

// Keeps one record for each distinct combination of fields, so several pairs drawing into the same
// target at the same size leave a single entry. A null target is ignored.
void FramebufferFrameRenderer::noteTarget(const RenderTarget* target, bool output) {
    if (target == nullptr) {
        return;
    }
    const DrawnTarget drawn{target->address, target->usage, target->width, target->height, output};
    if (std::find(lastFrame.targets.begin(), lastFrame.targets.end(), drawn) == lastFrame.targets.end()) {
        lastFrame.targets.push_back(drawn);
    }
}

// Records the frame in pair order: start operations, target refresh, the draws, bookkeeping for
// the framebuffers written, then end operations. Expects sizePairs and addPairCommands to have run
// for the same context.
void FramebufferFrameRenderer::drawPairs(SharedFrameState& shared, FrameContext& context) {
    Workload& w = *context.workload;
    const Frame& frame = *context.frame;
    GpuWorker* worker = context.worker;
    const BuiltinPipelines* pipelines = services.builtinPipelines;
    // Stands in when the workload has no uploaded textures, so the operations can take a reference
    // in either case.
    FramebufferTexturePool emptyPool;
    FramebufferTexturePool& uploaded = context.uploadTextures != nullptr ? *context.uploadTextures : emptyPool;
    auto perform = [&](const std::vector<FramebufferOperation>& operations, std::uint32_t i) {
        framebufferOperations.performOperations(worker, shared.framebufferTracker, uploaded, w.ramStore, pipelines,
                                                services.textureCache, operations, shared.renderTargetManager, context.scale, i,
                                                w.frameCounter);
    };
    const bool multisampled = context.multisampling.sampleCount > 1;
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < context.pairLimit; i++) {
        const FramebufferPair& p = w.fbPairs[i];
        perform(p.startOperations, i);
        // The list leaves out pairs without a target, so it is matched by index. If pair 1 of
        // three was skipped, it holds 0 and 2, and at i = 1 nothing is drawn. The start and end
        // operations of pair 1 still run.
        if (next < pairs.size() && pairs[next].pairIndex == i) {
            const PairTargets& t = pairs[next++];
            const bool output = frame.outputTarget != nullptr && t.colorTarget == frame.outputTarget;
            if (t.color != nullptr) {
                // An output target holds an earlier frame: it always starts afresh.
                const bool grew = grownThisFrame.erase(t.colorTarget) != 0 || output;
                refreshTarget(context, *t.color, t.colorTarget, RenderTargetUsageColor, p.colorReset != 0, grew, p.colorFmt, i);
            }
            bool depthUploaded = false;
            bool depthWasColor = false;
            const bool depthGrew = grownThisFrame.erase(t.depthTarget) != 0;
            if (t.depth != nullptr) {
                // Read before the bookkeeping below overwrites modifiedUsage. If colour was the
                // last thing written here, the framebuffer must be marked as depth even when the
                // pair writes no depth.
                depthWasColor = t.depth->modifiedUsage == RenderTargetUsageColor;
                // Without a colour target the pair's colour fields describe the depth framebuffer,
                // so its reset flag comes from there. The choice of drawExtents below follows the
                // same rule.
                const bool reset = (t.color != nullptr ? p.depthReset : p.colorReset) != 0;
                depthUploaded = refreshTarget(context, *t.depth, t.depthTarget, RenderTargetUsageDepth, reset, depthGrew, 5, i);
            } else if (depthGrew) {
                t.depthTarget->clearDepthTarget(worker);
            }
            framebufferRenderer.recordFramebufferPair(worker, pairsDrawn++);
            // With multisampling drawFrame installs no override, so the output target has not been
            // drawn into. The selected pair's colour is resolved into it here, right after that
            // pair is drawn.
            if (multisampled && frame.outputTarget != nullptr && i == frame.selectedPair && t.colorTarget != nullptr) {
                frame.outputTarget->resize(worker, t.colorTarget->width, t.colorTarget->height);
                frame.outputTarget->resolveFromTarget(worker, t.colorTarget, pipelines);
                noteTarget(frame.outputTarget, true);
            }
            // Colour and depth of one pair share the same operation id, so they count as used at
            // the same moment.
            const std::uint64_t operation = shared.framebufferTracker.nextOperationId();
            if (t.color != nullptr) {
                Framebuffer& c = *t.color;
                c.modifiedRect.merge(p.drawExtents[0].scaled(t.scale[0], t.scale[1]));
                c.modifiedUsage = RenderTargetUsageColor;
                c.fmt = p.colorFmt;
                c.lastUseId = operation;
            }
            const FixedPointRect& depthExtent = t.color != nullptr ? p.drawExtents[2] : p.drawExtents[0];
            // Depth is marked as modified only if something was drawn and its contents could have
            // changed: the pair has depth alone, writes depth, loaded rows from RAM, or took over
            // a framebuffer last used as colour. A pair that only tests against depth leaves the
            // record alone.
            if (t.depth != nullptr && !depthExtent.isNull() &&
                (t.color == nullptr || p.depthWrite != 0 || depthUploaded || depthWasColor)) {
                Framebuffer& d = *t.depth;
                d.modifiedRect.merge(depthExtent.scaled(t.scale[0], t.scale[1]));
                d.modifiedUsage = RenderTargetUsageDepth;
                d.fmt = 5;
                d.lastUseId = operation;
            }
            noteTarget(t.colorTarget, output);
            noteTarget(t.depthTarget, false);
        }
        // Runs after the draws, so copies made at the end of a pair see what it has drawn. It also
        // runs for pairs without a target.
        perform(p.endOperations, i);
    }
}

// Draws one workload from start to finish and returns after the GPU is done. Targets are sized
// first, then commands are recorded while upload workers may still be copying, and the list is
// executed only after those workers finish. A missing worker or buffer set ends the call early,
// without calling the frame observer.
void FramebufferFrameRenderer::drawFrame(SharedFrameState& shared, const Frame& frame) {
    pairsDrawn = 0;
    // Reset field by field: the target list keeps its capacity from frame to frame.
    lastFrame.workloadId = 0;
    lastFrame.frameIndex = 0;
    lastFrame.targets.clear();
    // Cleared up front, so a frame that is not timed reports no value instead of the one before.
    lastGpuMilliseconds.reset();
    FrameContext context;
    context.frame = &frame;
    context.workload = frame.workload;
    context.worker = frame.worker;
    Workload& w = *frame.workload;
    lastFrame.workloadId = w.workloadId;
    lastFrame.frameIndex = frame.frameIndex;
    if (services.buffers) {
        context.buffers = services.buffers(w);
    }
    GpuWorker* worker = frame.worker;
    if (worker == nullptr || context.buffers.draw == nullptr || context.buffers.processed == nullptr) {
        return;
    }
    if (frame.configuration != nullptr) {
        context.scale = {frame.configuration->scaleX, frame.configuration->scaleY, 0.0f, 0.0f};
        context.downsample = frame.configuration->downsample;
    }
    context.imageHeight = w.viSummary.height;
    context.multisampling = shared.multisampling;
    context.usesHDR = shared.usesHDR;
    // The debugger index is inclusive and a negative one means no limit. Index 2 of 5 pairs draws
    // 3, and index 9 is capped at 5.
    context.pairLimit =
        w.screenState.debuggerFramebufferIndex >= 0
            ? std::min<std::uint32_t>(w.fbPairCount, static_cast<std::uint32_t>(w.screenState.debuggerFramebufferIndex) + 1)
            : w.fbPairCount;
    // Not capped here: addPairCommands takes the smaller of this limit and each pair's own count.
    context.drawLimit = w.screenState.debuggerDrawCallIndex >= 0
                            ? static_cast<std::uint32_t>(w.screenState.debuggerDrawCallIndex) + 1
                            : w.drawCallTotal;
    context.uploadTextures = services.uploadTextures ? services.uploadTextures(w) : nullptr;
    context.refresh.worker = worker;
    context.refresh.manager = &shared.renderTargetManager;
    context.refresh.changes = &changeSet;
    context.refresh.pool = &texturePool;
    context.refresh.ramStore = &w.ramStore;
    context.refresh.pipelines = services.builtinPipelines;
    context.refresh.scratch = &scratch;

    shared.framebufferTracker.resetFrameFlags();
    // Shared by both paths, so framebuffers on the discard lists are destroyed even when the
    // workload draws nothing.
    auto discardFramebuffers = [&] {
        for (std::uint32_t i = 0; i < context.pairLimit; i++) {
            if (!w.fbPairs[i].discardList.empty()) {
                shared.framebufferTracker.destroyFramebuffers(w.fbPairs[i].discardList);
            }
        }
    };
    // A frame with nothing to draw (one of those sent while no game runs) would record and wait
    // for a list that changes no target: it submits none, and nothing is set up for it. No pair
    // of it finds a target (each has an empty colour extent), so none is looked up, sized or
    // brought up to date; the first frame that draws into a target does that.
    if (w.drawsNothing()) {
        discardFramebuffers();
        if (frame.work != nullptr) {
            // These uploads were started before drawFrame was called, so they are waited for even
            // though no command list will use them.
            for (BufferUploadWorker* u : frame.work->uploads) {
                u->wait();
            }
        }
        if (services.frameObserver) {
            services.frameObserver(lastFrame);
        }
        return;
    }
    // Without multisampling the selected target can be drawn straight into the output target. The
    // override is set before the first lookup, so that sizing and command setup both find it, and
    // it is removed once the GPU has finished.
    const bool overrideTarget = frame.outputTarget != nullptr && context.multisampling.sampleCount <= 1;
    if (overrideTarget) {
        shared.renderTargetManager.setOverride(frame.selection, frame.outputTarget);
    }

    ProcessedVertexBuffers& processed = *context.buffers.processed;
    processed.resetVertexOffsets();
    RSPProcessor::SetupInput input;
    input.worker = worker;
    input.drawData = &w.drawData;
    input.drawBuffers = context.buffers.draw;
    input.processedBuffers = &processed;
    input.prevFrameWeight = frame.previousWeight;
    input.curFrameWeight = frame.currentWeight;
    rspProcessor.setup(input);

    sizePairs(shared, context);
    // Taken before any cached texture is resolved and given back after worker->wait, so the lock
    // covers both recording and execution.
    if (services.textureCache != nullptr) {
        services.textureCache->incrementLock();
    }
    discardFramebuffers();
    texturePool.releaseAll();
    framebufferOperations.resetOperationCount();
    worker->commandList->begin();
    const bool timed = gpuTimer && gpuTimer->getCount() == 2;
    if (timed) {
        // Queries must be reset before they are written again, and the pool is reused from frame
        // to frame.
        worker->commandList->resetQueryPool(gpuTimer.get(), 0, 2);
        worker->commandList->writeTimestamp(gpuTimer.get(), 0);
    }
    framebufferRenderer.beginFrame(worker, 0, w.resolutionScale, context.multisampling);
    addPairCommands(shared, context);
    // Pending texture uploads finish before the cache's state is copied for this frame.
    if (services.textureCache != nullptr) {
        services.textureCache->waitForUploads();
    }
    framebufferRenderer.copyTextureCacheState(services.textureCache);

    // Must precede resolveTiles, which adds the tile worker to this list. The interpolation
    // workers are appended after it.
    uploads.clear();
    resolveTiles(context);
    if (frame.work != nullptr) {
        uploads.insert(uploads.end(), frame.work->uploads.begin(), frame.work->uploads.end());
    }
    framebufferRenderer.submitDrawData(worker, *context.buffers.draw, processed, w);
    framebufferRenderer.recordBufferUploads(worker, uploads, &rspProcessor, processed);
    // Set by prepareFrame only when a slot was prepared. Recorded after the buffer uploads and
    // before the draws, which use the processed vertices.
    if (frame.work != nullptr && frame.work->worldVertices && frame.interpolation != nullptr) {
        frame.interpolation->worldVertexPass.record(worker, *services.builtinPipelines, processed);
    }

    drawPairs(shared, context);
    if (timed) {
        worker->commandList->writeTimestamp(gpuTimer.get(), 1);
    }
    worker->commandList->end();
    framebufferRenderer.waitForUploads();
    // The copies were recorded while the workers could still be filling their buffers, so
    // execution has to wait until each of them is done.
    for (BufferUploadWorker* u : uploads) {
        u->wait();
    }
    worker->execute();
    framesSubmitted++;
    // Blocks until the GPU is finished. The timestamps can be read only then, and the texture lock
    // and the override are released afterwards.
    worker->wait();
    if (timed) {
        gpuTimer->queryResults();
        const std::uint64_t* stamps = gpuTimer->getResults();
        // The stamps are unsigned, so an end before the start would wrap to a huge value; the
        // result then stays empty. Otherwise nanoseconds become milliseconds, 2500000 giving 2.5.
        if (stamps[1] >= stamps[0]) {
            lastGpuMilliseconds = double(stamps[1] - stamps[0]) / 1e6;
        }
    }
    if (services.textureCache != nullptr) {
        services.textureCache->decrementLock();
    }
    if (overrideTarget) {
        shared.renderTargetManager.removeOverride(frame.selection);
    }
    if (services.frameObserver) {
        services.frameObserver(lastFrame);
    }
}

} // namespace Vosk
