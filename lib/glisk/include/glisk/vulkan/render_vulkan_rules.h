// The decisions of the Vulkan back end that need no device: mapping tables, device and queue
// family choice, clipping, stage masks, shader-binding-table layout. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <volk.h>

#include "glisk/render_types.h"

namespace glisk {

// --- mapping tables ---------------------------------------------------------------------------
VkCompareOp toVk(RenderComparisonFunction function);
VkStencilOp toVk(RenderStencilOp op);
VkBlendOp toVk(RenderBlendOperation op);
VkBlendFactor toVk(RenderBlend blend);
VkLogicOp toVk(RenderLogicOperation op);
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology);
VkCullModeFlags toVk(RenderCullMode mode);
VkFrontFace toVk(RenderFrontFace face);
VkVertexInputRate toVk(RenderInputSlotClassification classification);
VkFilter toVk(RenderFilter filter);
VkSamplerMipmapMode toVk(RenderMipmapMode mode);
VkSamplerAddressMode toVk(RenderTextureAddressMode mode);
VkBorderColor toVk(RenderBorderColor color);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkComponentSwizzle toVk(RenderSwizzle swizzle);
VkShaderStageFlags toVkShaderStages(uint32_t renderShaderStageFlags);
VkIndexType toVkIndexType(RenderFormat format);
VkBufferUsageFlags toVkBufferUsage(uint32_t renderBufferFlags, RenderHeapType heapType, bool bufferDeviceAddress);

// --- device and queue families ---------------------------------------------------------------
// Score of a device type (other 0, integrated 3, discrete 4, virtual 2, CPU 1), -1 for unknown.
int32_t vulkanDeviceTypeScore(VkPhysicalDeviceType type);

struct VulkanDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// Index of the device to use: a name match wins at once; otherwise the first device with the
// highest score above 0. -1 when none qualifies.
int32_t vulkanChoosePhysicalDevice(const std::vector<VulkanDeviceCandidate>& candidates, const std::string& preferredName);

// Family indices for DIRECT, COMPUTE and COPY queues, in that order.
void vulkanChooseQueueFamilies(const VkQueueFamilyProperties* families, uint32_t familyCount, uint32_t outFamilies[3]);

// Native queue of a family to attach a new command queue to: the one with fewest attached.
uint32_t vulkanLeastUsedQueue(const uint32_t* attachedCounts, uint32_t queueCount);

// --- swap chain --------------------------------------------------------------------------------
uint32_t vulkanSwapChainTextureCount(uint32_t desired, uint32_t minImageCount, uint32_t maxImageCount);
VkPresentModeKHR vulkanPresentMode(bool vsyncEnabled, bool immediateSupported);

// --- recording ----------------------------------------------------------------------------------
// A rectangle clipped to a width x height target; empty results have zero extent.
VkRect2D vulkanClipRect(const RenderRect& rect, int32_t width, int32_t height);
// Pipeline stages of a RenderBarrierStage value as a barrier's source.
VkPipelineStageFlags vulkanSourceStages(uint32_t stages, bool geometryShader, bool raytracing);
// ... and as its destination (copies reach the bottom of the pipe; bottom of pipe always added).
VkPipelineStageFlags vulkanDestinationStages(uint32_t stages, bool geometryShader, bool raytracing);

// 16.16 fixed-point form of a timestamp period, and a raw timestamp in nanoseconds.
uint64_t vulkanTimestampPeriodFixed(float timestampPeriod);
uint64_t vulkanTimestampToNanoseconds(uint64_t ticks, uint64_t periodFixed);

// Row length or image height of a buffer-to-image copy: rounded up to whole 4 x 4 blocks for BC
// formats.
uint32_t vulkanCopyRowUnits(uint32_t texels, RenderFormat destinationFormat);

// --- pipelines ----------------------------------------------------------------------------------
// A sample-location coordinate (-8..7) within the device's coordinate range.
float vulkanSampleLocationCoordinate(int8_t coordinate, float rangeMin, float rangeMax);
// Whether static depth bias is on (a NaN counts as non-zero).
bool vulkanDepthBiasEnabled(int32_t depthBias, float depthBiasClamp, float gradientScaledDepthBias);

void vulkanSpecialization(const RenderSpecConstant* constants, uint32_t count, std::vector<VkSpecializationMapEntry>& entries,
                          std::vector<uint32_t>& data);

// --- ray tracing ---------------------------------------------------------------------------------
constexpr uint64_t roundUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Triangles of a mesh: indexCount / 3 when indexed, vertexCount / 3 otherwise.
uint32_t vulkanMeshTriangleCount(const RenderBottomLevelASMesh& mesh);

// Writes the 64-byte native instance record of one instance.
void vulkanWriteInstanceRecord(const RenderTopLevelASInstance& instance, uint64_t bottomLevelAddress, uint8_t* record);

// Region layout of a shader binding table; returns the stride. tableSize gets the rounded sum.
uint32_t vulkanShaderBindingTableLayout(const RenderShaderBindingGroups& groups, uint32_t handleSize, uint32_t handleAlignment,
                                        uint32_t baseAlignment, RenderShaderBindingGroupsInfo& groupsInfo, uint64_t& tableSize);

} // namespace glisk
