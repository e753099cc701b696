/*
 * Builds a fixed set of raster pipelines and three dither noise pipelines on the object's own
 * threads, so that a draw waits only for the one it needs. Each pipeline has a slot: the raster
 * ones come first, indexed by their depth and coverage flags, then the noise ones. The constructor
 * shares out the jobs and starts the threads, which sleep until release(). finish() marks a slot
 * done and wakes the waiters; a finished slot may still hold null after a failed or cancelled
 * build.
 */
#include <algorithm>

#include "platform/log.h"

#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_programs.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace Vosk {

namespace {

std::unique_ptr<glisk::RenderShader> createProgram(glisk::RenderDevice* device, RasterProgramId id, bool descriptorIndexing) {
    const RasterProgram& program = rasterProgram(id, descriptorIndexing);
    return device->createShader(program.data, program.size, program.entryPoint, glisk::RenderShaderFormat::SPIRV);
}

// Packs the flags into a slot number: zCmp and cvgAdd without zUpd give 1 + 0 + 4 = 5.
std::uint32_t indexOf(bool zCmp, bool zUpd, bool cvgAdd) { return uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd); }

} // namespace

RasterUbershader::RasterUbershader(glisk::RenderDevice* device, glisk::RenderShaderFormat shaderFormat,
                                   const glisk::RenderMultisampling& multisampling, const BuiltinPipelines* shaderLibrary,
                                   uint32_t threadCount, bool held)
    : device(device), multisampling(multisampling), released(!held), releasedAt(std::chrono::steady_clock::now()) {
    if (shaderFormat != glisk::RenderShaderFormat::SPIRV) {
        // Only SPIR-V programs are built here; the set stays empty.
        for (std::atomic<bool>& ready : slotReady) {
            ready = true;
        }
        // With no threads to join, waitUntilBuilt() returns at once, and since each slot counts as
        // ready, readers get null instead of blocking.
        pipelinesBuilt = true;
        return;
    }
    descriptorIndexing = device->getCapabilities().descriptorIndexing;
    usesHDR = shaderLibrary->usesHDR;
    vertexShader = createProgram(device, RasterProgramId::Vertex, descriptorIndexing);
    pixelShader = createProgram(
        device, multisampling.sampleCount >= 2 ? RasterProgramId::PixelMultisampled : RasterProgramId::Pixel, descriptorIndexing);
    pipelineLayout = createRasterPipelineLayout(device, shaderLibrary);

    // A request for 0 threads becomes 1, so the modulo below never divides by zero.
    const uint32_t threads = std::clamp(threadCount, 1u, MaxThreadCount);
    pipelineThreadInputs.resize(threads);
    ditherThreadJobs.resize(threads);
    for (uint32_t i = 0; i < PipelineCount; i++) {
        RasterPipelineInput input;
        input.device = device;
        input.pipelineLayout = pipelineLayout.get();
        input.vertexShader = vertexShader.get();
        input.pixelShader = pixelShader.get();
        input.alphaBlend = true;
        input.culling = false;
        input.depthClipDisabled = true;
        // These bits mirror indexOf(), so the pipeline made from i lands in slot i.
        input.zCmp = (i & 1) != 0;
        input.zUpd = (i & 2) != 0;
        input.cvgAdd = (i & 4) != 0;
        input.usesHDR = usesHDR;
        input.multisampling = multisampling;
        // Round robin: with 3 threads, thread 0 takes 0, 3 and 6. Slot 0 is thus the first job of
        // thread 0, which the start order in buildPipelines() relies on.
        pipelineThreadInputs[i % threads].push_back(input);
    }
    // The post-blend noise pipelines go to the threads after thread 0, which builds the first
    // raster pipeline alone.
    for (uint32_t d = 0; d < DitherCount; d++) {
        ditherThreadJobs[(d + 1) % threads].push_back(static_cast<Dither>(d));
    }
    pipelineThreads.reserve(threads);
    // Started last, because the threads read the job lists, shaders and layout without a lock.
    for (uint32_t k = 0; k < threads; k++) {
        pipelineThreads.emplace_back([this, k] { buildPipelines(k); });
    }
}

RasterUbershader::~RasterUbershader() {
    // The pipelines not yet started are not built: only the ones in progress are waited for.
    cancelled = true;
    // Must follow the cancel flag: held threads then wake, skip their builds and can be joined.
    release();
    waitUntilBuilt();
    ditherNoiseAddPipeline.reset();
    ditherNoiseSubtractPipeline.reset();
    ditherNoiseDarkenPipeline.reset();
    // The test comes before the decrement takes effect in the body, so the unsigned counter stops
    // after index 0 without wrapping.
    for (uint32_t i = PipelineCount; i-- > 0;) {
        pipelines[i].reset();
    }
    pipelineLayout.reset();
}

void RasterUbershader::finish(uint32_t slot) {
    bool all = false;
    std::chrono::steady_clock::duration taken{};
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(pipelinesMutex);
        slotReady[slot] = true;
        if (slot == 0) {
            firstPipelineAttempted = true;
        }
        // Only the thread that finishes the last slot sees true, so the time is logged at most
        // once, and not after a cancel.
        all = ++slotsFinished == SlotCount && !cancelled;
        taken = std::chrono::steady_clock::now() - releasedAt;
    }
    pipelinesCondition.notify_all();
    if (all) {
        // The whole set is built (or has failed): from here on a frame's cost holds no part of
        // its build.
        platform::log::printf(platform::log::Category::Renderer, platform::log::Level::Info,
                              "Raster ubershaders built in %lld ms\n",
                              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
    }
}

void RasterUbershader::release() {
    {
        std::lock_guard<std::mutex> lock(pipelinesMutex);
        if (released) {
            return;
        }
        released = true;
        // The build time is counted from here, so the time a set spent held is left out. Later
        // calls return above and keep the first value.
        releasedAt = std::chrono::steady_clock::now();
    }
    pipelinesCondition.notify_all();
}

void RasterUbershader::waitForSlot(uint32_t slot) {
    if (slotReady[slot].load(std::memory_order_acquire)) {
        return;
    }
    // A held set would otherwise never fill the slot. It comes before the lock because release()
    // takes the same mutex.
    release();
    std::unique_lock<std::mutex> lock(pipelinesMutex);
    pipelinesCondition.wait(lock, [&] { return slotReady[slot].load(); });
}

void RasterUbershader::buildPipelines(uint32_t threadIndex) {
    // At the priority of the thread that made the set, not below it: a frame that draws with a
    // pipeline not built yet waits for it.
    {
        std::unique_lock<std::mutex> lock(pipelinesMutex);
        pipelinesCondition.wait(lock, [this] { return released; });
        // Wait until pipeline 0 has been attempted, whether or not the driver made it.
        if (threadIndex > 0) {
            pipelinesCondition.wait(lock, [this] { return firstPipelineAttempted; });
        }
    }
    for (const RasterPipelineInput& input : pipelineThreadInputs[threadIndex]) {
        const uint32_t index = indexOf(input.zCmp, input.zUpd, input.cvgAdd);
        if (!cancelled) {
            pipelines[index] = createRasterPipeline(input);
        }
        // Called even when the build was skipped or gave null; otherwise readers of this slot, and
        // the threads waiting for slot 0, would sleep forever.
        finish(index);
    }
    for (Dither which : ditherThreadJobs[threadIndex]) {
        if (!cancelled) {
            buildDitherPipeline(which);
        }
        finish(PipelineCount + static_cast<uint32_t>(which));
    }
}

void RasterUbershader::buildDitherPipeline(Dither which) {
    // The three tables are indexed by the Dither value, so their order must match the enum.
    const RasterProgramId ids[DitherCount] = {RasterProgramId::DitherNoiseAdd, RasterProgramId::DitherNoiseSubtract,
                                              RasterProgramId::DitherNoiseDarken};
    std::unique_ptr<glisk::RenderPipeline>* targets[DitherCount] = {&ditherNoiseAddPipeline, &ditherNoiseSubtractPipeline,
                                                                    &ditherNoiseDarkenPipeline};
    // REV_SUBTRACT computes destination minus source: noise of 0.1 over 0.5 leaves 0.4, where ADD
    // gives 0.6.
    const glisk::RenderBlendOperation colorOps[DitherCount] = {
        glisk::RenderBlendOperation::ADD, glisk::RenderBlendOperation::REV_SUBTRACT, glisk::RenderBlendOperation::REV_SUBTRACT};
    const auto d = static_cast<uint32_t>(which);
    std::unique_ptr<glisk::RenderShader> ditherShader = createProgram(device, ids[d], descriptorIndexing);
    RasterPipelineInput input;
    input.pipelineLayout = pipelineLayout.get();
    input.vertexShader = vertexShader.get();
    input.pixelShader = ditherShader.get();
    input.depthClipDisabled = true;
    input.usesHDR = usesHDR;
    input.multisampling = multisampling;
    glisk::RenderGraphicsPipelineDesc desc = describeRasterPipeline(input, false);
    glisk::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = glisk::RenderBlend::ONE;
    blend.dstBlend = glisk::RenderBlend::ONE;
    blend.blendOp = colorOps[d];
    // Zero times source plus one times destination leaves the target's alpha unchanged.
    blend.srcBlendAlpha = glisk::RenderBlend::ZERO;
    blend.dstBlendAlpha = glisk::RenderBlend::ONE;
    blend.blendOpAlpha = glisk::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    *targets[d] = device->createGraphicsPipeline(desc);
}

void RasterUbershader::waitUntilBuilt() {
    // A separate mutex, since the threads being joined still need pipelinesMutex in finish(). A
    // second caller blocks here until the join is over.
    std::lock_guard<std::mutex> lock(joinMutex);
    if (pipelinesBuilt) {
        return;
    }
    release();
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    pipelineThreads.clear();
    pipelineThreadInputs.clear();
    ditherThreadJobs.clear();
    // The job inputs hold raw pointers to the shaders, so these can go only after the join. The
    // layout stays until the destructor.
    vertexShader.reset();
    pixelShader.reset();
    pipelinesBuilt = true;
}

glisk::RenderPipeline* RasterUbershader::waitForPipeline(bool zCmp, bool zUpd, bool cvgAdd) {
    const uint32_t index = indexOf(zCmp, zUpd, cvgAdd);
    waitForSlot(index);
    return pipelines[index].get();
}

glisk::RenderPipeline* RasterUbershader::waitForDitherPipeline(Dither which) {
    waitForSlot(PipelineCount + static_cast<uint32_t>(which));
    switch (which) {
    case Dither::Add: return ditherNoiseAddPipeline.get();
    case Dither::Subtract: return ditherNoiseSubtractPipeline.get();
    case Dither::Darken: return ditherNoiseDarkenPipeline.get();
    }
    return nullptr;
}

// Neither waits nor releases a held set, so polling alone never starts the build.
bool RasterUbershader::pipelineReady(bool zCmp, bool zUpd, bool cvgAdd) const {
    return slotReady[indexOf(zCmp, zUpd, cvgAdd)].load(std::memory_order_acquire);
}

// Takes no lock and does not wait: call it only once pipelineReady() has returned true for the
// same flags or the set is built, as a build thread may still be writing the pointer.
glisk::RenderPipeline* RasterUbershader::getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
    return pipelines[indexOf(zCmp, zUpd, cvgAdd)].get();
}

} // namespace Vosk
