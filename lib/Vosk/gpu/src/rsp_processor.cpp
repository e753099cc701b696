/*
 * Records two compute passes on the GPU, one that turns a draw's source vertices into screen
 * positions, texture coordinates and colours, and one that then applies modification entries to
 * the positions. The setup step works out which vertices are new, picks a pair of descriptor sets
 * for the draw buffers and binds inputs and outputs. It leaves the vertex range, the entry count
 * and two "bound" flags in members, and the recording step reads them, so setup has to come first.
 * A pass whose buffers or views are incomplete is left out of the command list instead of being
 * dispatched.
 */
#include "vosk/gpu/rsp_processor.h"

#include "platform/log.h"
#include "vosk/gpu/gpu_object.h"

namespace Vosk {

namespace log = platform::log;

namespace {

using glisk::RenderBarrierStage;
using glisk::RenderBufferAccess;
using glisk::RenderBufferBarrier;

// Work items counted per thread group in both dispatches. If it were larger than the group size
// the shaders use, the last items would not be reached.
constexpr std::uint32_t GroupSize = 64;
// Bytes per vertex of the three outputs: screen position, texture coordinate, colour.
constexpr std::uint64_t OutputStrides[3] = {16, 8, 16};

// The process pass's push constants (the shader library's RSPProcessCB, whose header cannot be
// included beside the workload records).
struct ProcessConstants {
    std::uint32_t vertexStart;
    std::uint32_t vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
// The struct is copied into the push constants byte for byte, so four 4-byte fields without
// padding are required.
static_assert(sizeof(ProcessConstants) == 16);

// Rounds up so that a partly filled last group still runs: 64 items give 1 group, 65 give (65 +
// 63) / 64 = 2, and 0 give 0.
std::uint32_t groupsFor(std::uint32_t count) { return (count + GroupSize - 1) / GroupSize; }

// An index past the end gives null, which lets bindTyped report a missing view instead of reading
// outside the list.
const glisk::RenderBufferFormattedView* viewOf(const BufferPair& pair, std::size_t index) {
    return index < pair.formattedViews.size() ? pair.formattedViews[index].get() : nullptr;
}

// Writes one typed-buffer binding through the pair's view (without one when the pair has too
// few); false when the buffer or the view is missing. A missing buffer is not written.
bool bindTyped(glisk::RenderDescriptorSet* set, std::uint32_t binding, const BufferPair& pair, std::size_t view = 0) {
    if (!isCreated(pair.gpuBuffer.get())) {
        return false;
    }
    const glisk::RenderBufferFormattedView* formatted = viewOf(pair, view);
    set->setBuffer(binding, pair.gpuBuffer.get(), 0, nullptr, formatted);
    return formatted != nullptr;
}

// The view is built here from the stride, so unlike bindTyped this fails only when the buffer is
// missing.
bool bindStructured(glisk::RenderDescriptorSet* set, std::uint32_t binding, const glisk::RenderBuffer* buffer,
                    std::uint32_t stride) {
    if (!isCreated(buffer)) {
        return false;
    }
    const glisk::RenderBufferStructuredView view{stride, 0};
    set->setBuffer(binding, buffer, 0, &view);
    return true;
}

} // namespace

// One pair of sets exists from the start, so processSet and modifySet always point at something
// and bufferSets is never empty. Both are borrowed pointers to the heap objects the entry owns,
// not to the entry itself.
RSPProcessor::RSPProcessor(glisk::RenderDevice* device) : device(device) {
    BufferSets& first = bufferSets.emplace_back();
    first.process = std::make_unique<DrawDataDescriptorSet>(device);
    first.modify = std::make_unique<DrawDataModifyDescriptorSet>(device);
    processSet = first.process.get();
    modifySet = first.modify.get();
}

// The borrowed pointers are cleared before their owners go, and each pair is released in the
// reverse of its creation order.
RSPProcessor::~RSPProcessor() {
    processSet = nullptr;
    modifySet = nullptr;
    for (BufferSets& sets : bufferSets) {
        sets.modify.reset();
        sets.process.reset();
    }
}

// Keeps a pair of sets per DrawBuffers address, so that returning draw buffers find the sets they
// were bound to before. The order of choice is a match, then an unclaimed entry, then a new entry
// up to MaxBufferSets, then taking over an existing one.
void RSPProcessor::selectSets(const DrawBuffers* drawBuffers) {
    BufferSets* chosen = nullptr;
    for (BufferSets& sets : bufferSets) {
        if (sets.drawBuffers == drawBuffers) {
            chosen = &sets;
            break;
        }
    }
    if (chosen == nullptr) {
        for (BufferSets& sets : bufferSets) {
            if (sets.drawBuffers == nullptr) {
                chosen = &sets;
                break;
            }
        }
    }
    if (chosen == nullptr && bufferSets.size() < MaxBufferSets) {
        chosen = &bufferSets.emplace_back();
        chosen->process = std::make_unique<DrawDataDescriptorSet>(device);
        chosen->modify = std::make_unique<DrawDataModifyDescriptorSet>(device);
    }
    if (chosen == nullptr) {
        // Takeovers go round the entries in turn: with three entries the indices run 0, 1, 2, 0.
        // The former owner no longer matches and has to be given sets again on its next setup.
        chosen = &bufferSets[nextTakeOver];
        nextTakeOver = (nextTakeOver + 1) % bufferSets.size();
    }
    // The bindings below write whatever differs from what the sets hold.
    chosen->drawBuffers = drawBuffers;
    processSet = chosen->process.get();
    modifySet = chosen->modify.get();
}

// Prepares one run for recordCommands. The three pointers in the input are dereferenced unchecked,
// so none may be null.
void RSPProcessor::setup(const SetupInput& input) {
    const DrawData& data = *input.drawData;
    DrawBuffers& draw = *input.drawBuffers;
    ProcessedVertexBuffers& out = *input.processedBuffers;
    selectSets(input.drawBuffers);

    const std::uint32_t total = data.vertexCount();
    // The position buffer's write offset doubles as the count of vertices already handled. With an
    // offset of 1600 and a total of 164, the run starts at 1600 / 16 = 100 and covers 64 vertices.
    const auto processed = static_cast<std::uint32_t>(out.buffers[0].writeOffset / OutputStrides[0]);
    vertexStart = processed;
    // The comparison keeps the unsigned subtraction from wrapping when the total is below the
    // processed count.
    vertexCount = total > processed ? total - processed : 0;
    prevFrameWeight = input.prevFrameWeight;
    curFrameWeight = input.curFrameWeight;
    for (std::uint32_t i = 0; i < 3; i++) {
        // The offsets move before the bindings are checked, so a run that is skipped later still
        // counts as handled. For 64 vertices they grow by 1024, 512 and 1024 bytes.
        out.buffers[i].writeOffset += std::uint64_t(vertexCount) * OutputStrides[i];
    }

    // The outputs must hold every vertex up to the end of this run.
    bool outputsFit = true;
    for (std::uint32_t i = 0; i < 3; i++) {
        const ProcessedVertexBuffers::Entry& entry = out.buffers[i];
        // Capacity is compared with the total, not the run's count, because writing begins at
        // vertexStart: 164 vertices need 2624, 1312 and 2624 bytes.
        outputsFit = outputsFit && isCreated(entry.buffer.get()) && entry.capacity >= std::uint64_t(total) * OutputStrides[i];
    }

    bool bound = processSet->created();
    if (bound) {
        glisk::RenderDescriptorSet* set = processSet->descriptorSet.get();
        const DrawDataDescriptorSet& s = *processSet;
        const auto& slots = draw.slots;
        // The &= operator does not short-circuit, so a failed binding does not stop the later ones
        // from being written.
        bound &= bindTyped(set, s.srcPos, slots[DrawBuffers::SlotPos]);
        bound &= bindTyped(set, s.srcVel, slots[DrawBuffers::SlotVel]);
        bound &= bindTyped(set, s.srcTc, slots[DrawBuffers::SlotTc]);
        bound &= bindTyped(set, s.srcTcVel, slots[DrawBuffers::SlotTcVel]);
        bound &= bindTyped(set, s.srcCol, slots[DrawBuffers::SlotNormCol], 0);
        // The normals are the same bytes read as signed values through the second view; a pair
        // with a single view leaves the binding without one.
        bound &= bindTyped(set, s.srcNorm, slots[DrawBuffers::SlotNormCol], 1);
        bound &= bindTyped(set, s.srcViewProjIndices, slots[DrawBuffers::SlotViewProjIndices]);
        bound &= bindTyped(set, s.srcWorldIndices, slots[DrawBuffers::SlotWorldIndices]);
        bound &= bindTyped(set, s.srcFogIndices, slots[DrawBuffers::SlotFogIndices]);
        bound &= bindTyped(set, s.srcLightIndices, slots[DrawBuffers::SlotLightIndices]);
        bound &= bindTyped(set, s.srcLightCounts, slots[DrawBuffers::SlotLightCounts]);
        bound &= bindTyped(set, s.srcLookAtIndices, slots[DrawBuffers::SlotLookAtIndices]);
        bound &=
            bindStructured(set, s.rspViewportVector, slots[DrawBuffers::SlotRspViewports].gpuBuffer.get(), sizeof(RSPViewport));
        bound &= bindStructured(set, s.rspFogVector, slots[DrawBuffers::SlotRspFogs].gpuBuffer.get(), sizeof(RSPFog));
        bound &= bindStructured(set, s.rspLightVector, slots[DrawBuffers::SlotRspLights].gpuBuffer.get(), sizeof(RSPLight));
        bound &= bindStructured(set, s.rspLookAtVector, slots[DrawBuffers::SlotRspLookAts].gpuBuffer.get(), sizeof(RSPLookAt));
        bound &= bindStructured(set, s.viewProjTransforms, slots[DrawBuffers::SlotViewProjTransforms].gpuBuffer.get(), 64);
        bound &= bindStructured(set, s.worldTransforms, slots[DrawBuffers::SlotWorldTransforms].gpuBuffer.get(), 64);
        bound &= bindStructured(set, s.dstPos, out.buffers[0].buffer.get(), 16);
        bound &= bindStructured(set, s.dstTc, out.buffers[1].buffer.get(), 8);
        bound &= bindStructured(set, s.dstCol, out.buffers[2].buffer.get(), 16);
    }
    processBuffersBound = bound && outputsFit;

    // Each modification entry is two 32-bit words.
    modifyCount = static_cast<std::uint32_t>(data.modifyEntries.size() / 2);
    bool modifyBound = modifySet->created();
    if (modifyBound) {
        glisk::RenderDescriptorSet* set = modifySet->descriptorSet.get();
        modifyBound &= bindTyped(set, modifySet->srcModifyPos, draw.slots[DrawBuffers::SlotModifyEntries]);
        modifyBound &= bindStructured(set, modifySet->screenPos, out.buffers[0].buffer.get(), 16);
    }
    modifyBuffersBound = modifyBound && outputsFit;

    // Missing buffers matter only when a pass has work, so an empty run raises no warning. The
    // flag limits the message to once per processor.
    const bool skipped = (vertexCount != 0 && !processBuffersBound) || (modifyCount != 0 && !modifyBuffersBound);
    if (skipped && !failureReported) {
        failureReported = true;
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "Vosk: vertex processing is missing a buffer or a view; the vertices of such runs are not processed\n");
    }
}

// Must be given the same output buffers as setup: the barriers use this argument, while the
// descriptor sets hold the buffers bound there.
void RSPProcessor::recordCommands(GpuWorker* worker, const BuiltinPipelines* builtinPipelines,
                                  ProcessedVertexBuffers* outputBuffers) {
    glisk::RenderCommandList* list = worker->commandList.get();
    if (list == nullptr) {
        return;
    }
    if (vertexCount != 0 && processBuffersBound && builtinPipelines->rspProcessPipeline != nullptr) {
        RenderBufferBarrier toWrite[3], toRead[3];
        for (std::uint32_t i = 0; i < 3; i++) {
            toWrite[i] = RenderBufferBarrier(outputBuffers->buffers[i].buffer.get(), RenderBufferAccess::WRITE);
            toRead[i] = RenderBufferBarrier(outputBuffers->buffers[i].buffer.get(), RenderBufferAccess::READ);
        }
        // Makes the outputs writable for the compute stage; the matching barriers after the
        // dispatch make the draws wait for these writes before reading.
        list->barriers(RenderBarrierStage::COMPUTE, toWrite, 3, nullptr, 0);
        list->setPipeline(builtinPipelines->rspProcessPipeline.get());
        list->setComputePipelineLayout(builtinPipelines->rspProcessLayout.get());
        const ProcessConstants constants{vertexStart, vertexCount, prevFrameWeight, curFrameWeight};
        list->setComputePushConstants(0, &constants, 0, sizeof(constants));
        list->setComputeDescriptorSet(processSet->descriptorSet.get(), 0);
        list->dispatch(groupsFor(vertexCount), 1, 1);
        list->barriers(RenderBarrierStage::GRAPHICS, toRead, 3, nullptr, 0);
    }
    // Runs after the process pass because it changes positions that pass has written. Its own
    // barrier to compute writing keeps the two dispatches in order on the shared buffer, and only
    // positions need one here.
    if (modifyCount != 0 && modifyBuffersBound && builtinPipelines->rspModifyPipeline != nullptr) {
        glisk::RenderBuffer* screen = outputBuffers->buffers[0].buffer.get();
        const RenderBufferBarrier toWrite(screen, RenderBufferAccess::WRITE);
        const RenderBufferBarrier toRead(screen, RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(builtinPipelines->rspModifyPipeline.get());
        list->setComputePipelineLayout(builtinPipelines->rspModifyLayout.get());
        list->setComputePushConstants(0, &modifyCount, 0, sizeof(modifyCount));
        list->setComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
        list->dispatch(groupsFor(modifyCount), 1, 1);
        list->barriers(RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
    }
}

} // namespace Vosk
