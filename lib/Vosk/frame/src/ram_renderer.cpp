/*
 * Draws a workload's framebuffer pairs at native size and puts the resulting pixels back in guest
 * RDRAM. renderToRAM sizes the targets, then walks the pairs and closes a batch wherever a pair
 * needs a sync; submitFramebufferPairs records, executes and reads back that batch. Inside a
 * batch, drawSide prepares a target from a pending copy, a clear or guest rows, and changeSet
 * holds the copies taken after the draw until they are read into RDRAM. firstUnsubmitted,
 * tileUploadStart and the sizing lists carry state between batches, and beginBatch must open the
 * command list before recording. The CPU upload methods share the tracker and worker, and wait for
 * earlier work first.
 */
#include "vosk/frame/ram_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "vosk/core/state.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

namespace {
constexpr std::uint32_t NoDither = 3; // the write-back pass's pattern code for "no dither"
// Passed when framebuffer operations are prepared and when they are performed; the two must agree,
// since the first sizes the targets that the second uses.
const std::array<float, 4> NativeScale = {1.0f, 1.0f, 0.0f, 0.0f};

std::uint64_t nanosecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}
} // namespace

// Publishes this renderer and its changeSet through state.writeBacks as raw pointers, so the
// object must keep its address while registered. The destructor takes them back.
RAMFrameRenderer::RAMFrameRenderer(State& state, const Services& services)
    : descriptorSetCache(services.worker->device), framebufferRenderer(services.worker->device, services.builtinPipelines),
      framebufferOperations(services.worker->device, services.builtinPipelines, &changeSet),
      rspProcessor(services.worker->device), state(state), services(services) {
    tileUploadWorker = std::make_unique<BufferUploadWorker>(services.worker->device);
    renderTargetManager.setMultisampling(multisampling);
    renderTargetManager.setUsesHDR(services.builtinPipelines->usesHDR);
    state.writeBacks.ramRenderer = this;
    state.writeBacks.ramCopySource = &changeSet;
}

RAMFrameRenderer::~RAMFrameRenderer() {
    // A renderer constructed later may have replaced these pointers, so each is cleared only if it
    // still refers to this object.
    if (state.writeBacks.ramRenderer == this) {
        state.writeBacks.ramRenderer = nullptr;
    }
    if (state.writeBacks.ramCopySource == &changeSet) {
        state.writeBacks.ramCopySource = nullptr;
    }
    // The last batch of a frame may have been left running. Members such as targets and textures
    // are destroyed after this body, so the GPU has to be finished with them by then.
    if (!services.worker->isComplete(services.worker->submitted)) {
        services.worker->wait();
    }
    tileUploadWorker->wait();
}

// Looks the pair up afresh in each pass over the batch instead of keeping the results, and works
// out which rows and columns go back to RAM. An empty colour extent returns false even if the
// depth extent is not empty. workload must be set first.
bool RAMFrameRenderer::findPair(std::uint32_t i, PairTargets& out, WriteBackRows& rows) {
    FramebufferPair& p = workload->fbPairs[i];
    const FixedPointRect& e0 = p.colorExtent();
    const FixedPointRect& e2 = p.depthExtent();
    if (e0.isEmpty()) {
        return false;
    }
    PairLookup lookup;
    lookup.height = static_cast<std::uint32_t>(std::max(e0.bottom(true), 0));
    lookUpPairTargets(state.framebuffers.framebufferTracker, renderTargetManager, p, lookup, i, out);
    rows = WriteBackRows();
    rows.colourWidth = p.colorWidth;
    // A pair at most one row high writes back only up to its right edge: with a colour width of
    // 320 and an extent ending at x 64, 64 pixels are written, and the rest of the row in guest
    // memory is left alone. Taller pairs write whole rows.
    if (lookup.height < 2) {
        rows.colourWidth = std::min<std::uint32_t>(p.colorWidth, static_cast<std::uint32_t>(std::max(e0.right(true), 0)));
    }
    rows.colourTop = static_cast<std::uint32_t>(std::max(e0.top(false), 0));
    rows.colourBottom = lookup.height;
    // Without a depth framebuffer or a depth extent the depth fields keep their reset values.
    // Callers take a depthWidth of zero to mean that no depth goes back to RAM.
    if (out.depth != nullptr && !e2.isEmpty()) {
        rows.depthWidth = e2.bottom(true) <= 1
                              ? std::min<std::uint32_t>(p.colorWidth, static_cast<std::uint32_t>(std::max(e2.right(true), 0)))
                              : p.colorWidth;
        rows.depthTop = static_cast<std::uint32_t>(std::max(e2.top(false), 0));
        rows.depthBottom = static_cast<std::uint32_t>(std::max(e2.bottom(true), 0));
    }
    return true;
}

void RAMFrameRenderer::beginBatch() {
    GpuWorker* worker = services.worker;
    // A deferred batch of the previous frame may still use the list.
    if (!worker->isComplete(worker->submitted)) {
        worker->wait();
    }
    // Textures of the previous batch can be released only after the wait above, as its commands
    // may sample them.
    framebufferTexturePool.releaseAll();
    worker->commandList->begin();
    framebufferOperations.resetOperationCount();
    framebufferRenderer.beginFrame(worker, 0, workload->resolutionScale, multisampling);
    // Restarts with each batch because recordFramebufferPair is given a pair's position within the
    // batch, not its index in the workload.
    pairRecordCounter = 0;
}

// Runs in three stages: size the targets for the whole frame, replay loads while submitting
// batches, then submit what remains. The cursors belong to the caller and advance as loads are
// replayed; tileCursor points at the caller's variable, so submitFramebufferPairs sees its current
// value.
void RAMFrameRenderer::renderToRAM(State&, Workload& w, std::uint64_t& loadCursor, std::uint64_t& tileCursorRef,
                                   std::uint64_t tileStart) {
    workload = &w;
    tileCursor = &tileCursorRef;
    tileUploadStart = tileStart;
    sizing.begin();
    firstUnsubmitted = 0;
    useSavedRAM = false;
    vertexProcessingRecorded = false;
    batchCount = 0;
    recordingNanoseconds = gpuNanoseconds = readbackNanoseconds = 0;
    GpuWorker* worker = services.worker;
    // A frame with nothing to draw (one of those sent while no game runs) would submit a batch
    // that changes no target and no byte of guest memory, and wait for it: it submits none, and its
    // vertices are not set up. The frame-completion callback still sees every frame.
    const bool completionCallback =
        state.config.emulatorConfig.callFrameCompletionCallback && state.writeBacks.frameCompletionCallback != nullptr;
    if (worker->isEmpty() || (w.drawsNothing() && !completionCallback)) {
        // The loads are replayed even when nothing is drawn, so the caller's cursors and the state
        // that loads leave behind do not depend on whether a batch was sent.
        for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
            state.replayLoads(w, w.fbPairs[i], loadCursor, tileCursorRef);
        }
        return;
    }

    if (services.frameServices != nullptr) {
        // The frame's vertices are processed once, by the first batch.
        ProcessedVertexBuffers& processed = services.frameServices->processedBuffers(w);
        processed.resetVertexOffsets();
        RSPProcessor::SetupInput input;
        input.worker = worker;
        input.drawData = &w.drawData;
        input.drawBuffers = &services.frameServices->drawBuffers(w);
        input.processedBuffers = &processed;
        rspProcessor.setup(input);
    }

    PairTargets f;
    WriteBackRows rows;
    // The whole frame is sized before the first batch opens. A target shared by several pairs thus
    // reaches the largest size they ask for before anything is drawn into it.
    for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
        if (!findPair(i, f, rows)) {
            continue;
        }
        changeSet.forAddress(f.color->addressStart).collapse();
        if (f.depth != nullptr) {
            changeSet.forAddress(f.depth->addressStart).collapse();
        }
        sizing.resize(worker, f, dummyDepthTarget, multisampling, services.builtinPipelines->usesHDR);
    }
    sizing.finish(worker, descriptorSetCache, true);
    // The lock spans all batches of the frame and is released after the last submission. The early
    // return above comes before it, so the count stays balanced.
    if (services.textureCache != nullptr) {
        services.textureCache->incrementLock();
    }
    beginBatch();
    const bool copyWithGPU = state.config.emulatorConfig.framebufferCopyWithGPU;
    for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
        FramebufferPair& pair = w.fbPairs[i];
        // Without GPU copies, a later pair can see earlier results only through RDRAM, so each
        // pair after the first forces a batch. Three pairs give batches of pair 0, pair 1 and pair
        // 2, the last one submitted after the loop.
        if (!copyWithGPU) {
            pair.syncRequired = i != 0 ? 1 : 0;
        }
        if (pair.syncRequired) {
            // The earlier pairs are executed and read back before this pair's loads are replayed,
            // so those loads find the finished bytes in RDRAM. Replaying first would pick up the
            // old ones.
            submitFramebufferPairs(i);
            beginBatch();
        }
        state.replayLoads(w, pair, loadCursor, tileCursorRef);
    }
    if (state.config.emulatorConfig.callFrameCompletionCallback && state.writeBacks.frameCompletionCallback != nullptr) {
        // The callback runs before the last batch is drawn and may change guest memory. The
        // framebuffers of the pairs still waiting are saved first, and useSavedRAM then makes
        // uploadRows take those saved bytes rather than what the callback left.
        for (std::uint32_t i = firstUnsubmitted; i < w.fbPairCount; i++) {
            if (findPair(i, f, rows)) {
                state.saveFramebufferRAM(*f.color, f.color->width, f.color->height);
                if (f.depth != nullptr) {
                    state.saveFramebufferRAM(*f.depth, f.depth->width, f.depth->height);
                }
            }
        }
        state.framebuffers.framebufferTracker.updateRAMHashes(state.memory.rdram, state.memory.consoleRAMSize);
        useSavedRAM = true;
        state.writeBacks.frameCompletionCallback(state.writeBacks.frameCompletionUser);
    }
    submitFramebufferPairs(w.fbPairCount);
    if (services.textureCache != nullptr) {
        services.textureCache->decrementLock();
    }
}

// Stores the guest rows that the target does not have yet in the workload's ramStore, then draws
// them from there. Expects ramRowsLoaded to be below the height, which drawSide checks; otherwise
// the row subtraction would wrap. Sizes are computed in 64 bits so that a range too large for 32
// bits is refused instead of wrapping.
bool RAMFrameRenderer::uploadRows(Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint32_t fmt,
                                  std::uint32_t pairIndex, std::uint32_t base, std::uint32_t rowBytes) {
    const std::uint32_t first = fb.ramRowsLoaded;
    const std::uint32_t rows = fb.height - first;
    const std::uint64_t a64 = static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(rowBytes) * first;
    const std::uint64_t n64 = static_cast<std::uint64_t>(rowBytes) * rows;
    if (n64 == 0 || n64 > 0xFFFFFFFFull || a64 > 0xFFFFFFFFull) {
        return false;
    }
    // The store keeps guest bytes as they lie in memory (host word order), so whole words are
    // stored from the word that holds the first byte; the upload takes them in console order.
    const auto wordStart = static_cast<std::uint32_t>(a64 & ~3ull);
    // Both ends are widened to whole words. For a first byte at 0x1002 and 5 bytes, the start
    // becomes 0x1000 and the end 0x1008, so 8 bytes are stored.
    const std::uint64_t wordEnd = (a64 + n64 + 3) & ~3ull;
    const auto wordBytes = static_cast<std::uint32_t>(wordEnd - wordStart);
    const std::uint8_t* source = state.fromRDRAM(wordStart, wordBytes);
    if (useSavedRAM) {
        for (const auto& [key, saved] : state.writeBacks.ramCopyMap) {
            const std::uint64_t end = static_cast<std::uint64_t>(saved.baseAddress) + 4ull * saved.savedWords.size();
            // A saved copy serves only if it covers the whole word range; a partial overlap is
            // passed over and RDRAM remains the source. A copy based at 0x1000 with 256 words ends
            // at 0x1400, so a range ending at 0x1404 does not use it.
            if (saved.baseAddress <= wordStart && wordEnd <= end) {
                source = reinterpret_cast<const std::uint8_t*>(saved.savedWords.data()) + (wordStart - saved.baseAddress);
                break;
            }
        }
    }
    if (source != nullptr) {
        workload->ramStore.add(pairIndex, wordStart, source, wordBytes);
    }
    // The rows count as uploaded only once they are in the target: a missing copy leaves them
    // for a later submission.
    if (!drawStoredRows(targetRefresh(), fb, target, usage, fmt, pairIndex)) {
        rowsPendingUpload += rows;
        return false;
    }
    return true;
}

// Bundles borrowed pointers for the helpers that fill targets. The ramStore belongs to the current
// workload, so the result must not be kept beyond it.
TargetRefresh RAMFrameRenderer::targetRefresh() {
    TargetRefresh r;
    r.worker = services.worker;
    r.manager = &renderTargetManager;
    r.changes = &changeSet;
    r.pool = &framebufferTexturePool;
    r.ramStore = &workload->ramStore;
    r.pipelines = services.builtinPipelines;
    r.scratch = &uploadScratch;
    return r;
}

// Brings one target up to date before its pair is drawn. A reset discards contents pending from
// the other usage; otherwise those are copied in first. uploaded reports whether guest rows were
// drawn, which submitFramebufferPairs uses to decide if depth became newer.
void RAMFrameRenderer::drawSide(Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint8_t reset, std::uint32_t fmt,
                                std::uint32_t pairIndex, std::uint32_t address, std::uint32_t rowBytes, bool& uploaded) {
    uploaded = false;
    bool copied = false;
    if (reset) {
        fb.resetCopyRect();
    } else {
        copied = copyPendingContents(targetRefresh(), fb, target, usage);
    }
    // A target that received no copy and has no loaded rows holds nothing usable, so it is
    // cleared. The row count returns to zero because a clear also wipes rows loaded earlier, and
    // the upload below then starts from the top.
    if (reset || (!copied && fb.ramRowsLoaded == 0)) {
        if (usage == RenderTargetUsageDepth) {
            target->clearDepthTarget(services.worker);
        } else {
            target->clearColorTarget(services.worker);
        }
        fb.ramRowsLoaded = 0;
    }
    if (fb.ramRowsLoaded < fb.height) {
        uploaded = uploadRows(fb, target, usage, fmt, pairIndex, address, rowBytes);
    }
}

// Handles pairs from firstUnsubmitted up to but excluding end. The order matters: operations may
// grow targets, descriptor sets are fetched after that, draw data is uploaded, commands are
// recorded and executed, and only then are results read. beginBatch must have opened the command
// list.
void RAMFrameRenderer::submitFramebufferPairs(std::uint32_t end) {
    Workload& w = *workload;
    GpuWorker* worker = services.worker;
    const std::uint32_t first = firstUnsubmitted;
    // With the callback enabled, the frame's last batch is not waited for. Its results cannot be
    // read at once, so they are queued for later, and beginBatch or the destructor waits if the
    // batch is still running.
    const bool deferred = state.config.emulatorConfig.callFrameCompletionCallback && end == w.fbPairCount;
    const auto recordingStart = std::chrono::steady_clock::now();
    for (std::uint32_t i = first; i < end; i++) {
        for (const auto* operations : {&w.fbPairs[i].startOperations, &w.fbPairs[i].endOperations}) {
            framebufferOperations.prepareOperations(worker, state.framebuffers.framebufferTracker, *operations, NativeScale,
                                                    renderTargetManager, sizing.grown);
        }
    }
    // If preparing operations grew a target, the depth targets are matched to their colour targets
    // again. The flag is read before finish empties the set.
    sizing.finish(worker, descriptorSetCache, !sizing.grown.empty());

    PairTargets f;
    WriteBackRows rows;
    for (std::uint32_t i = first; i < end; i++) {
        if (!findPair(i, f, rows)) {
            continue;
        }
        // The lookup leaves depthTarget null for a pair without depth. The shared dummy stands in
        // for it, already created and sized by the first pass in renderToRAM.
        RenderTarget* depth = f.depthTarget != nullptr ? f.depthTarget : dummyDepthTarget.get();
        FramebufferRenderer::PairParams params;
        params.worker = worker;
        // Fetched after sizing.finish, which dropped the entries of resized targets; a set fetched
        // earlier could still refer to the old size.
        params.cacheEntry = descriptorSetCache.get(f.key, f.colorTarget, depth);
        params.workload = &w;
        params.pairIndex = i;
        params.nativeWidth = params.scaledWidth = w.fbPairs[i].colorWidth;
        params.nativeHeight = params.scaledHeight = f.nativeHeight;
        params.rasterShaderPool = services.rasterShaderPool;
        params.resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
        params.frameCounter = w.frameCounter;
        params.rectangleDither = state.config.emulatorConfig.ditherPostBlendNoise ? 1 : 0;
        params.singlePassDither = state.config.emulatorConfig.ditherPostBlendNoiseNegative ? 1 : 0;
        framebufferRenderer.addFramebufferPair(params);
    }
    if (services.textureCache != nullptr) {
        // The cache state is copied for drawing only after pending uploads finish, so that the
        // copy includes those textures.
        services.textureCache->waitForUploads();
    }
    framebufferRenderer.copyTextureCacheState(services.textureCache);

    DrawData& data = w.drawData;
    DrawBuffers* drawBuffers = services.frameServices != nullptr ? &services.frameServices->drawBuffers(w) : nullptr;
    ProcessedVertexBuffers* processed =
        services.frameServices != nullptr ? &services.frameServices->processedBuffers(w) : nullptr;
    uploadWorkers.clear();
    // The caller's cursor is limited to the tiles present in both arrays. With a cursor of 12, 10
    // call tiles and 11 GPU tiles, it becomes 10, and the resolve below stays in bounds.
    const std::uint64_t cursor = std::min<std::uint64_t>(*tileCursor, std::min(data.callTiles.size(), data.gpuTiles.size()));
    if (cursor > tileUploadStart && drawBuffers != nullptr) {
        framebufferRenderer.resolveDrawTextures(
            data.callTiles.data() + tileUploadStart, static_cast<std::uint32_t>(cursor - tileUploadStart),
            data.gpuTiles.data() + tileUploadStart, &framebufferOperations, services.textureCache, w.frameCounter);
        tileUploads.clear();
        BufferUploadWorker::Upload upload;
        upload.data = data.gpuTiles.data();
        upload.first = tileUploadStart;
        upload.end = data.gpuTiles.size();
        upload.stride = sizeof(GPUTile);
        upload.bufferFlags = glisk::RenderBufferFlag::STORAGE;
        upload.bufferPair = &drawBuffers->slots[DrawBuffers::SlotGpuTiles];
        tileUploads.push_back(upload);
        tileUploadWorker->submit(tileUploads);
        tileUploadWorker->wait();
        // The next batch resolves only tiles added from here on. If this batch covered tiles 4 to
        // 9, the next one begins at 10.
        tileUploadStart = cursor;
        uploadWorkers.push_back(tileUploadWorker.get());
    }
    if (drawBuffers != nullptr && processed != nullptr) {
        framebufferRenderer.submitDrawData(worker, *drawBuffers, *processed, w);
        // Only the first batch with draw buffers passes the RSP processor. Later batches draw from
        // the vertices it has already produced, so processing is not recorded twice in a frame.
        framebufferRenderer.recordBufferUploads(worker, uploadWorkers, vertexProcessingRecorded ? nullptr : &rspProcessor,
                                                *processed);
        vertexProcessingRecorded = true;
    }

    for (std::uint32_t i = first; i < end; i++) {
        performOperations(w.fbPairs[i].startOperations, i);
        if (!findPair(i, f, rows)) {
            // A pair that draws nothing can still carry framebuffer operations, so both its lists
            // are performed in order before it is skipped.
            performOperations(w.fbPairs[i].endOperations, i);
            continue;
        }
        FramebufferPair& p = w.fbPairs[i];
        Framebuffer& c = *f.color;
        bool uploaded = false;
        drawSide(c, f.colorTarget, RenderTargetUsageColor, p.colorReset, p.colorFmt, i, p.colorAddress, c.rowBytes(p.colorWidth),
                 uploaded);
        bool depthNewer = false;
        if (f.depth != nullptr) {
            Framebuffer& d = *f.depth;
            // Read before drawSide, which may bring the colour contents into the depth target. In
            // that case, or when guest rows were uploaded, the depth target holds the newer data
            // even if this pair writes no depth.
            depthNewer = d.modifiedUsage == RenderTargetUsageColor;
            drawSide(d, f.depthTarget, RenderTargetUsageDepth, p.depthReset, 5, i, p.depthAddress, d.rowBytes(p.colorWidth),
                     uploaded);
            depthNewer = depthNewer || uploaded;
        }
        if (drawBuffers != nullptr) {
            framebufferRenderer.recordFramebufferPair(worker, pairRecordCounter);
        }
        // Advances only for pairs that findPair accepted, the same ones that were added above, so
        // the counter stays in step with addFramebufferPair.
        pairRecordCounter++;
        state.framebuffers.framebufferTracker.nextOperationId();
        // Marks the colour target as holding the newest pixels of this area. When the same memory
        // is next used as depth, copyPendingContents finds the source and the area from these two
        // fields.
        c.modifiedRect.merge(p.colorExtent());
        c.modifiedUsage = RenderTargetUsageColor;
        if ((depthNewer || p.depthWrite == 1) && f.depth != nullptr && rows.depthWidth != 0) {
            f.depth->modifiedRect.merge(p.depthExtent());
            f.depth->modifiedUsage = RenderTargetUsageDepth;
        }
        // The copy is recorded after the draw and before the end operations, so it captures the
        // pair's own result. The bytes reach RDRAM only in the read-back loop, once the batch has
        // executed.
        changeSet.forAddress(c.addressStart)
            .addTargetCopy(worker, f.colorTarget, rows.colourWidth, rows.colourTop, rows.colourBottom, c.siz, p.colorFmt,
                           NoDither, changeIdCounter++, services.builtinPipelines);
        if (rows.depthWidth != 0) {
            changeSet.forAddress(f.depth->addressStart)
                .addTargetCopy(worker, f.depthTarget, rows.depthWidth, rows.depthTop, rows.depthBottom, f.depth->siz, 5, NoDither,
                               changeIdCounter++, services.builtinPipelines);
        }
        performOperations(p.endOperations, i);
    }
    worker->commandList->end();
    // Buffer uploads run beside the recording and must be complete before the GPU executes
    // commands that read them.
    framebufferRenderer.waitForUploads();
    recordingNanoseconds += nanosecondsSince(recordingStart);
    const auto gpuStart = std::chrono::steady_clock::now();
    worker->execute();
    batchCount++;
    if (!deferred) {
        worker->wait();
    }
    // For a deferred batch this covers only the submission, not the time the GPU needs, since
    // nothing was waited for.
    gpuNanoseconds += nanosecondsSince(gpuStart);
    const auto readbackStart = std::chrono::steady_clock::now();

    // Rows [top, bottom) of a framebuffer reach RDRAM now, or through the CPU write check of
    // the next display list when the batch was not waited for.
    auto writeBack = [&](Framebuffer& fb, std::uint32_t width, std::uint32_t top, std::uint32_t bottom) {
        // The pair's extent may reach below the framebuffer. With a height of 240 and a bottom of
        // 256, rows stop at 240.
        const std::uint32_t e = std::min(fb.height, bottom);
        if (deferred) {
            // The queued entry names the rows to write later, and the RAM is saved from row 0 to
            // the end row as it stands now, so that later CPU writes can be told apart from the
            // picture.
            state.writeBacks.pendingRAMCopies.push_back({fb.addressStart, width, top, e});
            state.saveFramebufferRAM(fb, width, e);
        } else if (FramebufferChanges* changes = changeSet.find(fb.addressStart)) {
            changes->readTargetCopyIntoRAM(state.memory.rdram, state.memory.rdramSize, fb.addressStart, width, fb.siz, top, e);
        }
    };
    for (std::uint32_t i = first; i < end; i++) {
        if (!findPair(i, f, rows)) {
            continue;
        }
        writeBack(*f.color, rows.colourWidth, rows.colourTop, rows.colourBottom);
        if (rows.depthWidth != 0 && f.depth != nullptr) {
            writeBack(*f.depth, rows.depthWidth, rows.depthTop, rows.depthBottom);
        }
    }
    readbackNanoseconds += nanosecondsSince(readbackStart);
    // Moved only after the read-back loop, which still uses the old range. The next submission
    // starts at this pair.
    firstUnsubmitted = end;
}

void RAMFrameRenderer::performOperations(const std::vector<FramebufferOperation>& operations, std::uint32_t pairIndex) {
    framebufferOperations.performOperations(services.worker, state.framebuffers.framebufferTracker, uploadPoolFor(*workload),
                                            workload->ramStore, services.builtinPipelines, services.textureCache, operations,
                                            renderTargetManager, NativeScale, pairIndex, workload->frameCounter);
}

// Uploads a framebuffer written by the CPU so that it can be presented. It does nothing without a
// device or when the tracker has no framebuffer at that address. The address is looked up again
// because the tracker's own entry is the one to update.
void RAMFrameRenderer::uploadCPUFramebuffer(const Framebuffer& framebuffer, PresentSlot& slot) {
    GpuWorker* worker = services.worker;
    Framebuffer* fb = state.framebuffers.framebufferTracker.find(framebuffer.addressStart);
    if (worker->isEmpty() || fb == nullptr) {
        return;
    }
    if (!worker->isComplete(worker->submitted)) {
        worker->wait();
    }
    FramebufferTexturePool* pool = services.presentTexturePool;
    if (pool == nullptr) {
        pool = &presentTexturePool;
        presentTexturePool.releaseAll(); // nothing else holds the textures of earlier screen updates
    }
    std::unique_lock<std::mutex> lock;
    if (services.presentOperationsMutex != nullptr) {
        // Declared before the worker scope, so it is destroyed after it: the mutex is held until
        // the scope has ended.
        lock = std::unique_lock<std::mutex>(*services.presentOperationsMutex);
    }
    GpuWorkerScope scope(worker);
    screenFramebuffers.assign(1, fb);
    screenPastQuarter.clear();
    framebufferOperations.uploadRAM(worker, state.framebuffers.framebufferTracker, screenFramebuffers, *pool, state.memory.rdram,
                                    state.memory.consoleRAMSize, false, screenOperations, screenPastQuarter,
                                    services.builtinPipelines);
    // The operations are appended to the slot, keeping those already there, and are also performed
    // at once below on this renderer's own targets.
    slot.framebufferOperations.insert(slot.framebufferOperations.end(), screenOperations.begin(), screenOperations.end());
    framebufferOperations.prepareAndPerformOperations(worker, state.framebuffers.framebufferTracker, *pool,
                                                      state.workload().ramStore, services.builtinPipelines, services.textureCache,
                                                      screenOperations, renderTargetManager, NativeScale, 0,
                                                      state.workload().frameCounter, sizing.grown);
    // Only stale descriptor sets are dropped here; depth targets are not matched to colour, as no
    // pair is drawn by this call.
    sizing.finish(worker, descriptorSetCache, false);
}

// Keeps one texture pool per workload object, made on first use. The pools are held by pointer, so
// a returned reference stays valid when the vector grows.
FramebufferTexturePool& RAMFrameRenderer::uploadPoolFor(const Workload& w) {
    if (FramebufferTexturePool* pool = findUploadPool(w)) {
        return *pool;
    }
    UploadPool entry;
    entry.workload = &w;
    entry.frameCounter = w.frameCounter;
    entry.pool = std::make_unique<FramebufferTexturePool>();
    uploadPools.push_back(std::move(entry));
    return *uploadPools.back().pool;
}

FramebufferTexturePool* RAMFrameRenderer::findUploadPool(const Workload& w) const {
    for (const UploadPool& entry : uploadPools) {
        if (entry.workload == &w) {
            return entry.pool.get();
        }
    }
    return nullptr;
}

// Uploads CPU changes for the current workload and hands back the operations that apply them.
// Without a device the operations are cleared, so the caller is not left with entries that refer
// to textures never created.
void RAMFrameRenderer::uploadRAM(State&, const std::vector<Framebuffer*>& framebuffers,
                                 std::vector<FramebufferOperation>& operations, std::vector<std::uint32_t>& pastQuarter) {
    GpuWorker* worker = services.worker;
    if (worker->isEmpty()) {
        operations.clear();
        return;
    }
    if (!worker->isComplete(worker->submitted)) {
        worker->wait();
    }
    // The textures of the slot's previous workload have been drawn by both sides since.
    Workload& w = state.workload();
    FramebufferTexturePool& pool = uploadPoolFor(w);
    UploadPool& entry =
        *std::find_if(uploadPools.begin(), uploadPools.end(), [&](const UploadPool& p) { return p.workload == &w; });
    // Workload objects are reused, so the address alone does not identify a frame. A changed frame
    // counter means that the pool still holds an earlier frame's textures, and these are released
    // once; further calls in the same frame keep what they have added.
    if (entry.frameCounter != w.frameCounter) {
        pool.releaseAll();
        entry.frameCounter = w.frameCounter;
    }
    GpuWorkerScope scope(worker);
    framebufferOperations.uploadRAM(worker, state.framebuffers.framebufferTracker, framebuffers, pool, state.memory.rdram,
                                    state.memory.consoleRAMSize, true, operations, pastQuarter, services.builtinPipelines);
}

} // namespace Vosk
