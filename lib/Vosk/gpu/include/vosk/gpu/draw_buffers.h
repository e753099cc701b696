// The GPU side of a workload's draw data: the thirty buffer pairs that mirror its arrays, the
// seven buffers that GPU vertex processing writes, and the frame services that upload a
// completed frame's draw data through two buffer upload workers on one GPU worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vosk/core/state_seams.h"
#include "vosk/core/workload.h"
#include "vosk/gpu/gpu_worker.h"

namespace Vosk {

// Buffers written by GPU vertex processing. 0 to 2: positions (4 floats), texture coordinates
// (2 floats), colours (4 floats) per vertex, usable as vertex buffers; 3 to 5: 16 bytes per
// vertex for the GPU's own passes; 6: 32-bit indices.
struct ProcessedVertexBuffers {
    struct Entry {
        std::unique_ptr<glisk::RenderBuffer> buffer;
        std::uint64_t capacity = 0;    // bytes
        std::uint64_t writeOffset = 0; // bytes
    };
    static constexpr std::uint32_t Count = 7;
    std::array<Entry, Count> buffers;

    void resetVertexOffsets();
    void resetSecondaryOffsets();
};

// Thirty upload targets in slot order (slots 14, 15, 25 and 26 are filled elsewhere).
struct DrawBuffers {
    static constexpr std::uint32_t SlotCount = 30;
    // clang-format off
    enum Slot : std::uint32_t {
        SlotPos = 0, SlotVel = 1, SlotTc = 2, SlotTcVel = 3, SlotNormCol = 4, SlotViewProjIndices = 5,
        SlotWorldIndices = 6, SlotFogIndices = 7, SlotLightIndices = 8, SlotLightCounts = 9, SlotLookAtIndices = 10,
        SlotFaceIndices = 11, SlotModifyEntries = 12, SlotRdpParams = 13, SlotRenderParams = 16, SlotRdpTiles = 17,
        SlotGpuTiles = 18, SlotRspViewports = 19, SlotRspFogs = 20, SlotRspLights = 21, SlotRspLookAts = 22,
        SlotWorldTransforms = 23, SlotViewProjTransforms = 24, SlotRawPos = 27, SlotRawTc = 28, SlotRawCol = 29,
    };
    // clang-format on
    std::array<BufferPair, SlotCount> slots;

    // Builds the 23 per-vertex and per-draw requests from the data's ranges and submits them.
    // The worker's device says whether index buffers also feed ray tracing.
    void submitUploads(GpuWorker* worker, BufferUploadWorker* uploader, const DrawData& data);
    // The view-projection and world transforms, into their slots (the second uploader's share).
    void submitTransformUploads(BufferUploadWorker* uploader, const DrawData& data);
    // Grows the processed buffers for vertexCount vertices and processedIndexCount indices; a
    // grown buffer is replaced (not copied) and its write offset goes back to 0.
    static void ensureTriangleBuffer(GpuWorker* worker, ProcessedVertexBuffers& processed, std::uint32_t vertexCount,
                                     std::uint32_t processedIndexCount);

private:
    // Reused between frames.
    std::vector<BufferUploadWorker::Upload> uploadRequests;
    std::vector<BufferUploadWorker::Upload> transformRequests;
};

// Frame services whose draw-data upload reaches the GPU: each workload slot gets its own draw
// and processed buffers (found by the slot's address); the upload records on the given GPU
// worker through two buffer upload workers and waits for the GPU. Owned by the Gfx Thread.
class GpuFrameServices : public FrameServices {
public:
    GpuFrameServices(GpuWorker* worker, BufferUploadWorker* drawUploader, BufferUploadWorker* transformUploader);
    void uploadDrawData(Workload& workload) override;

    // The buffers of a workload slot (made on first use).
    DrawBuffers& drawBuffers(const Workload& workload);
    ProcessedVertexBuffers& processedBuffers(const Workload& workload);

private:
    struct SlotBuffers {
        const Workload* workload = nullptr;
        std::unique_ptr<DrawBuffers> draw;
        std::unique_ptr<ProcessedVertexBuffers> processed;
    };
    SlotBuffers& slotFor(const Workload& workload);

    GpuWorker* worker;
    BufferUploadWorker* drawUploader;
    BufferUploadWorker* transformUploader;
    std::vector<SlotBuffers> slots;
};

} // namespace Vosk
