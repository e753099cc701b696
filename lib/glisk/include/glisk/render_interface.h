// The abstract classes of the graphics API layer.
//
// Ownership: every creator hands out a std::unique_ptr of the abstract class. Objects keep plain
// pointers to their creators, so children go before their parents: every object of a device
// before the device, devices before their interface, views before their resource, swap chains
// and command lists before their queue. A creator whose native call failed still returns its
// object (with null native handles, usable only for destruction), except the interface
// factories and RenderInterface::createDevice, which return null.
//
// Threads: one object is used by one thread at a time; different objects may be used on
// different threads at once. Submissions and presents to one native queue are serialised inside
// the back end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "glisk/render_types.h"

namespace glisk {

struct RenderBufferFormattedView {
    virtual ~RenderBufferFormattedView() {}
};

struct RenderBuffer {
    virtual ~RenderBuffer() {}
    // CPU pointer to the buffer's memory, null on failure.
    virtual void* map(uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    virtual void unmap(uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    virtual uint64_t getDeviceAddress() const = 0;
    virtual bool isReservedStateD() const = 0;
};

struct RenderTextureView {
    virtual ~RenderTextureView() {}
};

struct RenderTexture {
    virtual ~RenderTexture() {}
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

struct RenderAccelerationStructure {
    virtual ~RenderAccelerationStructure() {}
};

struct RenderSampler {
    virtual ~RenderSampler() {}
};

struct RenderDescriptorSet {
    virtual ~RenderDescriptorSet() {}
    // Each writes one descriptor, numbered from 0 across the set's ranges in range order.
    virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                           const RenderBufferStructuredView* bufferStructuredView = nullptr,
                           const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                            const RenderTextureView* textureView = nullptr) = 0;
    virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* accelerationStructure) = 0;
};

struct RenderPool {
    virtual ~RenderPool() {}
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

struct RenderShader {
    virtual ~RenderShader() {}
    virtual void isReservedStateE() const = 0;
};

struct RenderPipelineLayout {
    virtual ~RenderPipelineLayout() {}
};

struct RenderPipeline {
    virtual ~RenderPipeline() {}
    virtual void setName(const std::string& name) const = 0;
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
    virtual bool isReservedStateF() const = 0;
};

struct RenderFramebuffer {
    virtual ~RenderFramebuffer() {}
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
};

struct RenderQueryPool {
    virtual ~RenderQueryPool() {}
    // Reads every query back and converts it to nanoseconds in place.
    virtual void queryResults() = 0;
    virtual const uint64_t* getResults() const = 0;
    virtual uint32_t getCount() const = 0;
};

struct RenderAccelerationStructure;

struct RenderCommandList {
    virtual ~RenderCommandList() {}
    virtual void begin() = 0;
    virtual void end() = 0;
    virtual void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                          const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
    virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                               uint32_t startInstanceLocation) = 0;
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                                      int32_t baseVertexLocation, uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    virtual void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects = nullptr,
                            uint32_t clearRectsCount = 0) = 0;
    virtual void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                            const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) = 0;
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                                   uint32_t dstX = 0, uint32_t dstY = 0, uint32_t dstZ = 0,
                                   const RenderBox* srcBox = nullptr) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                      const RenderTexture* srcTexture, const RenderRect* srcRect = nullptr,
                                      RenderResolveMode resolveMode = RenderResolveMode::AVERAGE) = 0;
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer, const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                                 RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) = 0;
    virtual void discardTexture(const RenderTexture* texture) = 0;
    virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
    virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

struct RenderCommandFence {
    virtual ~RenderCommandFence() {}
};

struct RenderCommandSemaphore {
    virtual ~RenderCommandSemaphore() {}
};

struct RenderSwapChain {
    virtual ~RenderSwapChain() {}
    virtual bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount) = 0;
    virtual void wait() = 0;
    virtual bool isReservedStateA() const = 0;
    virtual uint32_t getReservedValueB() const = 0;
    virtual uint32_t getReservedValueC() const = 0;
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // Owned by the swap chain; valid until the next resize. Null for an index past the textures.
    virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
    virtual uint32_t getTextureCount() const = 0;
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    virtual bool isEmpty() const = 0;
    virtual uint32_t getRefreshRate() const = 0;
};

struct RenderCommandQueue {
    virtual ~RenderCommandQueue() {}
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
    virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                     RenderCommandSemaphore* const* waitSemaphores = nullptr, uint32_t waitSemaphoreCount = 0,
                                     RenderCommandSemaphore* const* signalSemaphores = nullptr, uint32_t signalSemaphoreCount = 0,
                                     RenderCommandFence* signalFence = nullptr) = 0;
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
    // Whether the work that signals the fence has finished, without waiting. A fence that was
    // waited for (which resets it) or never signalled answers false.
    virtual bool isCommandFenceSignaled(RenderCommandFence* fence) = 0;
};

struct RenderDevice {
    virtual ~RenderDevice() {}
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline* previousPipeline = nullptr) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                           uint32_t meshCount, bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                        uint32_t instanceCount, bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                           const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0; // RenderSampleCount bits
    // What the device allows for a plain single-sample 2D texture of a format that is sampled and
    // copied to and from (what createTexture makes without flags); all zero when it makes none.
    virtual RenderTextureFormatLimits getTextureFormatLimits(RenderFormat format) const = 0;
    virtual bool isReservedQueryA() const = 0;
    virtual bool isReservedQueryB() const = 0;
};

struct RenderInterface {
    virtual ~RenderInterface() {}
    // The adapter named preferredDeviceName when one is, else the back end's best; null when no
    // native device could be made.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = std::string()) = 0;
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// The Vulkan back end; null when the loader or the instance failed.
std::unique_ptr<RenderInterface> createVulkanInterface();

#if defined(_WIN32)
// The Direct3D 12 back end exists on Windows only; elsewhere the factory is absent and callers
// report that the choice is not supported.
std::unique_ptr<RenderInterface> createD3D12Interface();
#endif

} // namespace glisk
