// Shared helpers of the GPU building-block tests: a worker on the test device and the read-back
// of a buffer pair's GPU buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "vosk/gpu/gpu_worker.h"
#include "vulkan_test_support.h"

namespace vosk_gpu_test {

class GpuTest : public glisk_test::VulkanTest {
protected:
    Vosk::GpuWorkerPointer makeWorker(const char* name = "Test Graphics") {
        return Vosk::GpuWorkerPointer(new Vosk::GpuWorker(device(), name, glisk::RenderCommandListType::DIRECT));
    }

    // The first `size` bytes of a GPU buffer, copied to a read-back buffer on the worker.
    std::vector<std::uint8_t> readGpu(Vosk::GpuWorker* worker, glisk::RenderBuffer* buffer, std::uint64_t size) {
        std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(size);
        {
            Vosk::GpuWorkerScope scope(worker);
            worker->commandList->copyBufferRegion(readback.get(), buffer, size);
        }
        return readBack(readback.get(), size);
    }

    // Submits, records in the documented order on one list, waits for the copies and the GPU.
    static void uploadAll(Vosk::GpuWorker* worker, const std::vector<Vosk::BufferUploadWorker*>& uploaders) {
        worker->commandList->begin();
        for (Vosk::BufferUploadWorker* u : uploaders) {
            u->recordBarriersBeforeCopy(worker);
        }
        for (Vosk::BufferUploadWorker* u : uploaders) {
            u->recordCopies(worker);
        }
        for (Vosk::BufferUploadWorker* u : uploaders) {
            u->recordBarriersAfterCopy(worker);
        }
        worker->commandList->end();
        for (Vosk::BufferUploadWorker* u : uploaders) {
            u->wait();
        }
        worker->execute();
        worker->wait();
    }
};

} // namespace vosk_gpu_test
