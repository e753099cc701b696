/*
 * Follows one framebuffer through its successive RAM states, held as GPU buffers, and carries
 * render targets back to RAM. addRAMChange uploads the CPU's bytes as a new state and decodes what
 * differs from the state before it into textures. addTargetCopy encodes a render target into the
 * newest state, so later comparisons start from it, and queues a read-back that
 * readTargetCopyIntoRAM takes in the same order once the GPU is done. collapse then keeps just the
 * newest state as the base for the next round.
 */
#include "vosk/gpu/framebuffer_changes.h"

#include <algorithm>
#include <cstring>

#include "vosk/core/console_bytes.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/shaders/push_constants.h"

namespace Vosk {

using glisk::RenderBarrierStage;
using glisk::RenderBufferAccess;
using glisk::RenderBufferBarrier;
using glisk::RenderBufferDesc;
using glisk::RenderBufferFlag;
using glisk::RenderHeapType;
using glisk::RenderTextureBarrier;
using glisk::RenderTextureLayout;

// For siz 0 the shaders use a whole byte per pixel, so the buffer must hold the larger of the two
// layouts: 320 x 240 takes at least 76800 bytes. The sum is made in 64 bits and clamped, so it
// cannot wrap to a small size.
std::uint32_t FramebufferChanges::entryBytesFor(std::uint32_t width, std::uint32_t rows, std::uint32_t siz) {
    const std::uint64_t ramBytes = static_cast<std::uint64_t>(rows) * framebufferRowBytes(width, siz);
    const std::uint64_t pixelBytes = siz == 0 ? static_cast<std::uint64_t>(rows) * width : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(ramBytes, pixelBytes), 0xFFFFFFFFull));
}

glisk::RenderFormat FramebufferChanges::viewFormat(std::uint32_t siz) {
    switch (siz) {
    case 0:
    case 1: return glisk::RenderFormat::R8_UINT;
    case 2: return glisk::RenderFormat::R16_UINT;
    case 3: return glisk::RenderFormat::R32_UINT;
    default: return glisk::RenderFormat::UNKNOWN;
    }
}

// Replaces the buffer and loses its contents. The descriptor set and views refer to the old
// buffer, so they go first, and the upload buffer goes because its size follows the capacity. The
// mark 0xFF matches no siz, which forces new views. On failure the capacity is 0, so the next use
// tries again.
bool FramebufferChanges::reallocateEntry(glisk::RenderDevice* device, Entry& entry, std::uint32_t bytes) {
    entry.decodeSet.reset();
    for (std::uint32_t i = 0; i < 3; i++) {
        entry.views[i].reset();
        entry.viewSiz[i] = 0xFF;
    }
    entry.uploadBuffer.reset();
    entry.buffer = device->createBuffer(
        RenderBufferDesc::make(std::max<std::uint32_t>(bytes, 4), RenderHeapType::DEFAULT,
                               RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS));
    entry.capacity = entry.buffer ? bytes : 0;
    return entry.buffer != nullptr;
}

// Each role caches one view and makes it again only when siz changes. Separate roles let the same
// buffer be read with one pixel size and written with another without destroying a view that a
// descriptor set still uses.
glisk::RenderBufferFormattedView* FramebufferChanges::view(Entry& entry, ViewRole role, std::uint32_t siz) {
    if (!entry.buffer || viewFormat(siz) == glisk::RenderFormat::UNKNOWN) {
        return nullptr;
    }
    if (!entry.views[role] || entry.viewSiz[role] != siz) {
        entry.views[role] = entry.buffer->createBufferFormattedView(viewFormat(siz));
        entry.viewSiz[role] = entry.views[role] ? static_cast<std::uint8_t>(siz) : 0xFF;
    }
    return entry.views[role].get();
}

// Makes whichever parts are missing, so a call after a partial failure tries only those again. A
// clear set without its descriptor set is dropped, or it would pass the final test.
bool FramebufferChanges::ensureCounter(glisk::RenderDevice* device) {
    if (!countBuffer) {
        countBuffer = device->createBuffer(
            RenderBufferDesc::make(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    }
    if (!countReadback) {
        countReadback = device->createBuffer(RenderBufferDesc::make(4, RenderHeapType::READBACK, 0));
    }
    if (!clearSet && countBuffer) {
        clearSet = std::make_unique<FbChangesClearDescriptorSet>(device);
        if (clearSet->descriptorSet) {
            const glisk::RenderBufferStructuredView counterView = {4, 0};
            clearSet->descriptorSet->setBuffer(clearSet->gOutputCount, countBuffer.get(), 0, &counterView);
        } else {
            clearSet.reset();
        }
    }
    return countBuffer && countReadback && clearSet;
}

// Returns the number of pixels the shader found changed, or width * rows when there is no earlier
// state or noCompare is set. Zero means no change, but also unusable arguments or a resource that
// could not be made. The command list must be recording; the comparing path submits it, waits and
// opens it again, so pipeline and bindings set before the call are gone afterwards.
std::uint32_t FramebufferChanges::addRAMChange(GpuWorker* worker, FramebufferTexturePool::Entry* texture, std::uint32_t width,
                                               std::uint32_t rows, std::uint32_t siz, std::uint32_t fmt,
                                               const std::uint8_t* consoleBytes, bool noCompare,
                                               const BuiltinPipelines* pipelines) {
    glisk::RenderDevice* device = worker->device;
    if (width == 0 || rows == 0 || texture == nullptr || texture->isEmpty() || siz > 3 || !ensureCounter(device)) {
        return 0;
    }
    const bool first = noCompare || entryCount == 0;
    // Entries beyond entryCount are left from earlier rounds and reused with their buffers.
    while (entries.size() <= entryCount) {
        entries.push_back(std::make_unique<Entry>());
    }
    Entry& e = *entries[entryCount];
    entryCount++;

    const std::uint32_t n = framebufferByteCount(width, rows, siz);
    const std::uint32_t deviceBytes = entryBytesFor(width, rows, siz);
    if (e.capacity < deviceBytes && !reallocateEntry(device, e, deviceBytes)) {
        return 0;
    }
    if (!e.uploadBuffer) {
        e.uploadBuffer =
            device->createBuffer(RenderBufferDesc::make(std::max<std::uint32_t>(e.capacity, 4), RenderHeapType::UPLOAD, 0));
    }
    glisk::RenderBufferFormattedView* newView = view(e, ViewNewInput, siz);
    if (!e.decodeSet) {
        e.decodeSet = std::make_unique<FbReadDescriptorSet>(device);
    }
    if (!e.uploadBuffer || newView == nullptr || !e.decodeSet->descriptorSet) {
        return 0;
    }
    glisk::RenderDescriptorSet* decode = e.decodeSet->descriptorSet.get();
    decode->setBuffer(e.decodeSet->gNewInput, e.buffer.get(), 0, nullptr, newView);
    const glisk::RenderBufferStructuredView counterView = {4, 0};
    decode->setBuffer(e.decodeSet->gOutputCount, countBuffer.get(), 0, &counterView);
    Entry* previous = nullptr;
    if (!first) {
        previous = entries[entryCount - 2].get();
        // When the pixel size differs, the earlier state gets a view in another role. Remaking its
        // new-input view instead would destroy the one its own decode set refers to.
        glisk::RenderBufferFormattedView* currentView =
            previous->viewSiz[ViewNewInput] == siz ? previous->views[ViewNewInput].get() : view(*previous, ViewCurrentInput, siz);
        if (currentView == nullptr) {
            return 0;
        }
        decode->setBuffer(e.decodeSet->gCurInput, previous->buffer.get(), 0, nullptr, currentView);
    }

    // The bytes past `n` (4-bit rows read one byte per pixel) are zeroed, never left stale.
    if (void* mapped = e.uploadBuffer->map()) {
        // The CPU writes here at recording time, so a copy recorded earlier from this same upload
        // buffer must already have run.
        std::memcpy(mapped, consoleBytes, n);
        if (e.capacity > n) {
            std::memset(static_cast<std::uint8_t*>(mapped) + n, 0, e.capacity - n);
        }
        e.uploadBuffer->unmap();
    } else {
        return 0;
    }

    glisk::RenderCommandList* list = worker->commandList.get();
    // The shader adds to the counter, so it is cleared first, and the second barrier makes the
    // clear visible to the counting pass. A first state skips this because its count is not read.
    if (!first) {
        RenderBufferBarrier toClear(countBuffer.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &toClear, 1, nullptr, 0);
        list->setPipeline(pipelines->fbChangesClearPipeline.get());
        list->setComputePipelineLayout(pipelines->fbChangesClearLayout.get());
        list->setComputeDescriptorSet(clearSet->descriptorSet.get(), 0);
        list->dispatch(1, 1, 1);
        RenderBufferBarrier cleared(countBuffer.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &cleared, 1, nullptr, 0);
    }
    RenderBufferBarrier toCopy(e.buffer.get(), RenderBufferAccess::WRITE);
    list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    list->copyBufferRegion(glisk::RenderBufferReference(e.buffer.get()), glisk::RenderBufferReference(e.uploadBuffer.get()),
                           e.capacity);
    RenderBufferBarrier toRead[] = {{e.buffer.get(), RenderBufferAccess::READ}};
    RenderTextureBarrier toWrite[] = {{texture->valueTexture.get(), RenderTextureLayout::GENERAL},
                                      {texture->maskTexture.get(), RenderTextureLayout::GENERAL},
                                      {texture->unusedTexture.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, toRead, 1, toWrite, 3);
    if (first) {
        list->setPipeline(pipelines->fbReadAllPipeline.get());
        list->setComputePipelineLayout(pipelines->fbReadAllLayout.get());
    } else {
        list->setPipeline(pipelines->fbReadChangesPipeline.get());
        list->setComputePipelineLayout(pipelines->fbReadChangesLayout.get());
    }
    const FbCommonCB cb = {{0, 0}, {width, rows}, fmt, siz, 0, 0, pipelines->usesHDR ? 1u : 0u};
    list->setComputePushConstants(0, &cb);
    list->setComputeDescriptorSet(decode, 0);
    list->setComputeDescriptorSet(texture->writingSet->descriptorSet.get(), 1);
    // Rounds up to groups of 8 x 8 pixels: 320 x 237 gives 40 x 30 groups, the last row of them
    // partly outside the image.
    list->dispatch((width + 7) / 8, (rows + 7) / 8, 1);
    RenderTextureBarrier toSample[] = {{texture->valueTexture.get(), RenderTextureLayout::SHADER_READ},
                                       {texture->maskTexture.get(), RenderTextureLayout::SHADER_READ}};
    list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, toSample, 2);

    if (first) {
        return width * rows;
    }
    // The caller needs the count now, so everything recorded so far is submitted and waited for
    // here. If the read-back cannot be mapped, the count stays 0.
    RenderBufferBarrier counted(countBuffer.get(), RenderBufferAccess::READ);
    list->barriers(RenderBarrierStage::COPY, &counted, 1, nullptr, 0);
    list->copyBufferRegion(glisk::RenderBufferReference(countReadback.get()), glisk::RenderBufferReference(countBuffer.get()), 4);
    list->end();
    worker->execute();
    worker->wait();
    list->begin();
    std::uint32_t count = 0;
    if (void* mapped = countReadback->map()) {
        std::memcpy(&count, mapped, 4);
        countReadback->unmap();
    }
    return count;
}

// Records the encoding of rows firstRow to endRow, the latter excluded, and their copy to a
// read-back buffer. Unusable arguments queue nothing. The caller must submit this worker's list
// afterwards, or the copy never becomes ready.
void FramebufferChanges::addTargetCopy(GpuWorker* worker, RenderTarget* renderTarget, std::uint32_t width, std::uint32_t firstRow,
                                       std::uint32_t endRow, std::uint32_t siz, std::uint32_t fmt, std::uint32_t ditherPattern,
                                       std::uint32_t seed, const BuiltinPipelines* pipelines) {
    glisk::RenderDevice* device = worker->device;
    if (renderTarget == nullptr || renderTarget->isEmpty() || width == 0 || endRow <= firstRow || siz > 3) {
        return;
    }
    glisk::RenderTexture* input = renderTarget->getResolvedTexture();
    glisk::RenderPipeline* pipeline = pipelines->fbWriteColorPipeline.get();
    glisk::RenderPipelineLayout* layout = pipelines->fbWriteColorLayout.get();
    // Only format 5 reads the target as depth, and only depth needs a second pipeline for
    // multisampled input.
    if (fmt == 5) {
        const bool multisampled = renderTarget->multisampling.sampleCount >= 2;
        pipeline = multisampled ? pipelines->fbWriteDepthMultisampledPipeline.get() : pipelines->fbWriteDepthPipeline.get();
        layout = multisampled ? pipelines->fbWriteDepthMultisampledLayout.get() : pipelines->fbWriteDepthLayout.get();
    }

    // The encoded pixels go into the newest state, so one has to exist even if no RAM change was
    // ever added.
    if (entries.empty()) {
        entries.push_back(std::make_unique<Entry>());
        entryCount = 1;
    }
    if (entryCount == 0) {
        entryCount = 1;
    }
    while (targetCopies.size() <= targetCopyCount) {
        targetCopies.push_back(std::make_unique<TargetCopy>());
    }
    TargetCopy& copy = *targetCopies[targetCopyCount];
    targetCopyCount++;
    // The copy is already counted, so until recording succeeds it stands as an empty one: with no
    // worker it counts as ready, and reading it writes nothing but keeps the queue in step.
    copy.bytes = 0;
    copy.worker = nullptr;
    copy.submission = 0;

    // The encode pass addresses rows at their place in the framebuffer, so the state covers rows
    // 0 .. endRow; the read-back buffer holds the band alone.
    const std::uint32_t g = framebufferRowBytes(width, siz);
    // At 640 bytes a row, rows 8 to 16 make a band of 5120 bytes, while the state needs room for
    // 16 rows, 10240 bytes; the final copy starts at byte 5120.
    const std::uint32_t bandBytes = (endRow - firstRow) * g;
    const std::uint32_t needed = entryBytesFor(width, endRow, siz);
    Entry* e = entries[entryCount - 1].get();
    Entry* grownFrom = nullptr;
    // A state that is too small but has contents is not reallocated in place: the next entry
    // becomes the newest, and the old bytes are copied over, so rows outside the band survive.
    if (e->capacity < needed) {
        if (e->buffer) {
            if (entries.size() <= entryCount) {
                entries.push_back(std::make_unique<Entry>());
            }
            grownFrom = e;
            entryCount++;
            e = entries[entryCount - 1].get();
        }
        if (e->capacity < needed && !reallocateEntry(device, *e, needed)) {
            return;
        }
    }
    glisk::RenderBufferFormattedView* outputView = view(*e, ViewOutput, siz);
    if (copy.size < bandBytes || !copy.readback) {
        copy.readback =
            device->createBuffer(RenderBufferDesc::make(std::max<std::uint32_t>(bandBytes, 4), RenderHeapType::READBACK, 0));
        copy.size = copy.readback ? bandBytes : 0;
    }
    // Each queued copy has descriptor sets of its own, so several can be recorded on one list
    // without changing each other's bindings.
    if (!copy.outputSet) {
        copy.outputSet = std::make_unique<FbWriteBufferDescriptorSet>(device);
    }
    if (!copy.inputSet) {
        copy.inputSet = std::make_unique<FbWriteTextureDescriptorSet>(device);
    }
    if (outputView == nullptr || !copy.readback || !copy.outputSet->descriptorSet || !copy.inputSet->descriptorSet) {
        return;
    }
    copy.outputSet->descriptorSet->setBuffer(copy.outputSet->gOutput, e->buffer.get(), 0, nullptr, outputView);
    copy.inputSet->descriptorSet->setTexture(copy.inputSet->gInput, input, RenderTextureLayout::SHADER_READ,
                                             renderTarget->getResolvedTextureView());

    glisk::RenderCommandList* list = worker->commandList.get();
    if (grownFrom != nullptr && grownFrom->buffer) {
        RenderBufferBarrier before[] = {{grownFrom->buffer.get(), RenderBufferAccess::READ},
                                        {e->buffer.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, before, 2, nullptr, 0);
        list->copyBufferRegion(glisk::RenderBufferReference(e->buffer.get()),
                               glisk::RenderBufferReference(grownFrom->buffer.get()), grownFrom->capacity);
    }
    // Comes after the copy of the old bytes, so that the encoded band overwrites them and not the
    // reverse.
    RenderBufferBarrier toWrite(e->buffer.get(), RenderBufferAccess::WRITE);
    RenderTextureBarrier toRead(input, RenderTextureLayout::SHADER_READ);
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, &toRead, 1);
    list->setPipeline(pipeline);
    list->setComputePipelineLayout(layout);
    const FbCommonCB cb = {{0, firstRow}, {width, endRow - firstRow},  fmt, siz, ditherPattern,
                           seed,          pipelines->usesHDR ? 1u : 0u};
    list->setComputePushConstants(0, &cb);
    list->setComputeDescriptorSet(copy.outputSet->descriptorSet.get(), 0);
    list->setComputeDescriptorSet(copy.inputSet->descriptorSet.get(), 1);
    list->dispatch((width + 7) / 8, (endRow - firstRow + 7) / 8, 1);
    RenderBufferBarrier toCopy(e->buffer.get(), RenderBufferAccess::READ);
    list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    list->copyBufferRegion(glisk::RenderBufferReference(copy.readback.get()),
                           glisk::RenderBufferReference(e->buffer.get(), static_cast<std::uint64_t>(firstRow) * g), bandBytes);
    // Set only now that everything is recorded. The submission number is the one the open list
    // will get, which lets readers tell a copy not yet submitted from one still running.
    copy.bytes = bandBytes;
    copy.worker = worker;
    copy.submission = worker->nextSubmission();
}

// Looks only at the oldest unread copy, the next one to be read. An empty queue counts as ready,
// as does a copy that was never recorded.
bool FramebufferChanges::targetCopiesReady() {
    if (targetCopyReadIndex >= targetCopyCount) {
        return true;
    }
    const TargetCopy& copy = *targetCopies[targetCopyReadIndex];
    return copy.worker == nullptr || copy.worker->isComplete(copy.submission);
}

void FramebufferChanges::waitForTargetCopies() {
    for (std::uint32_t i = targetCopyReadIndex; i < targetCopyCount; i++) {
        const TargetCopy& copy = *targetCopies[i];
        // Copies whose list has not been submitted are passed over, since waiting cannot complete
        // them.
        if (copy.worker != nullptr && copy.submission <= copy.worker->submitted && !copy.worker->isComplete(copy.submission)) {
            copy.worker->wait();
        }
    }
}

// Takes the oldest copy, waiting for it if it was submitted, and returns the number of bytes
// written. The read-back holds no position, so width, siz and firstRow must be those given to
// addTargetCopy; otherwise the band lands in the wrong place.
std::uint32_t FramebufferChanges::readTargetCopyIntoRAM(std::uint8_t* ram, std::uint32_t ramSize, std::uint32_t address,
                                                        std::uint32_t width, std::uint32_t siz, std::uint32_t firstRow,
                                                        std::uint32_t endRow) {
    if (targetCopyReadIndex >= targetCopyCount) {
        return 0;
    }
    TargetCopy& copy = *targetCopies[targetCopyReadIndex];
    if (copy.worker != nullptr && !copy.worker->isComplete(copy.submission)) {
        if (copy.submission > copy.worker->submitted) {
            return 0; // never submitted: reading it would take stale bytes
        }
        copy.worker->wait();
    }
    // From here on the copy counts as read even if nothing gets written, so a failed one cannot
    // block those behind it.
    targetCopyReadIndex++;
    if (endRow <= firstRow || !copy.readback || copy.bytes == 0) {
        return 0;
    }
    const std::uint32_t g = framebufferRowBytes(width, siz);
    // Computed in 64 bits, so a large row offset is caught by the bounds test and does not wrap to
    // a low address.
    const std::uint64_t start = static_cast<std::uint64_t>(address) + static_cast<std::uint64_t>(firstRow) * g;
    if (start >= ramSize) {
        return 0;
    }
    // The caller may ask for fewer rows than were recorded, but never gets more bytes than the
    // copy holds.
    const std::uint32_t n = std::min<std::uint32_t>((endRow - firstRow) * g, copy.bytes);
    const void* mapped = copy.readback->map();
    if (mapped == nullptr) {
        return 0;
    }
    const std::uint32_t written =
        writeConsoleBytes(ram, ramSize, static_cast<std::uint32_t>(start), static_cast<const std::uint8_t*>(mapped), n);
    copy.readback->unmap();
    return written;
}

// With states A, B and C the swap leaves C, B, A and a count of 1: C is the base, and the next
// change reuses B's buffers and compares with C. Unread target copies are forgotten, so they have
// to be read first; their buffers stay for reuse.
void FramebufferChanges::collapse() {
    if (entryCount >= 2) {
        std::swap(entries[0], entries[entryCount - 1]);
        entryCount = 1;
    }
    targetCopyCount = 0;
    targetCopyReadIndex = 0;
}

} // namespace Vosk
