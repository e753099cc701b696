// The raster shaders on the software Vulkan driver, in one run: creation of the ubershader set,
// specialised shaders built per second (specialisation plus pipeline creation), and the time of
// a fixed set of draws through specialised pipelines as a ratio ("ratio" counter) to the same
// draws through the ubershaders. Run without the validation layer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>

#include "glisk/render_interface.h"
#include "raster_scene.h"
#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/raster/raster_shader_pool.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace {

using namespace glisk;

// A null device is the one sign of failure, whichever step went wrong, so callers check only that.
// Members are destroyed in reverse order, so the pipelines and the queue go before the device, and
// the device before the interface.
struct Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<Vosk::BuiltinPipelines> pipelines;
    Gpu() {
        renderInterface = createVulkanInterface();
        if (renderInterface)
            device = renderInterface->createDevice();
        if (!device)
            return;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        pipelines = std::make_unique<Vosk::BuiltinPipelines>(false, false);
        if (!pipelines->createCommonPipelines(renderInterface.get(), device.get()))
            device.reset();
    }
};

// A built ubershader set and the parsed specialisable modules.
struct Raster {
    Vosk::RasterUbershader set;
    Vosk::RasterShaderPool slots{0, 1};
    // The last argument is the number of build threads. Waiting here keeps background compilation
    // from overlapping with the timed work that follows.
    explicit Raster(Gpu& gpu) : set(gpu.device.get(), RenderShaderFormat::SPIRV, RenderMultisampling(), gpu.pipelines.get(), 4) {
        set.waitUntilBuilt();
        slots.createSpirvSpecializer(gpu.device->getCapabilities());
    }
    // The shader is built on the ubershader set's pipeline layout, so one layout serves draws
    // through both kinds of pipeline. The caller owns the result.
    std::unique_ptr<Vosk::RasterShader> build(const Vosk::ShaderDescription& d, RenderDevice* device) {
        return std::make_unique<Vosk::RasterShader>(device, d, set.pipelineLayout.get(), RenderShaderFormat::SPIRV,
                                                    RenderMultisampling(), slots.spirvSpecializers);
    }
};

void BM_CreateUbershaderSet(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device)
        return state.SkipWithError("no Vulkan device");
    for (auto _ : state) {
        // The thread count follows the machine's core count, unlike the fixed four in Raster. The
        // set is local to the iteration, so its destruction is timed too.
        Vosk::RasterUbershader set(gpu.device.get(), RenderShaderFormat::SPIRV, RenderMultisampling(), gpu.pipelines.get(),
                                   Vosk::RasterShaderPool::ubershaderThreadCountFor(std::thread::hardware_concurrency()));
        set.waitUntilBuilt();
    }
}
BENCHMARK(BM_CreateUbershaderSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SpecialisedShadersPerSecond(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device)
        return state.SkipWithError("no Vulkan device");
    Raster raster(gpu);
    // A fixed seed gives the same series of scenes in each run, so results can be compared.
    std::mt19937 random(7);
    for (auto _ : state) {
        const raster_compare::SceneState scene = raster_compare::randomScene(random);
        // The shader is a temporary that dies at the end of the condition, so its release is part
        // of the time per shader.
        if (!raster.build(scene.description, gpu.device.get())->built())
            return state.SkipWithError("a specialised shader was not built");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpecialisedShadersPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same draws through both kinds of pipeline, alternating, timed separately.
void BM_SpecialisedDrawsAgainstUbershader(benchmark::State& state) {
    // Locals are destroyed in reverse order, so the shaders and the scene go before the raster
    // set, and the device goes last.
    Gpu gpu;
    if (!gpu.device)
        return state.SkipWithError("no Vulkan device");
    Raster raster(gpu);
    Vosk::RasterUbershader& set = raster.set;
    raster_compare::RasterScene scene(gpu.device.get(), gpu.queue.get(), gpu.pipelines.get(), 3);
    std::mt19937 random(3);
    std::vector<raster_compare::SceneState> states;
    std::vector<std::unique_ptr<Vosk::RasterShader>> shaders;
    // states[i] and shaders[i] belong together: each shader is specialised for the description at
    // the same index.
    for (int i = 0; i < 6; i++) {
        states.push_back(raster_compare::randomScene(random));
        shaders.push_back(raster.build(states.back().description, gpu.device.get()));
    }
    // One untimed pass first: the driver finishes compiling a pipeline's shaders at its first draw.
    for (size_t i = 0; i < states.size(); i++) {
        // The ubershader pipeline is picked by the depth compare, depth update and coverage
        // switches of the same description, so both draws use matching settings.
        const Vosk::RasterPipelineInput sw = Vosk::RasterShader::pipelineSwitches(states[i].description);
        scene.draw(states[i], set.getPipeline(sw.zCmp, sw.zUpd, sw.cvgAdd), set.pipelineLayout.get());
        scene.draw(states[i], shaders[i]->pipeline.get(), set.pipelineLayout.get());
    }
    double uberSeconds = 0, specialisedSeconds = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < states.size(); i++) {
            const Vosk::RasterPipelineInput sw = Vosk::RasterShader::pipelineSwitches(states[i].description);
            auto t0 = std::chrono::steady_clock::now();
            scene.draw(states[i], set.getPipeline(sw.zCmp, sw.zUpd, sw.cvgAdd), set.pipelineLayout.get());
            // This reading ends the ubershader draw and starts the specialised one, so no time
            // falls between the two sums.
            auto t1 = std::chrono::steady_clock::now();
            scene.draw(states[i], shaders[i]->pipeline.get(), set.pipelineLayout.get());
            auto t2 = std::chrono::steady_clock::now();
            uberSeconds += std::chrono::duration<double>(t1 - t0).count();
            specialisedSeconds += std::chrono::duration<double>(t2 - t1).count();
        }
    }
    // Below 1 the specialised pipelines are faster: 0.2 s against 0.4 s gives 0.5.
    state.counters["ratio"] = uberSeconds > 0 ? specialisedSeconds / uberSeconds : 0.0;
}
// Twenty iterations over six scenes make 120 timed draws of each kind.
BENCHMARK(BM_SpecialisedDrawsAgainstUbershader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
