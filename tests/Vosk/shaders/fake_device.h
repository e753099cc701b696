// A recording fake device for tests that need none of a device's work done: it makes shaders,
// samplers, layouts and pipelines that are objects only, records what was asked for, and can
// fail a chosen creation. Pipelines may be made from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "glisk/render_interface.h"

namespace vosk_test {

using glisk::RenderFormat;

// Keeps the address of the code it was made from, which is how failsFor later recognises the
// pipelines that should fail.
struct FakeShader : glisk::RenderShader {
    const void* data = nullptr;
    void isReservedStateE() const override {}
};
struct FakeSampler : glisk::RenderSampler {};
struct FakeLayout : glisk::RenderPipelineLayout {};
struct FakePipeline : glisk::RenderPipeline {
    void setName(const std::string&) const override {}
    glisk::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
    bool isReservedStateF() const override { return true; }
};

// One createShader call as it was asked for. The entry name is copied, but data is just the
// caller's address and is compared, not read.
struct ShaderCall {
    const void* data;
    uint64_t size;
    std::string entry;
    glisk::RenderShaderFormat format;
};

// The recorded creations share one path: take the lock, note the request, advance the shared count
// through fails(), then return null or a new object. Requests are noted before the failure check,
// so a failed one still shows in the records. The remaining creations return null and are not
// counted.
struct FakeDevice : glisk::RenderDevice {
    glisk::RenderDeviceCapabilities capabilities;
    glisk::RenderDeviceDescription description;
    std::vector<ShaderCall> shaders;
    // Copies of the descriptions. The shader and layout pointers inside them are not kept alive by
    // this list, so they may be stale by the time a test looks.
    std::vector<glisk::RenderGraphicsPipelineDesc> graphicsPipelines;
    // Holds successes only, so after a failure its positions no longer line up with
    // graphicsPipelines. graphicsPipelineNice gets an entry per request and does line up.
    std::vector<const glisk::RenderPipeline*> graphicsPipelineObjects;
    std::vector<int> graphicsPipelineNice; // the nice value of the thread that asked for each
    // creations runs over shaders, samplers, layouts and both kinds of pipeline together. The
    // other three count requests of their own kind, failed ones included.
    uint32_t samplers = 0, layouts = 0, computePipelines = 0, creations = 0;
    uint32_t failAtCreation = 0; // 1-based; 0 never
    // A pipeline whose compute or pixel shader was made from this code fails.
    const void* failingShaderCode = nullptr;
    // Objects may be made from several threads at once (a background run's pipelines beside the
    // next creating function's samplers and layouts).
    std::recursive_mutex mutex;
    // Called before a pipeline is made, outside the lock (a test holds threads there).
    std::function<void()> beforePipeline;
    // The thread that made each pipeline.
    std::map<const glisk::RenderPipeline*, std::thread::id> madeOn;

    FakeDevice() { capabilities.preferredSwapChainFormat = RenderFormat::B8G8R8A8_UNORM; }

    // Has a side effect, so it must run exactly once per creation and under the lock. With
    // failAtCreation at 3, two creations succeed, the third returns null and the fourth succeeds
    // again. The count is at least 1 when compared, so 0 matches nothing.
    bool fails() { return ++creations == failAtCreation; }
    // The cast relies on the shader having come from createShader above. The last condition keeps
    // an unset failingShaderCode from matching a shader whose data is null.
    bool failsFor(const glisk::RenderShader* shader) const {
        return shader != nullptr && static_cast<const FakeShader*>(shader)->data == failingShaderCode &&
               failingShaderCode != nullptr;
    }

    std::unique_ptr<glisk::RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                                      glisk::RenderShaderFormat format) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // entry becomes a std::string here, so it must not be null.
        shaders.push_back({data, size, entry, format});
        if (fails()) return nullptr;
        auto shader = std::make_unique<FakeShader>();
        shader->data = data;
        return shader;
    }
    std::unique_ptr<glisk::RenderSampler> createSampler(const glisk::RenderSamplerDesc&) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        samplers++;
        if (fails()) return nullptr;
        return std::make_unique<FakeSampler>();
    }
    std::unique_ptr<glisk::RenderPipelineLayout> createPipelineLayout(const glisk::RenderPipelineLayoutDesc&) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        layouts++;
        if (fails()) return nullptr;
        return std::make_unique<FakeLayout>();
    }
    std::unique_ptr<glisk::RenderPipeline> createComputePipeline(const glisk::RenderComputePipelineDesc& desc) override {
        // Runs before the lock is taken, so a hook that blocks one thread doesn't stop others from
        // creating objects. The hook itself is read without the lock and has to be set before
        // those threads start.
        if (beforePipeline) beforePipeline();
        std::lock_guard<std::recursive_mutex> lock(mutex);
        computePipelines++;
        // fails() comes first so that the shared count advances even when the shader would make
        // this creation fail anyway.
        if (fails() || failsFor(desc.computeShader)) return nullptr;
        auto pipeline = std::make_unique<FakePipeline>();
        // Keyed by address. An entry outlives its pipeline and is overwritten if a later pipeline
        // lands at the same address.
        madeOn[pipeline.get()] = std::this_thread::get_id();
        return pipeline;
    }
    std::unique_ptr<glisk::RenderPipeline> createGraphicsPipeline(const glisk::RenderGraphicsPipelineDesc& desc) override {
        if (beforePipeline) beforePipeline();
        std::lock_guard<std::recursive_mutex> lock(mutex);
        graphicsPipelines.push_back(desc);
        // On Linux the nice value belongs to the thread, and 0 selects the caller. It is read here
        // because this code runs on the thread that asked for the pipeline.
        graphicsPipelineNice.push_back(getpriority(PRIO_PROCESS, 0)); // the calling thread's
        if (fails() || failsFor(desc.pixelShader)) return nullptr;
        auto pipeline = std::make_unique<FakePipeline>();
        graphicsPipelineObjects.push_back(pipeline.get());
        madeOn[pipeline.get()] = std::this_thread::get_id();
        return pipeline;
    }
    // Gives a default thread id, which matches no running thread, for a pipeline this device
    // didn't make.
    std::thread::id threadThatMade(const glisk::RenderPipeline* pipeline) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto found = madeOn.find(pipeline);
        return found != madeOn.end() ? found->second : std::thread::id();
    }
    // Leaves creations, failAtCreation and madeOn alone, so a chosen failure still counts from the
    // device's construction. It takes no lock, so no other thread may be creating objects
    // meanwhile.
    void resetCounts() {
        shaders.clear();
        graphicsPipelines.clear();
        graphicsPipelineObjects.clear();
        graphicsPipelineNice.clear();
        samplers = layouts = computePipelines = 0;
    }

    std::unique_ptr<glisk::RenderDescriptorSet> createDescriptorSet(const glisk::RenderDescriptorSetDesc&) override {
        return nullptr;
    }
    std::unique_ptr<glisk::RenderPipeline> createRaytracingPipeline(const glisk::RenderRaytracingPipelineDesc&,
                                                                    const glisk::RenderPipeline*) override {
        return nullptr;
    }
    std::unique_ptr<glisk::RenderCommandQueue> createCommandQueue(glisk::RenderCommandListType) override { return nullptr; }
    std::unique_ptr<glisk::RenderBuffer> createBuffer(const glisk::RenderBufferDesc&) override { return nullptr; }
    std::unique_ptr<glisk::RenderTexture> createTexture(const glisk::RenderTextureDesc&) override { return nullptr; }
    std::unique_ptr<glisk::RenderAccelerationStructure>
    createAccelerationStructure(const glisk::RenderAccelerationStructureDesc&) override {
        return nullptr;
    }
    std::unique_ptr<glisk::RenderPool> createPool(const glisk::RenderPoolDesc&) override { return nullptr; }
    std::unique_ptr<glisk::RenderCommandFence> createCommandFence() override { return nullptr; }
    std::unique_ptr<glisk::RenderCommandSemaphore> createCommandSemaphore() override { return nullptr; }
    std::unique_ptr<glisk::RenderFramebuffer> createFramebuffer(const glisk::RenderFramebufferDesc&) override { return nullptr; }
    std::unique_ptr<glisk::RenderQueryPool> createQueryPool(uint32_t) override { return nullptr; }
    void setBottomLevelASBuildInfo(glisk::RenderBottomLevelASBuildInfo&, const glisk::RenderBottomLevelASMesh*, uint32_t, bool,
                                   bool) override {}
    void setTopLevelASBuildInfo(glisk::RenderTopLevelASBuildInfo&, const glisk::RenderTopLevelASInstance*, uint32_t, bool,
                                bool) override {}
    void setShaderBindingTableInfo(glisk::RenderShaderBindingTableInfo&, const glisk::RenderShaderBindingGroups&,
                                   const glisk::RenderPipeline*, glisk::RenderDescriptorSet* const*) override {}
    const glisk::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const glisk::RenderDeviceDescription& getDescription() const override { return description; }
    // A bit mask that offers 1 and 4 samples, whatever the format.
    uint32_t getSampleCountsSupported(glisk::RenderFormat) const override { return 1 | 4; }
    glisk::RenderTextureFormatLimits getTextureFormatLimits(glisk::RenderFormat) const override { return {}; }
    bool isReservedQueryA() const override { return false; }
    bool isReservedQueryB() const override { return false; }
};

// Supplies a shader format and an empty device list. createDevice returns null, so a test has to
// make its FakeDevice directly.
struct FakeInterface : glisk::RenderInterface {
    glisk::RenderInterfaceCapabilities capabilities;
    std::vector<std::string> names;
    explicit FakeInterface(glisk::RenderShaderFormat format) { capabilities.shaderFormat = format; }
    std::unique_ptr<glisk::RenderDevice> createDevice(const std::string&) override { return nullptr; }
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const glisk::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
};

} // namespace vosk_test
