// Creation time of the common and the multisampling pipelines, and TMEM decode throughput on the
// GPU as a ratio to the tests' CPU model decoding the same textures in the same run. Run without
// the validation layer to measure the driver and the library alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "glisk/render_interface.h"
#include "tmem_model.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/push_constants.h"

namespace {

using namespace glisk;

// Times the building of the built-in pipelines and the decoding of textures from a 4096-byte TMEM
// image. Each benchmark opens its own interface and device through Gpu and skips with an error
// when there is no device. The decode benchmark first times the CPU model, then sets up one output
// texture and descriptor set per case, uploads the TMEM bytes in an untimed submission, and times
// repeated submissions of the whole batch. The ratio it reports therefore compares the same bytes
// and cases within one process.
struct Gpu {
    // Declared before device, so it is destroyed after it: members are destroyed in reverse order
    // of declaration.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    Gpu() {
        renderInterface = createVulkanInterface();
        if (renderInterface)
            device = renderInterface->createDevice();
    }
};

void BM_CreateCommonPipelines(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device)
        return state.SkipWithError("no Vulkan device");
    for (auto _ : state) {
        // A new object per iteration makes every round build from an empty set. Its construction
        // and destruction fall inside the timed loop too.
        Vosk::BuiltinPipelines pipelines(false, false);
        if (!pipelines.createCommonPipelines(gpu.renderInterface.get(), gpu.device.get()))
            return state.SkipWithError("creation failed");
    }
}
// Real time is used so that work the driver hands to other threads counts, not just the CPU time
// of this one.
BENCHMARK(BM_CreateCommonPipelines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateMultisamplingPipelines(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device)
        return state.SkipWithError("no Vulkan device");
    Vosk::BuiltinPipelines pipelines(false, false);
    // Built once, ahead of the loop, so the common pipelines do not enter the measured time.
    if (!pipelines.createCommonPipelines(gpu.renderInterface.get(), gpu.device.get()))
        return state.SkipWithError("creation failed");
    RenderMultisampling multisampling;
    // The sample count comes from the registration below: one run with 1 and one with 4.
    multisampling.sampleCount = uint32_t(state.range(0));
    for (auto _ : state) {
        if (!pipelines.createMultisamplingPipelines(gpu.renderInterface.get(), gpu.device.get(), multisampling)) {
            return state.SkipWithError("creation failed");
        }
    }
}
BENCHMARK(BM_CreateMultisamplingPipelines)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sixteen 64 x 64 textures over the formats the console uses most.
std::vector<vosk_test::DecodeCase> decodeBatch() {
    std::vector<vosk_test::DecodeCase> cases;
    const uint32_t formats[][3] = {{0, 2, 0}, {0, 3, 0}, {2, 0, 0x8000}, {2, 1, 0x8000},
                                   {3, 1, 0}, {3, 2, 0}, {4, 0, 0},      {4, 1, 0}};
    // Two passes over the eight formats give the sixteen cases.
    for (int repeat = 0; repeat < 2; repeat++) {
        for (const auto& f : formats) {
            // The stride (64 << shift) / 2 is 32 for shift 0, 64 for shift 1 and 128 for shift 2.
            // The {0, 3} entry is the exception: it takes shift 2 and so gets 128, where its own
            // value 3 would give 256.
            const uint32_t shift = f[0] == 0 && f[1] == 3 ? 2 : f[1];
            cases.push_back({64, 64, f[0], f[1], 0, (64u << shift) / 2, f[2], 1});
        }
    }
    return cases;
}

void BM_TmemDecodeGpuAgainstCpuModel(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device)
        return state.SkipWithError("no Vulkan device");
    RenderDevice* device = gpu.device.get();
    Vosk::BuiltinPipelines pipelines(false, false);
    if (!pipelines.createCommonPipelines(gpu.renderInterface.get(), device))
        return state.SkipWithError("creation failed");
    const std::vector<vosk_test::DecodeCase> batch = decodeBatch();
    // The fixed seed gives the same TMEM bytes in each run, and both the CPU model and the GPU
    // read them.
    std::mt19937 random(1);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem)
        b = uint8_t(random());

    // The reference: the CPU model over the same batch, in this process.
    uint64_t sink = 0;
    const auto cpuStart = std::chrono::steady_clock::now();
    const int cpuRounds = 20;
    for (int round = 0; round < cpuRounds; round++) {
        for (const vosk_test::DecodeCase& c : batch) {
            for (uint32_t y = 0; y < c.height; y++) {
                for (uint32_t x = 0; x < c.width; x++)
                    sink += vosk_test::decodeTexel(tmem, c, x, y)[0];
            }
        }
    }
    // Using the sum keeps the compiler from dropping the decode loops as dead code.
    benchmark::DoNotOptimize(sink);
    const double cpuSecondsPerBatch =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cpuStart).count() / cpuRounds;

    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    std::unique_ptr<RenderBuffer> upload = device->createBuffer(RenderBufferDesc::make(4096, RenderHeapType::UPLOAD, 0));
    std::memcpy(upload->map(), tmem.data(), 4096);
    upload->unmap();
    // TMEM is bound as a one-dimensional texture with one unsigned 8-bit texel per byte.
    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    tmemDesc.width = 4096;
    tmemDesc.height = tmemDesc.depth = tmemDesc.mipLevels = tmemDesc.arraySize = 1;
    tmemDesc.format = RenderFormat::R8_UINT;
    std::unique_ptr<RenderTexture> tmemTexture = device->createTexture(tmemDesc);
    std::vector<std::unique_ptr<RenderTexture>> outputs;
    std::vector<std::unique_ptr<Vosk::TextureDecodeDescriptorSet>> sets;
    for (size_t i = 0; i < batch.size(); i++) {
        outputs.push_back(device->createTexture(RenderTextureDesc::Texture2D(
            64, 64, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS)));
        // Each output has its own set, because all the dispatches are recorded into one list and a
        // shared set could name only one output at a time.
        sets.push_back(std::make_unique<Vosk::TextureDecodeDescriptorSet>(device));
        sets.back()->descriptorSet->setTexture(sets.back()->TMEM, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        sets.back()->descriptorSet->setTexture(sets.back()->RGBA32, outputs.back().get(), RenderTextureLayout::GENERAL);
    }
    // Records the whole batch, submits it and blocks on the fence. Since the GPU has finished when
    // it returns, the next call can record into the same list again.
    auto submit = [&](bool uploadFirst) {
        list->begin();
        if (uploadFirst) {
            // The texture must be in the copy layout for the upload and in the read layout for the
            // shader, so one barrier goes on each side of the copy.
            RenderTextureBarrier toCopy(tmemTexture.get(), RenderTextureLayout::COPY_DEST);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::Subresource(tmemTexture.get()),
                RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8_UINT, 4096, 1, 1, 4096));
            RenderTextureBarrier toRead(tmemTexture.get(), RenderTextureLayout::SHADER_READ);
            list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        }
        std::vector<RenderTextureBarrier> toWrite;
        for (auto& output : outputs)
            toWrite.push_back({output.get(), RenderTextureLayout::GENERAL});
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toWrite.data(), uint32_t(toWrite.size()));
        list->setPipeline(pipelines.textureDecodePipeline.get());
        list->setComputePipelineLayout(pipelines.textureDecodeLayout.get());
        for (size_t i = 0; i < batch.size(); i++) {
            const vosk_test::DecodeCase& c = batch[i];
            list->setComputeDescriptorSet(sets[i]->descriptorSet.get(), 0);
            const Vosk::TextureDecodeCB cb = {{c.width, c.height}, c.fmt, c.siz, c.address, c.stride, c.tlut, c.palette};
            list->setComputePushConstants(0, &cb);
            // 64 / 8 gives 8 groups each way. The division truncates, so both sides have to be
            // multiples of 8.
            list->dispatch(c.width / 8, c.height / 8, 1);
        }
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    };
    // Untimed: it fills the TMEM texture and leaves it in the read layout, which the later
    // submissions rely on. It also absorbs first-use costs.
    submit(true);

    double gpuSeconds = 0;
    for (auto _ : state) {
        // This span covers recording, submission and the wait for the fence, not the shader's run
        // time alone.
        const auto start = std::chrono::steady_clock::now();
        submit(false);
        gpuSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // 16 cases of 64 x 64 make 65536 texels per iteration.
    uint64_t texels = 0;
    for (const vosk_test::DecodeCase& c : batch)
        texels += uint64_t(c.width) * c.height;
    state.counters["texels/s"] = benchmark::Counter(double(texels) * double(state.iterations()), benchmark::Counter::kIsRate);
    // Above 1: the GPU decodes the batch faster than the CPU model.
    state.counters["speed vs CPU model"] = cpuSecondsPerBatch / (gpuSeconds / double(state.iterations()));
}
BENCHMARK(BM_TmemDecodeGpuAgainstCpuModel)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
