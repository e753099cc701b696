// The Vulkan back end of the graphics API layer: entry points through volk, memory through the
// Vulkan Memory Allocator, windows through SDL.
//
// [SECTION] Interface, device and native queues
// [SECTION] Resources and descriptor sets
// [SECTION] Queues, synchronisation and swap chain
// [SECTION] Command lists, framebuffers and query pools
// [SECTION] Shaders, pipeline layouts and pipelines
//
// Renderer-neutral code includes glisk/render_interface.h only; this header is for code that
// needs native handles (tools, tests). Threads: as render_interface.h says; the mutex of each
// native queue is the back end's only lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <volk.h>

#include "glisk/render_interface.h"

// Handles of the Vulkan Memory Allocator (its header stays out of this one).
typedef struct VmaAllocator_T* VmaAllocator;
// These repeat the allocator header's own opaque handle declarations; C++ accepts the same typedef
// twice, so a source may include both headers as long as the spellings agree exactly.
typedef struct VmaPool_T* VmaPool;
typedef struct VmaAllocation_T* VmaAllocation;

namespace glisk {

// Declared ahead because the types below point at one another: a VulkanQueue lists its command
// queues, while a command queue points back at its VulkanQueue and its device.
struct VulkanCommandQueue;
struct VulkanDevice;
struct VulkanInterface;
struct VulkanPool;

// Native form of a layer format: UNDEFINED for 0 and values past the table.
VkFormat toVk(RenderFormat format);
// Native form of a layer texture layout: UNDEFINED for values outside the table.
VkImageLayout toVk(RenderTextureLayout layout);

// ============================================================================================
// [SECTION] Interface, device and native queues
// ============================================================================================

struct VulkanInterface : RenderInterface {
    VkInstance instance = VK_NULL_HANDLE;
    RenderInterfaceCapabilities capabilities;
    // Its name fields are raw pointers that Vulkan does not copy into the struct, so the strings
    // behind them must live as long as appInfo is read.
    VkApplicationInfo appInfo = {};
    // getDeviceNames() returns a reference to this vector, so callers must not use the result
    // after the interface is gone.
    std::vector<std::string> deviceNames;
    bool debugUtilsEnabled = false;

    VulkanInterface();
    ~VulkanInterface() override;
    // The device keeps a raw pointer back to this interface in renderInterface, and a VkDevice
    // must be destroyed before its VkInstance, so the interface has to outlive the devices it
    // creates.
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
};

// One native queue. Its mutex serialises the submissions and presents of every command queue
// attached to it.
struct VulkanQueue {
    VkQueue queue = VK_NULL_HANDLE;
    // Held by pointer because std::mutex can be neither moved nor copied, while VulkanQueue has to
    // be movable to sit in a resizable vector. It starts null and must be allocated before the
    // first lock. Vulkan requires this exclusion itself: two threads may not submit to or present
    // on one VkQueue at the same time.
    std::unique_ptr<std::mutex> mutex;
    // Borrowed pointers. A command queue has to leave this set before it is destroyed, or the
    // entry dangles; changes are made under VulkanDevice::queueAttachMutex, not under the mutex
    // above.
    std::unordered_set<VulkanCommandQueue*> commandQueues;
};

// Owns the native device, the allocator and the native queues. The objects it creates keep raw
// pointers to it, directly or through their parent (a formatted view through its buffer, a swap
// chain through its command queue), so they must be destroyed first.
struct VulkanDevice : RenderDevice {
    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VmaAllocator allocator = nullptr;
    // Several slots may name the same family: hardware with a single family 0 gives 0, 0, 0. Zero
    // is a valid family index, so it cannot be read as a sign that a family is absent.
    uint32_t queueFamilyIndices[3] = {};                 // DIRECT, COMPUTE, COPY
    // The inner vector is by queue index, so a command queue with familyIndex 1 and queueIndex 0
    // belongs to queueFamilies[1][0]. VulkanCommandQueue::queue is a raw pointer to such an
    // element, so neither level may be resized while command queues exist.
    std::vector<std::vector<VulkanQueue>> queueFamilies; // by family index
    // Guards the command queues' attachment to the native queues (queues are made and destroyed
    // on several threads at once: the UI's beside the renderer's during set-up).
    std::mutex queueAttachMutex;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Vulkan requires the stride of shader binding table records to be a multiple of
    // shaderGroupHandleAlignment and each table region to start at a multiple of
    // shaderGroupBaseAlignment. Both limits vary by device and read zero until they have been
    // queried.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    // The NONE load and store operations leave an attachment's contents alone without counting as
    // an access, which suits read-only depth. They may be put in a render pass only where the
    // device offers them.
    bool loadStoreOpNoneSupported = false;
    // Vulkan accepts a null handle in a descriptor write only with the nullDescriptor feature
    // enabled; elsewhere a write has to name a real resource.
    bool nullDescriptorSupported = false;
    // Must be reset inside the destructor's body, before the allocator and the VkDevice go:
    // members are destroyed only after that body has run, when the buffer's allocation could no
    // longer be released.
    std::unique_ptr<RenderBuffer> nullBuffer;

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    // Order matters here: child objects first, then the VMA allocator, then the VkDevice, because
    // the allocator frees its memory blocks through the device.
    ~VulkanDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    // size is in bytes. Vulkan takes SPIR-V as 32-bit words, so a shader module's code size must
    // be a multiple of 4.
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    // Attaches a new layer queue to a native one instead of creating a VkQueue, since native
    // queues are fixed when the device is made. Several layer queues may therefore share a native
    // queue and its mutex.
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    // Fills buildInfo and records no command. The caller uses the result to provide the buffers,
    // then passes the same buildInfo to VulkanCommandList::buildBottomLevelAS.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    // The top-level counterpart: the filled buildInfo goes to buildTopLevelAS, which takes the
    // buffer holding the instances as a separate argument.
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    // The length of descriptorSets is not passed, so the array has to match what the pipeline
    // expects; VulkanRaytracingPipeline carries a descriptorSetCount.
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;
    RenderTextureFormatLimits getTextureFormatLimits(RenderFormat format) const override;
    bool isReservedQueryA() const override { return false; }
    bool isReservedQueryB() const override { return false; }

    // A render pass for one set of formats (UNDEFINED depth = none), owned by the caller; null
    // after printing the failure.
    VkRenderPass createRenderPass(const VkFormat* colorFormats, uint32_t colorFormatsCount, VkFormat depthFormat,
                                  VkSampleCountFlagBits sampleCount);
    // A pool for exactly one descriptor set; null after printing the failure.
    VkDescriptorPool createDescriptorPool(const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts, bool updateAfterBind);
    // Sizes count descriptors, not ranges: a set with one range of 3 sampled images and another of
    // 2 needs 5 of that type. The map overload holds one total per type, while this one takes a
    // ready array. updateAfterBind has to agree with the set layout, as Vulkan allocates an
    // update-after-bind layout only from a pool created with the matching flag.
    VkDescriptorPool createDescriptorPool(const VkDescriptorPoolSize* poolSizes, uint32_t poolSizesCount, bool updateAfterBind);
};

// ============================================================================================
// [SECTION] Resources and descriptor sets
// ============================================================================================

// A number no other object of the process had: descriptor sets tell by it whether a write
// names what the descriptor already holds (addresses and handles are reused once freed).
uint64_t nextObjectSerial();

struct VulkanBuffer : RenderBuffer {
    VkBuffer vk = VK_NULL_HANDLE;
    // The initialiser runs for both constructors below, so a default-constructed buffer is
    // numbered too.
    uint64_t serial = nextObjectSerial();
    VulkanDevice* device = nullptr;
    // Stays null for a buffer that does not come from a custom pool. When set, the pool is
    // borrowed and must outlive the buffer.
    VulkanPool* pool = nullptr;
    VmaAllocation allocation = nullptr;
    RenderBufferDesc desc;
    // Kept on the buffer and not in the command list, so it follows the order in which barriers
    // are recorded. Lists that use the same buffer should be submitted in that order, or the next
    // barrier waits on the wrong stages. Zero means no barrier has been recorded yet.
    uint32_t barrierStages = 0; // RenderBarrierStage of the last barrier

    // Leaves device null as well as the handles, so methods that work through the device must wait
    // until the fields are filled in.
    VulkanBuffer() = default;
    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string&) override {}
    // Vulkan gives an address only for a buffer created with the shader-device-address usage.
    uint64_t getDeviceAddress() const override;
    bool isReservedStateD() const override { return true; }
};

struct VulkanBufferFormattedView : RenderBufferFormattedView {
    VkBufferView vk = VK_NULL_HANDLE;
    uint64_t serial = nextObjectSerial();
    // Borrowed: the native view refers to this buffer's VkBuffer, so the formatted view must be
    // destroyed before the buffer.
    VulkanBuffer* buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

struct VulkanTexture : RenderTexture {
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    uint64_t serial = nextObjectSerial(); // taken again with every new image view
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT; // for views
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VmaAllocation allocation = nullptr;
    RenderTextureDesc desc;
    // Tells who destroys vk. An image allocated here belongs to the texture; one wrapped by the
    // VkImage constructor belongs to its swap chain, and destroying it through the texture would
    // release it twice.
    bool ownership = false;
    // The layout left by the last recorded barrier, from which the next one starts. Vulkan
    // requires a transition's old layout to be the image's real one or UNDEFINED, and UNDEFINED
    // lets the driver discard the contents. As with barrierStages, recording order and submission
    // order must agree.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    uint32_t barrierStages = 0;

    VulkanTexture() = default;
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image owned elsewhere (a swap-chain image).
    VulkanTexture(VulkanDevice* device, VkImage image);
    ~VulkanTexture() override;
    // Takes a new serial along with the view. Without it, a descriptor set that had already been
    // given this texture would treat the next write as a repeat, skip it and keep pointing at the
    // old view.
    void createImageView(VkFormat format);
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string&) override {}
    // The aspect barriers, copies and resolves use: depth (and stencil) for depth targets.
    VkImageAspectFlags barrierAspect() const;
};

struct VulkanTextureView : RenderTextureView {
    VkImageView vk = VK_NULL_HANDLE;
    uint64_t serial = nextObjectSerial();
    // Borrowed: the VkImageView refers to this texture's image, so the view must go first.
    VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;

    // aspect 0 takes the texture's view aspect; framebuffers pass depth and stencil for a
    // depth-stencil attachment, whose stencil must be reachable by clears.
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspect = 0);
    ~VulkanTextureView() override;
};

struct VulkanSampler : RenderSampler {
    VkSampler vk = VK_NULL_HANDLE;
    uint64_t serial = nextObjectSerial();
    VulkanDevice* device = nullptr;

    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
};

// A VMA memory pool. Buffers and textures made from it keep a pointer to it, and VMA requires a
// pool to be empty when destroyed, so they must be released before the pool.
struct VulkanPool : RenderPool {
    VmaPool vk = nullptr;
    VulkanDevice* device = nullptr;

    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

struct VulkanAccelerationStructure : RenderAccelerationStructure {
    // The handle describes a region of a buffer and has no memory of its own. That buffer is not
    // kept here, so the caller must keep it alive as long as the structure is in use.
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
};

// Maps the layer's flat descriptor numbers to native bindings. With ranges of 1, 4 and 2
// descriptors, rangeFirstIndex is 0, 1, 5 and descriptorCount is 7. Descriptor 3 then falls in
// range 1 at array element 3 - 1 = 2, descriptor 5 is element 0 of range 2, and descriptor 7 gives
// -1.
struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings; // one per range; immutable samplers not kept
    std::vector<uint32_t> rangeFirstIndex;                 // first descriptor number of each range
    uint32_t descriptorCount = 0;                          // numbers at or past this are out of range
    VulkanDevice* device = nullptr;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
    // The range a descriptor number falls in, or -1 when the number is out of range.
    int32_t rangeOf(uint32_t descriptorIndex) const;
};

struct VulkanDescriptorSet : RenderDescriptorSet {
    VkDescriptorSet vk = VK_NULL_HANDLE;
    // The set's own layout object, separate from those in VulkanPipelineLayout. Vulkan treats
    // identically defined layouts as compatible, so a set can be bound with a pipeline layout
    // whose matching entry was built from an equal description.
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    // Made for this one set, so destroying the pool frees the set too and vk needs no separate
    // release.
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    // The layout is part of what the descriptor holds, so a write with the same texture but
    // another layout is a change and must not be skipped.
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    // VulkanAccelerationStructure has no serial, unlike buffers, textures, views and samplers, so
    // its handle alone cannot tell a new structure from a freed one whose handle was reused.
    // Vulkan takes the handle through a struct chained to the write, which must stay alive until
    // the update call returns.
    void setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* accelerationStructure) override;

private:
    // Fills the target of one write; false (after printing why) when nothing may be written.
    bool prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
    // What each descriptor was last written with (object serials, offset, range, layout): a
    // write of the same is skipped. Grows to the highest index written.
    struct Written {
        // Equality compares these four fields, so whatever alters the native descriptor has to be
        // reflected in one of them, or a needed write is dropped. For example, writing buffer
        // serial 12 at offset 0 with range 256 twice skips the second write, while the same buffer
        // at offset 256 differs and goes through. Four zeros are the state of a descriptor not yet
        // written.
        uint64_t first = 0;
        uint64_t second = 0;
        uint64_t offset = 0;
        uint64_t range = 0;
        bool operator==(const Written&) const = default;
    };
    // True when the write differs from what the descriptor holds, which it then records.
    bool changes(uint32_t descriptorIndex, const Written& write);
    // Indexed by descriptor number. A number should pass prepareWrite before it reaches changes(),
    // which would otherwise grow this vector for an out-of-range index. Entries hold serials and
    // not pointers, so they need no clean-up when a resource is freed.
    std::vector<Written> written;
};

// ============================================================================================
// [SECTION] Queues, synchronisation and swap chain
// ============================================================================================

struct VulkanCommandFence : RenderCommandFence {
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
};

// Swap-chain acquire and present work with binary semaphores: one signal is consumed by one wait,
// and the semaphore must not be signalled again before that wait.
struct VulkanCommandSemaphore : RenderCommandSemaphore {
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
};

struct VulkanSwapChain;

struct VulkanCommandQueue : RenderCommandQueue {
    // Borrowed from the device's queueFamilies. Submissions and presents through this command
    // queue hold queue->mutex, because other command queues may share the same VkQueue.
    VulkanQueue* queue = nullptr;
    VulkanDevice* device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    // Borrowed pointers to the swap chains that present through this queue. A swap chain must be
    // removed before it is destroyed and must not outlive the queue, to which it points back.
    std::unordered_set<VulkanSwapChain*> swapChains;

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    // Detaching from queue->commandQueues has to happen under the device's queueAttachMutex, since
    // another thread may be creating a queue on the same native one.
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // In a typical frame the lists wait for the semaphore signalled by acquireTexture, signal the
    // one that present waits for, and signal the fence. Vulkan forbids recording a submitted list
    // again until its execution has finished, which the fence reports.
    void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
    bool isCommandFenceSignaled(RenderCommandFence* fence) override;
};

struct VulkanSwapChain : RenderSwapChain {
    RenderWindow window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    // Vulkan treats the requested image count as a minimum and may create more, so size per-image
    // data from getTextureCount() and not from the number asked for.
    uint32_t textureCount = 0;
    bool presentWaitEnabled = false;
    uint32_t maxFrameLatency = 0;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    // Being a member, it outlives the call that fills it, so pointers stored in it must not refer
    // to locals if it is used for a later creation.
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // A native swap chain's present mode is chosen at creation, hence two fields: the mode wanted
    // and the mode the current one was built with. With IMMEDIATE required and FIFO created,
    // presents still wait for vertical sync until the swap chain is rebuilt. FIFO is the default
    // because Vulkan guarantees it on every surface that can be presented to.
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    // IMMEDIATE and MAILBOX are optional per surface, so they may be requested only after the
    // surface has reported them.
    bool immediatePresentModeSupported = false;
    bool mailboxPresentModeSupported = false;
    // Vulkan requires non-zero present ids on one swap chain to keep increasing, and reads 0 as a
    // present without an id.
    uint64_t currentPresentId = 0;
    // These wrap images owned by the native swap chain and are dropped with it. Pointers from
    // getTexture(), and framebuffers or views made over them, must not be used after that.
    std::vector<std::unique_ptr<VulkanTexture>> textures;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;
    // textureIndex must be the one acquireTexture returned, and Vulkan requires the image to be in
    // the present layout by then, so the barrier to it belongs in a list executed before this
    // call.
    bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool isReservedStateA() const override { return true; }
    uint32_t getReservedValueB() const override { return 0; }
    uint32_t getReservedValueC() const override { return 0; }
    // The GPU must have finished with the old images first. Framebuffers over the swap-chain
    // textures have to be made again afterwards, and sizes read again.
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return textureCount; }
    // Indices need not come in order. The index can be returned before the image is ready, so work
    // that writes to the image must wait for signalSemaphore.
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return window; }
    // A minimised window has a drawable size of 0 x 0, and Vulkan cannot create a swap chain with
    // a zero extent, so callers should check this before acquiring or drawing.
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

    // The window's drawable size in pixels; 0 x 0 while it is minimised.
    void getWindowSize(uint32_t& dstWidth, uint32_t& dstHeight) const;

private:
    // Image views must be destroyed before the swap chain that owns their images.
    void releaseImageViews();
    // Drops the native swap chain and every texture that wraps one of its images.
    void releaseSwapChain();
};

// ============================================================================================
// [SECTION] Command lists, framebuffers and query pools
// ============================================================================================

struct VulkanPipelineLayout;

struct VulkanFramebuffer : RenderFramebuffer {
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    // Belongs to this framebuffer, as createRenderPass leaves ownership with its caller. It is a
    // different object from a graphics pipeline's render pass; Vulkan lets them work together when
    // attachment formats and sample counts match.
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // Attachments are borrowed, and the native framebuffer refers to their views, so the textures
    // must outlive the framebuffer.
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    // Covers both depth and stencil, whereas the texture's own view may have a single aspect
    // through which a stencil clear could not reach the stencil data.
    std::unique_ptr<VulkanTextureView> depthView; // made for a depth-stencil attachment
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

struct VulkanQueryPool : RenderQueryPool {
    VulkanDevice* device = nullptr;
    VkQueryPool vk = VK_NULL_HANDLE;
    // Sized to the query count, which getCount() reads back. The call order is resetQueryPool,
    // writeTimestamp, submission and fence wait, queryResults, then getResults(), whose pointer
    // refers to this storage and shows new values after the next queryResults.
    std::vector<uint64_t> results;

    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }
};

struct VulkanCommandList : RenderCommandList {
    VkCommandBuffer vk = VK_NULL_HANDLE;
    // Vulkan command pools may not be used by two threads at once, even through different command
    // buffers. Holding a pool per list lets separate lists be recorded in parallel without a lock.
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VulkanDevice* device = nullptr;
    // The render pass starts late: setFramebuffer chooses the target, and checkActiveRenderPass
    // begins the pass when drawing needs it. Switching targets must end the running pass first, as
    // its attachments are fixed when it begins.
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    // One layout per bind point, since Vulkan keeps compute, graphics and ray tracing bindings
    // apart. Set the matching layout before push constants or descriptor sets, because both are
    // recorded against it.
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    // Null when no render-pass instance is open; checkActiveRenderPass and endActiveRenderPass
    // decide by it. It must be null again before the command buffer is ended.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    explicit VulkanCommandList(VulkanCommandQueue* commandQueue);
    ~VulkanCommandList() override;
    void begin() override;
    void end() override;
    // Besides recording the native barrier, this is where the stage and layout tracking on buffers
    // and textures moves on, so a layout change made by native calls outside it would leave the
    // tracked layout stale.
    void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    // Vulkan forbids dispatches inside a render pass, and likewise copies, resolves, ray tracing,
    // acceleration structure builds and query resets, so an open pass has to be ended before them.
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    // baseVertexLocation is signed and is added to the index after it is fetched: index 5 with
    // base 100 reads vertex 105.
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    // Has no effect on this back end; graphics resources must be bound through
    // setGraphicsDescriptorSet.
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    // The three floats are in vkCmdSetDepthBias order, constant factor, clamp, slope factor.
    // Swapping two of them compiles without complaint.
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    // The source must be multisampled and the destination single-sampled, with the same format, as
    // vkCmdResolveImage demands.
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture* srcTexture,
                              const RenderRect* srcRect, RenderResolveMode resolveMode) override;
    // The scratch buffer must not be shared with a build that may run at the same time, and a
    // barrier is needed before the result is read.
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    // The bottom-level structures named by the instances must be built, with a barrier after them,
    // before this build reads them.
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                         RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture*) override {}
    // Vulkan requires a query to be reset before a timestamp is written to it again.
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;
    // Begins the render-pass instance of the current framebuffer unless one is active, for
    // code that records native drawing commands into the list (the inspector).
    void checkActiveRenderPass();

private:
    // Must tolerate having no open pass, since a list may record copies or dispatches without
    // having drawn.
    void endActiveRenderPass();
    // Shared by the compute, graphics and ray tracing variants, with kindStages naming the stages
    // of the caller's bind point. Vulkan requires the stage flags of a push to cover those
    // declared for the range it touches, and offset and size to be multiples of 4.
    void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags kindStages, uint32_t rangeIndex, const void* data,
                       uint32_t offset, uint32_t size);
    // setIndex counts along layout->descriptorSetLayouts, and the set must have been made with a
    // layout compatible with the entry there.
    void bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout, RenderDescriptorSet* descriptorSet,
                           uint32_t setIndex);
};

// ============================================================================================
// [SECTION] Shaders, pipeline layouts and pipelines
// ============================================================================================

struct VulkanShader : RenderShader {
    // Needed only while pipelines are being created from it; a finished pipeline keeps working
    // after the shader is destroyed.
    VkShaderModule vk = VK_NULL_HANDLE;
    // An owned copy, because the name is needed again at pipeline creation, when the caller's
    // string may be gone.
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format);
    ~VulkanShader() override;
    void isReservedStateE() const override {}
};

struct VulkanPipelineLayout : RenderPipelineLayout {
    VkPipelineLayout vk = VK_NULL_HANDLE;
    // The rangeIndex argument of the push-constant setters selects an entry here.
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;

    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
};

struct VulkanPipeline : RenderPipeline {
    VulkanDevice* device = nullptr;
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    // Null until a derived constructor creates the pipeline. The base destructor releases it, so
    // VulkanComputePipeline and VulkanRaytracingPipeline need no destructor of their own.
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanPipeline(VulkanDevice* device, RenderPipelineType type) : device(device), type(type) {}
    ~VulkanPipeline() override;
    void setName(const std::string&) const override {}
    // Returns a default-constructed program whatever the name; VulkanRaytracingPipeline overrides
    // it, as it has named programs to look up.
    RenderPipelineProgram getProgram(const std::string&) const override { return RenderPipelineProgram(); }
    bool isReservedStateF() const override { return true; }
};

struct VulkanComputePipeline : VulkanPipeline {
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
};

struct VulkanGraphicsPipeline : VulkanPipeline {
    // Owned here and released by the derived destructor, which runs before the base destroys the
    // pipeline. Vulkan allows that order, as a pipeline does not need the render pass object after
    // creation.
    VkRenderPass renderPass = VK_NULL_HANDLE;

    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
};

struct VulkanRaytracingPipeline : VulkanPipeline {
    // Filled at construction and read by getProgram, whose results callers use to lay out the
    // groups given to setShaderBindingTableInfo.
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc,
                             const RenderPipeline* previousPipeline);
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

} // namespace glisk
