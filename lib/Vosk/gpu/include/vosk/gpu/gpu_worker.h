// Named GPU work channels and buffer uploads from CPU arrays.
//
// A GpuWorker is one command queue, one command list recorded on it and one fence; whoever
// holds it records, submits and waits, one thread at a time. A BufferUploadWorker moves
// changed element ranges of CPU arrays into GPU buffer pairs: buffers are (re)allocated on the
// caller's thread in submit, the bytes are copied into the mapped upload buffers on the
// worker's own "Vosk Buffer" thread, and the caller records the barriers and copies into any
// command list (see the calling order on BufferUploadWorker).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glisk/render_interface.h"

namespace Vosk {

// A named command channel. Owned by whoever created it; used by one thread at a time.
// When a graphics object could not be created the worker is empty (isEmpty), said once on
// standard error, and execute/wait do nothing.
struct GpuWorker {
    glisk::RenderDevice* device = nullptr; // not owned
    std::string name;
    std::unique_ptr<glisk::RenderCommandQueue> commandQueue;
    std::unique_ptr<glisk::RenderCommandList> commandList;
    std::unique_ptr<glisk::RenderCommandFence> commandFence;

    GpuWorker(glisk::RenderDevice* device, const std::string& name, glisk::RenderCommandListType type);
    ~GpuWorker();
    GpuWorker(const GpuWorker&) = delete;
    GpuWorker& operator=(const GpuWorker&) = delete;

    // Submissions made by execute, and how many of them are known to have finished.
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;

    bool isEmpty() const { return !commandQueue || !commandList || !commandFence; }
    // Submits the command list, signalling the fence.
    void execute();
    // Blocks until the last execute has finished on the GPU.
    void wait();
    // The submission that the list being recorded now will become at the next execute.
    std::uint64_t nextSubmission() const { return submitted + 1; }
    // Whether a submission has finished on the GPU; asks the fence without waiting. An empty
    // worker runs nothing, so everything counts as finished.
    bool isComplete(std::uint64_t submission);
};

void deleteGpuWorker(GpuWorker* worker);
struct GpuWorkerDeleter {
    void operator()(GpuWorker* worker) const { deleteGpuWorker(worker); }
};
using GpuWorkerPointer = std::unique_ptr<GpuWorker, GpuWorkerDeleter>;

// A synchronous recording: begins the worker's list; the destructor ends, executes and waits.
class GpuWorkerScope {
public:
    explicit GpuWorkerScope(GpuWorker* worker);
    ~GpuWorkerScope();
    GpuWorkerScope(const GpuWorkerScope&) = delete;
    GpuWorkerScope& operator=(const GpuWorkerScope&) = delete;

private:
    GpuWorker* worker;
};

// The GPU side of one uploaded array, owned by whoever owns the array.
struct BufferPair {
    std::unique_ptr<glisk::RenderBuffer> uploadBuffer; // UPLOAD heap
    std::unique_ptr<glisk::RenderBuffer> gpuBuffer;    // DEFAULT heap
    std::vector<std::unique_ptr<glisk::RenderBufferFormattedView>> formattedViews;
    std::uint64_t capacity = 0; // bytes in each buffer
    std::uint64_t version = 0;  // renewed at every reallocation and every recorded copy
    // The upload buffer stays mapped from its creation to its release, both on the owner's
    // thread: the "Vosk Buffer" thread only copies into it, so the allocator's mapping state is
    // never changed from two threads.
    std::uint8_t* mapped = nullptr;

    BufferPair() = default;
    ~BufferPair() { release(); }
    BufferPair(const BufferPair&) = delete;
    BufferPair& operator=(const BufferPair&) = delete;

    // True when there are no buffers (never sized, or their creation failed).
    bool isEmpty() const { return !uploadBuffer || !gpuBuffer || mapped == nullptr; }
    // Unmaps and releases the views and both buffers.
    void release();
};

// The next value of the process-wide buffer version counter (first value 1).
std::uint64_t nextBufferVersion();

// Bytes to allocate for `needed` bytes: half again, at least 256, in 256-byte steps.
std::uint64_t bufferCapacityFor(std::uint64_t needed);

// Moves CPU arrays into buffer pairs. submit, the three record calls and wait belong to the
// owning thread; the "Vosk Buffer" thread only copies into the mapped upload buffers.
//
// Calling order for one submission: submit (any number of workers); begin a command list;
// recordBarriersBeforeCopy on every worker, then recordCopies on every worker, then
// recordBarriersAfterCopy on every worker; end the list; wait on every worker; execute the
// list and wait for it. submit again only after wait.
class BufferUploadWorker {
public:
    struct Upload {
        const void* data = nullptr;                      // null: nothing to upload, the pair is only sized
        std::uint64_t first = 0;                         // first changed element
        std::uint64_t end = 0;                           // one past the last changed element; also the element count
        std::uint64_t stride = 0;                        // bytes per element
        std::uint32_t bufferFlags = 0;                   // glisk::RenderBufferFlag bits
        std::vector<std::uint32_t> formattedViewFormats; // glisk::RenderFormat values
        BufferPair* bufferPair = nullptr;
    };

    // Starts the thread; throws std::system_error when it cannot be started.
    explicit BufferUploadWorker(glisk::RenderDevice* device);
    ~BufferUploadWorker();
    BufferUploadWorker(const BufferUploadWorker&) = delete;
    BufferUploadWorker& operator=(const BufferUploadWorker&) = delete;

    void submit(const std::vector<Upload>& uploads);
    void recordBarriersBeforeCopy(GpuWorker* worker);
    void recordCopies(GpuWorker* worker);
    void recordBarriersAfterCopy(GpuWorker* worker);
    // Whether the last submission has anything to copy (the record calls then record nothing
    // when it has not); after submit, on the owning thread.
    bool hasCopies() const;
    // Returns once the thread has copied the last submission.
    void wait();

private:
    void resizeBuffers();
    void recordBarriers(GpuWorker* worker, std::uint32_t stages, std::uint32_t access);
    void threadLoop();
    static bool hasCopy(const Upload& upload);

    std::thread thread;
    std::atomic<bool> running{true};
    bool pending = false;
    std::mutex workMutex;
    std::mutex doneMutex;
    std::condition_variable workCondition;
    std::condition_variable doneCondition;
    glisk::RenderDevice* device = nullptr;
    std::vector<Upload> requests;
    bool failureReported = false;
};

} // namespace Vosk
