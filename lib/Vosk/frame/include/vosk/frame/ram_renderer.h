// Rendering a frame to RAM on the display-list side: the frame's framebuffer pairs are drawn at
// native resolution into render targets of their own, in batches on the "Framebuffer Graphics"
// worker, and each batch's colour and depth rows are written back into RDRAM in the console's
// byte order before later pairs replay their texture loads.
//
// A batch is one command list, executed and waited for. A pair whose draws read framebuffer
// memory that earlier pairs must have written first (its sync-required flag; every pair when
// framebufferCopyWithGPU is off) closes the batch before its loads are replayed. With
// callFrameCompletionCallback on, the last batch is written back one display list later through
// the State's CPU framebuffer-write check, whose change histories this renderer owns.
//
// Thread: the Gfx Thread (the State's).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vosk/core/state_seams.h"
#include "vosk/frame/framebuffer_operations.h"
#include "vosk/frame/framebuffer_renderer.h"
#include "vosk/frame/pair_targets.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/gpu/framebuffer_change_set.h"
#include "vosk/gpu/framebuffer_texture_pool.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/gpu/render_target.h"
#include "vosk/gpu/rsp_processor.h"

namespace Vosk {

class RasterShaderPool;
class TextureCache;

class RAMFrameRenderer : public RAMRenderer {
public:
    struct Services {
        GpuWorker* worker = nullptr; // "Framebuffer Graphics"
        const BuiltinPipelines* builtinPipelines = nullptr;
        RasterShaderPool* rasterShaderPool = nullptr;
        TextureCache* textureCache = nullptr;      // optional
        GpuFrameServices* frameServices = nullptr; // the draw buffers of each workload slot
        // Where the RAM uploads of screen updates keep their textures until the present thread
        // has drawn them, and the lock that guards it; without them the renderer keeps its own
        // pool, freed at the next screen update's upload.
        FramebufferTexturePool* presentTexturePool = nullptr;
        std::mutex* presentOperationsMutex = nullptr;
    };

    // Connects itself to the State: its renderer of frames to RAM and the source of the CPU
    // framebuffer-write check's deferred copies.
    RAMFrameRenderer(State& state, const Services& services);
    ~RAMFrameRenderer() override;
    RAMFrameRenderer(const RAMFrameRenderer&) = delete;
    RAMFrameRenderer& operator=(const RAMFrameRenderer&) = delete;

    void renderToRAM(State& state, Workload& workload, std::uint64_t& loadCursor, std::uint64_t& tileCursor,
                     std::uint64_t tileStart) override;
    // A screen update found that the CPU drew into the framebuffer it shows: its RAM goes into
    // the display-list side's render target now, and the same upload is queued in the slot for
    // the present side.
    void uploadCPUFramebuffer(const Framebuffer& framebuffer, PresentSlot& slot);
    // Textures come from the workload's upload pool (uploadPoolFor), which keeps them until the
    // workload slot is filled again: the workload side draws the same uploads.
    void uploadRAM(State& state, const std::vector<Framebuffer*>& framebuffers, std::vector<FramebufferOperation>& operations,
                   std::vector<std::uint32_t>& pastQuarter) override;

    // Objects of the display-list side's own.
    RenderTargetManager renderTargetManager;
    DescriptorSetCache descriptorSetCache;
    FramebufferRenderer framebufferRenderer;
    FramebufferTexturePool framebufferTexturePool;
    FramebufferChangeSet changeSet;
    FramebufferOperations framebufferOperations; // tile copies and the other framebuffer operations
    FramebufferTexturePool presentTexturePool;   // the same for screen updates, without a present ring
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    std::unique_ptr<BufferUploadWorker> tileUploadWorker;
    RSPProcessor rspProcessor;
    std::uint32_t changeIdCounter = 0;
    glisk::RenderMultisampling multisampling;

    // The pool of the RAM uploads recorded for a workload slot (made on first use; the owner
    // makes one for every slot of its ring before other threads look them up).
    FramebufferTexturePool& uploadPoolFor(const Workload& workload);
    // The same without making one: null for a slot without a pool. Any thread, once every slot
    // has its pool.
    FramebufferTexturePool* findUploadPool(const Workload& workload) const;

    // Statistics for tests and the benchmarks: batches of the last frame, and rows so far whose
    // RAM copy was missing (left for a later submission).
    std::uint32_t batchCount = 0;
    std::uint32_t rowsPendingUpload = 0;
    // Nanoseconds of the last frame spent recording batches, waiting for the GPU and writing rows
    // back into RDRAM.
    std::uint64_t recordingNanoseconds = 0, gpuNanoseconds = 0, readbackNanoseconds = 0;

private:
    // The rows of a pair's images that reach RDRAM: [top, bottom) of `width` pixels each.
    struct WriteBackRows {
        std::uint32_t colourWidth = 0, colourTop = 0, colourBottom = 0;
        std::uint32_t depthWidth = 0, depthTop = 0, depthBottom = 0;
    };

    bool findPair(std::uint32_t pairIndex, PairTargets& out, WriteBackRows& rows);
    TargetRefresh targetRefresh();
    void beginBatch();
    void submitFramebufferPairs(std::uint32_t end);
    // Uploads the framebuffer rows below what the target already holds; false when the RAM copy
    // was missing (the rows stay to be uploaded).
    bool uploadRows(Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint32_t fmt, std::uint32_t pairIndex,
                    std::uint32_t address, std::uint32_t rowBytes);
    void performOperations(const std::vector<FramebufferOperation>& operations, std::uint32_t pairIndex);
    void drawSide(Framebuffer& fb, RenderTarget* target, std::uint32_t usage, std::uint8_t reset, std::uint32_t fmt,
                  std::uint32_t pairIndex, std::uint32_t address, std::uint32_t rowBytes, bool& uploaded);

    State& state;
    Services services;
    Workload* workload = nullptr;
    std::uint32_t firstUnsubmitted = 0;
    std::uint32_t pairRecordCounter = 0;
    std::uint64_t tileUploadStart = 0;
    std::uint64_t* tileCursor = nullptr;
    bool useSavedRAM = false;
    bool vertexProcessingRecorded = false;
    PairTargetSizing sizing;
    struct UploadPool {
        const Workload* workload = nullptr;
        std::uint64_t frameCounter = 0; // of the workload the textures were uploaded for
        std::unique_ptr<FramebufferTexturePool> pool;
    };
    std::vector<UploadPool> uploadPools;
    std::vector<BufferUploadWorker*> uploadWorkers;
    std::vector<BufferUploadWorker::Upload> tileUploads;
    std::vector<std::uint8_t> uploadScratch; // console-order rows of one upload
    std::vector<Framebuffer*> screenFramebuffers;
    std::vector<FramebufferOperation> screenOperations;
    std::vector<std::uint32_t> screenPastQuarter;
};

} // namespace Vosk
