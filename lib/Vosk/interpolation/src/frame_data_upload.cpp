// The GPU halves of frame interpolation: upload requests of the interpolated arrays and the
// vertex velocities, and the world-vertex compute pass.
#include <algorithm>

#include "interpolation_internal.h"
#include "vosk/interpolation/frame_data.h"

namespace Vosk {

namespace {

// The request stores only the pointer, so the array must stay in place and unchanged until the
// worker has read it. The range counts elements, not bytes; stride gives the bytes of each.
BufferUploadWorker::Upload storageRequest(const void* data, std::size_t count, std::uint64_t stride, BufferPair* target) {
    BufferUploadWorker::Upload u;
    u.data = data;
    u.first = 0;
    u.end = count;
    u.stride = stride;
    u.bufferFlags = glisk::RenderBufferFlag::STORAGE;
    u.bufferPair = target;
    return u;
}

// A slot past the end of the list is treated like a null entry, so callers have a single case to
// skip.
DrawBuffers* drawBuffersOf(std::span<DrawBuffers* const> buffers, std::uint32_t slot) {
    return slot < buffers.size() ? buffers[slot] : nullptr;
}

// Calls fn(workload, draw buffers) for each slot of the presented frame with both, and only
// for blended slots when `blendedOnly`.
template <typename Fn>
void forEachUploadSlot(const InterpolationParams& params, bool blendedOnly, Fn fn) {
    forEachFrameSlot(params, [&](std::uint32_t slot, Workload& w) {
        DrawBuffers* b = drawBuffersOf(params.drawBuffers, slot);
        if (b != nullptr && (!blendedOnly || blendRecord(params, slot) != nullptr)) {
            fn(w, *b);
        }
    });
}

// Null stands for a view that was never made; WorldVertexPass::setup takes it as a reason to skip
// the pass.
glisk::RenderBufferFormattedView* formattedView(BufferPair& pair, std::size_t i) {
    return i < pair.formattedViews.size() ? pair.formattedViews[i].get() : nullptr;
}

} // namespace

// Until this has run there is no worker, and the submit methods return false without uploading.
void FrameDataInterpolator::create(glisk::RenderDevice* device) { uploader = std::make_unique<BufferUploadWorker>(device); }

// Returns whether a submission was made. With `always` set, an empty list is submitted too, so
// true does not mean that there was data.
bool FrameDataInterpolator::submitRequests(bool always) {
    if (!uploader || (requests.empty() && !always)) {
        return false;
    }
    uploader->submit(requests);
    return true;
}

// Run after interpolateTiles, which fills the arrays sent here. Only blended slots are sent, since
// the array of any other slot was not refreshed for this frame. With none blended, nothing is
// submitted.
bool FrameDataInterpolator::submitTiles(const InterpolationParams& params) {
    requests.clear();
    forEachUploadSlot(params, true, [&](Workload& w, DrawBuffers& b) {
        const std::vector<RDPTile>& tiles = w.drawData.interpolatedRdpTiles;
        requests.push_back(storageRequest(tiles.data(), tiles.size(), sizeof(RDPTile), &b.slots[DrawBuffers::SlotRdpTiles]));
    });
    return submitRequests(false);
}

// Follows the same rule as the tiles: interpolateLookAts goes first, and slots that are not
// blended are left out.
bool FrameDataInterpolator::submitLookAts(const InterpolationParams& params) {
    requests.clear();
    forEachUploadSlot(params, true, [&](Workload& w, DrawBuffers& b) {
        const std::vector<RSPLookAt>& lookAts = w.drawData.interpolatedLookAts;
        requests.push_back(
            storageRequest(lookAts.data(), lookAts.size(), sizeof(RSPLookAt), &b.slots[DrawBuffers::SlotRspLookAts]));
    });
    return submitRequests(false);
}

// Sends three matrix arrays per slot, blended or not, because the world-vertex pass needs all
// three buffers filled. It runs after interpolateWorldTransforms, which builds the inverse
// transposes.
bool FrameDataInterpolator::submitWorldTransforms(const InterpolationParams& params) {
    requests.clear();
    forEachUploadSlot(params, false, [&](Workload& w, DrawBuffers& b) {
        const DrawData& d = w.drawData;
        const std::size_t count = d.worldTransforms.size();
        // Both blended arrays must match the recorded count, or reading `count` entries would run
        // past their end. Otherwise the recorded transforms serve as both current and previous,
        // which means no motion from the transforms.
        const bool blended =
            params.previous != nullptr && d.interpolatedWorldTransforms.size() == count && d.prevWorldTransforms.size() == count;
        const Matrix4* world = blended ? d.interpolatedWorldTransforms.data() : d.worldTransforms.data();
        const Matrix4* previous = blended ? d.prevWorldTransforms.data() : d.worldTransforms.data();
        requests.push_back(storageRequest(world, count, sizeof(Matrix4), &b.slots[DrawBuffers::SlotWorldTransforms]));
        requests.push_back(storageRequest(previous, count, sizeof(Matrix4), &b.slots[SlotPrevWorldTransforms]));
        // The inverse transposes have no substitute array, so their range is cut to what exists.
        requests.push_back(storageRequest(d.invTWorldTransforms.data(), std::min(count, d.invTWorldTransforms.size()),
                                          sizeof(Matrix4), &b.slots[SlotInvTWorldTransforms]));
    });
    return submitRequests(true);
}

// Run after interpolateViewProjections. The blended matrices go into the regular view-projection
// slot, so whatever reads that buffer gets them with no change of binding. The smaller of the two
// sizes bounds the read.
bool FrameDataInterpolator::submitViewProjections(const InterpolationParams& params) {
    requests.clear();
    forEachUploadSlot(params, false, [&](Workload& w, DrawBuffers& b) {
        const DrawData& d = w.drawData;
        requests.push_back(storageRequest(d.interpolatedViewProjTransforms.data(),
                                          std::min(d.viewProjTransforms.size(), d.interpolatedViewProjTransforms.size()),
                                          sizeof(Matrix4), &b.slots[DrawBuffers::SlotViewProjTransforms]));
    });
    return submitRequests(true);
}

bool submitVelocityUploads(BufferUploadWorker& uploader, std::span<Workload* const> workloads,
                           std::span<DrawBuffers* const> drawBuffers, const VelocityFlagsList& velocities,
                           std::vector<BufferUploadWorker::Upload>& requests) {
    // Requests are reused in place so that their view lists keep their storage.
    std::size_t used = 0;
    // Takes the next request in the list, growing it only when needed. A reused entry still holds
    // an earlier call's values, so each field this upload depends on is written again.
    auto add = [&](const std::vector<float>& data, BufferPair* target) {
        if (used == requests.size()) {
            requests.emplace_back();
        }
        BufferUploadWorker::Upload& u = requests[used++];
        u.data = data.data();
        // One element is one float, and the buffer is read through a single-channel float view,
        // unlike the storage buffers above with their structured elements.
        u.first = 0;
        u.end = data.size();
        u.stride = sizeof(float);
        u.bufferFlags = glisk::RenderBufferFlag::FORMATTED;
        u.formattedViewFormats.assign(1, static_cast<std::uint32_t>(glisk::RenderFormat::R32_FLOAT));
        u.bufferPair = target;
    };
    // A slot whose workload or draw buffers are absent is passed over; the others still upload.
    // Positions and texture coordinates are flagged separately, so one slot adds zero, one or two
    // requests.
    for (const auto& [slot, flags] : velocities) {
        Workload* w = workloadAt(workloads, slot);
        DrawBuffers* b = drawBuffersOf(drawBuffers, slot);
        if (w == nullptr || b == nullptr) {
            continue;
        }
        if (flags.positions) {
            add(w->drawData.velFloats, &b->slots[DrawBuffers::SlotVel]);
        }
        if (flags.texcoords) {
            add(w->drawData.tcVelFloats, &b->slots[DrawBuffers::SlotTcVel]);
        }
    }
    // Drops entries left from a longer earlier call: if that one used four and this one two, the
    // last two would otherwise be submitted again with old pointers.
    requests.resize(used);
    if (requests.empty()) {
        return false;
    }
    uploader.submit(requests);
    return true;
}

// Matches this frame against the previous one, then settles the draw calls to hold still, and
// uploads last, since the requests take the address and size of the velocity arrays as they stand
// at that moment. Without an uploader the matching still happens and velocitiesUploaded comes back
// false.
void InterpolationFrame::matchPrevious(WorkloadSlots ring, std::span<DrawBuffers* const> drawBuffers,
                                       const InterpolationFrame& previous, BufferUploadWorker* uploader, bool& velocitiesUploaded,
                                       bool& tilesChanged, bool& lookAtsChanged) {
    // Kept per thread so that matching on several threads shares no lists, and so that the
    // requests can be reused from call to call.
    thread_local VelocityFlagsList velocities;
    thread_local std::vector<BufferUploadWorker::Upload> requests;
    matchWorkloads(ring, previous, velocities, tilesChanged, lookAtsChanged);
    holdStillDrawCalls(ring);
    velocitiesUploaded = uploader != nullptr && submitVelocityUploads(*uploader, ring, drawBuffers, velocities, requests);
}

void WorldVertexPass::create(glisk::RenderDevice* device) {
    descriptorSet = std::make_unique<InterpolationDescriptorSet>(device);
}

// Works out which vertices are still to be processed and binds their buffers; record then
// dispatches from the constants and descriptor set left here, so it must follow setup for the same
// workload.
void WorldVertexPass::setup(const InterpolationParams& params, const Workload& workload, DrawBuffers& drawBuffers,
                            ProcessedVertexBuffers& out) {
    const std::uint32_t vertices = workload.drawData.vertexCount();
    // The write offset is in bytes at 16 per vertex: an offset of 1600 means that 100 vertices are
    // already done. If the workload has 250, the count is 150 and the offsets move on to 4000.
    const auto start = static_cast<std::uint32_t>(out.buffers[3].writeOffset / 16);
    constants.vertexStart = start;
    // The test comes before the subtraction because the values are unsigned, and a start past the
    // end would wrap to a huge count.
    constants.vertexCount = vertices > start ? vertices - start : 0;
    constants.prevFrameWeight = params.prevFrameWeight;
    constants.curFrameWeight = params.curFrameWeight;
    // The three output buffers advance together, since the start index is read from buffer 3 alone
    // and used for all of them.
    for (std::uint32_t i = 3; i <= 5; i++) {
        out.buffers[i].writeOffset += static_cast<std::uint64_t>(constants.vertexCount) * 16;
    }
    BufferPair& pos = drawBuffers.slots[DrawBuffers::SlotPos];
    BufferPair& vel = drawBuffers.slots[DrawBuffers::SlotVel];
    BufferPair& norm = drawBuffers.slots[DrawBuffers::SlotNormCol];
    BufferPair& indices = drawBuffers.slots[DrawBuffers::SlotWorldIndices];
    BufferPair& world = drawBuffers.slots[DrawBuffers::SlotWorldTransforms];
    BufferPair& invT = drawBuffers.slots[SlotInvTWorldTransforms];
    BufferPair& prev = drawBuffers.slots[SlotPrevWorldTransforms];
    // The normals use the second formatted view of their buffer, hence index 1 where the others
    // use 0; the binding below must use the same index.
    const bool complete = descriptorSet && descriptorSet->descriptorSet && formattedView(pos, 0) && formattedView(vel, 0) &&
                          formattedView(norm, 1) && formattedView(indices, 0) && !world.isEmpty() && !invT.isEmpty() &&
                          !prev.isEmpty() && out.buffers[3].buffer && out.buffers[4].buffer && out.buffers[5].buffer;
    if (!complete) {
        // A zero count is what makes record return early, so an incomplete set of buffers is never
        // dispatched with descriptors from an earlier setup.
        constants.vertexCount = 0;
        return;
    }
    glisk::RenderDescriptorSet* set = descriptorSet->descriptorSet.get();
    const InterpolationDescriptorSet& s = *descriptorSet;
    set->setBuffer(s.srcPos, pos.gpuBuffer.get(), 0, nullptr, formattedView(pos, 0));
    set->setBuffer(s.srcVel, vel.gpuBuffer.get(), 0, nullptr, formattedView(vel, 0));
    set->setBuffer(s.srcNorm, norm.gpuBuffer.get(), 0, nullptr, formattedView(norm, 1));
    set->setBuffer(s.srcIndices, indices.gpuBuffer.get(), 0, nullptr, formattedView(indices, 0));
    // Buffers are bound from their beginning, with one matrix per element, so the shader can index
    // them by world-transform number.
    const glisk::RenderBufferStructuredView matrixView{sizeof(Matrix4), 0};
    set->setBuffer(s.worldMats, world.gpuBuffer.get(), 0, &matrixView);
    set->setBuffer(s.invTWorldMats, invT.gpuBuffer.get(), 0, &matrixView);
    set->setBuffer(s.prevWorldMats, prev.gpuBuffer.get(), 0, &matrixView);
    // Elements of 16 bytes match the divisor used for vertexStart, so that value is directly an
    // element index into the outputs.
    const glisk::RenderBufferStructuredView vectorView{16, 0};
    set->setBuffer(s.dstPos, out.buffers[3].buffer.get(), 0, &vectorView);
    set->setBuffer(s.dstNorm, out.buffers[4].buffer.get(), 0, &vectorView);
    set->setBuffer(s.dstVel, out.buffers[5].buffer.get(), 0, &vectorView);
}

void WorldVertexPass::record(GpuWorker* worker, const BuiltinPipelines& pipelines, ProcessedVertexBuffers& out) {
    // Returning before the first barrier leaves the output buffers in the state they were in.
    if (constants.vertexCount == 0 || worker == nullptr || worker->isEmpty() || !pipelines.rspWorldPipeline) {
        return;
    }
    glisk::RenderCommandList* list = worker->commandList.get();
    glisk::RenderBufferBarrier toWrite[3] = {{out.buffers[3].buffer.get(), glisk::RenderBufferAccess::WRITE},
                                             {out.buffers[4].buffer.get(), glisk::RenderBufferAccess::WRITE},
                                             {out.buffers[5].buffer.get(), glisk::RenderBufferAccess::WRITE}};
    // The outputs must be writable before the dispatch and are moved to read access after it, so
    // that later reads see finished vertices.
    list->barriers(glisk::RenderBarrierStage::COMPUTE, toWrite, 3, nullptr, 0);
    list->setPipeline(pipelines.rspWorldPipeline.get());
    list->setComputePipelineLayout(pipelines.rspWorldLayout.get());
    list->setComputePushConstants(0, &constants);
    list->setComputeDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    // Rounds up to groups of 64 so that the tail is covered: 150 vertices need 3 groups, where
    // plain division would give 2 and leave out the last 22. The final group can run past the
    // count, which the shader receives in its constants.
    list->dispatch((constants.vertexCount + 63) / 64, 1, 1);
    glisk::RenderBufferBarrier toRead[3] = {{out.buffers[3].buffer.get(), glisk::RenderBufferAccess::READ},
                                            {out.buffers[4].buffer.get(), glisk::RenderBufferAccess::READ},
                                            {out.buffers[5].buffer.get(), glisk::RenderBufferAccess::READ}};
    list->barriers(glisk::RenderBarrierStage::COMPUTE, toRead, 3, nullptr, 0);
}

} // namespace Vosk
