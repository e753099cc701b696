// What every raster pipeline shares: the vertex input layout, the fixed-function state that
// follows from a few switches of a draw, and the ubershader set that draws any RDP state.
//
// RasterUbershader builds its eight raster pipelines (every combination of depth test, depth
// write and coverage accumulation) and its three dither-noise pipelines on up to eight threads
// that start with the set; the constructor returns at once. A caller that needs a pipeline before
// it is built waits for that pipeline alone (waitForPipeline, waitForDitherPipeline);
// waitUntilBuilt waits for them all. A pipeline the graphics layer could not create stays null;
// the set still finishes building and no wait hangs.
// Thread: the constructor and the destructor run on one thread; the waits may be called from any
// thread; getPipeline and the pipeline fields are read only after a wait has returned.
#pragma once

#include <atomic>
#include <chrono>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "glisk/render_interface.h"

namespace Vosk {

struct BuiltinPipelines;

struct RasterPipelineInput {
    glisk::RenderDevice* device = nullptr;
    const glisk::RenderPipelineLayout* pipelineLayout = nullptr;
    const glisk::RenderShader* vertexShader = nullptr;
    const glisk::RenderShader* pixelShader = nullptr;
    bool alphaBlend = false; // blend the first target with the second colour output
    bool culling = false;    // cull front faces
    bool depthClipDisabled = false;
    bool zCmp = false;    // depth test
    bool zUpd = false;    // depth write
    bool cvgAdd = false;  // coverage accumulates in the target's alpha
    bool usesHDR = false; // 16-bit colour target
    std::vector<glisk::RenderSpecConstant> specConstants;
    glisk::RenderMultisampling multisampling;
};

// The three vertex buffers (position, texture coordinate, colour), one attribute each.
constexpr uint32_t RasterInputCount = 3;
const glisk::RenderInputSlot* rasterInputSlots();
const glisk::RenderInputElement* rasterInputElements();

// The graphics pipeline description of a raster pipeline; dualSourceBlending is the device's
// capability. The description points into input, which must outlive it.
glisk::RenderGraphicsPipelineDesc describeRasterPipeline(const RasterPipelineInput& input, bool dualSourceBlending);
std::unique_ptr<glisk::RenderPipeline> createRasterPipeline(const RasterPipelineInput& input);

// The pipeline layout shared by every raster pipeline: 32 bytes of push constants, then set 0 of
// the framebuffer renderer, the two texture sets the device calls for, and the draw set.
std::unique_ptr<glisk::RenderPipelineLayout> createRasterPipelineLayout(glisk::RenderDevice* device,
                                                                        const BuiltinPipelines* shaderLibrary);

class RasterUbershader {
public:
    static constexpr uint32_t PipelineCount = 8;
    static constexpr uint32_t DitherCount = 3;
    static constexpr uint32_t MaxThreadCount = 8;

    enum class Dither : uint32_t { Add, Subtract, Darken };

    std::unique_ptr<glisk::RenderPipeline> pipelines[PipelineCount]; // index zCmp + 2 zUpd + 4 cvgAdd
    std::unique_ptr<glisk::RenderPipeline> ditherNoiseAddPipeline;
    std::unique_ptr<glisk::RenderPipeline> ditherNoiseSubtractPipeline;
    std::unique_ptr<glisk::RenderPipeline> ditherNoiseDarkenPipeline;
    std::mutex pipelinesMutex;
    std::condition_variable pipelinesCondition; // signalled whenever a pipeline is finished
    std::atomic<bool> pipelinesBuilt{false};    // every thread has been joined
    std::unique_ptr<glisk::RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<RasterPipelineInput>> pipelineThreadInputs; // raster pipelines per thread
    std::vector<std::vector<Dither>> ditherThreadJobs;                  // built after them
    std::vector<std::thread> pipelineThreads;
    std::unique_ptr<glisk::RenderShader> vertexShader;
    std::unique_ptr<glisk::RenderShader> pixelShader;

    // threadCount must be at least 1; at most eight threads start. A shader format other than
    // SPIR-V leaves the set empty. A held set's threads build nothing until release() or a wait
    // for one of its pipelines or for the whole set.
    RasterUbershader(glisk::RenderDevice* device, glisk::RenderShaderFormat shaderFormat,
                     const glisk::RenderMultisampling& multisampling, const BuiltinPipelines* shaderLibrary, uint32_t threadCount,
                     bool held = false);
    RasterUbershader(const RasterUbershader&) = delete;
    RasterUbershader& operator=(const RasterUbershader&) = delete;
    ~RasterUbershader();

    // Lets a held set's threads build; any thread, any number of times.
    void release();
    // Waits for every pipeline and joins the threads; later calls return at once.
    void waitUntilBuilt();
    // The pipeline once it is built, waiting for it alone if need be.
    glisk::RenderPipeline* waitForPipeline(bool zCmp, bool zUpd, bool cvgAdd);
    glisk::RenderPipeline* waitForDitherPipeline(Dither which);
    // Whether the pipeline has been built (or has failed); never waits.
    bool pipelineReady(bool zCmp, bool zUpd, bool cvgAdd) const;
    glisk::RenderPipeline* getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const;

private:
    static constexpr uint32_t SlotCount = PipelineCount + DitherCount; // raster pipelines, then dither

    void buildPipelines(uint32_t threadIndex);
    void buildDitherPipeline(Dither which);
    void finish(uint32_t slot);
    void waitForSlot(uint32_t slot);

    glisk::RenderDevice* device = nullptr;
    glisk::RenderMultisampling multisampling;
    bool descriptorIndexing = false;
    bool usesHDR = false;
    std::atomic<bool> slotReady[SlotCount] = {};
    std::mutex joinMutex;
    bool firstPipelineAttempted = false; // pipelines[0] has been created or has failed
    bool released = true;                // with pipelinesMutex: the threads may build
    // With pipelinesMutex: when the threads were let go, and how many slots have finished.
    std::chrono::steady_clock::time_point releasedAt;
    uint32_t slotsFinished = 0;
    std::atomic<bool> cancelled{false}; // set by the destructor: pipelines not yet begun are skipped
};

} // namespace Vosk
