/*
 * Submits GPU work and feeds it with buffer data. A GpuWorker has one queue, one command list and
 * one fence, and counts its submissions so that wait() and isComplete() know whether the fence is
 * still due; GpuWorkerScope puts begin, end, submit and wait around a block. BufferUploadWorker
 * fills mapped upload buffers on its own thread after submit(), and its record methods put the
 * transfer to the GPU buffers into a command list: barriers before, copies, barriers after. wait()
 * has to return before that list is executed.
 */
#include "vosk/gpu/gpu_worker.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"
#include "vosk/core/helpers.h"
#include "vosk/gpu/gpu_object.h"

namespace Vosk {

namespace log = platform::log;

// GpuWorker ---------------------------------------------------------------------------------------

GpuWorker::GpuWorker(glisk::RenderDevice* device, const std::string& name, glisk::RenderCommandListType type)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(type);
    if (commandQueue) {
        commandList = commandQueue->createCommandList();
    }
    commandFence = device->createCommandFence();
    // All three objects or none, so the other methods need just one isEmpty() test.
    if (!isCreated(commandList.get()) || !isCreated(commandFence.get())) {
        commandFence.reset();
        commandList.reset();
        commandQueue.reset();
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "Vosk: the GPU worker \"%s\" could not be created; its work is skipped\n", name.c_str());
    }
}

// The command list goes before the queue that created it. Nothing waits here, so submitted work
// must have finished already.
GpuWorker::~GpuWorker() {
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

// The same fence serves each submission, and Vulkan wants it unsignalled when it is submitted. So
// wait() has to run, or isComplete() has to see the latest submission finish, before the next
// call.
void GpuWorker::execute() {
    if (isEmpty()) {
        return;
    }
    const glisk::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
    submitted++;
}

void GpuWorker::wait() {
    // Nothing submitted since the last wait, or already seen finished (which unsignalled the
    // fence): waiting on the fence would never return.
    if (isEmpty() || completed >= submitted) {
        return;
    }
    commandQueue->waitForCommandFence(commandFence.get());
    completed = submitted;
}

// Takes a value of the submitted counter. With submitted at 5 and completed at 3, a query for 4
// polls the fence; if it is signalled, completed becomes 5 and later queries up to 5 return at
// once.
bool GpuWorker::isComplete(std::uint64_t submission) {
    if (isEmpty() || submission <= completed) {
        return true;
    }
    if (submission > submitted) {
        return false; // not even submitted yet
    }
    // One fence per worker: it signals when the latest submission has finished, which also
    // finishes every earlier one on the queue.
    if (commandQueue->isCommandFenceSignaled(commandFence.get())) {
        // Returns at once and unsignals the fence, which the next submission signals again.
        commandQueue->waitForCommandFence(commandFence.get());
        completed = submitted;
        return true;
    }
    return false;
}

void deleteGpuWorker(GpuWorker* worker) { delete worker; }

GpuWorkerScope::GpuWorkerScope(GpuWorker* worker) : worker(worker) {
    if (!worker->isEmpty()) {
        worker->commandList->begin();
    }
}

// Blocks until the GPU has finished, so the code after the block can read results or free what the
// commands used.
GpuWorkerScope::~GpuWorkerScope() {
    if (worker->isEmpty()) {
        return;
    }
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

// Buffer sizing -----------------------------------------------------------------------------------

namespace {
std::atomic<std::uint64_t> bufferVersionCounter{0};

// Barrier lists are built here and reused, so recording allocates nothing after warm-up.
thread_local std::vector<glisk::RenderBufferBarrier> barrierScratch;
} // namespace

// The counter is shared by all pairs and the first value is 1, so two buffers never get the same
// version.
std::uint64_t nextBufferVersion() { return bufferVersionCounter.fetch_add(1) + 1; }

std::uint64_t bufferCapacityFor(std::uint64_t needed) {
    // Half as much again leaves room to grow before the next new buffer. 1000 bytes give 1500,
    // rounded up to 1536; 0 bytes give 256.
    std::uint64_t capacity = needed * 3 / 2;
    if (capacity < 256) {
        capacity = 256;
    }
    return (capacity + 255) & ~std::uint64_t(255);
}

// Unmaps and drops the views before the buffers they belong to. capacity keeps its old value, so
// the caller has to set it.
void BufferPair::release() {
    if (mapped != nullptr) {
        uploadBuffer->unmap();
        mapped = nullptr;
    }
    formattedViews.clear();
    uploadBuffer.reset();
    gpuBuffer.reset();
}

// BufferUploadWorker ------------------------------------------------------------------------------

BufferUploadWorker::BufferUploadWorker(glisk::RenderDevice* device) : device(device) {
    // running starts set so that a destructor that comes before the thread has started still
    // stops it.
    thread = std::thread([this] { threadLoop(); });
}

BufferUploadWorker::~BufferUploadWorker() {
    {
        // Cleared under the mutex: the thread checks it under the same mutex before it sleeps,
        // so the stop request cannot fall between its check and its wait.
        std::lock_guard<std::mutex> lock(workMutex);
        running = false;
    }
    workCondition.notify_all();
    thread.join();
    // Cleared only after the join, because the thread reads this list.
    requests.clear();
}

bool BufferUploadWorker::hasCopy(const Upload& upload) {
    return upload.data != nullptr && upload.first < upload.end && upload.bufferPair != nullptr && !upload.bufferPair->isEmpty();
}

// Replaces the whole request list, so wait() must come between two calls, or a list the thread has
// not yet picked up is lost. The source data must stay readable until wait() returns. The GPU must
// be done with the pairs, since their buffers may be replaced or overwritten.
void BufferUploadWorker::submit(const std::vector<Upload>& uploads) {
    {
        std::lock_guard<std::mutex> lock(workMutex);
        requests.assign(uploads.begin(), uploads.end());
        resizeBuffers();
        pending = true;
    }
    workCondition.notify_all();
}

void BufferUploadWorker::resizeBuffers() {
    for (Upload& upload : requests) {
        BufferPair* pair = upload.bufferPair;
        if (pair == nullptr) {
            continue;
        }
        const std::uint64_t needed = upload.end * upload.stride;
        const bool nothingToUpload = upload.data == nullptr || upload.first >= upload.end;
        // A pair without a GPU buffer gets one even when there is nothing to upload, with at least
        // 256 bytes. needed counts from element 0, not from first.
        if (pair->gpuBuffer && (nothingToUpload || pair->capacity >= needed)) {
            continue;
        }
        pair->release();
        pair->capacity = bufferCapacityFor(needed);
        pair->uploadBuffer =
            device->createBuffer(glisk::RenderBufferDesc::make(pair->capacity, glisk::RenderHeapType::UPLOAD, 0));
        pair->gpuBuffer = device->createBuffer(
            glisk::RenderBufferDesc::make(pair->capacity, glisk::RenderHeapType::DEFAULT, upload.bufferFlags));
        pair->version = nextBufferVersion();
        if (isCreated(pair->uploadBuffer.get()) && isCreated(pair->gpuBuffer.get())) {
            pair->mapped = static_cast<std::uint8_t*>(pair->uploadBuffer->map());
        }
        if (pair->isEmpty()) {
            // Left empty: later submissions try again, every user skips it meanwhile.
            pair->release();
            pair->capacity = 0;
            if (!failureReported) {
                failureReported = true;
                log::printf(log::Category::Renderer, log::Level::Warning,
                            "Vosk: an upload buffer of %llu bytes could not be created; its data is skipped\n",
                            static_cast<unsigned long long>(bufferCapacityFor(needed)));
            }
            continue;
        }
        for (std::uint32_t format : upload.formattedViewFormats) {
            pair->formattedViews.push_back(pair->gpuBuffer->createBufferFormattedView(static_cast<glisk::RenderFormat>(format)));
        }
        // The new buffer holds none of the earlier elements, so an upload of elements 100 to 120
        // becomes 0 to 120. For this, data has to point at element 0 and not at first.
        upload.first = 0;
    }
}

void BufferUploadWorker::threadLoop() {
    setCurrentThreadName("Vosk Buffer");
    while (running) {
        std::unique_lock<std::mutex> lock(workMutex);
        // The predicate also catches a submit() that came before the thread reached this wait. The
        // lock is held through the copies, so submit() cannot change requests meanwhile.
        workCondition.wait(lock, [this] { return pending || !running; });
        if (running) {
            for (const Upload& upload : requests) {
                if (!hasCopy(upload)) {
                    continue;
                }
                const std::uint64_t begin = upload.first * upload.stride;
                const std::uint64_t end = upload.end * upload.stride;
                std::memcpy(upload.bufferPair->mapped + begin, static_cast<const std::uint8_t*>(upload.data) + begin,
                            end - begin);
            }
        }
        {
            // Also on the way out, so that no waiter is left behind.
            std::lock_guard<std::mutex> doneLock(doneMutex);
            pending = false;
        }
        doneCondition.notify_all();
    }
}

void BufferUploadWorker::wait() {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCondition.wait(lock, [this] { return !pending; });
}

bool BufferUploadWorker::hasCopies() const { return std::any_of(requests.begin(), requests.end(), hasCopy); }

void BufferUploadWorker::recordBarriersBeforeCopy(GpuWorker* worker) {
    recordBarriers(worker, glisk::RenderBarrierStage::COPY, glisk::RenderBufferAccess::WRITE);
}

// Uses the ranges that resizeBuffers() left in requests, including those it widened to start at 0.
void BufferUploadWorker::recordCopies(GpuWorker* worker) {
    if (worker->isEmpty()) {
        return;
    }
    for (const Upload& upload : requests) {
        if (!hasCopy(upload)) {
            continue;
        }
        BufferPair* pair = upload.bufferPair;
        const std::uint64_t offset = upload.first * upload.stride;
        worker->commandList->copyBufferRegion(glisk::RenderBufferReference(pair->gpuBuffer.get(), offset),
                                              glisk::RenderBufferReference(pair->uploadBuffer.get(), offset),
                                              (upload.end - upload.first) * upload.stride);
        // The contents change although the buffer stays, so a version remembered from before the
        // copy no longer matches.
        pair->version = nextBufferVersion();
    }
}

// Has to follow recordCopies() in the same list, so that shaders and later copies see the finished
// writes.
void BufferUploadWorker::recordBarriersAfterCopy(GpuWorker* worker) {
    recordBarriers(worker,
                   glisk::RenderBarrierStage::GRAPHICS | glisk::RenderBarrierStage::COMPUTE | glisk::RenderBarrierStage::COPY,
                   glisk::RenderBufferAccess::READ);
}

// One barrier call with a buffer barrier per request that copies; none when nothing copies.
void BufferUploadWorker::recordBarriers(GpuWorker* worker, std::uint32_t stages, std::uint32_t access) {
    if (worker->isEmpty()) {
        return;
    }
    barrierScratch.clear();
    for (const Upload& upload : requests) {
        if (hasCopy(upload)) {
            barrierScratch.emplace_back(upload.bufferPair->gpuBuffer.get(), access);
        }
    }
    if (!barrierScratch.empty()) {
        worker->commandList->barriers(stages, barrierScratch.data(), static_cast<std::uint32_t>(barrierScratch.size()), nullptr,
                                      0);
    }
}

} // namespace Vosk
