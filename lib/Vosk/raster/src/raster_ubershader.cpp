#include <algorithm>

#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_programs.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace Vosk {

namespace {

std::unique_ptr<glisk::RenderShader> createProgram(glisk::RenderDevice* device, RasterProgramId id, bool descriptorIndexing) {
    const RasterProgram& program = rasterProgram(id, descriptorIndexing);
    return device->createShader(program.data, program.size, program.entryPoint, glisk::RenderShaderFormat::SPIRV);
}

} // namespace

RasterUbershader::RasterUbershader(glisk::RenderDevice* device, glisk::RenderShaderFormat shaderFormat,
                                   const glisk::RenderMultisampling& multisampling, const BuiltinPipelines* shaderLibrary,
                                   uint32_t threadCount) {
    if (shaderFormat != glisk::RenderShaderFormat::SPIRV) {
        // Only SPIR-V programs are built here; the set stays empty.
        pipelinesBuilt = true;
        return;
    }
    const bool descriptorIndexing = device->getCapabilities().descriptorIndexing;
    vertexShader = createProgram(device, RasterProgramId::Vertex, descriptorIndexing);
    pixelShader = createProgram(
        device, multisampling.sampleCount >= 2 ? RasterProgramId::PixelMultisampled : RasterProgramId::Pixel, descriptorIndexing);
    pipelineLayout = createRasterPipelineLayout(device, shaderLibrary);

    const uint32_t threads = std::clamp(threadCount, 1u, MaxThreadCount);
    pipelineThreadInputs.resize(threads);
    for (uint32_t i = 0; i < PipelineCount; i++) {
        RasterPipelineInput input;
        input.device = device;
        input.pipelineLayout = pipelineLayout.get();
        input.vertexShader = vertexShader.get();
        input.pixelShader = pixelShader.get();
        input.alphaBlend = true;
        input.culling = false;
        input.depthClipDisabled = true;
        input.zCmp = (i & 1) != 0;
        input.zUpd = (i & 2) != 0;
        input.cvgAdd = (i & 4) != 0;
        input.usesHDR = shaderLibrary->usesHDR;
        input.multisampling = multisampling;
        pipelineThreadInputs[i % threads].push_back(input);
    }
    pipelineThreads.reserve(threads);
    for (uint32_t k = 0; k < threads; k++) {
        pipelineThreads.emplace_back([this, k] { buildPipelines(k); });
    }

    // The post-blend noise pipelines, on this thread.
    const RasterProgramId ditherIds[3] = {RasterProgramId::DitherNoiseAdd, RasterProgramId::DitherNoiseSubtract,
                                          RasterProgramId::DitherNoiseDarken};
    std::unique_ptr<glisk::RenderPipeline>* ditherPipelines[3] = {&ditherNoiseAddPipeline, &ditherNoiseSubtractPipeline,
                                                                  &ditherNoiseDarkenPipeline};
    const glisk::RenderBlendOperation colorOps[3] = {glisk::RenderBlendOperation::ADD, glisk::RenderBlendOperation::REV_SUBTRACT,
                                                     glisk::RenderBlendOperation::REV_SUBTRACT};
    for (uint32_t i = 0; i < 3; i++) {
        std::unique_ptr<glisk::RenderShader> ditherShader = createProgram(device, ditherIds[i], descriptorIndexing);
        RasterPipelineInput input;
        input.pipelineLayout = pipelineLayout.get();
        input.vertexShader = vertexShader.get();
        input.pixelShader = ditherShader.get();
        input.depthClipDisabled = true;
        input.usesHDR = shaderLibrary->usesHDR;
        input.multisampling = multisampling;
        glisk::RenderGraphicsPipelineDesc desc = describeRasterPipeline(input, false);
        glisk::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = glisk::RenderBlend::ONE;
        blend.dstBlend = glisk::RenderBlend::ONE;
        blend.blendOp = colorOps[i];
        blend.srcBlendAlpha = glisk::RenderBlend::ZERO;
        blend.dstBlendAlpha = glisk::RenderBlend::ONE;
        blend.blendOpAlpha = glisk::RenderBlendOperation::ADD;
        blend.renderTargetWriteMask = 0xF;
        *ditherPipelines[i] = device->createGraphicsPipeline(desc);
    }
}

RasterUbershader::~RasterUbershader() {
    // The pipelines not yet started are not built: only the ones in progress are waited for.
    cancelled = true;
    waitUntilBuilt();
    ditherNoiseAddPipeline.reset();
    ditherNoiseSubtractPipeline.reset();
    ditherNoiseDarkenPipeline.reset();
    for (uint32_t i = PipelineCount; i-- > 0;) {
        pipelines[i].reset();
    }
    pipelineLayout.reset();
}

void RasterUbershader::buildPipelines(uint32_t threadIndex) {
    if (threadIndex > 0) {
        // Wait until pipeline 0 has been attempted, whether or not the driver made it.
        std::unique_lock<std::mutex> lock(pipelinesMutex);
        pipelinesCondition.wait(lock, [this] { return firstPipelineAttempted; });
    }
    for (const RasterPipelineInput& input : pipelineThreadInputs[threadIndex]) {
        const uint32_t index = uint32_t(input.zCmp) + 2 * uint32_t(input.zUpd) + 4 * uint32_t(input.cvgAdd);
        if (index == 0) {
            {
                std::lock_guard<std::mutex> lock(pipelinesMutex);
                if (!cancelled) {
                    pipelines[0] = createRasterPipeline(input);
                }
                firstPipelineAttempted = true;
            }
            pipelinesCondition.notify_all();
        } else if (!cancelled) {
            pipelines[index] = createRasterPipeline(input);
        }
    }
}

void RasterUbershader::waitUntilBuilt() {
    if (pipelinesBuilt) {
        return;
    }
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    pipelineThreads.clear();
    pipelineThreadInputs.clear();
    vertexShader.reset();
    pixelShader.reset();
    pipelinesBuilt = true;
}

glisk::RenderPipeline* RasterUbershader::getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
    return pipelines[uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd)].get();
}

} // namespace Vosk
