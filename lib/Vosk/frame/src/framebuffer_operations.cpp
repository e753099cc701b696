/*
 * Carries out framebuffer operations on the GPU: uploading framebuffer RAM into render targets,
 * copying parts of a target into tile textures, and reinterpreting such a copy at another pixel
 * size or format. Work goes in two passes over the same operation list: preparing sizes the
 * textures and targets, performing queues draws and dispatches and then records them. The passes
 * meet in the copies map, keyed by operation id, whose skip flag carries a failure from one step
 * to the next. Uploads are recorded while the list is walked, ahead of the queued tile copies and
 * reinterpretations.
 */
#include "vosk/frame/framebuffer_operations.h"

#include <algorithm>
#include <cmath>

#include "vosk/gpu/gpu_object.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

namespace {

using glisk::RenderTextureLayout;

// Upper bound for each side of a tile copy and of a grown render target, and for the offsets into
// them.
constexpr std::uint32_t MaxCopyDimension = 16384;

// Rounds to the nearest pixel and gives at least 1, so that an empty region still yields a size a
// texture can have: 33 pixels at scale 1.5 become 50, and 0 becomes 1.
std::uint32_t scaledSize(std::uint32_t pixels, float scale) {
    const long v = std::lroundf(static_cast<float>(pixels) * scale);
    return static_cast<std::uint32_t>(std::clamp<long>(v, 1, MaxCopyDimension));
}

// Unlike scaledSize this may return 0, since a region can start at the left or top edge.
std::uint32_t scaledOffset(std::uint32_t pixels, float scale) {
    const long v = std::lroundf(static_cast<float>(pixels) * scale);
    return static_cast<std::uint32_t>(std::clamp<long>(v, 0, MaxCopyDimension));
}

// Console-order bytes [address, address + size) of guest RAM kept in host word order, reading
// zero past the end of RAM.
void consoleOrderBytes(const std::uint8_t* ram, std::uint32_t ramSize, std::uint64_t address, std::uint32_t size,
                       std::vector<std::uint8_t>& out) {
    out.resize(size);
    for (std::uint32_t i = 0; i < size; i++) {
        // XOR with 3 mirrors the byte within its 32-bit word: console byte 0 is read from host
        // byte 3, byte 5 from host byte 6. The sum is 64 bits wide, so it can't wrap back to the
        // start of RAM.
        const std::uint64_t a = (address + i) ^ 3u;
        out[i] = a < ramSize ? ram[a] : 0;
    }
}

} // namespace

// Turns rows [firstRow, firstRow + rows) of the RAM saved for one display list into a pool
// texture, and enters them in the framebuffer's change history. The texture is only `rows` high,
// so the caller must place it at firstRow itself. Null means there is nothing to draw: no rows, no
// sufficient saved copy, no texture, or no change counted.
FramebufferTexturePool::Entry* uploadStoredRAM(GpuWorker* worker, FramebufferChanges& changes, const RdramCopyStore& store,
                                               FramebufferTexturePool& pool, const Framebuffer& fb, std::uint32_t usage,
                                               std::uint32_t fmt, std::uint32_t listIndex, std::uint32_t firstRow,
                                               std::uint32_t rows, const BuiltinPipelines* pipelines,
                                               std::vector<std::uint8_t>& scratch) {
    const std::uint64_t rowBytes = framebufferRowBytes(fb.width, fb.siz);
    const std::uint64_t a = static_cast<std::uint64_t>(fb.addressStart) + rowBytes * firstRow;
    const std::uint64_t n = rowBytes * rows;
    // The sums are 64 bits wide so that this test sees a range running past 32-bit addresses,
    // before the cast below would cut it off.
    if (n == 0 || a + n > 0xFFFFFFFFull) {
        return nullptr;
    }
    // The store keeps guest bytes as they lie in memory (host word order), whole words from the
    // word that holds the first byte.
    const std::uint64_t wordStart = a & ~3ull;
    // The end is rounded up as the start is rounded down. With a = 0x1002 and n = 4 the words span
    // 0x1000 to 0x1008, so the saved copy must hold 8 bytes for the 4 wanted.
    const std::uint64_t wordEnd = (a + n + 3) & ~3ull;
    const RdramCopyStore::Copy* copy = store.find(listIndex, static_cast<std::uint32_t>(wordStart));
    // A saved copy that is too short counts as missing; part of the rows is not uploaded.
    if (copy == nullptr || copy->size < wordEnd - wordStart) {
        return nullptr;
    }
    scratch.resize(static_cast<std::size_t>(n));
    const std::uint8_t* stored = store.data(*copy);
    for (std::uint64_t i = 0; i < n; i++) {
        // The mirroring is applied to the guest address and not to the index, because the first
        // byte may lie inside a word. For a = 0x1002, i = 0 reads 0x1001, which is stored byte 1.
        scratch[i] = stored[((a + i) ^ 3u) - wordStart];
    }
    FramebufferTexturePool::Entry* texture =
        pool.acquire(worker, usage == RenderTargetUsageDepth, fb.width, rows, pipelines->usesHDR);
    if (texture == nullptr || texture->isEmpty()) {
        return nullptr;
    }
    // The result is the count of changed pixels, which uploadRAM below also turns into bytes; at
    // zero the texture would add nothing to the target.
    if (changes.addRAMChange(worker, texture, fb.width, rows, fb.siz, fmt, scratch.data(), true, pipelines) == 0) {
        return nullptr;
    }
    return texture;
}

FramebufferOperations::FramebufferOperations(glisk::RenderDevice* device, const BuiltinPipelines* pipelines,
                                             FramebufferChangeSet* changes)
    : device(device), pipelines(pipelines), changes(changes) {}

FramebufferOperations::~FramebufferOperations() = default;

// Gives out a copy only when it has a texture and no step has marked it as skipped. The pointer
// leads into the stored entry, so it shows later changes that ensureTexture makes to the view.
const TileCopyTextures::Copy* FramebufferOperations::findCopy(std::uint64_t id) const {
    const TileCopyTexture* copy = find(id);
    return copy != nullptr && copy->texture && !copy->skip ? &copy->view : nullptr;
}

const FramebufferOperations::TileCopyTexture* FramebufferOperations::find(std::uint64_t id) const {
    auto it = copies.find(id);
    return it != copies.end() ? &it->second : nullptr;
}

// RAM uploads ------------------------------------------------------------------------------------

void FramebufferOperations::uploadRAM(GpuWorker* worker, FramebufferTracker&, const std::vector<Framebuffer*>& framebuffers,
                                      FramebufferTexturePool& pool, const std::uint8_t* rdram, std::uint32_t ramSize,
                                      bool checkQuarter, std::vector<FramebufferOperation>& operations,
                                      std::vector<std::uint32_t>& pastQuarter, const BuiltinPipelines* builtin) {
    // Only the operations start afresh. Addresses are appended to pastQuarter, so a caller that
    // reuses the vector has to clear it.
    operations.clear();
    for (Framebuffer* fb : framebuffers) {
        // Format 5 asks for the depth kind of texture, the choice uploadStoredRAM makes from the
        // usage instead.
        FramebufferTexturePool::Entry* texture = pool.acquire(worker, fb->fmt == 5, fb->width, fb->height, builtin->usesHDR);
        if (texture == nullptr || texture->isEmpty()) {
            continue;
        }
        FramebufferChanges& history = changes->forAddress(fb->addressStart);
        // The history is collapsed only once its read index has caught up with its count of target
        // copies; until then it is left as it stands.
        if (history.targetCopyReadIndex >= history.targetCopyCount) {
            history.collapse();
        }
        // Reads the whole framebuffer from live RDRAM, where uploadStoredRAM reads a copy saved
        // for a display list.
        consoleOrderBytes(rdram, ramSize, fb->addressStart, framebufferByteCount(fb->width, fb->height, fb->siz), scratch);
        const std::uint32_t changed = scratch.empty() ? 0
                                                      : history.addRAMChange(worker, texture, fb->width, fb->height, fb->siz,
                                                                             fb->fmt, scratch.data(), false, builtin);
        // Bytes per pixel come from siz: 1, 2 and 3 give 1, 2 and 4. For siz 0 the shift gives 0,
        // which is raised to 1 so that changes still count. 100 changed pixels at siz 2 add 200
        // bytes.
        const std::uint64_t bytes = static_cast<std::uint64_t>(changed) * std::max(1u, (1u << fb->siz) >> 1);
        // The total builds up over calls. A negative value counts as 0, and the sum stops at the
        // largest signed 32-bit value instead of wrapping.
        fb->ramChangeBytes = static_cast<std::int32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(fb->ramChangeBytes, 0)) + bytes, 0x7FFFFFFF));
        // Once a quarter of the framebuffer's bytes has changed, the address is reported and no
        // upload is queued. With ramCopyBytes at 153600 the limit is 38400; below 4 bytes it is 0,
        // so the test passes at once.
        if (checkQuarter && static_cast<std::uint32_t>(fb->ramChangeBytes) >= fb->ramCopyBytes / 4) {
            pastQuarter.push_back(fb->addressStart);
            continue;
        }
        FramebufferOperation op;
        op.kind = FramebufferOperation::RAMUpload;
        op.address = fb->addressStart;
        // drawRAMUpload looks the texture up by this id, so the operation has to be performed with
        // the pool it was acquired from, while that pool still holds the texture.
        op.id = texture->id;
        operations.push_back(op);
    }
}

// Preparing --------------------------------------------------------------------------------------

bool FramebufferOperations::ensureTexture(GpuWorker* worker, TileCopyTexture& copy) {
    // A texture is replaced only when it is too small in one direction; a smaller copy reuses the
    // larger one. The framebuffer goes first because it refers to the texture.
    if (copy.texture && (copy.textureWidth < copy.width || copy.textureHeight < copy.height)) {
        copy.textureFramebuffer.reset();
        copy.texture.reset();
    }
    if (!copy.texture) {
        const std::uint32_t w = FramebufferTexturePool::roundUp32(copy.width);
        const std::uint32_t h = FramebufferTexturePool::roundUp32(copy.height);
        glisk::RenderTextureDesc desc =
            glisk::RenderTextureDesc::Texture2D(w, h, 1, BuiltinPipelines::colorTargetFormat(pipelines->usesHDR),
                                                glisk::RenderTextureFlag::RENDER_TARGET | glisk::RenderTextureFlag::STORAGE |
                                                    glisk::RenderTextureFlag::UNORDERED_ACCESS);
        copy.texture = worker->device->createTexture(desc);
        if (!isCreated(copy.texture.get())) {
            copy.texture.reset();
            // The skip flag makes findCopy return null and the queueing steps pass over this
            // entry. The next prepareTileCopy for the same id clears it and tries again.
            copy.skip = true;
            return false;
        }
        copy.texture->setName("Tile Copy");
        // The rounded size is stored, not the copy's own, so a later copy that fits in the slack
        // needs no new texture.
        copy.textureWidth = w;
        copy.textureHeight = h;
        // A new texture holds undefined contents. The flag makes the first draw or dispatch that
        // targets it queue a discard beforehand.
        copy.needsDiscard = true;
    }
    // Tested apart from the texture: if only the framebuffer could not be made, the texture stays
    // and the next call tries just the framebuffer again.
    if (!copy.textureFramebuffer) {
        glisk::RenderFramebufferDesc desc;
        const glisk::RenderTexture* colors[] = {copy.texture.get()};
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        copy.textureFramebuffer = worker->device->createFramebuffer(desc);
        if (!copy.textureFramebuffer) {
            copy.skip = true;
            return false;
        }
    }
    // Refreshed on each successful call, also when the texture is reused, because the size of the
    // copy within it may have changed.
    copy.view.texture = copy.texture.get();
    copy.view.width = copy.width;
    copy.view.height = copy.height;
    copy.view.textureWidth = copy.textureWidth;
    copy.view.textureHeight = copy.textureHeight;
    copy.view.texelShift[0] = copy.texelShift[0];
    copy.view.texelShift[1] = copy.texelShift[1];
    copy.view.texelMask[0] = copy.texelMask[0];
    copy.view.texelMask[1] = copy.texelMask[1];
    return true;
}

void FramebufferOperations::prepareTileCopy(GpuWorker* worker, FramebufferTracker& tracker, const FramebufferOperation& op,
                                            const std::array<float, 4>& scale, RenderTargetManager& renderTargetManager,
                                            std::unordered_set<RenderTarget*>& grownTargets) {
    // Makes the entry on first use. An entry that exists already keeps its texture, and the rest
    // is filled in again below.
    TileCopyTexture& copy = copies[op.id];
    Framebuffer* fb = tracker.find(op.address);
    if (fb == nullptr) {
        copy.skip = true;
        return;
    }
    const TileRegion& r = op.region;
    // The columns and rows are unsigned, so a region whose end lies before its start is taken as 0
    // instead of wrapping to a huge size; scaledSize then makes it 1.
    copy.width = scaledSize(r.endColumn > r.firstColumn ? r.endColumn - r.firstColumn : 0, scale[0]);
    copy.height = scaledSize(r.endRow > r.firstRow ? r.endRow - r.firstRow : 0, scale[1]);
    copy.x = scaledOffset(r.firstColumn, scale[0]);
    copy.y = scaledOffset(r.firstRow, scale[1]);
    copy.address = op.address;
    copy.valid = 1;
    // No shift and a full mask leave texel coordinates as they are.
    copy.texelShift[0] = copy.texelShift[1] = 0;
    copy.texelMask[0] = copy.texelMask[1] = 0xFFFFFFFFu;
    copy.changeIndex = r.changeIndex;
    copy.siz = r.pixelSize;
    copy.fmt = r.format;
    copy.horizontalScale = 1.0f;
    copy.colourTargetGrew = copy.depthTargetGrew = false;
    // Cleared before ensureTexture, which sets it again on failure, so an earlier failure under
    // this id does not stick.
    copy.skip = false;
    if (!ensureTexture(worker, copy)) {
        return;
    }
    // Sizes one of the framebuffer's render targets for the current scale. When resize reports a
    // change, the target takes the new scale and is handed to the caller through grownTargets; the
    // result tells queueTileCopy to refill the target before reading it.
    auto grow = [&](std::uint32_t usage) {
        RenderTarget* target = renderTargetManager.get({fb->addressStart, fb->width, fb->siz, usage});
        const std::uint32_t w = scaledSize(fb->width, scale[0]);
        const std::uint32_t h = scaledSize(fb->height, scale[1]);
        if (!target->resize(worker, w, h)) {
            return false;
        }
        target->resolutionScale = scale;
        grownTargets.insert(target);
        return true;
    };
    copy.colourTargetGrew = grow(RenderTargetUsageColor);
    // The colour target is what a tile copy samples, so it is sized in each case. The depth target
    // matters only for a framebuffer that has been used as depth, whose contents may have to be
    // carried over to colour.
    if (fb->usedAsDepth) {
        copy.depthTargetGrew = grow(RenderTargetUsageDepth);
    }
}

void FramebufferOperations::prepareTileReinterpretation(GpuWorker* worker, const FramebufferOperation& op,
                                                        const std::array<float, 4>& scale) {
    auto source = copies.find(op.sourceId);
    // The source must have been prepared before this operation, by an earlier entry of the list or
    // an earlier call. Without its texture both ends are skipped, so neither a draw nor a dispatch
    // touches them.
    if (source == copies.end() || !source->second.texture) {
        if (source != copies.end()) {
            source->second.skip = true;
        }
        copies[op.id].skip = true;
        return;
    }
    const TileCopyTexture& src = source->second;
    std::uint32_t w = src.width;
    float horizontalScale = 1.0f;
    // The same bytes hold fewer pixels at a larger size and more at a smaller one. From siz 1 to
    // 2, 64 pixels become 32 with a scale of 2; from siz 2 to 0, 16 pixels become 64 with a scale
    // of 0.25.
    if (op.sourceSiz < op.destinationSiz) {
        const std::uint32_t d = op.destinationSiz - op.sourceSiz;
        w >>= d;
        horizontalScale = static_cast<float>(1u << d);
    } else if (op.sourceSiz > op.destinationSiz) {
        const std::uint32_t d = op.sourceSiz - op.destinationSiz;
        w <<= d;
        horizontalScale = 1.0f / static_cast<float>(1u << d);
    }
    TileCopyTexture& dst = copies[op.id];
    dst.valid = op.flags[0];
    // The shift can bring a narrow source down to 0 (a width of 1 halved), which the clamp lifts
    // to 1.
    dst.width = std::clamp<std::uint32_t>(w, 1, MaxCopyDimension);
    dst.height = std::clamp<std::uint32_t>(src.height, 1, MaxCopyDimension);
    dst.horizontalScale = horizontalScale;
    // The position stays the source's, in source pixels; it later serves as the dither offset.
    dst.x = src.x;
    dst.y = src.y;
    dst.address = src.address;
    dst.changeIndex = src.changeIndex;
    dst.siz = op.destinationSiz;
    dst.fmt = op.destinationFmt;
    dst.texelShift[0] = dst.texelShift[1] = 0;
    dst.texelMask[0] = dst.texelMask[1] = 0xFFFFFFFFu;
    dst.skip = false;
    (void)scale;
    // The result is not needed here: a failure is recorded in dst.skip, which the queueing step
    // tests.
    ensureTexture(worker, dst);
}

void FramebufferOperations::prepareOperations(GpuWorker* worker, FramebufferTracker& tracker,
                                              const std::vector<FramebufferOperation>& operations,
                                              const std::array<float, 4>& resolutionScale,
                                              RenderTargetManager& renderTargetManager,
                                              std::unordered_set<RenderTarget*>& grownTargets) {
    // Order matters: a reinterpretation reads the size and texture of its source copy, so that
    // copy has to come earlier in the list. RAM uploads need no preparation, as their textures
    // were filled when the operation was made.
    for (const FramebufferOperation& op : operations) {
        if (op.kind == FramebufferOperation::TileReinterpretation) {
            prepareTileReinterpretation(worker, op, resolutionScale);
        } else if (op.kind == FramebufferOperation::TileCopy) {
            prepareTileCopy(worker, tracker, op, resolutionScale, renderTargetManager, grownTargets);
        }
    }
}

// Performing -------------------------------------------------------------------------------------

glisk::RenderTexture* FramebufferOperations::dummyPalette(GpuWorker* worker) {
    // Bound as the palette when a reinterpretation has none to offer, so that the shader's palette
    // slot is filled. It is made on first use, and a failed creation is tried again on the next
    // call.
    if (!dummyPaletteTexture) {
        glisk::RenderTextureDesc desc;
        desc.dimension = glisk::RenderTextureDimension::TEXTURE_1D;
        desc.width = 4;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = glisk::RenderFormat::R8_UINT;
        dummyPaletteTexture = worker->device->createTexture(desc);
        if (!isCreated(dummyPaletteTexture.get())) {
            dummyPaletteTexture.reset();
            return nullptr;
        }
        dummyPaletteTexture->setName("Dummy Palette");
    }
    // The layout change is recorded once, into the command list open at that moment. This relies
    // on nothing later moving the texture out of SHADER_READ.
    if (!dummyPaletteReady) {
        glisk::RenderTextureBarrier barrier(dummyPaletteTexture.get(), RenderTextureLayout::SHADER_READ);
        worker->commandList->barriers(glisk::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        dummyPaletteReady = true;
    }
    return dummyPaletteTexture.get();
}

void FramebufferOperations::refillTarget(GpuWorker* worker, Framebuffer& fb, RenderTarget* target, std::uint32_t usage,
                                         std::uint32_t fmt, const RdramCopyStore& ramStore, std::uint32_t listIndex,
                                         const BuiltinPipelines* builtin) {
    // The target is cleared first, so that when uploadStoredRAM has nothing to give, the target
    // holds cleared contents and not undefined ones.
    if (usage == RenderTargetUsageDepth) {
        target->clearDepthTarget(worker);
    } else {
        target->clearColorTarget(worker);
    }
    FramebufferTexturePool::Entry* texture = uploadStoredRAM(worker, changes->forAddress(fb.addressStart), ramStore, texturePool,
                                                             fb, usage, fmt, listIndex, 0, fb.height, builtin, scratch);
    if (texture != nullptr) {
        target->copyFromNativeTexture(worker, texture->valueTexture.get(), texture->maskTexture.get(),
                                      texture->samplingSet->descriptorSet.get(), fb.width, fb.height, 0, builtin);
    }
}

void FramebufferOperations::performOperations(GpuWorker* worker, FramebufferTracker& tracker, FramebufferTexturePool& pool,
                                              const RdramCopyStore& ramStore, const BuiltinPipelines* builtin,
                                              TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
                                              RenderTargetManager& renderTargetManager,
                                              const std::array<float, 4>& resolutionScale, std::uint32_t listIndex,
                                              std::uint64_t frameCounter) {
    if (operations.empty() || worker->isEmpty()) {
        return;
    }
    (void)resolutionScale;
    // These lists belong to the object and are reused between calls; leftovers would be recorded a
    // second time.
    draws.clear();
    dispatches.clear();
    discards.clear();
    // Uploads, refills, depth-to-colour copies and resolves go into the command list during this
    // loop, while tile copies and reinterpretations are only queued. The list order between the
    // two groups is therefore not kept: a tile copy sees an upload that stands after it.
    for (const FramebufferOperation& op : operations) {
        if (op.kind == FramebufferOperation::TileReinterpretation) {
            queueReinterpretation(worker, tracker, builtin, textureCache, op, frameCounter);
        } else if (op.kind == FramebufferOperation::TileCopy) {
            queueTileCopy(worker, tracker, ramStore, builtin, op, renderTargetManager, listIndex);
        } else if (op.kind == FramebufferOperation::RAMUpload) {
            drawRAMUpload(worker, tracker, pool, builtin, op, renderTargetManager);
        }
    }
    glisk::RenderCommandList* list = worker->commandList.get();
    // Discards come first, since one recorded after a draw would throw its result away.
    // Reinterpretations come last because they read textures that the tile copies write.
    recordDiscards(list);
    recordTileCopies(list, builtin);
    recordReinterpretations(list, builtin);
}

void FramebufferOperations::queueReinterpretation(GpuWorker* worker, FramebufferTracker& tracker, const BuiltinPipelines* builtin,
                                                  TextureCache* textureCache, const FramebufferOperation& op,
                                                  std::uint64_t frameCounter) {
    auto s = copies.find(op.sourceId);
    auto d = copies.find(op.id);
    if (s == copies.end() || d == copies.end() || s->second.skip || d->second.skip || !s->second.texture || !d->second.texture ||
        !builtin->fbReinterpretPipeline) {
        return;
    }
    glisk::RenderTexture* palette = nullptr;
    // The palette is looked up by hash in the texture cache. Any miss along the way, including a
    // cache entry without a TMEM texture, falls through to the dummy.
    if (op.paletteHash != 0 && textureCache != nullptr) {
        std::uint32_t index = 0;
        if (textureCache->getTextureInfo(op.paletteHash, frameCounter, index)) {
            Texture* t = textureCache->getTexture(index);
            palette = t != nullptr ? t->tmemTexture.get() : nullptr;
        }
    }
    if (palette == nullptr) {
        palette = dummyPalette(worker);
    }
    if (palette == nullptr) {
        return;
    }
    // Each dispatch of a call gets a set of its own, since rewriting one that a recorded dispatch
    // still uses could change what that dispatch reads. The cursor returns to 0 in
    // prepareAndPerformOperations, so the sets are reused and the list grows only to the largest
    // number needed.
    if (descriptorSetCursor >= descriptorSets.size()) {
        descriptorSets.push_back(std::make_unique<FbReinterpretDescriptorSet>(worker->device));
    }
    FbReinterpretDescriptorSet* set = descriptorSets[descriptorSetCursor++].get();
    TileCopyTexture& dst = d->second;
    set->descriptorSet->setTexture(set->gInputColor, s->second.texture.get(), RenderTextureLayout::SHADER_READ);
    set->descriptorSet->setTexture(set->gInputTLUT, palette, RenderTextureLayout::SHADER_READ);
    set->descriptorSet->setTexture(set->gOutput, dst.texture.get(), RenderTextureLayout::GENERAL);
    Dispatch dispatch;
    // Points into the copies map, so the entry must stay where it is until the dispatch is
    // recorded.
    dispatch.destination = &dst;
    dispatch.set = set;
    ReinterpretConstants& c = dispatch.constants;
    c.resolution[0] = dst.width;
    c.resolution[1] = dst.height;
    c.sampleScale = dst.horizontalScale;
    c.srcSiz = op.sourceSiz;
    c.srcFmt = op.sourceFmt;
    c.dstSiz = op.destinationSiz;
    c.dstFmt = op.destinationFmt;
    // 0 is kept for "no palette", so the mode moves up by one: mode 0 is sent as 1.
    c.tlutFormat = op.paletteHash != 0 ? op.tlutMode + 1 : 0;
    c.ditherPattern = dst.changeIndex;
    // The seed depends on the operation and on the tracker's counter, so the noise changes as the
    // counter moves. It is cut to 32 bits.
    c.ditherRandomSeed = static_cast<std::uint32_t>(op.id + (tracker.operationCounter & 0xFFFFFFFFu));
    c.ditherOffset[0] = dst.x;
    c.ditherOffset[1] = dst.y;
    c.usesHDR = builtin->usesHDR ? 1 : 0;
    dispatches.push_back(dispatch);
    // The flag falls only here, after the early returns, so a texture whose dispatch was dropped
    // still gets its discard later.
    if (dst.needsDiscard) {
        dst.needsDiscard = false;
        discards.push_back(dst.texture.get());
    }
}

void FramebufferOperations::queueTileCopy(GpuWorker* worker, FramebufferTracker& tracker, const RdramCopyStore& ramStore,
                                          const BuiltinPipelines* builtin, const FramebufferOperation& op,
                                          RenderTargetManager& renderTargetManager, std::uint32_t listIndex) {
    auto it = copies.find(op.id);
    Framebuffer* fb = tracker.find(op.address);
    if (it == copies.end() || it->second.skip || !it->second.texture || fb == nullptr || !builtin->textureCopyPipeline) {
        return;
    }
    TileCopyTexture& copy = it->second;
    RenderTarget* target = renderTargetManager.get({fb->addressStart, fb->width, fb->siz, RenderTargetUsageColor});
    if (target->isEmpty()) {
        return;
    }
    // A resized target is rebuilt from the RAM saved for this list before it is sampled. The flag
    // is dropped so that performing the same copy again does not overwrite newer contents.
    if (copy.colourTargetGrew) {
        refillTarget(worker, *fb, target, RenderTargetUsageColor, fb->fmt, ramStore, listIndex, builtin);
        copy.colourTargetGrew = false;
    }
    // Tile copies sample only the colour target. When the framebuffer was modified as depth, the
    // modified rectangle is converted into the colour target first, and the rectangle is then
    // reset so that it is not copied twice.
    if (fb->modifiedUsage == RenderTargetUsageDepth) {
        RenderTarget* depth = renderTargetManager.get({fb->addressStart, fb->width, fb->siz, RenderTargetUsageDepth});
        if (!depth->isEmpty()) {
            if (copy.depthTargetGrew) {
                refillTarget(worker, *fb, depth, RenderTargetUsageDepth, 5, ramStore, listIndex, builtin);
                copy.depthTargetGrew = false;
            }
            const FixedPointRect& r = fb->modifiedRect;
            target->copyFromTarget(worker, depth, r.left(false), r.top(false), r.width(false, true), r.height(false, true),
                                   builtin);
        }
        fb->resetCopyRect();
    }
    // The copy samples the resolved texture, so the target has to be resolved after the last
    // change above and before the draw.
    target->resolveTarget(worker, builtin);
    // Made once for each target and kept on it, so copies from the same target share one set and
    // recordTileCopies can avoid binding it again.
    if (!target->tileCopyDescriptorSet) {
        target->tileCopyDescriptorSet = std::make_unique<TextureDescriptorSet>(worker->device);
        target->tileCopyDescriptorSet->descriptorSet->setTexture(target->tileCopyDescriptorSet->gInput,
                                                                 target->getResolvedTexture(), RenderTextureLayout::SHADER_READ,
                                                                 target->getResolvedTextureView());
    }
    Draw draw;
    draw.copy = &copy;
    draw.source = target;
    draw.constants[0] = static_cast<float>(copy.x);
    draw.constants[1] = static_cast<float>(copy.y);
    // The width is cut at the target's right edge: x = 600 with width 64 in a target 640 wide
    // leaves 40. The subtraction is done in floats, so x = 700 gives -60, which the test below
    // drops, where unsigned numbers would wrap.
    draw.constants[2] = static_cast<float>(std::min(copy.x + copy.width, target->width)) - draw.constants[0];
    draw.constants[3] = static_cast<float>(std::min(copy.y + copy.height, target->height)) - draw.constants[1];
    if (draw.constants[2] <= 0.0f || draw.constants[3] <= 0.0f) {
        return;
    }
    draws.push_back(draw);
    if (copy.needsDiscard) {
        copy.needsDiscard = false;
        discards.push_back(copy.texture.get());
    }
}

void FramebufferOperations::drawRAMUpload(GpuWorker* worker, FramebufferTracker& tracker, FramebufferTexturePool& pool,
                                          const BuiltinPipelines* builtin, const FramebufferOperation& op,
                                          RenderTargetManager& renderTargetManager) {
    Framebuffer* fb = tracker.find(op.address);
    FramebufferTexturePool::Entry* texture = pool.find(op.id);
    // A modified usage of 0 names no target to draw into, so the upload is dropped.
    if (fb == nullptr || fb->modifiedUsage == 0 || texture == nullptr || texture->isEmpty()) {
        return;
    }
    // The RAM goes into whichever target, colour or depth, the framebuffer was last marked as
    // modified through.
    RenderTarget* target =
        renderTargetManager.get({fb->addressStart, fb->width, fb->siz, static_cast<std::uint32_t>(fb->modifiedUsage)});
    if (target->isEmpty()) {
        return;
    }
    target->copyFromNativeTexture(worker, texture->valueTexture.get(), texture->maskTexture.get(),
                                  texture->samplingSet->descriptorSet.get(), fb->width, fb->height, 0, builtin);
    ramUploads++;
}

// Sends the shared barriers list as it stands, so the caller must clear and fill it first.
void FramebufferOperations::recordBarriers(glisk::RenderCommandList* list, std::uint32_t stages) {
    list->barriers(stages, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
}

void FramebufferOperations::recordDiscards(glisk::RenderCommandList* list) {
    if (discards.empty()) {
        return;
    }
    barriers.clear();
    for (glisk::RenderTexture* t : discards) {
        // The textures were created as render targets and are moved to the write layout before
        // being discarded. Those meant for a reinterpretation move on to GENERAL later.
        barriers.emplace_back(t, RenderTextureLayout::COLOR_WRITE);
    }
    recordBarriers(list, glisk::RenderBarrierStage::GRAPHICS);
    for (glisk::RenderTexture* t : discards) {
        list->discardTexture(t);
    }
}

void FramebufferOperations::recordTileCopies(glisk::RenderCommandList* list, const BuiltinPipelines* builtin) {
    if (draws.empty()) {
        return;
    }
    barriers.clear();
    // Several copies may sample one target. The set lets its texture into the barrier list once,
    // as the same transition should not appear twice in one batch.
    std::unordered_set<glisk::RenderTexture*> sources;
    for (const Draw& d : draws) {
        barriers.emplace_back(d.copy->texture.get(), RenderTextureLayout::COLOR_WRITE);
        if (sources.insert(d.source->getResolvedTexture()).second) {
            barriers.emplace_back(d.source->getResolvedTexture(), RenderTextureLayout::SHADER_READ);
        }
    }
    recordBarriers(list, glisk::RenderBarrierStage::GRAPHICS);
    list->setPipeline(builtin->textureCopyPipeline.get());
    list->setGraphicsPipelineLayout(builtin->textureCopyLayout.get());
    glisk::RenderDescriptorSet* bound = nullptr;
    for (const Draw& d : draws) {
        list->setFramebuffer(d.copy->textureFramebuffer.get());
        // The copy is drawn at the texture's origin, whatever its place in the source. The texture
        // may be larger than the copy, so the viewport and scissor keep to the copy's part.
        const glisk::RenderViewport viewport{0.0f, 0.0f, d.constants[2], d.constants[3], 0.0f, 1.0f};
        const glisk::RenderRect scissor{0, 0, static_cast<std::int32_t>(std::lround(d.constants[2])),
                                        static_cast<std::int32_t>(std::lround(d.constants[3]))};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        glisk::RenderDescriptorSet* set = d.source->tileCopyDescriptorSet->descriptorSet.get();
        // Consecutive draws from one target keep the bound set.
        if (set != bound) {
            list->setGraphicsDescriptorSet(set, 0);
            bound = set;
        }
        const float constants[4] = {d.constants[0], d.constants[1], d.constants[2], d.constants[3]}; // scroll, scale
        list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
        list->drawInstanced(3, 1, 0, 0);
        tileCopyDraws++;
    }
    barriers.clear();
    for (const Draw& d : draws) {
        // The finished copies are made readable for both graphics and compute: later draws may
        // sample them, and recordReinterpretations relies on this, as its own barriers cover only
        // the destinations.
        barriers.emplace_back(d.copy->texture.get(), RenderTextureLayout::SHADER_READ);
    }
    recordBarriers(list, glisk::RenderBarrierStage::GRAPHICS | glisk::RenderBarrierStage::COMPUTE);
}

void FramebufferOperations::recordReinterpretations(glisk::RenderCommandList* list, const BuiltinPipelines* builtin) {
    if (dispatches.empty()) {
        return;
    }
    barriers.clear();
    for (const Dispatch& d : dispatches) {
        // The layout has to match the one gOutput was bound with in queueReinterpretation.
        barriers.emplace_back(d.destination->texture.get(), RenderTextureLayout::GENERAL);
    }
    recordBarriers(list, glisk::RenderBarrierStage::COMPUTE);
    list->setPipeline(builtin->fbReinterpretPipeline.get());
    list->setComputePipelineLayout(builtin->fbReinterpretLayout.get());
    for (const Dispatch& d : dispatches) {
        list->setComputeDescriptorSet(d.set->descriptorSet.get(), 0);
        list->setComputePushConstants(0, &d.constants, 0, sizeof(d.constants));
        // Counts groups of 8 by 8 pixels, rounded up so that the last partial group is covered: a
        // width of 100 gives 107 / 8 = 13 groups, where plain division would leave out the last 4
        // columns.
        list->dispatch((d.constants.resolution[0] + 7) / 8, (d.constants.resolution[1] + 7) / 8, 1);
        reinterpretations++;
    }
    barriers.clear();
    for (const Dispatch& d : dispatches) {
        barriers.emplace_back(d.destination->texture.get(), RenderTextureLayout::SHADER_READ);
    }
    recordBarriers(list, glisk::RenderBarrierStage::GRAPHICS | glisk::RenderBarrierStage::COMPUTE);
}

void FramebufferOperations::prepareAndPerformOperations(
    GpuWorker* worker, FramebufferTracker& tracker, FramebufferTexturePool& pool, const RdramCopyStore& ramStore,
    const BuiltinPipelines* builtin, TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
    RenderTargetManager& renderTargetManager, const std::array<float, 4>& resolutionScale, std::uint32_t listIndex,
    std::uint64_t frameCounter, std::unordered_set<RenderTarget*>& grownTargets) {
    // Makes the descriptor sets of earlier calls available again.
    descriptorSetCursor = 0;
    // The whole list is prepared before anything is performed, so textures and targets have their
    // final sizes when commands that refer to them are recorded. The worker's command list must be
    // open for the second step, and targets that grew are added to grownTargets without clearing
    // it.
    prepareOperations(worker, tracker, operations, resolutionScale, renderTargetManager, grownTargets);
    performOperations(worker, tracker, pool, ramStore, builtin, textureCache, operations, renderTargetManager, resolutionScale,
                      listIndex, frameCounter);
}

} // namespace Vosk
