// Vulkan buffers, textures, views, samplers, pools, acceleration structures, descriptor sets and
// the build-info helpers.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "glisk/render_counters.h"
#include "glisk/vulkan/render_vulkan_rules.h"
#include "vulkan_internal.h"

#include <vk_mem_alloc.h>

namespace glisk {

namespace {

// Per-thread scratch arrays, cleared and refilled on each call.
thread_local std::vector<VkSampler> t_immutableSamplers;
thread_local std::vector<uint32_t> t_primitiveCounts;
thread_local std::vector<uint8_t> t_groupHandles;

// With VMA's automatic usage, memory may be mapped only if a host access flag is set, so a buffer
// in the DEFAULT heap can't be mapped. Sequential write suits memory the CPU only fills in order,
// and random access suits memory it reads back.
VmaAllocationCreateInfo allocationInfoFor(RenderHeapType heapType, bool committed) {
    VmaAllocationCreateInfo info = {};
    info.usage = VMA_MEMORY_USAGE_AUTO;
    switch (heapType) {
    case RenderHeapType::DEFAULT: info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT; break;
    case RenderHeapType::READBACK: info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT; break;
    case RenderHeapType::GPU_UPLOAD:
        info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
        // Both properties are required rather than preferred, so the allocation fails on a device
        // without memory that is device-local and visible to the CPU.
        info.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default: break;
    }
    if (committed) info.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    return info;
}

// Picks the type of a texture's own view from its layer count. A cube texture with 6 layers
// becomes a 2D array here; a cube view has to be made through createTextureView().
VkImageViewType viewTypeFor(RenderTextureDimension dimension, uint32_t layers) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return layers >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureDimension::TEXTURE_2D: return layers >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureDimension::TEXTURE_3D: return VK_IMAGE_VIEW_TYPE_3D;
    default: return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

} // namespace

// --- buffers -------------------------------------------------------------------------------------

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
    VkBufferCreateInfo bufferInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = desc.size;
    bufferInfo.usage = toVkBufferUsage(desc.flags, desc.heapType, device->capabilities.bufferDeviceAddress);
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    VmaAllocationCreateInfo allocationInfo = allocationInfoFor(desc.heapType, desc.committed);
    // With a custom pool VMA takes the memory type from the pool and ignores the usage and the
    // required and preferred properties set above.
    if (pool != nullptr) allocationInfo.pool = pool->vk;

    const VkDeviceSize alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    VkResult res;
    // Shader binding table addresses must be multiples of the device's base alignment, which
    // ordinary buffer creation doesn't promise. An alignment of 0 takes the plain path.
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) && alignment != 0) {
        res = GLISK_VK("vmaCreateBuffer", vmaCreateBufferWithAlignment(device->allocator, &bufferInfo, &allocationInfo, alignment,
                                                                       &vk, &allocation, nullptr));
    } else {
        res = GLISK_VK("vmaCreateBuffer",
                       vmaCreateBuffer(device->allocator, &bufferInfo, &allocationInfo, &vk, &allocation, nullptr));
    }
    if (res != VK_SUCCESS) {
        printVkFailure("vmaCreateBuffer", res);
        // Null handles mark a failed buffer: the destructor skips it, map() returns null and
        // getDeviceAddress() returns 0.
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) vmaDestroyBuffer(device->allocator, vk, allocation);
}

// Both parameters are ignored, and the whole allocation is mapped. VMA counts maps, so each
// successful call needs its own unmap().
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    if (allocation == nullptr) return nullptr;
    void* data = nullptr;
    VkResult res = GLISK_VK("vmaMapMemory", vmaMapMemory(device->allocator, allocation, &data));
    if (res != VK_SUCCESS) {
        printVkFailure("vmaMapMemory", res);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) {
    if (allocation != nullptr) vmaUnmapMemory(device->allocator, allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

// Returns 0 when the buffer failed or the device lacks the feature. The build-info code below adds
// offsets to this value without checking it.
uint64_t VulkanBuffer::getDeviceAddress() const {
    if (vk == VK_NULL_HANDLE || !device->capabilities.bufferDeviceAddress) return 0;
    VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

// The view covers the whole buffer from offset 0. It keeps a pointer to the buffer and reaches the
// device through it even in its destructor, so the buffer must outlive the view.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    VkBufferViewCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    info.buffer = buffer->vk;
    info.format = toVk(format);
    info.offset = 0;
    info.range = buffer->desc.size;
    VkResult res = GLISK_VK("vkCreateBufferView", vkCreateBufferView(buffer->device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateBufferView", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) vkDestroyBufferView(buffer->device->vk, vk, nullptr);
}

// --- textures ------------------------------------------------------------------------------------

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), desc(desc), ownership(true) {
    this->desc.optimizedClearValue = nullptr; // the caller's pointer is not kept
    imageFormat = toVk(desc.format);
    // A depth texture gets a depth-only view even when its format also has stencil, since a view
    // that shaders sample may have only one of the two aspects. barrierAspect() adds the stencil
    // part for barriers.
    aspect = (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    imageSubresourceRange = {aspect, 0, desc.mipLevels, 0, desc.arraySize};

    VkImageCreateInfo imageInfo = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: imageInfo.imageType = VK_IMAGE_TYPE_1D; break;
    case RenderTextureDimension::TEXTURE_2D: imageInfo.imageType = VK_IMAGE_TYPE_2D; break;
    case RenderTextureDimension::TEXTURE_3D: imageInfo.imageType = VK_IMAGE_TYPE_3D; break;
    default: imageInfo.imageType = VK_IMAGE_TYPE_MAX_ENUM; break;
    }
    imageInfo.format = imageFormat;
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // Vulkan's sample count flags have the same values as the counts, so 4 samples becomes
    // VK_SAMPLE_COUNT_4_BIT by a cast. The count must be a power of two.
    imageInfo.samples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    imageInfo.tiling =
        desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    // Copies and sampling are allowed on each texture created here. Storage and attachment use is
    // added only on request, as not all formats support it.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE) imageInfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    // Custom sample locations on a depth image need this flag at creation; it can't be added
    // later.
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled) {
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    // Without this flag Vulkan doesn't allow a cube view of the image.
    if (desc.flags & RenderTextureFlag::CUBE) imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    VmaAllocationCreateInfo allocationInfo = {};
    allocationInfo.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    if (pool != nullptr) allocationInfo.pool = pool->vk;
    if (desc.committed) allocationInfo.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;

    VkResult res =
        GLISK_VK("vmaCreateImage", vmaCreateImage(device->allocator, &imageInfo, &allocationInfo, &vk, &allocation, nullptr));
    if (res != VK_SUCCESS) {
        printVkFailure("vmaCreateImage", res);
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
        // Returning here leaves the view null as well, as there is no image to make it from.
        return;
    }
    createImageView(imageFormat);
}

// Wraps an image owned by someone else, such as a swap chain. No view is made yet: the caller
// fills in the description and subresource range, then calls createImageView().
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device), ownership(false) {}

VulkanTexture::~VulkanTexture() {
    if (imageView != VK_NULL_HANDLE) vkDestroyImageView(device->vk, imageView, nullptr);
    // A wrapped image is left alone and only its view is destroyed. An image created here is freed
    // together with its memory.
    if (ownership && vk != VK_NULL_HANDLE) vmaDestroyImage(device->allocator, vk, allocation);
}

// Hands out numbers from 1 upwards, unique across threads, which leaves 0 free to mean "none".
// Descriptor sets compare these instead of handles, because a driver may give a new object the
// handle value of a destroyed one.
uint64_t nextObjectSerial() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void VulkanTexture::createImageView(VkFormat format) {
    // Each new view takes a new serial, so a descriptor set that recorded the former view sees a
    // change and writes the descriptor again. An existing view must be destroyed first, since its
    // handle is overwritten below.
    serial = nextObjectSerial();
    VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = vk;
    info.viewType = viewTypeFor(desc.dimension, desc.arraySize);
    info.format = format;
    info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY};
    info.subresourceRange = imageSubresourceRange;
    VkResult res = GLISK_VK("vkCreateImageView", vkCreateImageView(device->vk, &info, nullptr, &imageView));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateImageView", res);
        imageView = VK_NULL_HANDLE;
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& desc) {
    return std::make_unique<VulkanTextureView>(this, desc);
}

// Gives the aspects a barrier has to name. For a combined depth and stencil format both are
// needed, because Vulkan by default changes their layout together.
VkImageAspectFlags VulkanTexture::barrierAspect() const {
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        if (desc.format == RenderFormat::D32_FLOAT_S8_UINT) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        return VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspect)
    : texture(texture), desc(desc) {
    const uint32_t textureLayers = texture->desc.arraySize;
    const uint32_t textureLevels = texture->desc.mipLevels;
    // Limits the request to what the texture has left after the first slice, and the comparison
    // keeps the unsigned subtraction from wrapping. For 10 levels, a mipSlice of 8 and 4 levels
    // requested, the view gets min(2, 4) = 2.
    const uint32_t layers = std::min(textureLayers > desc.arraySlice ? textureLayers - desc.arraySlice : 0, desc.arraySize);
    const uint32_t levels = std::min(textureLevels > desc.mipSlice ? textureLevels - desc.mipSlice : 0, desc.mipLevels);

    VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = texture->vk;
    switch (desc.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        info.viewType = layers >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        info.viewType = layers >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        break;
    case RenderTextureViewDimension::TEXTURE_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // A cube has 6 faces, so 6 layers make a single cube, while 12 make an array of two.
        info.viewType = layers >= 7 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
        break;
    default: info.viewType = VK_IMAGE_VIEW_TYPE_MAX_ENUM; break;
    }
    info.format = toVk(desc.format);
    info.components = {toVk(desc.componentMapping.r), toVk(desc.componentMapping.g), toVk(desc.componentMapping.b),
                       toVk(desc.componentMapping.a)};
    // An aspect of 0 means the texture's own. A caller can pass another one, for instance to view
    // the stencil part of a combined format.
    info.subresourceRange = {aspect != 0 ? aspect : texture->aspect, desc.mipSlice, levels, desc.arraySlice, layers};
    VkResult res = GLISK_VK("vkCreateImageView", vkCreateImageView(texture->device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateImageView", res);
        vk = VK_NULL_HANDLE;
    }
}

// The device is reached through the texture, so a view must be destroyed before the texture it was
// made from.
VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) vkDestroyImageView(texture->device->vk, vk, nullptr);
}

// --- samplers and pools --------------------------------------------------------------------------

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
    VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = toVk(desc.magFilter);
    info.minFilter = toVk(desc.minFilter);
    info.mipmapMode = toVk(desc.mipmapMode);
    info.addressModeU = toVk(desc.addressU);
    info.addressModeV = toVk(desc.addressV);
    info.addressModeW = toVk(desc.addressW);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    info.maxAnisotropy = float(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.compareOp = toVk(desc.comparisonFunc);
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    info.borderColor = toVk(desc.borderColor);
    info.unnormalizedCoordinates = VK_FALSE;
    VkResult res = GLISK_VK("vkCreateSampler", vkCreateSampler(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateSampler", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) vkDestroySampler(device->vk, vk, nullptr);
}

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
    VmaAllocationCreateInfo allocationInfo = {};
    // VMA's automatic usage needs a buffer or image description, and vmaFindMemoryTypeIndex gets
    // none. The memory properties are therefore spelled out, including host visibility for the
    // upload and readback heaps.
    allocationInfo.usage = VMA_MEMORY_USAGE_UNKNOWN;
    switch (desc.heapType) {
    case RenderHeapType::UPLOAD:
        allocationInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
        allocationInfo.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    case RenderHeapType::READBACK:
        allocationInfo.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
        allocationInfo.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    case RenderHeapType::DEFAULT: allocationInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    default: break;
    }
    uint32_t memoryTypeIndex = 0;
    // UINT32_MAX rules out no memory type in advance, so the choice rests on the flags set above.
    VkResult res = GLISK_VK("vmaFindMemoryTypeIndex",
                            vmaFindMemoryTypeIndex(device->allocator, UINT32_MAX, &allocationInfo, &memoryTypeIndex));
    if (res != VK_SUCCESS) {
        printVkFailure("vmaFindMemoryTypeIndex", res);
        return;
    }
    VmaPoolCreateInfo poolInfo = {};
    poolInfo.memoryTypeIndex = memoryTypeIndex;
    // The linear algorithm places allocations one after another, which is cheap but reclaims space
    // well only if they are freed in a suitable order, such as all at once.
    poolInfo.flags = desc.useLinearAlgorithm ? VMA_POOL_CREATE_LINEAR_ALGORITHM_BIT : 0;
    poolInfo.minBlockCount = desc.minBlockCount;
    // VMA reads a maximum of 0 as no limit.
    poolInfo.maxBlockCount = desc.maxBlockCount;
    res = GLISK_VK("vmaCreatePool", vmaCreatePool(device->allocator, &poolInfo, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vmaCreatePool", res);
        vk = nullptr;
    }
}

// Buffers and textures made from the pool must be destroyed first, as their memory lies in it.
VulkanPool::~VulkanPool() {
    if (vk != nullptr) vmaDestroyPool(device->allocator, vk);
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

// --- acceleration structures -------------------------------------------------------------------

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type) {
    VkAccelerationStructureCreateInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    // The structure lives inside the caller's buffer at the given offset. It doesn't own that
    // buffer, which must stay alive for as long as the structure is used.
    info.buffer = desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL: info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR; break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL: info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR; break;
    default: info.type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR; break;
    }
    if (!device->capabilities.raytracing) {
        // The device has no ray tracing: the entry point was never loaded.
        printVkFailure("vkCreateAccelerationStructureKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    VkResult res =
        GLISK_VK("vkCreateAccelerationStructureKHR", vkCreateAccelerationStructureKHR(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateAccelerationStructureKHR", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
}

// --- descriptor sets -----------------------------------------------------------------------------

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device) {
    // The array is shared by all layouts built on this thread, so its contents matter only until
    // the layout has been created.
    t_immutableSamplers.clear();
    // Reserve first so that the binding records may point into the array.
    uint32_t samplerTotal = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        if (desc.descriptorRanges[i].immutableSampler != nullptr) samplerTotal += desc.descriptorRanges[i].count;
    }
    // The bindings take pointers into this array while it is still growing. A reallocation would
    // leave the earlier ones dangling, so the full size is reserved first.
    t_immutableSamplers.reserve(samplerTotal);

    setBindings.resize(desc.descriptorRangesCount);
    rangeFirstIndex.resize(desc.descriptorRangesCount);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        VkDescriptorSetLayoutBinding& binding = setBindings[i];
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        binding.pImmutableSamplers = nullptr;
        if (range.immutableSampler != nullptr) {
            const size_t first = t_immutableSamplers.size();
            for (uint32_t j = 0; j < range.count; j++) {
                const VulkanSampler* sampler = static_cast<const VulkanSampler*>(range.immutableSampler[j]);
                t_immutableSamplers.push_back(sampler != nullptr ? sampler->vk : VK_NULL_HANDLE);
            }
            // Points at this range's own samplers: if two earlier ranges added 1 and 3 samplers,
            // this one starts at element 4.
            binding.pImmutableSamplers = t_immutableSamplers.data() + first;
        }
        // Descriptors are numbered in one sequence over all ranges. Ranges of 1 and 2 descriptors
        // followed by a boundless one of size 100 start at 0, 1 and 3, for a total of 103.
        rangeFirstIndex[i] = descriptorCount;
        const bool boundless = desc.lastRangeIsBoundless && i + 1 == desc.descriptorRangesCount;
        // The boundless range holds only the descriptors the set was allocated with.
        descriptorCount += boundless ? std::max(desc.boundlessRangeSize, 1u) : range.count;
    }

    VkDescriptorSetLayoutCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(setBindings.size());
    info.pBindings = setBindings.data();
    std::vector<VkDescriptorBindingFlags> bindingFlags;
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
        bindingFlags.assign(desc.descriptorRangesCount, 0);
        // Only the last binding gets these flags: its size is chosen when the set is allocated, it
        // may contain unwritten descriptors, and it may be updated after the set is bound. Vulkan
        // allows a variable count only on the binding with the highest number.
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.bindingCount = uint32_t(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        info.pNext = &flagsInfo;
        // A layout with this flag can only be allocated from a pool created for update after bind,
        // so VulkanDescriptorSet passes the same condition to createDescriptorPool().
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }
    VkResult res = GLISK_VK("vkCreateDescriptorSetLayout", vkCreateDescriptorSetLayout(device->vk, &info, nullptr, &vk));
    // The bindings are kept for prepareWrite(), but the sampler array is reused by the next layout
    // on this thread. The pointers are cleared so that none of them outlives its data.
    for (VkDescriptorSetLayoutBinding& binding : setBindings)
        binding.pImmutableSamplers = nullptr;
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateDescriptorSetLayout", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
}

// Finds the range that contains an index by looking for the first range that starts after it and
// stepping back one. With starts 0, 3 and 4, index 3 finds the start 4 at position 2 and returns
// 1. An empty range shares its start with the next one, and the step back lands on the later,
// non-empty one. Returns -1 past the end.
int32_t VulkanDescriptorSetLayout::rangeOf(uint32_t descriptorIndex) const {
    if (descriptorIndex >= descriptorCount || rangeFirstIndex.empty()) return -1;
    const auto it = std::upper_bound(rangeFirstIndex.begin(), rangeFirstIndex.end(), descriptorIndex);
    return int32_t(it - rangeFirstIndex.begin()) - 1;
}

VkDescriptorPool VulkanDevice::createDescriptorPool(const VkDescriptorPoolSize* poolSizes, uint32_t poolSizesCount,
                                                    bool updateAfterBind) {
    VkDescriptorPoolCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.flags = updateAfterBind ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
    // Each pool serves a single set, so destroying the pool is also how that set is freed.
    info.maxSets = 1;
    info.poolSizeCount = poolSizesCount;
    info.pPoolSizes = poolSizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkResult res = GLISK_VK("vkCreateDescriptorPool", vkCreateDescriptorPool(vk, &info, nullptr, &pool));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateDescriptorPool", res);
        return VK_NULL_HANDLE;
    }
    return pool;
}

VkDescriptorPool VulkanDevice::createDescriptorPool(const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                                    bool updateAfterBind) {
    // Turns the map into the array Vulkan expects and calls the other overload. The order of the
    // entries doesn't matter to Vulkan.
    std::vector<VkDescriptorPoolSize> sizes;
    for (const auto& [type, count] : typeCounts)
        sizes.push_back({type, count});
    return createDescriptorPool(sizes.data(), uint32_t(sizes.size()), updateAfterBind);
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device) {
    // Per-type counts in a small fixed array (a set uses few types).
    VkDescriptorPoolSize sizes[16];
    uint32_t sizeCount = 0;
    const bool boundless = desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0;
    // Must follow the same rule as the layout's descriptorCount, at least 1 even for a requested
    // 0. Otherwise rangeOf() would accept indices that the set has no room for.
    const uint32_t boundlessCount = std::max(desc.boundlessRangeSize, 1u);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        const VkDescriptorType type = toVk(range.type);
        const uint32_t count = (boundless && i + 1 == desc.descriptorRangesCount) ? boundlessCount : range.count;
        if (count == 0) continue; // pool sizes must not be empty
        uint32_t s = 0;
        // Ranges of the same type are merged into one entry: two ranges of one type with 4 and 8
        // descriptors give a single entry of 12.
        while (s < sizeCount && sizes[s].type != type)
            s++;
        if (s == sizeCount) {
            if (sizeCount == std::size(sizes)) continue;
            sizes[sizeCount++] = {type, 0};
        }
        sizes[s].descriptorCount += count;
    }

    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    // Each early return leaves vk null, which makes prepareWrite() refuse writes to this set.
    if (setLayout->vk == VK_NULL_HANDLE) return;

    if (sizeCount == 0) {
        // A set with no descriptors still needs a pool to allocate from.
        sizes[sizeCount++] = {VK_DESCRIPTOR_TYPE_SAMPLER, 1};
    }
    descriptorPool = device->createDescriptorPool(sizes, sizeCount, boundless);
    if (descriptorPool == VK_NULL_HANDLE) return;

    VkDescriptorSetAllocateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->vk;
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    // Tells Vulkan how many descriptors the variable-sized last binding really gets. The pool was
    // sized with the same number, so the two must stay equal.
    if (boundless) {
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &boundlessCount;
        info.pNext = &countInfo;
    }
    VkResult res = GLISK_VK("vkAllocateDescriptorSets", vkAllocateDescriptorSets(device->vk, &info, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkAllocateDescriptorSets", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    // Destroying the pool frees the set with it, so vk needs no call of its own. The layout is
    // released afterwards.
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    setLayout.reset();
}

// Compares a write with the last one recorded for the index and stores it if it differs. The list
// grows on demand to the highest index used. Since the record is stored at once, a caller that
// gets true must go on to update the descriptor, or the same write would be skipped next time.
bool VulkanDescriptorSet::changes(uint32_t descriptorIndex, const Written& write) {
    if (descriptorIndex >= written.size()) {
        written.resize(descriptorIndex + 1);
    } else if (written[descriptorIndex] == write) {
        return false;
    }
    written[descriptorIndex] = write;
    return true;
}

// Translates a flat descriptor index into a binding and an array element, and takes the type from
// the layout. With ranges starting at 0 and 3, index 5 becomes element 2 of the second range. The
// caller still has to attach the buffer, image or other data.
bool VulkanDescriptorSet::prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const {
    if (vk == VK_NULL_HANDLE) return false;
    const int32_t range = setLayout->rangeOf(descriptorIndex);
    if (range < 0) {
        log::printf(log::Category::Graphics, log::Level::Error,
                    "Descriptor index %u is past the end of a set of %u descriptors.\n", descriptorIndex,
                    setLayout->descriptorCount);
        return false;
    }
    const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[range];
    write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    write.dstArrayElement = descriptorIndex - setLayout->rangeFirstIndex[range];
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    return true;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    if (buffer == nullptr) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    const VulkanBuffer* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    VkDescriptorBufferInfo bufferInfo = {};
    VkBufferView texelView = VK_NULL_HANDLE;
    Written record;
    // Texel buffers are bound through a formatted view, which carries its own range, so bufferSize
    // and the structured view play no part here. Without a formatted view the call does nothing.
    if (write.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
        write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER) {
        if (bufferFormattedView == nullptr) return;
        const auto* view = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView);
        texelView = view->vk;
        write.pTexelBufferView = &texelView;
        record = {view->serial, 0, 0, 0};
    } else {
        bufferInfo.buffer = vulkanBuffer->vk;
        // The first element is turned into bytes, widened to 64 bits before multiplying: a stride
        // of 16 and element 10 give offset 160.
        bufferInfo.offset = bufferStructuredView != nullptr
                                ? uint64_t(bufferStructuredView->structureByteStride) * bufferStructuredView->firstElement
                                : 0;
        // A size of 0 means everything from the offset to the end of the buffer.
        bufferInfo.range = bufferSize != 0 ? bufferSize : VK_WHOLE_SIZE;
        write.pBufferInfo = &bufferInfo;
        record = {vulkanBuffer->serial, 0, bufferInfo.offset, bufferInfo.range};
    }
    // Offset and range are part of the record, so binding another part of the same buffer still
    // counts as a change.
    if (!changes(descriptorIndex, record)) return;
    // Outside the boundless range, Vulkan forbids updating a descriptor while submitted work still
    // uses the set. Callers must wait for that work or use another set.
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
    renderCounters().descriptorWrites.fetch_add(1, std::memory_order_relaxed);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                                     const RenderTextureView* textureView) {
    if (texture == nullptr) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    VkDescriptorImageInfo imageInfo = {};
    // Without an explicit view the texture's own one is used, which covers all its levels and
    // layers.
    imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                 : static_cast<const VulkanTexture*>(texture)->imageView;
    imageInfo.imageLayout = toVk(textureLayout);
    write.pImageInfo = &imageInfo;
    // A serial of 0 records that the texture's own view was used, so switching between that and an
    // explicit view is seen as a change.
    const uint64_t viewSerial = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->serial : 0;
    if (!changes(descriptorIndex,
                 {static_cast<const VulkanTexture*>(texture)->serial, viewSerial, uint64_t(textureLayout) + 1, 0})) {
        return;
    }
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
    renderCounters().descriptorWrites.fetch_add(1, std::memory_order_relaxed);
}

// Samplers don't change after creation, so the serial alone identifies what was written.
void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    VkDescriptorImageInfo imageInfo = {};
    imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    write.pImageInfo = &imageInfo;
    if (!changes(descriptorIndex, {static_cast<const VulkanSampler*>(sampler)->serial, 0, 0, 0})) return;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
    renderCounters().descriptorWrites.fetch_add(1, std::memory_order_relaxed);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    // Acceleration structures have no pointer field in the write itself and are passed through a
    // chained structure. It must stay alive until the update call returns.
    VkWriteDescriptorSetAccelerationStructureKHR asWrite = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    asWrite.accelerationStructureCount = 1;
    asWrite.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    write.pNext = &asWrite;
    // Unlike the other setters, this one doesn't consult the record of earlier writes, so a
    // repeated call with the same structure updates the descriptor again.
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
    renderCounters().descriptorWrites.fetch_add(1, std::memory_order_relaxed);
}

// --- build infos ---------------------------------------------------------------------------------

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                             uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    // The geometry array is stored inside buildInfo, so it remains available after this call. It
    // is addressed in place below, so the bytes must not be resized while that pointer is in use.
    buildInfo.buildData.resize(sizeof(VkAccelerationStructureGeometryKHR) * meshCount);
    // The stored bytes are this Vulkan structure itself, so the build stops if its size on a
    // platform isn't the expected 96.
    static_assert(sizeof(VkAccelerationStructureGeometryKHR) == 96);
    VkAccelerationStructureGeometryKHR* geometries =
        reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    t_primitiveCounts.clear();
    uint32_t primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        VkAccelerationStructureGeometryKHR& g = geometries[i];
        g = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Makes an any-hit shader run at most once per triangle and ray. Without it the driver may
        // call it more often, which matters for shaders that count or accumulate.
        g.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) g.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        VkAccelerationStructureGeometryTrianglesDataKHR& t = g.geometry.triangles;
        t = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR};
        t.vertexFormat = toVk(mesh.vertexFormat);
        t.vertexData.deviceAddress =
            mesh.vertexBuffer.ref != nullptr ? mesh.vertexBuffer.ref->getDeviceAddress() + mesh.vertexBuffer.offset : 0;
        t.vertexStride = mesh.vertexStride;
        // Vulkan wants the highest vertex index, not the count: 24 vertices give 23. The check
        // keeps an empty mesh from wrapping around to the largest 32-bit value.
        t.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        if (mesh.indexBuffer.ref != nullptr) {
            t.indexType = toVkIndexType(mesh.indexFormat);
            t.indexData.deviceAddress = mesh.indexBuffer.ref->getDeviceAddress() + mesh.indexBuffer.offset;
        } else {
            // With no index buffer, the vertices are taken in order, three to a triangle.
            t.indexType = VK_INDEX_TYPE_NONE_KHR;
        }
        const uint32_t triangles = vulkanMeshTriangleCount(mesh);
        // The size query needs one count per geometry, in the same order as the geometries, while
        // buildInfo keeps only their sum.
        t_primitiveCounts.push_back(triangles);
        primitiveCount += triangles;
    }
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;

    if (!capabilities.raytracing) return; // the sizes need a device that traces rays
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    // Vulkan doesn't allow both preferences at once, so the caller should set at most one of them.
    geometryInfo.flags = (preferFastTrace ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR : 0) |
                         (preferFastBuild ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR : 0);
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // Asks for the sizes of a build on the GPU. The query looks at formats, flags and counts but
    // not at the buffers' contents, so the vertex data needn't be uploaded yet.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            t_primitiveCounts.data(), &sizes);
    // Vulkan requires an acceleration structure to start at a multiple of 256 within its buffer.
    // Sizes in steps of 256 let several be placed one after another.
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                          uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    // Vulkan's instance record is 64 bytes, so 3 instances take 192 bytes and the third starts at
    // 128. The count is widened before multiplying so that a large one can't overflow 32 bits.
    buildInfo.instancesBufferData.resize(64 * size_t(instanceCount));
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        // An instance without a bottom-level structure gets address 0, which Vulkan treats as an
        // inactive instance that rays don't hit.
        const uint64_t address = instance.bottomLevelAS.ref != nullptr
                                     ? instance.bottomLevelAS.ref->getDeviceAddress() + instance.bottomLevelAS.offset
                                     : 0;
        vulkanWriteInstanceRecord(instance, address, buildInfo.instancesBufferData.data() + 64 * size_t(i));
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;

    // The instance data above is filled in regardless, but without ray tracing the two sizes keep
    // the values they had before the call.
    if (!capabilities.raytracing) return;
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR};
    // The records lie directly one after another in the buffer, as written above, rather than
    // behind a list of pointers.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = (preferFastTrace ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR : 0) |
                         (preferFastBuild ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR : 0);
    // A top-level structure has exactly one geometry, of the instances type, however many
    // instances it holds. The instance count takes the place of the primitive count in the query
    // below.
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo, &instanceCount,
                                            &sizes);
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                             const RenderPipeline* pipeline, RenderDescriptorSet* const*) {
    const VulkanRaytracingPipeline* rtPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    // Receives the handles of all the pipeline's groups, packed without gaps: with a handle size
    // of 32, program 3 starts at byte 96.
    t_groupHandles.resize(size_t(rtPipeline->groupCount) * handleSize);
    // The order of the checks matters: the entry point can be used only if the device has ray
    // tracing, and only then is the pipeline's handle looked at. On failure tableInfo is left as
    // it was.
    VkResult res = !capabilities.raytracing ? VK_ERROR_EXTENSION_NOT_PRESENT
                   : rtPipeline->vk == VK_NULL_HANDLE
                       ? VK_ERROR_INITIALIZATION_FAILED
                       : vkGetRayTracingShaderGroupHandlesKHR(vk, rtPipeline->vk, 0, rtPipeline->groupCount,
                                                              t_groupHandles.size(), t_groupHandles.data());
    if (res != VK_SUCCESS) {
        printVkFailure("vkGetRayTracingShaderGroupHandlesKHR", res);
        return;
    }
    uint64_t tableSize = 0;
    const uint32_t stride =
        vulkanShaderBindingTableLayout(groups, handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                       rtPipelineProperties.shaderGroupBaseAlignment, tableInfo.groups, tableSize);
    // Filling the table with zeros gives defined contents to the padding between records and to
    // records that are skipped below.
    tableInfo.tableBufferData.assign(tableSize, 0);
    // The two arrays run in parallel, so entry g of one describes the programs and entry g of the
    // other their place in the table. Their order must match.
    const RenderShaderBindingGroup* in[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    const RenderShaderBindingGroupInfo* out[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss, &tableInfo.groups.hitGroup,
                                                  &tableInfo.groups.callable};
    for (int g = 0; g < 4; g++) {
        for (uint32_t i = 0; i < in[g]->pipelineProgramsCount; i++) {
            const uint32_t program = in[g]->pipelinePrograms[i].programIndex;
            // An index beyond the pipeline's groups would read past the end of the handles, so its
            // record stays zero.
            if (program >= rtPipeline->groupCount) continue;
            // Copies one handle to the start of its record: with a startOffset of 64 and a stride
            // of 32, program 2 of the group goes to byte 128. Any bytes of the record after the
            // handle stay zero.
            std::memcpy(tableInfo.tableBufferData.data() + out[g]->startOffset + uint64_t(stride) * i,
                        t_groupHandles.data() + size_t(program) * handleSize, handleSize);
        }
    }
}

} // namespace glisk
