// The GPU side of a framebuffer tracker: the tile-copy textures by id, and the framebuffer
// operations (RAM uploads, tile copies, tile reinterpretations) that the display-list side records
// and that are prepared and then performed on a worker's command list.
//
// A tile copy draws a region of a framebuffer's colour render target into a texture of its own,
// which the framebuffer renderer then samples in place of the texels that a TMEM load read from
// the framebuffer's memory. A reinterpretation converts a tile copy into another texel format with
// a compute pass. A RAM upload draws a native image of guest RAM (pixels the CPU wrote) into the
// framebuffer's render target.
//
// Preparing happens before the batch's render targets are resized and their descriptor sets made;
// performing records into the open command list in order with the pairs' draws. All operations of
// one list share one barrier batch per phase.
//
// Thread: the tracker's (the Gfx Thread for the State's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/frame/framebuffer_renderer.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/gpu/render_target.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

class TextureCache;

// Uploads `rows` rows of a framebuffer from `firstRow` on, as the RAM store holds them for the
// display list `listIndex`, into a native texture of `pool` (through the framebuffer's change
// history). Null when the store has no copy of those rows or a GPU object is missing.
FramebufferTexturePool::Entry* uploadStoredRAM(GpuWorker* worker, FramebufferChanges& changes, const RdramCopyStore& store,
                                               FramebufferTexturePool& pool, const Framebuffer& framebuffer, std::uint32_t usage,
                                               std::uint32_t fmt, std::uint32_t listIndex, std::uint32_t firstRow,
                                               std::uint32_t rows, const BuiltinPipelines* pipelines,
                                               std::vector<std::uint8_t>& scratch);

class FramebufferOperations : public TileCopyTextures {
public:
    struct TileCopyTexture {
        std::unique_ptr<glisk::RenderTexture> texture;
        std::unique_ptr<glisk::RenderFramebuffer> textureFramebuffer;
        std::uint32_t textureWidth = 0, textureHeight = 0; // multiples of 32
        std::uint32_t address = 0;
        std::uint32_t x = 0, y = 0;          // source offset, scaled pixels
        std::uint32_t width = 0, height = 0; // copy size, scaled pixels
        std::uint8_t valid = 0;
        std::uint32_t texelShift[2] = {0, 0};
        std::uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        std::uint32_t changeIndex = 0;
        std::uint8_t siz = 0, fmt = 0;
        float horizontalScale = 1.0f;
        bool colourTargetGrew = false, depthTargetGrew = false, needsDiscard = false, skip = false;
        Copy view; // what the framebuffer renderer reads
    };

    // `changes` holds the change histories of the tracker's framebuffers (RAM refills of grown
    // targets go through them).
    FramebufferOperations(glisk::RenderDevice* device, const BuiltinPipelines* pipelines, FramebufferChangeSet* changes);
    ~FramebufferOperations() override;
    FramebufferOperations(const FramebufferOperations&) = delete;
    FramebufferOperations& operator=(const FramebufferOperations&) = delete;

    const Copy* findCopy(std::uint64_t id) const override;
    const TileCopyTexture* find(std::uint64_t id) const;

    // Converts each framebuffer's guest RAM into a native texture of `pool` and appends a RAM
    // upload for it to `operations` (emptied first); with checkQuarter, a framebuffer that the CPU
    // has rewritten past a quarter of its bytes goes to `pastQuarter` instead.
    void uploadRAM(GpuWorker* worker, FramebufferTracker& tracker, const std::vector<Framebuffer*>& framebuffers,
                   FramebufferTexturePool& pool, const std::uint8_t* rdram, std::uint32_t ramSize, bool checkQuarter,
                   std::vector<FramebufferOperation>& operations, std::vector<std::uint32_t>& pastQuarter,
                   const BuiltinPipelines* pipelines);

    void resetOperationCount() { descriptorSetCursor = 0; }
    void prepareOperations(GpuWorker* worker, FramebufferTracker& tracker, const std::vector<FramebufferOperation>& operations,
                           const std::array<float, 4>& resolutionScale, RenderTargetManager& renderTargetManager,
                           std::unordered_set<RenderTarget*>& grownTargets);
    void performOperations(GpuWorker* worker, FramebufferTracker& tracker, FramebufferTexturePool& pool,
                           const RdramCopyStore& ramStore, const BuiltinPipelines* pipelines, TextureCache* textureCache,
                           const std::vector<FramebufferOperation>& operations, RenderTargetManager& renderTargetManager,
                           const std::array<float, 4>& resolutionScale, std::uint32_t listIndex, std::uint64_t frameCounter);
    void prepareAndPerformOperations(GpuWorker* worker, FramebufferTracker& tracker, FramebufferTexturePool& pool,
                                     const RdramCopyStore& ramStore, const BuiltinPipelines* pipelines,
                                     TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
                                     RenderTargetManager& renderTargetManager, const std::array<float, 4>& resolutionScale,
                                     std::uint32_t listIndex, std::uint64_t frameCounter,
                                     std::unordered_set<RenderTarget*>& grownTargets);
    // Frees every tile-copy texture (a configuration reset).
    void destroyTileCopies() { copies.clear(); }

    // Tile copies drawn and reinterpretations dispatched so far, for tests.
    std::uint64_t tileCopyDraws = 0, reinterpretations = 0, ramUploads = 0;

private:
    void prepareTileCopy(GpuWorker* worker, FramebufferTracker& tracker, const FramebufferOperation& op,
                         const std::array<float, 4>& scale, RenderTargetManager& renderTargetManager,
                         std::unordered_set<RenderTarget*>& grownTargets);
    void prepareTileReinterpretation(GpuWorker* worker, const FramebufferOperation& op, const std::array<float, 4>& scale);
    bool ensureTexture(GpuWorker* worker, TileCopyTexture& copy);
    void refillTarget(GpuWorker* worker, Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint32_t fmt,
                      const RdramCopyStore& ramStore, std::uint32_t listIndex, const BuiltinPipelines* pipelines);
    glisk::RenderTexture* dummyPalette(GpuWorker* worker);
    // Performing, one operation: a reinterpretation's and a tile copy's work is queued for the
    // batches below (with the discard of a texture not drawn yet); a RAM upload draws at once.
    void queueReinterpretation(GpuWorker* worker, FramebufferTracker& tracker, const BuiltinPipelines* pipelines,
                               TextureCache* textureCache, const FramebufferOperation& op, std::uint64_t frameCounter);
    void queueTileCopy(GpuWorker* worker, FramebufferTracker& tracker, const RdramCopyStore& ramStore,
                       const BuiltinPipelines* pipelines, const FramebufferOperation& op,
                       RenderTargetManager& renderTargetManager, std::uint32_t listIndex);
    void drawRAMUpload(GpuWorker* worker, FramebufferTracker& tracker, FramebufferTexturePool& pool,
                       const BuiltinPipelines* pipelines, const FramebufferOperation& op,
                       RenderTargetManager& renderTargetManager);
    // Performing, the batches in order: discards, tile-copy draws, reinterpretation dispatches,
    // each between its barriers.
    void recordDiscards(glisk::RenderCommandList* list);
    void recordTileCopies(glisk::RenderCommandList* list, const BuiltinPipelines* pipelines);
    void recordReinterpretations(glisk::RenderCommandList* list, const BuiltinPipelines* pipelines);
    // One barrier call for every entry of `barriers`.
    void recordBarriers(glisk::RenderCommandList* list, std::uint32_t stages);

    struct Draw {
        TileCopyTexture* copy = nullptr;
        RenderTarget* source = nullptr;
        float constants[4] = {0, 0, 0, 0};
    };
    // The reinterpretation program's push constants (the layout of its constant block).
    struct ReinterpretConstants {
        std::uint32_t resolution[2] = {0, 0};
        float sampleScale = 1.0f;
        std::uint32_t srcSiz = 0, srcFmt = 0, dstSiz = 0, dstFmt = 0, tlutFormat = 0;
        std::uint32_t ditherPattern = 0, ditherRandomSeed = 0;
        std::uint32_t ditherOffset[2] = {0, 0};
        std::uint32_t usesHDR = 0;
    };
    static_assert(sizeof(ReinterpretConstants) == 52);
    struct Dispatch {
        TileCopyTexture* destination = nullptr;
        FbReinterpretDescriptorSet* set = nullptr;
        ReinterpretConstants constants;
    };

    glisk::RenderDevice* device;
    const BuiltinPipelines* pipelines;
    FramebufferChangeSet* changes;
    std::unordered_map<std::uint64_t, TileCopyTexture> copies;
    std::unique_ptr<glisk::RenderTexture> dummyPaletteTexture;
    bool dummyPaletteReady = false;
    std::vector<std::unique_ptr<FbReinterpretDescriptorSet>> descriptorSets;
    std::uint32_t descriptorSetCursor = 0;
    FramebufferTexturePool texturePool; // refills of grown targets
    std::vector<std::uint8_t> scratch;
    std::vector<Draw> draws;
    std::vector<Dispatch> dispatches;
    std::vector<glisk::RenderTexture*> discards;
    std::vector<glisk::RenderTextureBarrier> barriers;
};

} // namespace Vosk
