// The "Vosk Buffer" thread's copy, as a ratio to a plain memcpy into the same mapped buffer in
// the same run; and recording a fixed set of render-target operations, in operations per
// second, with the heap allocations it makes after warm-up (expected 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "glisk/render_interface.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/gpu/render_target.h"

namespace {

// Two benchmarks share this holder, which leaves device null when Vulkan is unavailable so that
// the caller can skip. One alternates a worker upload with a direct memcpy into the same buffer
// and divides the accumulated times; the other records one command list repeatedly and takes the
// difference of two readings of a global allocation counter. Both make an untimed first pass,
// whose setup the timed passes then reuse.
struct Device {
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    // Members initialise in declaration order and are destroyed in reverse, so the interface
    // exists before createDevice is called on it and outlives the device.
    std::unique_ptr<glisk::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

void BM_BufferThreadCopy(benchmark::State& state) {
    Device d;
    if (!d.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::uint64_t bytes = std::uint64_t(state.range(0));
    std::vector<std::uint8_t> data(bytes, 7);
    Vosk::BufferUploadWorker uploader(d.device.get());
    Vosk::BufferPair pair;
    Vosk::BufferUploadWorker::Upload upload;
    // The request holds raw pointers to data and pair, so both must stay alive, and data must not
    // reallocate, until the wait has returned.
    upload.data = data.data();
    upload.end = bytes;
    upload.stride = 1;
    upload.bufferPair = &pair;
    const std::vector<Vosk::BufferUploadWorker::Upload> requests{upload};
    uploader.submit(requests); // sizes the pair
    uploader.wait();
    double workerSeconds = 0, memcpySeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uploader.submit(requests);
        uploader.wait();
        auto t1 = std::chrono::steady_clock::now();
        // Needs the mapping that the warm-up upload set up. ClobberMemory then keeps the compiler
        // from treating the copied bytes as unused before t2 is read.
        std::memcpy(pair.mapped, data.data(), bytes);
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        workerSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    // A ratio of totals, not a mean of ratios: 6 ms in the worker against 4 ms in memcpy gives
    // 1.5. The worker's side includes the cost of submit and wait, and the benchmark's own time
    // per iteration covers both copies.
    state.counters["worker/memcpy"] = workerSeconds / memcpySeconds;
}
BENCHMARK(BM_BufferThreadCopy)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

void BM_RecordTargetOperations(benchmark::State& state) {
    Device d;
    if (!d.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    glisk::RenderMultisampling four;
    four.sampleCount = 4;
    Vosk::BuiltinPipelines pipelines(false, false);
    if (!pipelines.createCommonPipelines(d.renderInterface.get(), d.device.get()) ||
        !pipelines.createMultisamplingPipelines(d.renderInterface.get(), d.device.get(), four)) {
        state.SkipWithError(pipelines.failure().c_str());
        return;
    }
    Vosk::GpuWorker worker(d.device.get(), "Bench Graphics", glisk::RenderCommandListType::DIRECT);
    Vosk::RenderTarget color(1, Vosk::RenderTargetUsageColor, four, false);
    Vosk::RenderTarget depth(2, Vosk::RenderTargetUsageDepth, four, false);
    color.resize(&worker, 640, 480);
    depth.resize(&worker, 640, 480);
    color.downsampleMultiplier = 2;
    // Counts the two clears, the copy, the resolve and the downsample, but not begin, end or
    // markNeedsResolve. Keep it in step with the lambda: 1,000 iterations are reported as 5,000
    // operations.
    constexpr int operationsPerRecording = 5;
    auto record = [&] {
        worker.commandList->begin();
        color.clearColorTarget(&worker);
        depth.clearDepthTarget(&worker);
        color.copyFromTarget(&worker, &depth, 0, 0, 320, 240, &pipelines);
        color.resolveTarget(&worker, &pipelines);
        color.markNeedsResolve();
        color.downsampleTarget(&worker, &pipelines);
        worker.commandList->end();
    };
    record(); // warm-up: descriptor sets, framebuffers, scratch lists
    const long before = alloccount::allocations.load();
    for (auto _ : state) {
        record();
    }
    // Read before the counters are filled in, since adding entries to them can allocate and would
    // be charged to the recording.
    const long allocations = alloccount::allocations.load() - before;
    state.counters["allocations/iteration"] = double(allocations) / double(state.iterations());
    state.counters["operations/s"] =
        benchmark::Counter(double(state.iterations()) * operationsPerRecording, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordTargetOperations)->Unit(benchmark::kMicrosecond);

} // namespace
