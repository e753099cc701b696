// Frames rendered to RAM: a frame of N fill pairs (recording, GPU and write-back time per frame
// as counters), and recording a fixed workload's pair commands, whose heap allocations after
// warm-up are counted and whose speed is given against copying the same command records.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"
#include "vosk/frame/display_list_gpu.h"
#include "vosk/frame/framebuffer_renderer.h"
#include "vosk/frame/ram_renderer.h"
#include "zephro/abi/guest_memory.h"

namespace {
// Counts calls from any thread in the program, not just from the code being measured.
std::atomic<std::uint64_t> allocations{0};
} // namespace

// Replaces the global operator new. malloc(0) may return null, which would look like a failure
// here, so a request for zero bytes asks for one.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
// Memory comes from malloc above, so all the delete forms must hand it to free; they change
// together with operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Member order matters: the device's initialiser reads renderInterface, and destruction in reverse
// order releases the device before the interface. Without an interface the device stays null,
// which the benchmarks test for.
struct Device {
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    std::unique_ptr<glisk::RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
};

Device& sharedDevice() {
    static Device d;
    return d;
}

// Takes an offset into the memory and adds the guest base 0x80000000 that mem_write_u32 is given;
// display lists and images below use the same offsets.
void write32(std::vector<std::uint8_t>& memory, std::uint32_t address, std::uint32_t value) {
    zephro::mem_write_u32(memory.data(), 0x80000000u + address, value);
}

// N pairs, each filling a 64 x 32 RGBA16 image of its own, in one raw display list.
void BM_RenderToRAMFrame(benchmark::State& bench) {
    Device& d = sharedDevice();
    if (!d.device) {
        bench.SkipWithError("no Vulkan device");
        return;
    }
    const auto pairs = static_cast<std::uint32_t>(bench.range(0));
    std::vector<std::uint8_t> memory(8u << 20, 0);
    Vosk::Interpreter interpreter;
    Vosk::State state(memory.data(), static_cast<std::uint32_t>(memory.size()));
    // The state keeps working with this word's address, so it is declared in the same scope and
    // must not go away before the last display list is processed.
    std::uint32_t mi = 0;
    state.setInterrupts(&mi, nullptr, nullptr);
    Vosk::DisplayListGpu gpu(d.renderInterface.get(), d.device.get(), state);
    if (!gpu.valid()) {
        bench.SkipWithError(gpu.error.c_str());
        return;
    }
    state.config.emulatorConfig.framebufferRenderToRAM = true;
    state.reset();
    interpreter.selectFamily(state, Vosk::GBIFamily::F3DEX2);
    std::uint32_t at = 0x1000;
    // Appends one 8-byte command and moves `at` on, so the order of the calls is the order of the
    // list.
    auto put = [&](std::uint32_t w0, std::uint32_t w1) {
        write32(memory, at, w0);
        write32(memory, at + 4, w1);
        at += 8;
    };
    for (std::uint32_t i = 0; i < pairs; i++) {
        // The width is stored less one (63 for 64). An image takes 64 * 32 * 2 = 0x1000 bytes, so
        // the step of 0x1000 puts the images side by side without overlap; with 16 pairs they end
        // at 0x110000, far inside the 8 MiB.
        put(0xFF000000u | (2u << 19) | 63u, 0x100000 + i * 0x1000);
        // Scissor corners are in quarter pixels: 256 / 4 = 64 and 128 / 4 = 32.
        put(0xED000000u, (256u << 12) | 128u);
        // Selects fill mode, a two-bit field at bit 20. F3DEX2 encodes the position as 32 - shift
        // - length and the length less one.
        put(0xE3000000u | ((32 - 20 - 2) << 8) | 1u, 3u << 20);
        // The fill colour holds two 16-bit pixels, so the value is repeated in both halves: pair 0
        // fills with 0x0001, pair 1 with 0x0002.
        put(0xF7000000u, 0x00010001u * (i + 1));
        // In fill mode the lower right corner is included, so 63 and 31 cover all 64 x 32 pixels.
        put(0xF6000000u | ((63u * 4) << 12) | (31u * 4), 0);
    }
    // A full sync ends the drawing, then the list itself ends.
    put(0xE9000000u, 0);
    put(0xDF000000u, 0);
    interpreter.processDisplayListsAt(state, 0x1000); // warm-up: targets and buffers are made
    std::uint64_t recording = 0, gpuTime = 0, readback = 0;
    for (auto _ : bench) {
        interpreter.processDisplayListsAt(state, 0x1000);
        // The times are read after each frame and summed, so the counters below are averages over
        // the iterations, turned from nanoseconds into microseconds.
        const Vosk::RAMFrameRenderer* r = gpu.ramRenderer();
        recording += r->recordingNanoseconds;
        gpuTime += r->gpuNanoseconds;
        readback += r->readbackNanoseconds;
    }
    const double n = static_cast<double>(bench.iterations());
    bench.counters["recording_us"] = static_cast<double>(recording) / n / 1e3;
    bench.counters["gpu_us"] = static_cast<double>(gpuTime) / n / 1e3;
    bench.counters["readback_us"] = static_cast<double>(readback) / n / 1e3;
    bench.SetItemsProcessed(bench.iterations() * pairs);
}
BENCHMARK(BM_RenderToRAMFrame)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// A fixed workload: one pair of 512 rectangles and 512 perspective draws.
Vosk::Workload& fixedWorkload() {
    // Built once by the lambda and then only read, so every call of the benchmark records the same
    // draws.
    static Vosk::Workload w = [] {
        Vosk::Workload workload;
        workload.fbPairs.resize(1);
        workload.fbPairCount = 1;
        Vosk::FramebufferPair& pair = workload.fbPairs[0];
        pair.colorWidth = 320;
        pair.colorSiz = 2;
        // Rectangles are in quarter pixels, so 1280 x 960 is the full 320 x 240 image.
        pair.scissorUnion = Vosk::FixedPointRect::fromCorners(0, 0, 1280, 960);
        pair.projections.resize(2);
        pair.projectionCount = 2;
        for (std::uint32_t j = 0; j < 2; j++) {
            Vosk::Projection& p = pair.projections[j];
            p.type = j == 0 ? Vosk::ProjectionPerspective : Vosk::ProjectionRectangle;
            p.scissor = pair.scissorUnion;
            for (std::uint32_t k = 0; k < 512; k++) {
                Vosk::DrawCall call;
                call.triangleCount = 2;
                // Each draw has two triangles and so six indices of its own: draw 1 starts at 6,
                // draw 511 at 3066.
                call.faceIndexStart = k * 6;
                call.rawVertexStart = k * 6;
                call.scissor = pair.scissorUnion;
                // The left edge moves one pixel per draw and starts over after 300. The farthest
                // right edge is 299 * 4 + 64 = 1260, still inside the scissor's 1280.
                call.rect = Vosk::FixedPointRect::fromCorners(k % 300 * 4, 40, k % 300 * 4 + 64, 104);
                // The mode alternates between two values, so no two neighbouring draws share the
                // same state.
                call.otherModeL = (k & 1) ? 0x30u : 0xC10u;
                p.drawCalls.push_back(call);
            }
            // The count is kept apart from the vector's size and must match the number of draws
            // pushed above.
            p.drawCallCount = 512;
        }
        return workload;
    }();
    return w;
}

void BM_RecordPairCommands(benchmark::State& bench) {
    Device& d = sharedDevice();
    if (!d.device) {
        bench.SkipWithError("no Vulkan device");
        return;
    }
    // Static because the library may call this function several times to settle on an iteration
    // count; the pipelines are made on the first call only.
    static Vosk::BuiltinPipelines* pipelines = [&] {
        auto* p = new Vosk::BuiltinPipelines(false, false);
        p->createCommonPipelines(d.renderInterface.get(), d.device.get());
        return p;
    }();
    Vosk::GpuWorkerPointer worker(new Vosk::GpuWorker(d.device.get(), "Bench Graphics", glisk::RenderCommandListType::DIRECT));
    Vosk::FramebufferRenderer renderer(d.device.get(), pipelines);
    const Vosk::Workload& w = fixedWorkload();
    Vosk::FramebufferRenderer::PairParams params;
    params.worker = worker.get();
    params.workload = &w;
    // Native and scaled sizes are equal, so the pair is recorded at a scale of 1, as beginFrame is
    // told.
    params.nativeWidth = params.scaledWidth = 320;
    params.nativeHeight = params.scaledHeight = 240;
    params.ubershadersOnly = 1;
    const glisk::RenderMultisampling one;
    for (int i = 0; i < 3; i++) { // warm-up: lists and slots reach their size
        renderer.beginFrame(worker.get(), 0, 1.0f, one);
        renderer.addFramebufferPair(params);
    }
    // Read after the warm-up, so first-time growth is left out and the counter shows what a
    // repeated frame still allocates.
    const std::uint64_t before = allocations.load();
    for (auto _ : bench) {
        renderer.beginFrame(worker.get(), 0, 1.0f, one);
        renderer.addFramebufferPair(params);
        benchmark::DoNotOptimize(renderer.commands.data());
    }
    bench.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(bench.iterations());
    // Every iteration records the same workload, so the size after the last frame stands for all
    // of them. Items are commands, which makes the rate comparable with the reference copy below.
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(renderer.commands.size()));
}
BENCHMARK(BM_RecordPairCommands);

// Reference: copying as many command records as a frame holds.
void BM_ReferenceCommandCopy(benchmark::State& bench) {
    // 1024 is the fixed workload's 512 perspective draws plus 512 rectangles.
    std::vector<Vosk::FramebufferRenderer::Command> source(1024), target;
    // With the room reserved, and clear() keeping it, push_back never allocates in the loop and
    // only the copying is timed.
    target.reserve(source.size());
    for (auto _ : bench) {
        target.clear();
        for (const auto& c : source)
            target.push_back(c);
        benchmark::DoNotOptimize(target.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_ReferenceCommandCopy);

} // namespace
