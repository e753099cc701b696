// The framebuffer renderer: draw commands of framebuffer pairs, their draw data and descriptor sets,
// and their recording into the pairs' render targets (see framebuffer_renderer.h).
//
// [SECTION] Commands
// [SECTION] Construction and frame start
// [SECTION] Texture snapshot and resolution
// [SECTION] Pair commands
// [SECTION] Draw-data submission
// [SECTION] Recording
// [SECTION] Tile textures without descriptor indexing
#include "vosk/frame/framebuffer_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vosk/core/draw_call_analysis.h"
#include "vosk/core/pair_geometry.h"
#include "vosk/frame/raster_access.h"
#include "vosk/raster/raster_pipeline.h"
#include "vosk/texture_cache/texture_cache.h"

#include "vosk/gpu/rsp_processor.h"

namespace Vosk {

using namespace glisk;

// ============================================================================================
// [SECTION] Commands
// ============================================================================================

RenderParams FramebufferRenderer::Command::description() const {
    // The payload is raw bytes whose meaning depends on the command's type, and rasterCommand is
    // the writer that puts a RenderParams here. Calling this on a clear or a vertex test would
    // read a rectangle or a VertexTestZParams as render modes. The bytes are copied out, so the
    // payload needs no particular alignment.
    RenderParams r;
    std::memcpy(&r, payload, sizeof(r));
    return r;
}

// A clear keeps its rectangle in payload bytes 0 to 15 as left, top, right, bottom in target
// pixels. It is stored as computed, so it may reach outside the target; recordClear clamps it.
std::array<std::int32_t, 4> FramebufferRenderer::Command::clearRect() const {
    std::array<std::int32_t, 4> r;
    std::memcpy(r.data(), payload, 16);
    return r;
}

// Red and green sit in payload bytes 16 to 23, behind the rectangle, while blue and alpha are held
// in clearBlueAlpha. clearCommand writes the same split, so the two must change together.
std::array<float, 4> FramebufferRenderer::Command::clearColor() const {
    std::array<float, 4> c;
    std::memcpy(c.data(), payload + 16, 8);
    c[2] = clearBlueAlpha[0];
    c[3] = clearBlueAlpha[1];
    return c;
}

// Reads the same four bytes that clearColor takes as red: for an image that holds depth,
// clearCommand puts the decoded depth into the first component. Which of the two readings applies
// is decided by whether the pair has a colour target, not by anything stored in the command.
float FramebufferRenderer::Command::clearDepth() const {
    float d;
    std::memcpy(&d, payload + 16, 4);
    return d;
}

// Returns a copy, so a change to it does not reach the command. countTestedIndices therefore reads
// the parameters, changes them and writes the whole structure back into the payload.
VertexTestZParams FramebufferRenderer::Command::vertexTest() const {
    VertexTestZParams cb;
    std::memcpy(&cb, payload, sizeof(cb));
    return cb;
}

// findSpecialisedPipeline hands the description to the shader pool as five 32-bit words, which is
// 20 bytes. A field added to RenderParams without extending that array would be left out of the
// pipeline look-up.
static_assert(sizeof(RenderParams) == 20);

// Each word is hashed with FNV-1a over its eight bytes, lowest byte first, and then folded into
// the seed. The fold shifts the seed, so the result depends on the position of a word: the same
// two textures bound to swapped tiles normally give different hashes.
std::uint64_t TileDescriptorSetKey::hash() const {
    std::uint64_t seed = 0;
    for (std::uint64_t w : words) {
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (int i = 0; i < 8; i++) {
            h ^= (w >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
        // The shifts make each step depend on the words before it. A plain xor of the word hashes
        // would cancel out whenever two tiles hold equal words, which happens for the unused tiles
        // of a draw.
        seed ^= h + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    }
    return seed;
}

// ============================================================================================
// [SECTION] Construction and frame start
// ============================================================================================

FramebufferRenderer::FramebufferRenderer(RenderDevice* device, const BuiltinPipelines* builtinPipelines)
    : device(device), builtinPipelines(builtinPipelines) {
    uploadWorker = std::make_unique<BufferUploadWorker>(device);
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    mainDescriptorSet = std::make_unique<FramebufferRendererDescriptorSet>(device, builtinPipelines, caps.raytracing);
    // This flag selects one of two ways to reach textures for the renderer's whole life. With
    // descriptor indexing, updateDrawDescriptorSets keeps one large array; without it,
    // updateTileTextureData and updateTileDescriptorSets build small sets of eight textures for
    // the draws.
    noDescriptorIndexing = !caps.descriptorIndexing;
    frameParams.ditherNoiseStrength = 1.0f;
}

// Submitted uploads hold pointers to renderIndices, frameParams and tileBytes, which are members
// of this object. Waiting first keeps that memory alive until the worker has finished with it.
FramebufferRenderer::~FramebufferRenderer() {
    if (uploadWorker) {
        uploadWorker->wait();
    }
}

// Computes the scissor anew on each call and repacks it as left, top, right, bottom. drawScissor
// puts a one-entry memory in front of it for raster draws, whereas clearCommand calls it directly.
std::array<std::int32_t, 4> FramebufferRenderer::scissorOf(const FixedPointRect& rect, std::uint32_t nativeWidth, float sx,
                                                           float sy, float stretch, float weight, float misalignment,
                                                           std::uint32_t originLeft, std::uint32_t originRight) {
    const ScaledScissor s = computeRectScissor(rect, sx, sy, nativeWidth, stretch, weight, misalignment, originLeft, originRight);
    return {s.left, s.top, s.right, s.bottom};
}

// Has to run before the frame's first addFramebufferPair, because commands, render indices and
// pair numbers all start again from zero here. Setting pairCount to 0 leaves pairSlots filled, so
// the buffers and descriptor sets made for earlier frames are taken again in order.
void FramebufferRenderer::beginFrame(GpuWorker* worker, std::uint32_t viewUbershaders, float ditherNoiseStrength,
                                     const RenderMultisampling& frameMultisampling) {
    commands.clear();
    renderIndices.clear();
    commandTileSets.clear();
    foundPipelines.fill(FoundPipeline());
    foundPipelineVictims.fill(0);
    lastScissorValid = false;
    frameParams.viewUbershaders = viewUbershaders;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    pairCount = 0;
    // Per-draw tile sets keyed by versions that change every frame are dropped now and then; the
    // owner has waited for the frame that used them.
    if (tileSets.size() > MaxTileSets) {
        // tileSetIndices maps a key to a position in tileSets, so neither may be cleared without
        // the other. commandTileSets, which also stores such positions, was emptied above.
        tileSetIndices.clear();
        tileSets.clear();
    }
    // The comparison needs the old sample count, so it comes before the assignment below. The
    // dummies are created with the renderer's multisampling, hence the order: drop the old ones,
    // take the new setting, then let ensureDummies build replacements with the new count.
    if (frameMultisampling.sampleCount != multisampling.sampleCount) {
        resetResources();
    }
    multisampling = frameMultisampling;
    ensureDummies(worker);
}

// Creates whichever dummy is missing and leaves an existing one alone, so in most frames nothing
// happens here. If a creation fails the pointer stays null and the next frame tries again.
void FramebufferRenderer::ensureDummies(GpuWorker* worker) {
    RenderTextureViewDesc viewDesc;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    viewDesc.arraySize = 1;
    if (!colorDummy) {
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(
            4, 4, 1, BuiltinPipelines::colorTargetFormat(builtinPipelines->usesHDR), RenderTextureFlag::RENDER_TARGET);
        desc.multisampling = multisampling;
        desc.committed = true;
        colorDummy = worker->device->createTexture(desc);
        if (colorDummy) {
            colorDummy->setName("Framebuffer Renderer Color Dummy");
            viewDesc.format = desc.format;
            colorDummyView = colorDummy->createTextureView(viewDesc);
        }
        // A new texture has not been moved to a readable layout yet. The cleared flag makes the
        // next recordBufferUploads record that transition once, ahead of the draws whose
        // descriptor sets name the dummy.
        colorDummyReady = false;
    }
    if (!depthDummy) {
        RenderTextureDesc desc =
            RenderTextureDesc::Texture2D(4, 4, 1, BuiltinPipelines::depthTargetFormat(), RenderTextureFlag::DEPTH_TARGET);
        desc.multisampling = multisampling;
        desc.committed = true;
        depthDummy = worker->device->createTexture(desc);
        if (depthDummy) {
            depthDummy->setName("Framebuffer Renderer Depth Dummy");
            viewDesc.format = desc.format;
            depthDummyView = depthDummy->createTextureView(viewDesc);
        }
        depthDummyReady = false;
    }
}

void FramebufferRenderer::resetResources() {
    // Each view is released before the texture it was created from. Clearing the ready flags
    // matters as much: without it the recreated dummies would skip their first layout transition.
    colorDummyView.reset();
    colorDummy.reset();
    depthDummyView.reset();
    depthDummy.reset();
    colorDummyReady = depthDummyReady = false;
}

// ============================================================================================
// [SECTION] Texture snapshot and resolution
// ============================================================================================

void FramebufferRenderer::copyTextureCacheState(TextureCache* textureCache) {
    // Both lists belong to the frame's tile copies and are filled by resolveDrawTextures, so this
    // snapshot has to be taken before any draw's textures are resolved. Taken afterwards, it would
    // drop the bindings while the GPU tiles still name their slots.
    tileTextureBindings.clear();
    tileTextureBarriers.clear();
    if (textureCache == nullptr) {
        textureVersions.clear();
        textures.clear();
        replacementTextures.clear();
        freeTextureSlots.clear();
        // With no cache there are no slots in use, so the tile copies of the frame are numbered
        // from 0 upwards.
        textureCount = 0;
        return;
    }
    textureCache->snapshotTextures(snapshot);
    // The lists are copied out of the snapshot because the frame changes its own versions of them:
    // resolveDrawTextures removes entries from freeTextureSlots and raises textureCount for tile
    // copies, and the next snapshot puts both back to what the cache holds.
    textureVersions = snapshot.versions;
    textures = snapshot.textures;
    replacementTextures = snapshot.replacements;
    freeTextureSlots = snapshot.freeSlots;
    textureCount = static_cast<std::uint32_t>(textures.size());
    // The flag is raised here and not lowered when nothing changed. A change therefore stays noted
    // until updateTileTextureData has worked through the slots, even if further snapshots are
    // taken in between.
    if (textureCacheVersion != snapshot.version || replacementsEnabled != snapshot.replacementsEnabled) {
        tileTextureListChanged = true;
    }
    textureCacheVersion = snapshot.version;
    replacementsEnabled = snapshot.replacementsEnabled;
}

// Fills gpuTiles[i] from refs[i], so both arrays must hold count entries in the same order. A tile
// comes either from a copy of a framebuffer or from the texture cache. Entries whose reference is
// not valid are skipped and keep their values.
void FramebufferRenderer::resolveDrawTextures(const DrawCallTile* refs, std::uint32_t count, GPUTile* gpuTiles,
                                              const TileCopyTextures* tileCopies, TextureCache* textureCache,
                                              std::uint64_t useStamp) {
    for (std::uint32_t i = 0; i < count; i++) {
        const DrawCallTile& ref = refs[i];
        if (!ref.valid) {
            continue;
        }
        GPUTile& g = gpuTiles[i];
        if (ref.usesTileCopy) {
            // A copy that cannot be found, or that has no texture, leaves the GPU tile as it was
            // and takes no slot, so no null texture gets into the bindings or the barrier list.
            const TileCopyTextures::Copy* copy = tileCopies != nullptr ? tileCopies->findCopy(ref.textureHash) : nullptr;
            if (copy == nullptr || copy->texture == nullptr) {
                continue;
            }
            // The scale is the copy's size over the tile's size: a tile 32 texels wide with a copy
            // 128 wide gives 4. A width or height of zero gives 1 instead of a division by zero.
            // The upper-left corner takes this scale only on an axis where the copy is marked as
            // scaled.
            const float sx = ref.width != 0 ? static_cast<float>(copy->width) / ref.width : 1.0f;
            const float sy = ref.height != 0 ? static_cast<float>(copy->height) / ref.height : 1.0f;
            g.tcScale[0] = sx;
            g.tcScale[1] = sy;
            g.ulScale[0] = copy->scaledX ? sx : 1.0f;
            g.ulScale[1] = copy->scaledY ? sy : 1.0f;
            g.texelShift[0] = static_cast<float>(copy->texelShift[0]);
            g.texelShift[1] = static_cast<float>(copy->texelShift[1]);
            // The masks are moved bit for bit. An ordinary assignment between an integer and a
            // float would convert the value and destroy the mask; the all-ones mask further down
            // is written the same way for the same reason.
            std::memcpy(&g.texelMask[0], &copy->texelMask[0], 4);
            std::memcpy(&g.texelMask[1], &copy->texelMask[1], 4);
            std::uint32_t slot;
            // Slots the cache has free are used before the list is extended. With 10 textures and
            // free slots 3 and 7, three copies receive 7, 3 and 10, and textureCount becomes 11.
            // Each tile reference takes its own slot, even when two of them name the same copy.
            if (!freeTextureSlots.empty()) {
                slot = freeTextureSlots.back();
                freeTextureSlots.pop_back();
            } else {
                slot = textureCount++;
            }
            tileTextureBindings.push_back({copy->texture, slot, nullptr});
            // The layout change is queued here and recorded by recordBufferUploads in one batch,
            // before the pairs that sample the copy are drawn.
            tileTextureBarriers.emplace_back(copy->texture, RenderTextureLayout::SHADER_READ);
            g.textureIndex = slot;
            g.textureDimensions[0] = static_cast<float>(copy->textureWidth);
            g.textureDimensions[1] = static_cast<float>(copy->textureHeight);
            g.textureDimensions[2] = 1.0f;
            // The low five bits are replaced and the higher ones kept. For a usesTileCopy of 1 the
            // new bits are 1 xor 7, which is 6, so bits 1 and 2 are set and bit 0 is clear.
            g.flags = (g.flags & ~0x1Fu) | ((ref.usesTileCopy ^ 7u) & 0x1Fu);
            continue;
        }
        TextureUse use;
        // The null test comes first so that the look-up is not tried without a cache. After a
        // failed look-up the result is reset to its defaults, so nothing the attempt may have
        // written reaches the GPU tile.
        if (textureCache == nullptr || !textureCache->useTexture(ref.textureHash, useStamp, use)) {
            use = TextureUse();
        }
        g.textureIndex = use.textureIndex;
        g.tcScale[0] = g.ulScale[0] = use.scale[0];
        g.tcScale[1] = g.ulScale[1] = use.scale[1];
        g.texelShift[0] = g.texelShift[1] = 0.0f;
        const std::uint32_t ones = 0xFFFFFFFFu;
        std::memcpy(&g.texelMask[0], &ones, 4);
        std::memcpy(&g.texelMask[1], &ones, 4);
        std::copy_n(use.dimensions, 3, g.textureDimensions);
        // Bits 0 to 5 are rebuilt from nothing, so no state of an earlier use remains in them. Bit
        // 3 is withheld when there is a replacement: a replaced texture with mipmaps that also
        // exceeds TMEM gets 2 + 16 = 18, not 26.
        std::uint32_t flags = g.flags & ~0x3Fu;
        flags |= use.hasReplacement ? 2u : 0u;
        flags |= (!use.hasReplacement && ref.exceedsTMEM) ? 8u : 0u;
        flags |= use.hasMipmaps ? 16u : 0u;
        flags |= use.shiftHalf ? 32u : 0u;
        g.flags = flags;
    }
}

// ============================================================================================
// [SECTION] Pair commands
// ============================================================================================

FramebufferRenderer::PairSlot& FramebufferRenderer::takeSlot(const PairParams& params) {
    // Slots are handed out in call order and outlive the frame; a new one is built when a frame
    // has more pairs than any before it. They are held by pointer, so a reference returned earlier
    // stays valid when the list grows.
    const std::uint32_t index = pairCount++;
    while (pairSlots.size() <= index) {
        auto slot = std::make_unique<PairSlot>();
        RenderDevice* dev = params.worker->device;
        slot->paramsBuffer = dev->createBuffer(RenderBufferDesc::make(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT));
        // A pair needs two sets because its depth image cannot be written and sampled at once.
        // writePairParameters puts the real depth target into the first and the depth dummy into
        // the second, and setDepthReadOnly switches between them while recording.
        slot->readOnlyDepthDrawSet = std::make_unique<FramebufferRendererDrawDescriptorSet>(dev);
        slot->writableDepthDrawSet = std::make_unique<FramebufferRendererDrawDescriptorSet>(dev);
        pairSlots.push_back(std::move(slot));
    }
    return *pairSlots[index];
}

// What the commands of one pair share: its parameters, its draw data and its geometry.
struct FramebufferRenderer::PairGeometry {
    // The first three members are references into the caller's parameters and workload. The
    // structure is meant to live for one addFramebufferPair call and must not be stored in the
    // slot, which is read later during recording.
    const PairParams& params;
    const DrawData& data;
    const FramebufferPair& pair;
    bool hasColorTarget;
    float sx, sy; // resolution scale
    std::uint32_t nativeWidth;
    float weight; // of extended origins
    PairViewGeometry view;
    float stretch;            // of the pair's scissor union, for draws not mapped otherwise
    std::int32_t left, right; // the pair's scissor union
};

// How the draws of one projection reach the screen.
struct FramebufferRenderer::ProjectionMapping {
    bool transforms = false; // the draws' vertices went through the projection's transforms
    float stretch = 1.0f;
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {0.0f, 0.0f};
    std::int32_t scissor[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; // the projection's viewport, scaled
};

// The pair's open vertex depth test: the test command whose draws are being counted (-1 when
// none is open) and where the next tested indices go.
struct FramebufferRenderer::VertexTestState {
    std::int64_t openCommand = -1;
    // Closing a test does not reset this, so the tests of one pair write their surviving indices
    // to ranges that follow each other and do not overlap.
    std::uint32_t nextIndex = 0;
};

// Turns the draws of one pair into commands and a list of their indices, without recording
// anything. The first call of a frame fills slot 0, the next slot 1 and so on, and
// recordFramebufferPair takes that same number. Commands are also built for a pair without a cache
// entry, though recording then skips it.
void FramebufferRenderer::addFramebufferPair(const PairParams& params) {
    PairSlot& slot = takeSlot(params);
    DescriptorSetCache::Entry* entry = params.cacheEntry;
    RenderTarget* colorTarget = entry != nullptr ? entry->colorTarget : nullptr;
    RenderTarget* depthTarget = entry != nullptr ? entry->depthTarget : nullptr;
    writePairParameters(slot, params, depthTarget);
    takeUbershaderSet(params.rasterShaderPool);

    slot.commandListCount = 0;
    slot.projectionEntries.clear();
    slot.cacheEntry = entry;
    // The colour target decides the size and the depth target stands in when there is none. With
    // neither, the size is 0 by 0. Clears and scissors are later clamped to these numbers.
    slot.targetWidth = colorTarget != nullptr ? colorTarget->width : (depthTarget != nullptr ? depthTarget->width : 0);
    slot.targetHeight = colorTarget != nullptr ? colorTarget->height : (depthTarget != nullptr ? depthTarget->height : 0);

    const PairGeometry geometry = pairGeometry(params, colorTarget != nullptr);
    slot.viewport = RenderViewport{0.0f, 0.0f, geometry.view.viewportWidth, geometry.view.viewportHeight, 0.0f, 1.0f};
    if (slot.commandLists.empty()) {
        slot.commandLists.emplace_back();
    }
    std::vector<std::uint32_t>& indexList = slot.commandLists[0];
    indexList.clear();
    std::uint32_t drawn = 0;
    VertexTestState test;
    const std::uint32_t limit = params.drawCallLimit;
    const FramebufferPair& pair = geometry.pair;
    // The limit counts draws across the projections of the pair: with a limit of 5 and projections
    // of 3 and 4 draws, the second contributes 2. A projection with a null scissor is skipped as a
    // whole and its draws do not use up the limit.
    for (std::uint32_t pi = 0; pi < pair.projectionCount && drawn < limit; pi++) {
        const Projection& projection = pair.projections[pi];
        if (projection.scissor.isNull()) {
            continue;
        }
        const ProjectionMapping mapping = mapProjection(projection, geometry);
        for (std::uint32_t di = 0; di < projection.drawCallCount && drawn < limit; di++, drawn++) {
            indexList.push_back(addDrawCommand(projection.drawCalls[di], projection, mapping, geometry, test));
        }
    }
    // The list is entered for recording only if it holds something. For an empty pair
    // recordFramebufferPair still moves the targets to their write layouts and marks them for
    // resolve, but it records no commands.
    if (!indexList.empty()) {
        slot.commandListCount = 1;
        slot.projectionEntries.push_back(0);
    }
}

void FramebufferRenderer::writePairParameters(PairSlot& slot, const PairParams& params, RenderTarget* depthTarget) {
    const float sx = params.resolutionScale[0];
    const float sy = params.resolutionScale[1];
    if (slot.paramsBuffer) {
        FramebufferParams fp;
        // Dividing the scaled size by the scale gives the size in native pixels: a scaled width of
        // 1280 at scale 4 becomes 320. A zero scale yields 0 instead of infinity.
        fp.resolution[0] = sx != 0.0f ? static_cast<float>(params.scaledWidth) / sx : 0.0f;
        fp.resolution[1] = sy != 0.0f ? static_cast<float>(params.scaledHeight) / sy : 0.0f;
        fp.resolutionScale[0] = sx;
        fp.resolutionScale[1] = sy;
        fp.horizontalMisalignment = params.horizontalMisalignment;
        void* p = slot.paramsBuffer->map();
        if (p != nullptr) {
            std::memcpy(p, &fp, sizeof(fp));
            slot.paramsBuffer->unmap();
        }
    }
    for (FramebufferRendererDrawDescriptorSet* set : {slot.readOnlyDepthDrawSet.get(), slot.writableDepthDrawSet.get()}) {
        if (set == nullptr || set->descriptorSet == nullptr) {
            continue;
        }
        set->descriptorSet->setBuffer(set->FbParams, slot.paramsBuffer.get(), sizeof(FramebufferParams));
        // The colour image is not read by the raster programs; a placeholder keeps the binding
        // valid while the target itself is being drawn into.
        set->descriptorSet->setTexture(set->gUnused, colorDummy.get(), RenderTextureLayout::SHADER_READ, colorDummyView.get());
    }
    // This set lets the raster programs and the vertex depth test read the very depth image that
    // is bound as target, which is allowed while that target is in its read-only layout.
    if (slot.readOnlyDepthDrawSet && slot.readOnlyDepthDrawSet->descriptorSet && depthTarget != nullptr && depthTarget->texture) {
        slot.readOnlyDepthDrawSet->descriptorSet->setTexture(slot.readOnlyDepthDrawSet->gBackgroundDepth,
                                                             depthTarget->texture.get(), RenderTextureLayout::DEPTH_READ,
                                                             depthTarget->textureView.get());
    }
    // While the target is being written it cannot also be bound for reading, so this set names the
    // dummy. The binding is thereby filled without touching the target.
    if (slot.writableDepthDrawSet && slot.writableDepthDrawSet->descriptorSet) {
        slot.writableDepthDrawSet->descriptorSet->setTexture(slot.writableDepthDrawSet->gBackgroundDepth, depthDummy.get(),
                                                             RenderTextureLayout::DEPTH_READ, depthDummyView.get());
    }
}

void FramebufferRenderer::takeUbershaderSet(RasterShaderPool* rasterShaderPool) {
    // The layout and the pool are kept once for the renderer, not per pair, and the latest pool
    // that yields a layout wins. A pool without one leaves the earlier choice in place. Until one
    // has been found, drawCommandList records no raster draws.
    if (const glisk::RenderPipelineLayout* layout = rasterPipelineLayout(rasterShaderPool)) {
        ubershaderLayout = layout;
        ubershaderPool = rasterShaderPool;
    }
}

FramebufferRenderer::PairGeometry FramebufferRenderer::pairGeometry(const PairParams& params, bool hasColorTarget) {
    const FramebufferPair& pair = params.workload->fbPairs[params.pairIndex];
    const float sx = params.resolutionScale[0];
    const float sy = params.resolutionScale[1];
    // The values are matched to the members of PairGeometry by position. Several neighbours have
    // the same type, so a swapped pair such as sx and sy would still compile.
    return PairGeometry{params,
                        params.workload->drawData,
                        pair,
                        hasColorTarget,
                        sx,
                        sy,
                        params.nativeWidth,
                        params.extendedOriginWeight,
                        pairViewGeometry(params.nativeWidth, params.scaledHeight, sx, sy),
                        pairStretch(pair.scissorUnion, params.sourceAspect, params.targetAspect),
                        pair.scissorUnion.left(true),
                        pair.scissorUnion.right(true)};
}

namespace {

// The viewport of a transform set, in native quarter pixels, from its RSP viewport and clip ratios.
FixedPointRect transformViewport(const DrawData& data, std::uint32_t transformIndex) {
    const std::uint32_t ti = transformIndex;
    RSPViewport vp;
    // An index beyond the list leaves the viewport at its default values, and the clip ratios
    // below likewise fall back to 1, 1, -1, -1.
    if (ti < data.rspViewports.size()) {
        vp = data.rspViewports[ti];
    }
    std::int16_t c[4] = {1, 1, -1, -1};
    // Four records belong to each transform. The product is formed in 64 bits so that a very large
    // index cannot wrap around and pass the range check.
    if (4ull * ti + 3 < data.clipRatioRecords.size()) {
        std::copy_n(data.clipRatioRecords.begin() + 4 * ti, 4, c);
    }
    // The factor 4 turns pixels into quarter pixels. With the default ratios, a translation and
    // scale of 160 give x0 = (160 - 160) * 4 = 0 and x1 = (160 + 160) * 4 = 1280, which is a
    // viewport 320 pixels wide.
    std::int32_t x0 = static_cast<std::int32_t>(std::lroundf((vp.translate[0] - c[0] * vp.scale[0]) * 4.0f));
    std::int32_t y0 = static_cast<std::int32_t>(std::lroundf((vp.translate[1] - c[1] * vp.scale[1]) * 4.0f));
    std::int32_t x1 = static_cast<std::int32_t>(std::lroundf((vp.translate[0] - c[2] * vp.scale[0]) * 4.0f));
    std::int32_t y1 = static_cast<std::int32_t>(std::lroundf((vp.translate[1] - c[3] * vp.scale[1]) * 4.0f));
    // A negative scale puts the corners in reverse order, so each axis is sorted before the
    // rectangle is built.
    return FixedPointRect::fromCorners(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

} // namespace

// Works out the stretch, scale and offset with which a projection's vertices reach the screen, and
// the scaled viewport that limits their scissor. The stretch used for the scissor is chosen
// together with the vertex scale; changing one alone would cut the picture at the wrong columns.
FramebufferRenderer::ProjectionMapping FramebufferRenderer::mapProjection(const Projection& projection, const PairGeometry& g) {
    ProjectionMapping m;
    m.stretch = g.stretch;
    const float vw = g.view.viewportWidth, vh = g.view.viewportHeight;
    // Normalised device coordinates span 2 units over the viewport, so 1 / width is half a pixel:
    // for 1280 pixels, half of 2 / 1280. The vertical value has the opposite sign. An empty
    // viewport gives no offset.
    m.screenOffset[0] = vw != 0.0f ? 1.0f / vw : 0.0f;
    m.screenOffset[1] = vh != 0.0f ? -1.0f / vh : 0.0f;
    m.transforms = projection.usesTransforms();
    // Draws without transforms keep the pair's own stretch, a screen scale of 1 and a scissor
    // limit wide enough to have no effect.
    if (!m.transforms) {
        return m;
    }
    const std::uint32_t ti = projection.transformIndex;
    const std::uint32_t e = ti < g.data.viewportOrigins.size() ? g.data.viewportOrigins[ti] : NoExtendedOrigin;
    const FixedPointRect viewportRect = transformViewport(g.data, ti);
    const FixedPointRect clipped = projection.scissor.intersection(viewportRect);
    // A view counts as covering the pair when its visible part reaches both edges of the pair's
    // scissor union and is wider than it is tall. Such a view fills the whole width with a stretch
    // of 1, unless it has an extended origin; others are narrowed by squareRatio to keep their
    // proportions.
    const bool coversPair = !clipped.isEmpty() && clipped.left(true) <= g.left && clipped.right(true) >= g.right &&
                            clipped.width(true, true) > clipped.height(true, true);
    if (coversPair && e >= NoExtendedOrigin) {
        m.stretch = 1.0f;
        m.screenScale[0] = 1.0f;
    } else {
        m.screenScale[0] = g.view.squareRatio;
        if (e < NoExtendedOrigin) {
            m.screenOffset[0] = anchoredScreenOffsetX(e, g.view, g.weight);
        }
    }
    // The edges are stretched about the anchor and then scaled. With an anchor of 160, a stretch
    // of 0.75 and sx of 4, native edges 0 and 320 become 40 and 280, and finally 160 and 1120.
    const float anchor = extendedOriginAnchor(e, g.nativeWidth, g.weight);
    float left = std::roundf(((static_cast<float>(viewportRect.left(true)) - anchor) * m.stretch + anchor) * g.sx);
    float right = std::roundf(((static_cast<float>(viewportRect.right(true)) - anchor) * m.stretch + anchor) * g.sx);
    if (e < NoExtendedOrigin) {
        // Pulls an edge back to a multiple of sy, towards zero: 163 at a scale of 4 has a
        // remainder of 3 and becomes 160.
        left -= std::fmod(left, g.sy);
        right -= std::fmod(right, g.sy);
    }
    const float top = std::roundf(static_cast<float>(viewportRect.top(true)) * g.sy);
    const float bottom = std::roundf(static_cast<float>(viewportRect.bottom(true)) * g.sy);
    // The edges can be fractional after the step above when the scale is not whole: 163 at 2.5
    // becomes 162.5. Rounding the left and top down and the right and bottom up keeps the partly
    // covered pixels inside.
    m.scissor[0] = static_cast<std::int32_t>(std::floor(left));
    m.scissor[1] = static_cast<std::int32_t>(std::floor(top));
    m.scissor[2] = static_cast<std::int32_t>(std::ceil(right));
    m.scissor[3] = static_cast<std::int32_t>(std::ceil(bottom));
    return m;
}

// One entry is appended to renderIndices and one to commands for each draw, including those that
// end up as clears or as nothing. The index returned therefore finds both, which drawRasterPasses
// relies on when it passes it as first instance, and updateTileDescriptorSets when it walks the
// two side by side.
std::uint32_t FramebufferRenderer::addDrawCommand(const DrawCall& d, const Projection& projection,
                                                  const ProjectionMapping& mapping, const PairGeometry& g,
                                                  VertexTestState& test) {
    RenderIndices ri;
    ri.instanceIndex = d.callIndex;
    ri.faceIndicesStart = d.faceIndexStart;
    ri.rdpTileIndex = d.firstTile;
    ri.rdpTileCount = d.tileCount;
    ri.highlightColor = d.highlightColor;
    renderIndices.push_back(ri);
    const auto commandIndex = static_cast<std::uint32_t>(commands.size());
    Command command;
    const bool fill = isFillCycle(d.otherModeH);
    // The order of these tests matters. Fill draws are sorted out before the vertex test modes are
    // looked at, and a clear met while a test is open neither closes it nor adds to its count.
    if (fill && fillIsClear(d, projection, g)) {
        command = clearCommand(d, g);
    } else if (fill && !g.hasColorTarget) {
        command.type = CommandNone; // a fill triangle into an image that holds depth
    } else if (d.vertexTestMode == 1) {
        command = vertexTestCommand(d, g, test.nextIndex);
        test.openCommand = commandIndex;
    } else if (d.vertexTestMode == 2) {
        command.type = CommandNone;
        // Later draws go back to the plain face indices. nextIndex keeps its value, so that
        // another test can follow on behind this one's range.
        test.openCommand = -1;
    } else {
        command = rasterCommand(d, projection, mapping, g, test);
        // Draws that went through the transforms are the ones drawn with indices, so they alone
        // have indices to test. The count is added after the command was built, because
        // rasterCommand takes the value before the addition as its start: draws of 2 and 5
        // triangles start at 0 and 6 and leave nextIndex at 21.
        if (mapping.transforms && test.openCommand >= 0) {
            countTestedIndices(command.triangleCount * 3, test);
        }
    }
    commands.push_back(command);
    return commandIndex;
}

// A fill rectangle whose colour is the same in every column clears its rectangle; fill
// triangles and the alternating columns of a 16-bit packed fill colour are drawn by the raster
// programs, which write the fill colour of each column.
bool FramebufferRenderer::fillIsClear(const DrawCall& d, const Projection& projection, const PairGeometry& g) {
    if (projection.type != ProjectionRectangle) {
        return false;
    }
    // Without a colour target the rectangle sets a single depth, and a highlight colour replaces
    // the fill colour in each column. In both cases the columns need no comparison.
    if (!g.hasColorTarget || d.highlightColor != 0) {
        return true;
    }
    std::uint32_t columns[2];
    fillColorsOf(d.fillColor, g.pair.colorSiz, columns);
    return columns[0] == columns[1];
}

FramebufferRenderer::Command FramebufferRenderer::clearCommand(const DrawCall& d, const PairGeometry& g) {
    Command command;
    command.type = CommandClear;
    float4 c;
    // A highlight colour takes precedence over the fill colour. Otherwise a colorSiz of 3 uses the
    // whole 32-bit word and other sizes its low 16 bits. For an image that holds depth, the low 16
    // bits are decoded to a depth in the first component, where clearDepth looks for it.
    if (d.highlightColor != 0) {
        c = unpackRGBA32(d.highlightColor);
    } else if (g.hasColorTarget) {
        c = g.pair.colorSiz == 3 ? unpackRGBA32(d.fillColor) : decodeRGBA16(static_cast<std::uint16_t>(d.fillColor));
    } else {
        c = float4{decodeDepth16(static_cast<std::uint16_t>(d.fillColor)), 0.0f, 0.0f, 0.0f};
    }
    const std::array<float, 4> value = {c.x, c.y, c.z, c.w};
    // A rectangle that reaches both edges of the pair is left unstretched, so it clears the full
    // width of the target. One that stops short at either side is stretched and shifted like the
    // rest of the picture, the shift cut to whole pixels.
    const bool partial = d.rect.left(true) > g.left || d.rect.right(true) < g.right;
    const float s = partial ? g.stretch : 1.0f;
    const float m = partial ? std::trunc(g.params.horizontalMisalignment) : 0.0f;
    const std::array<std::int32_t, 4> rect =
        scissorOf(d.rect, g.nativeWidth, g.sx, g.sy, s, g.weight, m, d.rectLeftOrigin, d.rectRightOrigin);
    std::memcpy(command.payload, rect.data(), 16);
    std::memcpy(command.payload + 16, value.data(), 8);
    command.clearBlueAlpha[0] = value[2];
    command.clearBlueAlpha[1] = value[3];
    return command;
}

FramebufferRenderer::Command FramebufferRenderer::vertexTestCommand(const DrawCall& d, const PairGeometry& g,
                                                                    std::uint32_t dstIndexStart) {
    Command command;
    command.type = CommandVertexTestZ;
    VertexTestZParams cb{};
    cb.resolutionScale[0] = g.sx;
    cb.resolutionScale[1] = g.sy;
    cb.vertexIndex = d.vertexTestIndex;
    // The indices to test begin three after the test draw's own start, past one triangle: a start
    // of 300 gives 303.
    cb.srcIndexStart = d.faceIndexStart + 3;
    cb.dstIndexStart = dstIndexStart;
    // How many indices follow is not known yet. Each tested draw adds its own through
    // countTestedIndices, so the number is complete once the pair's commands have been built,
    // before recording pushes it to the compute program.
    cb.indexCount = 0;
    std::memcpy(command.payload, &cb, sizeof(cb));
    return command;
}

// Chooses the pipeline, the vertex source, the screen mapping and the scissor of one draw. The
// stretch is settled first and the scissor computed from it last, so that both move together.
FramebufferRenderer::Command FramebufferRenderer::rasterCommand(const DrawCall& d, const Projection& projection,
                                                                const ProjectionMapping& mapping, const PairGeometry& g,
                                                                const VertexTestState& test) {
    Command command;
    const RenderParams& desc = d.renderParams;
    std::memcpy(command.payload, &desc, sizeof(desc));
    const glisk::RenderPipeline* specialised = nullptr;
    if (!g.params.ubershadersOnly) {
        // A null result means that the pool has no specialised pipeline to offer, and the draw
        // falls back to an ubershader. With ubershadersOnly set the look-up is not made at all.
        specialised = findSpecialisedPipeline(g.params.rasterShaderPool, desc);
    }
    if (specialised != nullptr) {
        command.pipeline = specialised;
    } else {
        command.pipeline = ubershaderPipeline(g.params.rasterShaderPool, ubershaderIndex(d.otherModeH, d.otherModeL) & 7u);
    }
    // Suppressed draws keep their command with a count of zero, so commands and renderIndices stay
    // in step. They also add nothing to an open vertex test.
    command.triangleCount = g.params.suppressDraws ? 0 : d.triangleCount;
    command.flags = test.openCommand >= 0 ? FlagTestZIndices : 0;
    float s = g.stretch, m = 0.0f;
    if (mapping.transforms) {
        command.type = CommandIndexed;
        // During an open test the draw reads the indices the compute program writes, from the
        // position reserved for it, not its original faces. FlagTestZIndices makes
        // bindRasterInputs choose the matching index buffer.
        command.start = test.openCommand >= 0 ? test.nextIndex : d.faceIndexStart;
        s = mapping.stretch;
        std::copy_n(mapping.screenScale, 2, command.screenScale);
        std::copy_n(mapping.screenOffset, 2, command.screenOffset);
    } else if (projection.type == ProjectionRectangle) {
        command.type = CommandRectangle;
        command.start = d.rawVertexStart;
        mapRectangle(command, d, g, s, m);
    } else {
        command.type = CommandTriangles;
        command.start = d.rawVertexStart;
        std::copy_n(mapping.screenScale, 2, command.screenScale);
        std::copy_n(mapping.screenOffset, 2, command.screenOffset);
    }
    const std::array<std::int32_t, 4> sc =
        drawScissor(d.scissor, g.nativeWidth, g.sx, g.sy, s, g.weight, m, d.scissorLeftOrigin, d.scissorRightOrigin);
    std::copy(sc.begin(), sc.end(), command.scissor);
    if (mapping.transforms) {
        // The draw's scissor is cut down to the projection's viewport. If the two do not meet, the
        // left edge ends up at or beyond the right one, or the top at or below the bottom, and
        // recordRasterDraw drops the draw.
        command.scissor[0] = std::max(command.scissor[0], mapping.scissor[0]);
        command.scissor[1] = std::max(command.scissor[1], mapping.scissor[1]);
        command.scissor[2] = std::min(command.scissor[2], mapping.scissor[2]);
        command.scissor[3] = std::min(command.scissor[3], mapping.scissor[3]);
    }
    return command;
}

const glisk::RenderPipeline* FramebufferRenderer::findSpecialisedPipeline(RasterShaderPool* pool,
                                                                          const RenderParams& description) {
    // The table is a small set-associative cache: the description's mix picks a set, and each way
    // in it is compared in full, so two descriptions that share a set are not confused.
    const std::size_t set = description.quickMix() % FoundPipelineSets;
    FoundPipeline* ways = &foundPipelines[set * FoundPipelineWays];
    // Read before the look-up: a pipeline added after it changes the version again.
    const std::uint32_t version = specialisedPipelineVersion(pool);
    FoundPipeline* slot = nullptr;
    for (std::size_t i = 0; i < FoundPipelineWays; i++) {
        FoundPipeline& found = ways[i];
        if (found.valid && found.pool == pool && found.description == description && found.poolVersion == version) {
            return found.pipeline;
        }
        // Remembers the first way that is empty, or whose pool or version no longer match. Such
        // entries are overwritten before a current one is given up.
        if (slot == nullptr && (!found.valid || found.pool != pool || found.poolVersion != version)) {
            slot = &found;
        }
    }
    if (slot == nullptr) {
        // When each way of the set is current, they are replaced in turn: a counter of 1 gives up
        // way 1 and moves on to the next, wrapping at FoundPipelineWays.
        std::uint8_t& victim = foundPipelineVictims[set];
        slot = &ways[victim % FoundPipelineWays];
        victim = static_cast<std::uint8_t>((victim + 1) % FoundPipelineWays);
    }
    const std::uint32_t words[5] = {description.ccL, description.ccH, description.omL, description.omH, description.flags};
    // A null answer is stored like any other. The pool is then not asked again for this
    // description until its version changes or the next frame empties the table.
    const glisk::RenderPipeline* pipeline = specialisedPipeline(pool, words);
    *slot = {pool, description, pipeline, version, true};
    return pipeline;
}

std::array<std::int32_t, 4> FramebufferRenderer::drawScissor(const FixedPointRect& rect, std::uint32_t nativeWidth, float sx,
                                                             float sy, float stretch, float weight, float misalignment,
                                                             std::uint32_t originLeft, std::uint32_t originRight) {
    // Draws in a row often share their scissor, so the last result is kept with its inputs. Any
    // further argument that affects scissorOf must also be added to ScissorInputs, or an outdated
    // rectangle would be returned.
    ScissorInputs in;
    in.rect = rect;
    in.nativeWidth = nativeWidth;
    in.sx = sx;
    in.sy = sy;
    in.stretch = stretch;
    in.weight = weight;
    in.misalignment = misalignment;
    in.originLeft = originLeft;
    in.originRight = originRight;
    // Compared bytewise: the same bits give the same scissor.
    if (!lastScissorValid || std::memcmp(&in, &lastScissorInputs, sizeof(in)) != 0) {
        lastScissor = scissorOf(rect, nativeWidth, sx, sy, stretch, weight, misalignment, originLeft, originRight);
        lastScissorInputs = in;
        lastScissorValid = true;
    }
    return lastScissor;
}

void FramebufferRenderer::mapRectangle(Command& command, const DrawCall& d, const PairGeometry& g, float& stretch,
                                       float& misalignment) {
    // Looks for a tile that samples a framebuffer copy. The range check covers draws whose tile
    // numbers reach past the list.
    bool samplesCopy = false;
    for (std::uint32_t k = 0; k < d.tileCount; k++) {
        const std::uint32_t ti = d.firstTile + k;
        if (ti < g.data.callTiles.size() && g.data.callTiles[ti].usesTileCopy) {
            samplesCopy = true;
            break;
        }
    }
    const bool covers = d.rectLeftOrigin >= NoExtendedOrigin && d.rectRightOrigin >= NoExtendedOrigin &&
                        d.rect.left(true) <= g.left && d.rect.right(true) >= g.right;
    stretch = 1.0f;
    misalignment = 0.0f;
    const std::uint8_t mode = d.rectMode;
    // Mode 2 forces the stretch and mode 1 prevents it. With other modes a rectangle is stretched
    // unless it samples a copy or covers the pair from edge to edge without extended origins. The
    // chosen stretch and misalignment go back to rasterCommand, which computes the scissor from
    // them.
    if (mode == 2 || (mode != 1 && !samplesCopy && !covers)) {
        stretch = g.stretch;
        misalignment = g.params.horizontalMisalignment;
    }
    const RectScreenMapping mapping = rectScreenMapping(d.rect, g.view, g.nativeWidth, g.sx, g.sy, stretch, g.weight,
                                                        misalignment, d.rectLeftOrigin, d.rectRightOrigin);
    std::copy_n(mapping.screenScale, 2, command.screenScale);
    std::copy_n(mapping.screenOffset, 2, command.screenOffset);
    if (g.params.rectangleDither) {
        // Noise is wanted when the two-bit field at bit 6 of otherModeH is 2 and bits 4 and 5 of
        // otherModeL are both clear. FlagDitherSingle may be set without it, but drawRasterPasses
        // looks at that flag only after FlagDither.
        const bool noise = ((d.otherModeH >> 6) & 3u) == 2u && (d.otherModeL & 0x30u) == 0;
        command.flags |= noise ? FlagDither : 0;
        command.flags |= g.params.singlePassDither ? FlagDitherSingle : 0;
    }
}

void FramebufferRenderer::countTestedIndices(std::uint32_t indexCount, VertexTestState& test) {
    // Needs an open test. Its command is already in the list, and nothing is appended while this
    // reference is in use, so it stays valid.
    Command& testCommand = commands[static_cast<std::size_t>(test.openCommand)];
    VertexTestZParams cb = testCommand.vertexTest();
    cb.indexCount += indexCount;
    std::memcpy(testCommand.payload, &cb, sizeof(cb));
    test.nextIndex += indexCount;
}

// ============================================================================================
// [SECTION] Draw-data submission
// ============================================================================================

void FramebufferRenderer::submitDrawData(GpuWorker* worker, DrawBuffers& drawBuffers, ProcessedVertexBuffers& processed,
                                         const Workload& workload) {
    uploadRequests.clear();
    BufferUploadWorker::Upload indices;
    indices.data = renderIndices.empty() ? nullptr : renderIndices.data();
    indices.first = 0;
    indices.end = std::max<std::uint64_t>(renderIndices.size(), 1);
    if (renderIndices.empty()) {
        static const RenderIndices none;
        indices.data = &none;
    }
    indices.stride = sizeof(RenderIndices);
    indices.bufferFlags = RenderBufferFlag::STORAGE;
    indices.bufferPair = &renderIndicesBuffer;
    uploadRequests.push_back(indices);
    BufferUploadWorker::Upload frame;
    frame.data = &frameParams;
    frame.first = 0;
    frame.end = 1;
    frame.stride = sizeof(FrameParams);
    frame.bufferFlags = RenderBufferFlag::CONSTANT;
    frame.bufferPair = &frameParamsBuffer;
    uploadRequests.push_back(frame);
    if (noDescriptorIndexing) {
        updateTileTextureData(uploadRequests);
    }
    uploadWorker->submit(uploadRequests);
    uploadWorker->wait(); // the buffers exist (sized) once the worker has taken the submission

    // Vertex views.
    const DrawData& data = workload.drawData;
    const std::uint32_t vertexCount = data.vertexCount();
    // Positions, texture coordinates and colours take 16, 8 and 16 bytes, which is four, two and
    // four floats. The divisors in rawCounts below follow the same layout.
    const std::uint32_t strides[3] = {16, 8, 16};
    for (std::uint32_t i = 0; i < 3; i++) {
        const ProcessedVertexBuffers::Entry& e = processed.buffers[i];
        processedVertexViews[i].buffer = RenderBufferReference(e.buffer.get());
        // The size is formed in 64 bits and limited to what the buffer holds, so a view cannot
        // reach past its buffer. For 1000 vertices the views are 16000, 8000 and 16000 bytes.
        processedVertexViews[i].size =
            e.buffer ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(vertexCount) * strides[i], e.capacity))
                     : 0;
    }
    const DrawBuffers::Slot rawSlots[3] = {DrawBuffers::SlotRawPos, DrawBuffers::SlotRawTc, DrawBuffers::SlotRawCol};
    const std::uint64_t rawCounts[3] = {data.rawPosFloats.size() / 4, data.rawTcFloats.size() / 2, data.rawColFloats.size() / 4};
    for (std::uint32_t i = 0; i < 3; i++) {
        const BufferPair& pairBuffer = drawBuffers.slots[rawSlots[i]];
        rawVertexViews[i].buffer = RenderBufferReference(pairBuffer.gpuBuffer.get());
        rawVertexViews[i].size =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(rawCounts[i] * strides[i], pairBuffer.capacity));
    }
    const BufferPair& faces = drawBuffers.slots[DrawBuffers::SlotFaceIndices];
    faceIndexView.buffer = RenderBufferReference(faces.gpuBuffer.get());
    // Clearing the low two bits keeps whole 32-bit indices: 10 indices need 40 bytes, and if the
    // buffer held 38 the view would be cut to 36.
    faceIndexView.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(data.faceIndices.size() * 4, faces.capacity) & ~3ull);
    faceIndexView.format = RenderFormat::R32_UINT;
    // Entry 6 of the processed buffers receives the indices that pass the vertex test.
    // updateVertexTestZDescriptorSet binds the same entry as the compute program's output, so the
    // number must agree in both places.
    const ProcessedVertexBuffers::Entry& testZ = processed.buffers[6];
    testZIndexBuffer = testZ.buffer.get();
    testZIndexView.buffer = RenderBufferReference(testZ.buffer.get());
    testZIndexView.size = static_cast<std::uint32_t>(testZ.capacity & ~3ull);
    testZIndexView.format = RenderFormat::R32_UINT;

    // The sets below name the GPU buffers directly, so they are written after the wait above: an
    // upload that outgrew its buffer may have replaced it.
    updateDrawDescriptorSets(worker, drawBuffers);
    updateVertexTestZDescriptorSet(worker, drawBuffers, processed);
    if (noDescriptorIndexing) {
        updateTileDescriptorSets(worker, data.rdpTiles, data.gpuTiles);
    }
}

glisk::RenderTexture* FramebufferRenderer::tileTextureOf(std::uint32_t slot) const {
    // Tile copies are looked up first because they may sit in a slot the cache has free or beyond
    // the end of its list. After them comes an enabled replacement that has an image, and then the
    // cache's own texture.
    for (const TileTextureBinding& b : tileTextureBindings) {
        if (b.slot == slot) {
            return b.texture;
        }
    }
    if (slot < textures.size() && textures[slot] != nullptr) {
        if (replacementsEnabled && slot < replacementTextures.size() && replacementTextures[slot] != nullptr &&
            replacementTextures[slot]->texture) {
            return replacementTextures[slot]->texture.get();
        }
        return textures[slot]->texture.get();
    }
    return nullptr;
}

void FramebufferRenderer::updateDrawDescriptorSets(GpuWorker* worker, DrawBuffers& drawBuffers) {
    RenderDevice* dev = worker->device;
    if (!noDescriptorIndexing) {
        if (!textureArraySet || textureArraySet->size < textureCount + 1) {
            // The array is given half as much room again so that it is not rebuilt for each new
            // texture: 100 textures give (300 + 3) / 2 = 151 places. A new array holds no
            // descriptors, hence the versions recorded as bound are forgotten.
            const std::uint32_t size = std::max<std::uint32_t>((textureCount * 3 + 3) / 2, 1);
            textureArraySet = std::make_unique<TextureCacheDescriptorArray>(dev, size);
            tmemArraySet = std::make_unique<TextureCacheDescriptorArray>(dev, size);
            boundTextureVersions.clear();
            boundCacheVersion = 0;
            boundReplacementsEnabled = replacementsEnabled;
        } else if (boundReplacementsEnabled != replacementsEnabled) {
            // Switching replacements changes which image belongs in a slot although the slot's
            // version may stay the same. Forgetting the bound versions makes the loop below write
            // the slots again.
            boundTextureVersions.clear();
            boundCacheVersion = 0;
            boundReplacementsEnabled = replacementsEnabled;
        }
    }
    RenderDescriptorSet* set = mainDescriptorSet->descriptorSet.get();
    if (set != nullptr) {
        // The first number of each view is the size in bytes of one element. It must agree with
        // the structure the raster programs read, or they would find the wrong tile or draw at
        // every index but 0.
        const RenderBufferStructuredView rdpView{144, 0}, tileView{64, 0}, indexView{20, 0}, paramView{20, 0};
        set->setBuffer(mainDescriptorSet->FrParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams));
        if (!placeholderBuffer) {
            placeholderBuffer =
                dev->createBuffer(RenderBufferDesc::make(256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
        }
        // An array the frame does not have (no tiles, say) is bound to a placeholder: every
        // binding the raster programs read must hold a buffer.
        auto bind = [&](std::uint32_t index, const BufferPair& pairBuffer, const RenderBufferStructuredView& view) {
            if (pairBuffer.gpuBuffer) {
                set->setBuffer(index, pairBuffer.gpuBuffer.get(), pairBuffer.capacity, &view);
            } else if (placeholderBuffer) {
                set->setBuffer(index, placeholderBuffer.get(), 256, &view);
            }
        };
        bind(mainDescriptorSet->instanceRDPParams, drawBuffers.slots[DrawBuffers::SlotRdpParams], rdpView);
        bind(mainDescriptorSet->RDPTiles, drawBuffers.slots[DrawBuffers::SlotRdpTiles], tileView);
        bind(mainDescriptorSet->GPUTiles, drawBuffers.slots[DrawBuffers::SlotGpuTiles], tileView);
        bind(mainDescriptorSet->instanceRenderIndices, renderIndicesBuffer, indexView);
        bind(mainDescriptorSet->DynamicRenderParams, drawBuffers.slots[DrawBuffers::SlotRenderParams], paramView);
    }
    if (noDescriptorIndexing || !textureArraySet || textureArraySet->descriptorSet == nullptr) {
        return;
    }
    if (boundTextureVersions.size() < textureCount) {
        boundTextureVersions.resize(textureCount, -1); // the array is partially bound: unwritten slots are never read
    }
    // When the cache has not changed since the last pass, its slots need no look at all. A bound
    // version of 0 forces the pass, which is how a new array or a switch of replacements is
    // brought up to date.
    if (textureCacheVersion != boundCacheVersion || boundCacheVersion == 0) {
        for (std::uint32_t i = 0; i < textures.size() && i < boundTextureVersions.size(); i++) {
            const std::int64_t version = textureVersions[i];
            if (boundTextureVersions[i] == version) {
                continue;
            }
            // The version is noted before the null test, so an emptied slot is not visited again
            // until it changes. What was bound there before stays in the array.
            boundTextureVersions[i] = version;
            Texture* tex = textures[i];
            if (tex == nullptr) {
                continue;
            }
            RenderTexture* image = nullptr;
            if (replacementsEnabled && i < replacementTextures.size() && replacementTextures[i] != nullptr) {
                image = replacementTextures[i]->texture.get();
            }
            if (image == nullptr) {
                image = tex->texture ? tex->texture.get() : nullptr;
            }
            if (image != nullptr) {
                textureArraySet->descriptorSet->setTexture(textureArraySet->gTextures + i, image,
                                                           RenderTextureLayout::SHADER_READ);
            }
            // The raw TMEM image goes to the same index in the second array, so one textureIndex
            // finds both.
            if (tex->tmemTexture) {
                tmemArraySet->descriptorSet->setTexture(tmemArraySet->gTextures + i, tex->tmemTexture.get(),
                                                        RenderTextureLayout::SHADER_READ);
            }
        }
        boundCacheVersion = textureCacheVersion;
    }
    // The frame's copies are written after the cache textures and replace whatever their slot
    // held. Setting the version back to -1 marks the slot as not holding a cache texture, so the
    // next pass over the slots writes one there if it exists.
    for (const TileTextureBinding& b : tileTextureBindings) {
        if (b.slot < boundTextureVersions.size()) {
            textureArraySet->descriptorSet->setTexture(textureArraySet->gTextures + b.slot, b.texture,
                                                       RenderTextureLayout::SHADER_READ, b.view);
            boundTextureVersions[b.slot] = -1;
        }
    }
}

void FramebufferRenderer::updateVertexTestZDescriptorSet(GpuWorker* worker, DrawBuffers& drawBuffers,
                                                         ProcessedVertexBuffers& processed) {
    if (!vertexTestZSet) {
        vertexTestZSet = std::make_unique<FramebufferRendererBufferDescriptorSet>(worker->device);
    }
    RenderDescriptorSet* set = vertexTestZSet->descriptorSet.get();
    if (set == nullptr) {
        return;
    }
    // Screen positions are read as 16-byte elements and indices as 4-byte ones. A buffer that does
    // not exist leaves its binding alone.
    const RenderBufferStructuredView pos{16, 0}, idx{4, 0};
    if (processed.buffers[0].buffer) {
        set->setBuffer(vertexTestZSet->screenPos, processed.buffers[0].buffer.get(), processed.buffers[0].capacity, &pos);
    }
    const BufferPair& faces = drawBuffers.slots[DrawBuffers::SlotFaceIndices];
    if (faces.gpuBuffer) {
        set->setBuffer(vertexTestZSet->srcFaceIndices, faces.gpuBuffer.get(), faces.capacity, &idx);
    }
    if (processed.buffers[6].buffer) {
        set->setBuffer(vertexTestZSet->dstFaceIndices, processed.buffers[6].buffer.get(), processed.buffers[6].capacity, &idx);
    }
}

// ============================================================================================
// [SECTION] Recording
// ============================================================================================

namespace {

// The raster programs' push constants: what changes only with the target and the projection. A
// draw's index into the render indices is its first instance (one instance a draw), so that
// draws in a row set nothing but their own draw.
struct RasterParams {
    // The scale and offset start at byte 16, so the leading 16 bytes must stay even though nothing
    // is stored in them. Removing them would shift the values the programs read.
    std::uint32_t padding[4] = {0, 0, 0, 0};
    float screenScale[2] = {1, 1};
    float screenOffset[2] = {0, 0};
};
static_assert(sizeof(RasterParams) == 32);

} // namespace

void FramebufferRenderer::recordBufferUploads(GpuWorker* worker, const std::vector<BufferUploadWorker*>& uploadWorkers,
                                              RSPProcessor* rspProcessor, ProcessedVertexBuffers& processed) {
    RenderCommandList* list = worker->commandList.get();
    // A new dummy is moved to its readable layout once and then stays in it, as nothing draws into
    // it. The ready flags keep later frames from repeating the transition.
    if (colorDummy && !colorDummyReady) {
        RenderTextureBarrier b(colorDummy.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, &b, 1);
        colorDummyReady = true;
    }
    if (depthDummy && !depthDummyReady) {
        RenderTextureBarrier b(depthDummy.get(), RenderTextureLayout::DEPTH_READ);
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, &b, 1);
        depthDummyReady = true;
    }
    if (tileDummy && !tileDummyReady) {
        RenderTextureBarrier b(tileDummy.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
        tileDummyReady = true;
    }
    // The barriers of all the workers are recorded before the first copy and the closing ones
    // after the last. RSP processing follows the closing barriers of the draw data, since
    // otherwise it could read buffers that are still being filled.
    for (BufferUploadWorker* u : uploadWorkers) {
        u->recordBarriersBeforeCopy(worker);
    }
    uploadWorker->recordBarriersBeforeCopy(worker);
    for (BufferUploadWorker* u : uploadWorkers) {
        u->recordCopies(worker);
    }
    uploadWorker->recordCopies(worker);
    for (BufferUploadWorker* u : uploadWorkers) {
        u->recordBarriersAfterCopy(worker);
    }
    if (rspProcessor != nullptr) {
        rspProcessor->recordCommands(worker, builtinPipelines, &processed);
    }
    uploadWorker->recordBarriersAfterCopy(worker);
    // The workers are remembered as plain pointers for waitForUploads, so they have to outlive
    // that call.
    frameUploadWorkers = uploadWorkers;
    if (!tileTextureBarriers.empty()) {
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, tileTextureBarriers.data(),
                       static_cast<std::uint32_t>(tileTextureBarriers.size()));
    }
}

// Set 0 holds the frame's arrays, sets 1 and 2 the textures, and set 3 the pair's parameters and
// depth image. Without descriptor indexing set 1 is left open here, because recordRasterDraw binds
// it for the individual draws.
void FramebufferRenderer::bindGraphicsState(RenderCommandList* list, PairSlot& slot, bool readOnlyDepth) {
    list->setGraphicsPipelineLayout(ubershaderLayout);
    list->setGraphicsDescriptorSet(mainDescriptorSet->descriptorSet.get(), 0);
    if (!noDescriptorIndexing) {
        list->setGraphicsDescriptorSet(textureArraySet->descriptorSet.get(), 1);
        list->setGraphicsDescriptorSet(tmemArraySet->descriptorSet.get(), 2);
    } else if (tileBufferSet) {
        list->setGraphicsDescriptorSet(tileBufferSet->descriptorSet.get(), 2);
    }
    FramebufferRendererDrawDescriptorSet* drawSet =
        readOnlyDepth ? slot.readOnlyDepthDrawSet.get() : slot.writableDepthDrawSet.get();
    list->setGraphicsDescriptorSet(drawSet->descriptorSet.get(), 3);
    list->setViewports(&slot.viewport, 1);
}

void FramebufferRenderer::recordFramebufferPair(GpuWorker* worker, std::uint32_t pairIndex) {
    // The index is checked against this frame's count, not against the number of slots: slots
    // beyond it still hold the commands of an earlier frame.
    if (pairIndex >= pairCount) {
        return;
    }
    PairSlot& slot = *pairSlots[pairIndex];
    DescriptorSetCache::Entry* entry = slot.cacheEntry;
    // A depth target and a framebuffer are needed even for a pair that only draws colour. Without
    // them nothing is recorded and the targets are not marked for resolve.
    if (entry == nullptr || entry->depthTarget == nullptr || !entry->writableFramebuffer) {
        return;
    }
    RenderCommandList* list = worker->commandList.get();
    RenderTextureBarrier barriers[2];
    std::uint32_t count = 0;
    if (entry->colorTarget != nullptr && entry->colorTarget->texture) {
        barriers[count++] = RenderTextureBarrier(entry->colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE);
    }
    barriers[count++] = RenderTextureBarrier(entry->depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE);
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, count);
    list->setFramebuffer(entry->writableFramebuffer.get());
    bool readOnlyDepth = false;
    for (std::uint32_t e = 0; e < slot.projectionEntries.size(); e++) {
        // Each list starts with writable depth. If the one before it ended in the read-only state,
        // the layout and the framebuffer are switched back together.
        if (readOnlyDepth) {
            RenderTextureBarrier b(entry->depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE);
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
            list->setFramebuffer(entry->writableFramebuffer.get());
            readOnlyDepth = false;
        }
        drawCommandList(worker, slot, slot.commandLists[slot.projectionEntries[e]], readOnlyDepth);
    }
    if (readOnlyDepth) {
        // Leave the depth target writable, as every later user expects it.
        RenderTextureBarrier b(entry->depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
    }
    if (entry->colorTarget != nullptr) {
        entry->colorTarget->markNeedsResolve();
    }
    entry->depthTarget->markNeedsResolve();
}

// The state of one command list's recording into a pair's targets: what is bound, so that
// repeated state is not set again, and whether the depth target is read-only.
struct FramebufferRenderer::ListRecording {
    RenderCommandList* list;
    PairSlot& slot;
    DescriptorSetCache::Entry* entry;
    bool hasColor;
    bool graphics; // the raster programs can draw (a colour target and their descriptor sets)
    // Refers to the caller's variable, so recordFramebufferPair sees the state in which the list
    // left the depth target and can restore it.
    bool& readOnlyDepth;
    std::int32_t targetWidth, targetHeight;
    std::uint32_t lastType = CommandNone;
    std::int32_t lastIndexChoice = -1;
    const RenderPipeline* lastPipeline = nullptr;
    std::int32_t lastScissor[4] = {0, 0, -1, -1};
    bool scissorSet = false;
    std::int64_t lastTileSet = -1;
    bool screenSet = false; // the raster push constants hold lastScreen
    float lastScreen[4] = {0, 0, 0, 0};
};

void FramebufferRenderer::drawCommandList(GpuWorker* worker, PairSlot& slot, const std::vector<std::uint32_t>& indices,
                                          bool& readOnlyDepth) {
    DescriptorSetCache::Entry* entry = slot.cacheEntry;
    const bool hasColor = entry->colorTarget != nullptr && entry->colorTarget->texture;
    // When this is false the raster draws are skipped, but clears and vertex tests are still
    // recorded.
    const bool graphics = hasColor && ubershaderLayout != nullptr && mainDescriptorSet->descriptorSet != nullptr &&
                          (noDescriptorIndexing || textureArraySet != nullptr);
    ListRecording r{worker->commandList.get(),
                    slot,
                    entry,
                    hasColor,
                    graphics,
                    readOnlyDepth,
                    static_cast<std::int32_t>(slot.targetWidth),
                    static_cast<std::int32_t>(slot.targetHeight)};
    rebind(r);
    for (std::uint32_t index : indices) {
        const Command& c = commands[index];
        switch (c.type) {
        case CommandClear: recordClear(r, c); break;
        case CommandVertexTestZ: recordVertexTestZ(r, c); break;
        case CommandIndexed:
        case CommandTriangles:
        case CommandRectangle: recordRasterDraw(r, c, index); break;
        default: break;
        }
    }
}

// Binds the shared state and forgets what was bound, so that the next draw sets its buffers,
// pipeline, scissor and push constants afresh. It is needed at the start of a list and after a
// compute dispatch. A new remembered state in ListRecording has to be reset here too.
void FramebufferRenderer::rebind(ListRecording& r) {
    if (r.graphics) {
        bindGraphicsState(r.list, r.slot, r.readOnlyDepth);
    }
    r.lastType = CommandNone;
    r.lastIndexChoice = -1;
    r.lastPipeline = nullptr;
    r.scissorSet = false;
    r.lastTileSet = -1;
    r.screenSet = false;
}

void FramebufferRenderer::setDepthReadOnly(ListRecording& r, bool readOnly) {
    // The layout, the framebuffer and descriptor set 3 all depend on whether depth is read-only
    // and are changed together. The remaining bindings are unaffected, so rebind is not called.
    RenderTextureBarrier b(r.entry->depthTarget->texture.get(),
                           readOnly ? RenderTextureLayout::DEPTH_READ : RenderTextureLayout::DEPTH_WRITE);
    r.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
    r.list->setFramebuffer(readOnly ? r.entry->readOnlyDepthFramebuffer.get() : r.entry->writableFramebuffer.get());
    r.readOnlyDepth = readOnly;
    if (r.graphics) {
        FramebufferRendererDrawDescriptorSet* drawSet =
            readOnly ? r.slot.readOnlyDepthDrawSet.get() : r.slot.writableDepthDrawSet.get();
        r.list->setGraphicsDescriptorSet(drawSet->descriptorSet.get(), 3);
    }
}

void FramebufferRenderer::recordClear(ListRecording& r, const Command& c) {
    const std::int32_t tw = r.targetWidth, th = r.targetHeight;
    const std::array<std::int32_t, 4> cr = c.clearRect();
    // The rectangle is clamped to the target: on a target of 640 by 480, {-10, 0, 650, 480}
    // becomes {0, 0, 640, 480}. That covers it wholly, so the clear is recorded without a
    // rectangle. A rectangle that clamping leaves empty records nothing.
    RenderRect rect{std::clamp(cr[0], 0, tw), std::clamp(cr[1], 0, th), std::clamp(cr[2], 0, tw), std::clamp(cr[3], 0, th)};
    const bool whole = rect.left == 0 && rect.top == 0 && rect.right == tw && rect.bottom == th;
    if (!whole && (rect.left >= rect.right || rect.top >= rect.bottom)) {
        return;
    }
    // Clearing depth needs the writable layout. A colour clear does not touch the depth target and
    // leaves its state alone.
    if (r.readOnlyDepth && !r.hasColor) {
        setDepthReadOnly(r, false);
    }
    if (r.hasColor) {
        const std::array<float, 4> v = c.clearColor();
        r.list->clearColor(0, RenderColor{v[0], v[1], v[2], v[3]}, whole ? nullptr : &rect, whole ? 0 : 1);
    } else {
        r.list->clearDepth(true, false, c.clearDepth(), 0, whole ? nullptr : &rect, whole ? 0 : 1);
    }
}

void FramebufferRenderer::recordVertexTestZ(ListRecording& r, const Command& c) {
    // The compute program reads the pair's depth through the read-only set, so the target must be
    // in its readable layout before the dispatch.
    if (!r.readOnlyDepth) {
        setDepthReadOnly(r, true);
    }
    const BuiltinPipelines* bp = builtinPipelines;
    // A multisampled depth image needs a program of its own, and the pipeline and its layout must
    // be chosen as a pair.
    const bool ms = multisampling.sampleCount >= 2;
    const RenderPipeline* pipeline = ms ? bp->rspVertexTestZMultisampledPipeline.get() : bp->rspVertexTestZPipeline.get();
    const RenderPipelineLayout* layout = ms ? bp->rspVertexTestZMultisampledLayout.get() : bp->rspVertexTestZLayout.get();
    if (pipeline == nullptr || layout == nullptr || vertexTestZSet == nullptr || testZIndexBuffer == nullptr) {
        return;
    }
    RenderCommandList* list = r.list;
    RenderBufferBarrier write(testZIndexBuffer, RenderBufferAccess::WRITE);
    list->barriers(RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
    list->setPipeline(pipeline);
    list->setComputePipelineLayout(layout);
    const VertexTestZParams cb = c.vertexTest();
    list->setComputePushConstants(0, &cb);
    list->setComputeDescriptorSet(vertexTestZSet->descriptorSet.get(), 0);
    list->setComputeDescriptorSet(r.slot.readOnlyDepthDrawSet->descriptorSet.get(), 1);
    // A single group is dispatched whatever the number of indices; the program takes the count
    // from the push constants. The barrier after it makes the written indices visible to the draws
    // that fetch them.
    list->dispatch(1, 1, 1);
    RenderBufferBarrier read(testZIndexBuffer, RenderBufferAccess::READ);
    list->barriers(RenderBarrierStage::GRAPHICS, &read, 1, nullptr, 0);
    rebind(r);
}

void FramebufferRenderer::recordRasterDraw(ListRecording& r, const Command& c, std::uint32_t index) {
    // Draws that cannot produce anything are dropped before the depth state is touched, so they
    // cause no needless switch of framebuffers.
    if (!r.graphics || c.pipeline == nullptr || !bindRasterInputs(r, c)) {
        return;
    }
    if (c.scissor[0] >= c.scissor[2] || c.scissor[1] >= c.scissor[3]) {
        return;
    }
    const RenderParams d = c.description();
    // A decal compares itself with the depth already there, so without a pre-pass it is drawn with
    // read-only depth. This test comes before that of bit 5: an omL of 0xC20 switches to read-only
    // although bit 5 is set. Draws that match neither case keep the current state.
    const bool decal = (d.omL & 0xC00u) == 0xC00u;
    if (decal && c.prePassPipeline == nullptr) {
        if (!r.readOnlyDepth) {
            setDepthReadOnly(r, true);
        }
    } else if ((d.omL & 0x20u) != 0 || c.prePassPipeline != nullptr) {
        if (r.readOnlyDepth) {
            setDepthReadOnly(r, false);
        }
    }
    if (!setRasterScissor(r, c)) {
        return;
    }
    if (c.pipeline != r.lastPipeline) {
        r.list->setPipeline(c.pipeline);
        r.lastPipeline = c.pipeline;
    }
    // Used without descriptor indexing: the set prepared for this command is bound unless the draw
    // before it used the same one. The range checks cover commands for which
    // updateTileDescriptorSets made no entry.
    if (noDescriptorIndexing && index < commandTileSets.size() && commandTileSets[index] < tileSets.size() &&
        static_cast<std::int64_t>(commandTileSets[index]) != r.lastTileSet) {
        r.list->setGraphicsDescriptorSet(tileSets[commandTileSets[index]]->descriptorSet.get(), 1);
        r.lastTileSet = commandTileSets[index];
    }
    drawRasterPasses(r, c, index);
}

bool FramebufferRenderer::bindRasterInputs(ListRecording& r, const Command& c) const {
    // Vertices that were never uploaded or processed draw nothing.
    const RenderVertexBufferView* source = c.type == CommandIndexed ? processedVertexViews : rawVertexViews;
    if (source[0].buffer.ref == nullptr || source[1].buffer.ref == nullptr || source[2].buffer.ref == nullptr ||
        (c.type == CommandIndexed && (c.flags & FlagTestZIndices ? testZIndexView : faceIndexView).buffer.ref == nullptr)) {
        return false;
    }
    // The choice is 1 for tested indices, 0 for the plain faces and -1 for draws without indices.
    // Buffers are set again when the type or the choice changes, so a run of similar draws binds
    // them once.
    const std::int32_t indexChoice = c.type == CommandIndexed ? ((c.flags & FlagTestZIndices) ? 1 : 0) : -1;
    if (c.type != r.lastType || indexChoice != r.lastIndexChoice) {
        const RenderVertexBufferView* views = c.type == CommandIndexed ? processedVertexViews : rawVertexViews;
        r.list->setVertexBuffers(0, views, 3, rasterInputSlots());
        if (c.type == CommandIndexed) {
            r.list->setIndexBuffer(indexChoice == 1 ? &testZIndexView : &faceIndexView);
        } else {
            r.list->setIndexBuffer(nullptr);
        }
        r.lastType = c.type;
        r.lastIndexChoice = indexChoice;
    }
    return true;
}

bool FramebufferRenderer::setRasterScissor(ListRecording& r, const Command& c) {
    // The rectangles are compared before clamping. That is sufficient because the target size does
    // not change within a list, so equal inputs clamp to equal results.
    if (r.scissorSet && std::memcmp(r.lastScissor, c.scissor, sizeof(r.lastScissor)) == 0) {
        return true;
    }
    // For a target of 640 by 480, {-20, 0, 700, 480} is cut to {0, 0, 640, 480}. If nothing is
    // left the draw is dropped, and the remembered scissor still describes the one that is set.
    RenderRect rect{std::max(c.scissor[0], 0), std::max(c.scissor[1], 0), std::min(c.scissor[2], r.targetWidth),
                    std::min(c.scissor[3], r.targetHeight)};
    if (rect.left >= rect.right || rect.top >= rect.bottom) {
        return false;
    }
    r.list->setScissors(&rect, 1);
    std::memcpy(r.lastScissor, c.scissor, sizeof(r.lastScissor));
    r.scissorSet = true;
    return true;
}

void FramebufferRenderer::drawRasterPasses(ListRecording& r, const Command& c, std::uint32_t index) const {
    RenderCommandList* list = r.list;
    const float screen[4] = {c.screenScale[0], c.screenScale[1], c.screenOffset[0], c.screenOffset[1]};
    if (!r.screenSet || std::memcmp(screen, r.lastScreen, sizeof(screen)) != 0) {
        RasterParams push;
        std::copy_n(c.screenScale, 2, push.screenScale);
        std::copy_n(c.screenOffset, 2, push.screenOffset);
        list->setGraphicsPushConstants(0, &push);
        std::memcpy(r.lastScreen, screen, sizeof(screen));
        r.screenSet = true;
    }
    auto draw = [&]() {
        if (c.type == CommandIndexed) {
            // The command's index is passed as first instance, which is how the programs find the
            // draw's entry in the render indices. The two lists must therefore stay in step.
            list->drawIndexedInstanced(c.triangleCount * 3, 1, c.start, 0, index);
        } else {
            list->drawInstanced(c.triangleCount * 3, 1, c.start, index);
        }
    };
    // The pre-pass draws the same triangles first with its own pipeline. Afterwards the main
    // pipeline is bound again, so lastPipeline remains correct.
    if (c.prePassPipeline != nullptr) {
        list->setPipeline(c.prePassPipeline);
        draw();
        list->setPipeline(c.pipeline);
    }
    draw();
    if ((c.flags & FlagDither) != 0) {
        if ((c.flags & FlagDitherSingle) != 0) {
            if (const glisk::RenderPipeline* darken = ditherNoisePipeline(ubershaderPool, DitherNoise::Darken)) {
                list->setPipeline(darken);
                draw();
            }
        } else {
            const glisk::RenderPipeline* add = ditherNoisePipeline(ubershaderPool, DitherNoise::Add);
            const glisk::RenderPipeline* subtract = ditherNoisePipeline(ubershaderPool, DitherNoise::Subtract);
            // Adding and subtracting belong together: with just one of them the noise would shift
            // the brightness, so both are left out if either pipeline is absent.
            if (add != nullptr && subtract != nullptr) {
                list->setPipeline(add);
                draw();
                list->setPipeline(subtract);
                draw();
            }
        }
        // One of the dither pipelines may be bound now. Forgetting the last pipeline makes the
        // next draw set its own, even if it is the same as this draw's.
        r.lastPipeline = nullptr;
    }
}

void FramebufferRenderer::waitForUploads() {
    // Waits for this renderer's worker and for those passed to the latest recordBufferUploads.
    // After this their source memory can be changed again.
    uploadWorker->wait();
    for (BufferUploadWorker* u : frameUploadWorkers) {
        u->wait();
    }
}

// ============================================================================================
// [SECTION] Tile textures without descriptor indexing
// ============================================================================================

void FramebufferRenderer::updateTileTextureData(std::vector<BufferUploadWorker::Upload>& requests) {
    constexpr std::uint32_t SlotBytes = 4096;
    if (tileModeReplacements != replacementsEnabled) {
        tileModeReplacements = replacementsEnabled;
        // Switching replacements can change the image of any slot. With the remembered textures
        // forgotten, slots that hold a texture no longer match and are rebuilt below.
        std::fill(tileSlotIds.begin(), tileSlotIds.end(), nullptr);
        tileDirtyRanges.clear();
        tileTextureListChanged = true;
    }
    const std::uint32_t n = textureCount;
    tileSlotIds.resize(n, nullptr);
    tileSlotVersions.resize(n, 0);
    tileSlotRecords.resize(n);
    tileBytes.resize(std::max<std::size_t>(n, 1) * SlotBytes);
    tileDirtyRanges.clear();
    if (tileTextureListChanged) {
        // The loop stops at the cache's own list. Slots beyond it were added for tile copies,
        // which updateTileDescriptorSets finds through tileTextureBindings.
        for (std::uint32_t slot = 0; slot < n && slot < textures.size(); slot++) {
            const Texture* id = textures[slot];
            const std::uint32_t version = slot < textureVersions.size() ? textureVersions[slot] : 0;
            // A replacement attached or cleared leaves the texture but not the slot's version: the
            // record would otherwise keep a replacement that is gone, or miss one that came.
            if (id == tileSlotIds[slot] && version == tileSlotVersions[slot]) {
                continue;
            }
            tileSlotIds[slot] = id;
            tileSlotVersions[slot] = version;
            tileSlotRecords[slot] = TileSlotRecord();
            if (id == nullptr) {
                continue;
            }
            RenderTexture* gpu = nullptr;
            if (tileModeReplacements && slot < replacementTextures.size() && replacementTextures[slot] != nullptr) {
                gpu = replacementTextures[slot]->texture.get();
            }
            if (gpu == nullptr) {
                gpu = id->texture.get();
            }
            tileSlotRecords[slot].texture = gpu;
            // A texture without a GPU image is supplied as raw TMEM bytes in the slot's area of
            // the shared buffer. The rest of the area is zeroed so that no bytes of its former
            // texture remain.
            if (gpu == nullptr) {
                std::uint8_t* area = tileBytes.data() + std::size_t(slot) * SlotBytes;
                const std::size_t copied = std::min<std::size_t>(id->bytesTMEM.size(), SlotBytes);
                if (copied != 0) {
                    std::memcpy(area, id->bytesTMEM.data(), copied);
                }
                std::memset(area + copied, 0, SlotBytes - copied);
                // Changed slots up to 16 apart are joined into one range. With a range from 2 to
                // 5, end excluded, slot 21 extends it to 22, while slot 22 would begin a new one.
                if (!tileDirtyRanges.empty() && slot <= tileDirtyRanges.back().end + 16) {
                    tileDirtyRanges.back().end = slot + 1;
                } else {
                    tileDirtyRanges.push_back({slot, slot + 1});
                }
            }
            // The number is new for each change and becomes part of the descriptor key, so a
            // different texture that happens to get the address of an old one is told apart from
            // it.
            tileSlotRecords[slot].version = ++tileVersionCounter;
        }
        tileTextureListChanged = false;
    }
    const std::uint32_t slots = std::max<std::uint32_t>(n, 1);
    if (tileDirtyRanges.empty() && tileBytesBuffer.capacity >= std::uint64_t(slots) * SlotBytes) {
        return;
    }
    // One request from the first changed slot to the end keeps the buffer sized for every slot.
    BufferUploadWorker::Upload upload;
    upload.data = tileBytes.data();
    // A buffer that is large enough is updated from the first changed slot on: with 100 slots and
    // changes from slot 40, slots 40 to 99 are sent. If the buffer must grow, the upload starts at
    // 0, because its new storage holds nothing yet.
    upload.first = tileBytesBuffer.capacity >= std::uint64_t(slots) * SlotBytes && !tileDirtyRanges.empty()
                       ? tileDirtyRanges.front().first
                       : 0;
    upload.end = slots;
    upload.stride = SlotBytes;
    upload.bufferFlags = RenderBufferFlag::STORAGE;
    upload.bufferPair = &tileBytesBuffer;
    requests.push_back(upload);
}

void FramebufferRenderer::updateTileDescriptorSets(GpuWorker* worker, const std::vector<RDPTile>& rdpTiles,
                                                   const std::vector<GPUTile>& gpuTiles) {
    RenderDevice* dev = worker->device;
    if (!tileDummy) {
        tileDummy = dev->createTexture(RenderTextureDesc::Texture2D(1, 1, 1, RenderFormat::R8G8B8A8_UNORM));
        if (tileDummy) {
            tileDummy->setName("Framebuffer Renderer Tile Dummy");
        }
        tileDummyReady = false;
    }
    if (!tileBufferSet) {
        tileBufferSet = std::make_unique<FramebufferRendererTileBufferDescriptorSet>(dev);
        tileBytesBufferVersion = 0;
    }
    // The buffer's address serves as its identity. The descriptor is rewritten when the upload
    // worker has put another buffer in place, and after the set itself was created.
    const std::uint64_t bufferIdentity = reinterpret_cast<std::uintptr_t>(tileBytesBuffer.gpuBuffer.get());
    if (tileBufferSet->descriptorSet && tileBytesBuffer.gpuBuffer && bufferIdentity != tileBytesBufferVersion) {
        tileBufferSet->descriptorSet->setBuffer(tileBufferSet->gTMEMPool, tileBytesBuffer.gpuBuffer.get(),
                                                tileBytesBuffer.capacity);
        tileBytesBufferVersion = bufferIdentity;
    }
    // Tile copies get a version that is new in each call, so their sets are not shared with
    // earlier frames. Taking it from the counter that numbers the slots keeps the two kinds of
    // version distinct.
    const std::uint64_t frameVersion = ++tileVersionCounter;
    commandTileSets.assign(renderIndices.size(), 0);
    // Draws in a row mostly bind the same tiles: a key equal to the one before it takes the
    // set found for that one without hashing the key again.
    TileDescriptorSetKey previousKey;
    std::int64_t previousSet = -1;
    for (std::size_t j = 0; j < renderIndices.size() && j < commands.size(); j++) {
        const std::uint32_t type = commands[j].type;
        if (type != CommandIndexed && type != CommandTriangles && type != CommandRectangle) {
            continue;
        }
        const RenderIndices& ri = renderIndices[j];
        TileDescriptorSetKey key;
        RenderTexture* entries[8];
        const RenderSampler* samplers[8];
        // Eight entries are filled whatever the draw's tile count, since each binding of the set
        // needs a texture. Places past the count take the dummy, version 0 and sampler number 0,
        // so equal draws still give equal keys.
        for (std::uint32_t i = 0; i < 8; i++) {
            RenderTexture* texture = tileDummy.get();
            std::uint64_t version = 0;
            std::uint32_t samplerNumber = 0;
            // Added in 64 bits, so a large first tile cannot wrap around to a small number and
            // pass the check below.
            const std::uint64_t tile = std::uint64_t(ri.rdpTileIndex) + i;
            if (i < ri.rdpTileCount && tile < gpuTiles.size()) {
                const std::uint32_t slot = gpuTiles[tile].textureIndex;
                RenderTexture* found = nullptr;
                for (const TileTextureBinding& b : tileTextureBindings) {
                    if (b.slot == slot) {
                        found = b.texture;
                        version = frameVersion;
                        break;
                    }
                }
                if (found == nullptr && slot < tileSlotRecords.size()) {
                    found = tileSlotRecords[slot].texture;
                    version = tileSlotRecords[slot].version;
                }
                if (found != nullptr) {
                    texture = found;
                }
                if (tile < rdpTiles.size()) {
                    samplerNumber = rdpTiles[tile].nativeSampler & 0xFu;
                }
            }
            entries[i] = texture;
            // Sampler numbers 1 to 9 select entries 0 to 8 of the addressed samplers, so 3 takes
            // entry 2. The others use clamping on both axes.
            samplers[i] = samplerNumber >= 1 && samplerNumber <= 9 ? builtinPipelines->linearSamplers.addressed(samplerNumber - 1)
                                                                   : builtinPipelines->linearSamplers.clampClamp.get();
            // The word combines the low 48 bits of the texture's address, the sampler number in
            // bits 48 to 51 and the low 12 bits of the version in bits 52 to 63. The number is at
            // most 15, so the fields do not overlap.
            key.words[i] = (reinterpret_cast<std::uintptr_t>(texture) & 0x0000FFFFFFFFFFFFull) ^
                           (std::uint64_t(samplerNumber) << 48) ^ ((version & 0xFFFull) << 52);
        }
        if (previousSet >= 0 && key == previousKey) {
            commandTileSets[j] = static_cast<std::uint32_t>(previousSet);
            commands[j].tileSetIndex = static_cast<std::uint32_t>(previousSet);
            continue;
        }
        auto found = tileSetIndices.find(key);
        if (found == tileSetIndices.end()) {
            auto set = std::make_unique<FramebufferRendererTileDescriptorSet>(dev);
            if (set->descriptorSet) {
                for (std::uint32_t i = 0; i < 8; i++) {
                    set->descriptorSet->setTexture(set->gTileTexture[i], entries[i], RenderTextureLayout::SHADER_READ);
                    set->descriptorSet->setSampler(set->gTileSampler[i], samplers[i]);
                }
            }
            tileSets.push_back(std::move(set));
            // The value stored is the set's position. Sets are only appended until beginFrame
            // clears both containers, so positions held by the frame's commands stay valid.
            found = tileSetIndices.emplace(key, static_cast<std::uint32_t>(tileSets.size() - 1)).first;
        }
        commandTileSets[j] = found->second;
        commands[j].tileSetIndex = found->second;
        previousKey = key;
        previousSet = found->second;
    }
}

} // namespace Vosk
