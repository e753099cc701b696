// A frame on screen: the workload side's cost per frame (the "Vosk Workload" thread's time in
// workload processing, GPU wait included) for one 320 x 240 framebuffer pair of a fill and 48
// one-cycle rectangles, drawn at 1x, 2x and 4x the console's resolution, and as the reference in
// the same run the same frame rendered at native size on the display-list side (recording and GPU
// time of the frame rendered to RAM, its write-back left out). The ratios are the counters
// `per_frame_us` of each scale over the reference's.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "glisk/render_interface.h"
#include "platform/thread.h"
#include "vosk/app/framebuffer_frame_renderer.h"
#include "vosk/app/workload_processing.h"
#include "vosk/app/workload_ring.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"
#include "vosk/frame/ram_renderer.h"
#include "vosk/frame/raster_access.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"
#include "zephro/abi/guest_memory.h"

namespace {

// Draw data to the GPU, shaders to the pool; no texture loads.
class BenchFrameServices final : public Vosk::GpuFrameServices {
public:
    BenchFrameServices(Vosk::GpuWorker* worker, Vosk::BufferUploadWorker* a, Vosk::BufferUploadWorker* b,
                       Vosk::RasterShaderPool* pool)
        : GpuFrameServices(worker, a, b), pool(pool) {}
    // Passes the description on as five words: the two combiner words, the two mode words and the
    // flags.
    void submitShader(const Vosk::ShaderDescription& d) override {
        const std::uint32_t words[5] = {d.ccL, d.ccH, d.omL, d.omH, d.flags};
        Vosk::submitRasterShader(pool, words);
    }
    // The frame in writeFrame loads no texture, so there is nothing to bind and the texture calls
    // below have nothing to do either.
    void useTileTexture(std::uint64_t, const std::uint8_t*, const Vosk::DrawCallTile&) override {}
    bool hasReplacement(std::uint64_t) override { return false; }
    bool evictTextures(std::uint64_t, std::vector<std::uint64_t>& evicted) override {
        // Emptied so that the caller can't take entries from an earlier call for newly evicted
        // textures.
        evicted.clear();
        return false;
    }
    void waitForTextureUploads() override {}

private:
    // Not owned. Rig declares its pool before its services, so the pool is destroyed after them.
    Vosk::RasterShaderPool* pool;
};

// The display-list side and the workload side on one lavapipe device.
struct Rig {
    // The order of these members is the order of dependence: each is destroyed before those above
    // it, so workers, pool and pipelines go before the device, and the device before the
    // interface. A new member belongs below everything it points to.
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    std::unique_ptr<glisk::RenderDevice> device;
    std::unique_ptr<Vosk::BuiltinPipelines> pipelines;
    Vosk::RasterPoolPointer pool;
    Vosk::GpuWorkerPointer framebufferWorker, workloadWorker, directWorker, copyWorker;
    std::unique_ptr<Vosk::TextureCache> textureCache;
    std::unique_ptr<Vosk::BufferUploadWorker> drawUploader, transformUploader;
    std::unique_ptr<BenchFrameServices> services;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(8u << 20, 0);
    std::uint32_t mi = 0;
    Vosk::Interpreter interpreter;
    std::unique_ptr<Vosk::State> state;
    std::unique_ptr<Vosk::RAMFrameRenderer> ramRenderer;
    Vosk::SharedFrameState shared;
    Vosk::WorkloadRing ring;
    std::unique_ptr<Vosk::FramebufferFrameRenderer> renderer;
    std::unique_ptr<Vosk::WorkloadProcessing> processing;

    // Builds everything from the device upwards and starts the ring last. On false the members not
    // yet reached are still null, and the caller must drop the rig.
    bool make() {
        if (!renderInterface || !(device = renderInterface->createDevice(""))) {
            return false;
        }
        pipelines = std::make_unique<Vosk::BuiltinPipelines>(false, false);
        const glisk::RenderMultisampling one;
        if (!pipelines->createCommonPipelines(renderInterface.get(), device.get()) ||
            !pipelines->createMultisamplingPipelines(renderInterface.get(), device.get(), one)) {
            return false;
        }
        pool = Vosk::makeRasterShaderPool(platform::hardware_thread_count(), device.get(),
                                          renderInterface->getCapabilities().shaderFormat, pipelines.get(),
                                          Vosk::multisamplingPattern(1, device->getCapabilities().sampleLocations));
        // Waits until the ubershaders are there, so that making them doesn't run into the frames
        // being measured.
        Vosk::waitForUbershaderSet(pool.get());
        using LT = glisk::RenderCommandListType;
        framebufferWorker.reset(new Vosk::GpuWorker(device.get(), "Framebuffer Graphics", LT::DIRECT));
        workloadWorker.reset(new Vosk::GpuWorker(device.get(), "Workload Graphics", LT::DIRECT));
        directWorker.reset(new Vosk::GpuWorker(device.get(), "Texture Direct", LT::DIRECT));
        copyWorker.reset(new Vosk::GpuWorker(device.get(), "Texture Copy", LT::COPY));
        textureCache = std::make_unique<Vosk::TextureCache>(directWorker.get(), copyWorker.get(), 1, pipelines.get());
        drawUploader = std::make_unique<Vosk::BufferUploadWorker>(device.get());
        transformUploader = std::make_unique<Vosk::BufferUploadWorker>(device.get());
        // The services keep using these workers and the pool through plain pointers, so all four
        // must be made first.
        services = std::make_unique<BenchFrameServices>(framebufferWorker.get(), drawUploader.get(), transformUploader.get(),
                                                        pool.get());
        state = std::make_unique<Vosk::State>(memory.data(), static_cast<std::uint32_t>(memory.size()));
        state->setInterrupts(&mi, nullptr, nullptr);
        state->setFrameServices(services.get());
        // The RAM renderer shares the pipelines, pool, texture cache and services with the rest of
        // the rig, so both sides draw with the same shaders.
        Vosk::RAMFrameRenderer::Services ram;
        ram.worker = framebufferWorker.get();
        ram.builtinPipelines = pipelines.get();
        ram.rasterShaderPool = pool.get();
        ram.textureCache = textureCache.get();
        ram.frameServices = services.get();
        ramRenderer = std::make_unique<Vosk::RAMFrameRenderer>(*state, ram);
        state->reset();
        interpreter.selectFamily(*state, Vosk::GBIFamily::F3DEX2);
        // Written once; both benchmarks process this same list at 0x1000.
        writeFrame();

        state->setWorkloadQueue(&ring);
        // The result is dropped: the call is made for its effect on each slot, on this thread,
        // before ring.start(). The callback below asks for the same slots' buffers later.
        for (std::uint32_t i = 0; i < Vosk::WorkloadRing::SlotCount; i++) {
            services->drawBuffers(ring.slot(i));
        }
        Vosk::FramebufferFrameRenderer::Services s;
        s.device = device.get();
        s.builtinPipelines = pipelines.get();
        s.rasterShaderPool = pool.get();
        s.textureCache = textureCache.get();
        // Captures the rig's own address, so a Rig must not be moved or copied once made.
        s.buffers = [this](const Vosk::Workload& w) {
            return Vosk::FrameInterpolation::SlotBuffers{&services->drawBuffers(w), &services->processedBuffers(w)};
        };
        renderer = std::make_unique<Vosk::FramebufferFrameRenderer>(s);
        processing = std::make_unique<Vosk::WorkloadProcessing>(&shared, renderer.get(), workloadWorker.get());
        // Interpolation and renderer get the same callback, so both look at the same buffers for a
        // workload.
        processing->interpolation.buffers = s.buffers;
        shared.renderTargetManager.setMultisampling(one);
        // Comes last because processing uses the renderer, the shared state and the buffers as
        // soon as workloads arrive.
        ring.start(processing.get(), nullptr, nullptr);
        return true;
    }

    // The ring stops first so that nothing is being processed while its parts go. Then each object
    // goes before what it points to: processing before the renderer, and the RAM renderer before
    // the state it refers to. The state may be null here, when make() gave up early.
    ~Rig() {
        ring.stop();
        processing.reset();
        renderer.reset();
        ramRenderer.reset();
        if (state) {
            state->setWorkloadQueue(nullptr);
        }
        state.reset();
    }

    // Writes one 8-byte command and advances the caller's `at`.
    void put(std::uint32_t& at, std::uint32_t w0, std::uint32_t w1) {
        zephro::mem_write_u32(memory.data(), 0x80000000u + at, w0);
        zephro::mem_write_u32(memory.data(), 0x80000004u + at, w1);
        at += 8;
    }

    // One 320 x 240 RGBA16 image: a fill, then 48 one-cycle rectangles of the primitive colour.
    void writeFrame() {
        // The list is 8 + 48 * 4 + 2 = 202 commands, or 1,616 bytes, so it ends at 0x1650, far
        // below the image at 0x100000.
        std::uint32_t at = 0x1000;
        put(at, 0xFF000000u | (2u << 19) | 319u, 0x100000);
        // The multiplication binds tighter than the shift: 320 * 4 = 1280 quarter pixels go into
        // the upper field, 960 into the lower.
        put(at, 0xED000000u, (320u * 4 << 12) | (240u * 4));
        put(at, 0xE3000000u | ((32 - 20 - 2) << 8) | 1u, 3u << 20); // fill
        put(at, 0xF7000000u, 0x00210021u);
        // Fill mode includes the lower right corner, so 319 and 239 cover the whole image.
        put(at, 0xF6000000u | ((319u * 4) << 12) | (239u * 4), 0);
        // The same field as above set to 0; without it the rectangles would still be drawn in fill
        // mode.
        put(at, 0xE3000000u | ((32 - 20 - 2) << 8) | 1u, 0);            // one cycle
        // Shift 0 and length 32 replace the whole low mode word at once, so no bit of an earlier
        // mode is left.
        put(at, 0xE2000000u | ((32 - 0 - 32) << 8) | 31u, 0x0F0A4000u); // opaque surface
        // The same inputs are given for both cycles, though one-cycle mode uses one set. Alpha is
        // the constant 1, so it doesn't depend on the primitive colour's alpha.
        put(at, 0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
            (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (3u << 15) | (7u << 12) | (6u << 9) | (3u << 6) | (7u << 3) |
                6u); // (0 - 0) x 0 + PRIMITIVE
        for (std::uint32_t i = 0; i < 48; i++) {
            // Odd factors give each rectangle a colour of its own; values past 255 wrap, so i = 7
            // gives red 259 & 0xFF = 3.
            put(at, 0xFA000000u, 0xFF000000u | ((i * 37) & 0xFF) << 16 | ((i * 91) & 0xFF) << 8 | 0xFFu);
            // A grid of 8 columns and 6 rows of 40-pixel cells. Each rectangle is 36 pixels wide
            // and high, so none overlap; the last, i = 47, runs from (280, 200) to (316, 236),
            // inside the image.
            const std::uint32_t x = (i % 8) * 40, y = (i / 8) * 40;
            // A texture rectangle names its lower right corner first and the upper left second, in
            // quarter pixels. The two commands after it belong to it and carry its texture
            // coordinates and steps, so the three must stay together.
            put(at, 0xE4000000u | (((x + 36) * 4) << 12) | ((y + 36) * 4), (0u << 24) | ((x * 4) << 12) | (y * 4));
            put(at, 0xE1000000u, 0);
            put(at, 0xF1000000u, 0x04000400u);
        }
        put(at, 0xE9000000u, 0);
        put(at, 0xDF000000u, 0);
    }
};

// One rig serves both benchmarks and every scale. A failed make() is remembered as null and not
// tried again; a working rig is kept until the process ends.
Rig* sharedRig() {
    static Rig* rig = [] {
        auto* r = new Rig();
        if (!r->make()) {
            delete r;
            return static_cast<Rig*>(nullptr);
        }
        return r;
    }();
    return rig;
}

// The workload side at a scale: the display-list side only hands the frame over.
void BM_ScreenFrame(benchmark::State& bench) {
    Rig* rig = sharedRig();
    if (rig == nullptr) {
        bench.SkipWithError("no Vulkan device");
        return;
    }
    // Rendering to RAM is switched off so that the drawing is left to the workload side.
    rig->state->config.emulatorConfig.framebufferRenderToRAM = false;
    {
        // The workload side works from the same shared configuration, so it is changed under its
        // mutex. The old framebuffers are discarded because they were made at the previous scale.
        std::lock_guard<std::mutex> lock(rig->shared.configMutex);
        rig->shared.userConfig.resolution = Vosk::UserConfiguration::Resolution::Manual;
        rig->shared.userConfig.resolutionMultiplier = static_cast<double>(bench.range(0));
        rig->shared.discardFramebuffers = true;
    }
    for (int i = 0; i < 3; i++) { // warm-up: targets and buffers are made at this scale
        rig->interpreter.processDisplayListsAt(*rig->state, 0x1000);
    }
    // The warm-up frames must be finished before the totals are read, or their time would land in
    // the first measured frame.
    rig->ring.waitUntilDrained();
    const std::uint64_t before = rig->processing->processNanoseconds.load();
    const std::uint64_t beforeCpu = rig->processing->processCpuNanoseconds.load();
    for (auto _ : bench) {
        rig->interpreter.processDisplayListsAt(*rig->state, 0x1000);
        // Waiting for each frame keeps one frame in flight at a time, so the iteration's real time
        // covers its processing too.
        rig->ring.waitUntilDrained();
    }
    const double n = static_cast<double>(bench.iterations());
    // The totals run on across scales and calls, so only the difference since `before` belongs to
    // this run.
    bench.counters["per_frame_us"] = static_cast<double>(rig->processing->processNanoseconds.load() - before) / n / 1e3;
    bench.counters["cpu_per_frame_us"] = static_cast<double>(rig->processing->processCpuNanoseconds.load() - beforeCpu) / n / 1e3;
}
// The work is done on another thread, which the CPU time of this thread would miss; hence real
// time.
BENCHMARK(BM_ScreenFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reference: the same frame drawn at native size on the display-list side (rendered to RAM).
void BM_ReferenceNativeFrame(benchmark::State& bench) {
    Rig* rig = sharedRig();
    if (rig == nullptr) {
        bench.SkipWithError("no Vulkan device");
        return;
    }
    rig->state->config.emulatorConfig.framebufferRenderToRAM = true;
    for (int i = 0; i < 3; i++) {
        rig->interpreter.processDisplayListsAt(*rig->state, 0x1000);
    }
    rig->ring.waitUntilDrained();
    std::uint64_t drawing = 0;
    for (auto _ : bench) {
        rig->interpreter.processDisplayListsAt(*rig->state, 0x1000);
        // Taken from the renderer right after its frame. per_frame_us is built from this sum and
        // not from the library's timer.
        drawing += rig->ramRenderer->recordingNanoseconds + rig->ramRenderer->gpuNanoseconds;
        bench.PauseTiming();
        rig->ring.waitUntilDrained(); // the workload side's copy of the frame is not counted
        bench.ResumeTiming();
    }
    bench.counters["per_frame_us"] = static_cast<double>(drawing) / static_cast<double>(bench.iterations()) / 1e3;
    // Puts the switch back, so the shared rig is left as the screen benchmark uses it.
    rig->state->config.emulatorConfig.framebufferRenderToRAM = false;
}
BENCHMARK(BM_ReferenceNativeFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
