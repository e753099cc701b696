/*
 * Moves a workload's vertex and parameter arrays into GPU buffers and keeps the buffers that
 * receive the processed vertices. uploadDrawData drives it: it finds the buffers kept for the
 * workload, queues one request per array on two upload workers, makes room for the processed
 * output, then records the copies between two rounds of barriers, submits them and waits. Requests
 * hold raw pointers into the workload's arrays and the buffer slots, so neither may move until the
 * uploaders have been waited for.
 */
#include "vosk/gpu/draw_buffers.h"

#include "platform/log.h"
#include "vosk/gpu/gpu_object.h"

namespace Vosk {

namespace log = platform::log;

namespace {

using glisk::RenderBufferFlag;
using glisk::RenderFormat;

// Adding 255 and clearing the low eight bits gives the next multiple of 256: 2400 becomes 2560,
// while 2560 and 0 stay as they are.
std::uint64_t roundUp256(std::uint64_t x) { return (x + 255) & ~std::uint64_t(255); }

// Fills the next request of the list in place, so that a list built every frame reuses its
// storage; `used` counts the requests filled so far.
template <class T>
void addRequest(std::vector<BufferUploadWorker::Upload>& requests, std::size_t& used, const std::vector<T>& array,
                const DrawDataRange& range, std::uint64_t stride, std::uint32_t flags, std::initializer_list<RenderFormat> views,
                BufferPair& pair) {
    // The whole vector is submitted and never trimmed, so a caller has to add the same number of
    // requests every time; one added only now and then would leave an old request at the end.
    if (requests.size() <= used) {
        requests.emplace_back();
    }
    BufferUploadWorker::Upload& upload = requests[used++];
    upload.data = array.data();
    upload.first = range.start;
    upload.end = range.end;
    upload.stride = stride;
    upload.bufferFlags = flags;
    upload.formattedViewFormats.clear();
    for (RenderFormat format : views) {
        upload.formattedViewFormats.push_back(static_cast<std::uint32_t>(format));
    }
    upload.bufferPair = &pair;
}

} // namespace

// Entries 0 to 2 are the vertex outputs, whose offsets tell the next processing run where to go
// on; at zero it starts again from the first vertex. The buffers themselves are kept.
void ProcessedVertexBuffers::resetVertexOffsets() {
    for (std::uint32_t i = 0; i < 3; i++) {
        buffers[i].writeOffset = 0;
    }
}

// Entries 3 to 5 are rewound separately from the vertex outputs; entry 6, the index buffer, is
// touched by neither reset.
void ProcessedVertexBuffers::resetSecondaryOffsets() {
    for (std::uint32_t i = 3; i < 6; i++) {
        buffers[i].writeOffset = 0;
    }
}

// Queues the arrays other than the two transform lists. The number after each range is the byte
// size of one element and has to match what the shaders read, such as 4 for a single float or 144
// for an RDP parameter record. Arrays read through typed views name their formats; the others pass
// an empty list.
void DrawBuffers::submitUploads(GpuWorker* worker, BufferUploadWorker* uploader, const DrawData& d) {
    const bool raytracing = worker->device->getCapabilities().raytracing;
    const std::uint32_t formatted = RenderBufferFlag::FORMATTED;
    const std::uint32_t formattedStorage = RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE;
    const std::uint32_t storage = RenderBufferFlag::STORAGE;
    const std::uint32_t index = RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE |
                                (raytracing ? std::uint32_t(RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0u);
    const auto& r = d.ranges;
    std::size_t used = 0;
    addRequest(uploadRequests, used, d.posFloats, r[DrawData::RangePos], 4, formatted, {RenderFormat::R32_FLOAT}, slots[SlotPos]);
    addRequest(uploadRequests, used, d.velFloats, r[DrawData::RangeVel], 4, formatted, {RenderFormat::R32_FLOAT}, slots[SlotVel]);
    addRequest(uploadRequests, used, d.tcFloats, r[DrawData::RangeTc], 4, formatted, {RenderFormat::R32_FLOAT}, slots[SlotTc]);
    addRequest(uploadRequests, used, d.tcVelFloats, r[DrawData::RangeTcVel], 4, formatted, {RenderFormat::R32_FLOAT},
               slots[SlotTcVel]);
    // Two views over the same bytes let a shader read them as unsigned or as signed values.
    addRequest(uploadRequests, used, d.normColBytes, r[DrawData::RangeNormCol], 1, formattedStorage,
               {RenderFormat::R8_UINT, RenderFormat::R8_SINT}, slots[SlotNormCol]);
    addRequest(uploadRequests, used, d.viewProjIndices, r[DrawData::RangeViewProjIndices], 2, formattedStorage,
               {RenderFormat::R16_UINT}, slots[SlotViewProjIndices]);
    addRequest(uploadRequests, used, d.worldIndices, r[DrawData::RangeWorldIndices], 2, formattedStorage,
               {RenderFormat::R16_UINT}, slots[SlotWorldIndices]);
    addRequest(uploadRequests, used, d.fogIndices, r[DrawData::RangeFogIndices], 2, formattedStorage, {RenderFormat::R16_UINT},
               slots[SlotFogIndices]);
    addRequest(uploadRequests, used, d.lightIndices, r[DrawData::RangeLightIndices], 2, formattedStorage,
               {RenderFormat::R16_UINT}, slots[SlotLightIndices]);
    addRequest(uploadRequests, used, d.lightCounts, r[DrawData::RangeLightCounts], 1, formattedStorage, {RenderFormat::R8_UINT},
               slots[SlotLightCounts]);
    addRequest(uploadRequests, used, d.lookAtIndices, r[DrawData::RangeLookAtIndices], 2, formattedStorage,
               {RenderFormat::R16_UINT}, slots[SlotLookAtIndices]);
    addRequest(uploadRequests, used, d.faceIndices, r[DrawData::RangeFaceIndices], 4, index, {}, slots[SlotFaceIndices]);
    addRequest(uploadRequests, used, d.modifyEntries, r[DrawData::RangeModifyEntries], 4, formatted, {RenderFormat::R32_UINT},
               slots[SlotModifyEntries]);
    addRequest(uploadRequests, used, d.rdpParams, r[DrawData::RangeRdpParams], 144, storage, {}, slots[SlotRdpParams]);
    addRequest(uploadRequests, used, d.renderParams, r[DrawData::RangeRenderParams], 20, storage, {}, slots[SlotRenderParams]);
    addRequest(uploadRequests, used, d.rdpTiles, r[DrawData::RangeRdpTiles], 64, storage, {}, slots[SlotRdpTiles]);
    addRequest(uploadRequests, used, d.rspViewports, r[DrawData::RangeRspViewports], 32, storage, {}, slots[SlotRspViewports]);
    addRequest(uploadRequests, used, d.rspFogs, r[DrawData::RangeRspFogs], 8, storage, {}, slots[SlotRspFogs]);
    addRequest(uploadRequests, used, d.rspLights, r[DrawData::RangeRspLights], 48, storage, {}, slots[SlotRspLights]);
    addRequest(uploadRequests, used, d.rspLookAts, r[DrawData::RangeRspLookAts], 32, storage, {}, slots[SlotRspLookAts]);
    addRequest(uploadRequests, used, d.rawPosFloats, r[DrawData::RangeRawPos], 4, RenderBufferFlag::VERTEX, {},
               slots[SlotRawPos]);
    addRequest(uploadRequests, used, d.rawTcFloats, r[DrawData::RangeRawTc], 4, RenderBufferFlag::VERTEX, {}, slots[SlotRawTc]);
    addRequest(uploadRequests, used, d.rawColFloats, r[DrawData::RangeRawCol], 4, RenderBufferFlag::VERTEX, {},
               slots[SlotRawCol]);
    uploader->submit(uploadRequests);
}

// Uses a request list of its own, so that this submission and the one from submitUploads can be
// outstanding together. An element of 64 bytes is a 4 x 4 matrix of floats.
void DrawBuffers::submitTransformUploads(BufferUploadWorker* uploader, const DrawData& d) {
    std::size_t used = 0;
    addRequest(transformRequests, used, d.viewProjTransforms, d.ranges[DrawData::RangeViewProjTransforms], 64,
               RenderBufferFlag::STORAGE, {}, slots[SlotViewProjTransforms]);
    addRequest(transformRequests, used, d.worldTransforms, d.ranges[DrawData::RangeWorldTransforms], 64,
               RenderBufferFlag::STORAGE, {}, slots[SlotWorldTransforms]);
    uploader->submit(transformRequests);
}

// Makes each processed buffer big enough, with half as much again as headroom so that slow growth
// does not reallocate every frame. For 100 vertices a 16-byte output needs 1600 bytes; if it is
// missing or smaller, it is made with 2400 rounded up to 2560, which lasts up to 160 vertices.
// Growing discards the contents and sets the write offset back to zero to match.
void DrawBuffers::ensureTriangleBuffer(GpuWorker* worker, ProcessedVertexBuffers& processed, std::uint32_t vertexCount,
                                       std::uint32_t processedIndexCount) {
    const std::uint64_t n = vertexCount;
    const std::uint32_t writable = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    const std::uint32_t vertex = RenderBufferFlag::VERTEX | writable;
    const bool raytracing = worker->device->getCapabilities().raytracing;
    struct Need {
        std::uint64_t minimum;
        std::uint64_t grown;
        std::uint32_t flags;
    };
    // Listed in entry order: three vertex outputs, three further per-vertex buffers, then the
    // indices at 4 bytes each. The two reset methods rely on this order.
    const Need needs[ProcessedVertexBuffers::Count] = {
        {16 * n, 24 * n, vertex},
        {8 * n, 12 * n, vertex},
        {16 * n, 24 * n, vertex},
        {16 * n, 24 * n, writable | (raytracing ? std::uint32_t(RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0u)},
        {16 * n, 24 * n, writable},
        {16 * n, 24 * n, writable},
        {4 * std::uint64_t(processedIndexCount), 6 * std::uint64_t(processedIndexCount), RenderBufferFlag::INDEX | writable},
    };
    for (std::uint32_t i = 0; i < ProcessedVertexBuffers::Count; i++) {
        ProcessedVertexBuffers::Entry& entry = processed.buffers[i];
        if (entry.buffer && entry.capacity >= needs[i].minimum) {
            continue;
        }
        if (!entry.buffer && needs[i].minimum == 0) {
            continue; // nothing to hold yet
        }
        // The old buffer is released before its successor is made, so the two never take up memory
        // together; no submitted work may still be using it.
        entry.buffer.reset();
        entry.capacity = roundUp256(needs[i].grown);
        entry.writeOffset = 0;
        entry.buffer = worker->device->createBuffer(
            glisk::RenderBufferDesc::make(entry.capacity, glisk::RenderHeapType::DEFAULT, needs[i].flags));
        if (!isCreated(entry.buffer.get())) {
            // Dropping the failed object and its capacity makes the next call see a missing buffer
            // and try again.
            entry.buffer.reset();
            entry.capacity = 0;
            log::printf(log::Category::Renderer, log::Level::Warning,
                        "Vosk: a processed vertex buffer of %llu bytes could not be created; its draws are skipped\n",
                        static_cast<unsigned long long>(roundUp256(needs[i].grown)));
        }
    }
}

// GpuFrameServices --------------------------------------------------------------------------------

GpuFrameServices::GpuFrameServices(GpuWorker* worker, BufferUploadWorker* drawUploader, BufferUploadWorker* transformUploader)
    : worker(worker), drawUploader(drawUploader), transformUploader(transformUploader) {}

// Workloads are told apart by address alone, so a new one built where an old one stood takes over
// its buffers. The buffers sit behind pointers, which keeps the references given out valid when
// slots grows.
GpuFrameServices::SlotBuffers& GpuFrameServices::slotFor(const Workload& workload) {
    for (SlotBuffers& slot : slots) {
        if (slot.workload == &workload) {
            return slot;
        }
    }
    SlotBuffers& slot = slots.emplace_back();
    slot.workload = &workload;
    slot.draw = std::make_unique<DrawBuffers>();
    slot.processed = std::make_unique<ProcessedVertexBuffers>();
    return slot;
}

DrawBuffers& GpuFrameServices::drawBuffers(const Workload& workload) { return *slotFor(workload).draw; }

ProcessedVertexBuffers& GpuFrameServices::processedBuffers(const Workload& workload) { return *slotFor(workload).processed; }

void GpuFrameServices::uploadDrawData(Workload& workload) {
    SlotBuffers& slot = slotFor(workload);
    const DrawData& data = workload.drawData;
    slot.draw->submitUploads(worker, drawUploader, data);
    DrawBuffers::ensureTriangleBuffer(worker, *slot.processed, data.vertexCount(), workload.processedIndexCount);
    slot.draw->submitTransformUploads(transformUploader, data);
    // A workload whose arrays did not change (the stand-in frames while no game runs, say) has
    // nothing to copy: no submission and no wait for it.
    if (worker->isEmpty() || (!drawUploader->hasCopies() && !transformUploader->hasCopies())) {
        // The requests were submitted in either case, so both uploaders are waited for before the
        // caller may touch the arrays again.
        drawUploader->wait();
        transformUploader->wait();
        return;
    }
    BufferUploadWorker* uploaders[] = {drawUploader, transformUploader};
    worker->commandList->begin();
    for (BufferUploadWorker* uploader : uploaders) {
        uploader->recordBarriersBeforeCopy(worker);
    }
    for (BufferUploadWorker* uploader : uploaders) {
        uploader->recordCopies(worker);
    }
    for (BufferUploadWorker* uploader : uploaders) {
        uploader->recordBarriersAfterCopy(worker);
    }
    worker->commandList->end();
    // The uploaders have to finish before execute, because the recorded copies read what they
    // prepare. The wait after it lets the caller change or reuse the buffers on return.
    for (BufferUploadWorker* uploader : uploaders) {
        uploader->wait();
    }
    worker->execute();
    worker->wait();
}

} // namespace Vosk
