/*
 * Turns the renderer's own enumerations, flag masks and small structures into their Vulkan
 * counterparts, and works out device, queue, swap chain, barrier, timestamp and ray tracing values
 * from plain numbers. Nothing here calls Vulkan or keeps state between calls: results depend on
 * the arguments alone, and some functions write them to output parameters. Unmatched enumeration
 * values mostly become kInvalid, though formats, layouts, swizzles and front faces fall back to
 * ordinary Vulkan values. A few functions work in pairs: the device score feeds the device choice,
 * mapStages serves both barrier masks, and the fixed-point timestamp period must be computed
 * before ticks are converted with it.
 */
#include "glisk/vulkan/render_vulkan_rules.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "glisk/vulkan/render_vulkan.h"

namespace glisk {

namespace {

constexpr uint32_t kInvalid = 0x7FFFFFFF; // the enumerations' maximum, which drivers reject

// Serves enumerations that follow the native order but start at 1, where Vulkan starts at 0.
// Values 1 to last shift down by one; 0 and anything above last become kInvalid. The range test
// comes first because 0 - 1 would wrap to 0xFFFFFFFF.
template <class T, class R>
T minusOne(R value, uint32_t last) {
    const uint32_t v = uint32_t(value);
    return (v >= 1 && v <= last) ? T(v - 1) : T(kInvalid);
}

} // namespace

// The included list expands to one table entry per format, so the list order must equal the
// numeric values of RenderFormat: a line out of place would silently shift the formats after it.
// Values past the table give VK_FORMAT_UNDEFINED.
VkFormat toVk(RenderFormat format) {
    // In value order, as the format list stands.
    static constexpr VkFormat table[RenderFormatCount] = {
#define GLISK_RENDER_FORMAT(value, name, bytes, dxgi, dxgiName, vulkan) VK_FORMAT_##vulkan,
#include "glisk/render_formats.def"
#undef GLISK_RENDER_FORMAT
    };
    const uint32_t v = uint32_t(format);
    return v < RenderFormatCount ? table[v] : VK_FORMAT_UNDEFINED;
}

// Copy and resolve share the transfer layouts because Vulkan treats a resolve as a transfer
// operation. Unlisted values give VK_IMAGE_LAYOUT_UNDEFINED, which is legal only as the old layout
// of a transition and lets the driver discard the image contents.
VkImageLayout toVk(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// The second argument is the number of native values, so it must grow if an enumeration does. Here
// 1 to 8 become VK_COMPARE_OP_NEVER (0) to VK_COMPARE_OP_ALWAYS (7).
VkCompareOp toVk(RenderComparisonFunction function) { return minusOne<VkCompareOp>(function, 8); }
VkStencilOp toVk(RenderStencilOp op) { return minusOne<VkStencilOp>(op, 8); }
VkBlendOp toVk(RenderBlendOperation op) { return minusOne<VkBlendOp>(op, 5); }
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) { return minusOne<VkPrimitiveTopology>(topology, 6); }

// A table is needed because the order differs from Vulkan's. Value 5 is VK_BLEND_FACTOR_SRC_ALPHA,
// natively 6, while subtracting one would give 4, VK_BLEND_FACTOR_DST_COLOR. Entry 0 holds
// kInvalid so that an unset blend is not taken for VK_BLEND_FACTOR_ZERO.
VkBlendFactor toVk(RenderBlend blend) {
    static constexpr VkBlendFactor table[] = {
        VkBlendFactor(kInvalid),
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    const uint32_t v = uint32_t(blend);
    return v < std::size(table) ? table[v] : VkBlendFactor(kInvalid);
}

// The native numbering is again unrelated: value 2 here is VK_LOGIC_OP_SET, which is 15 in Vulkan.
// Entries must stay in the order of RenderLogicOperation, with 0 kept as the invalid entry.
VkLogicOp toVk(RenderLogicOperation op) {
    static constexpr VkLogicOp table[] = {
        VkLogicOp(kInvalid),       VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,
        VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,
        VK_LOGIC_OP_NAND,          VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,
        VK_LOGIC_OP_EQUIVALENT,    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
        VK_LOGIC_OP_OR_INVERTED,
    };
    const uint32_t v = uint32_t(op);
    return v < std::size(table) ? table[v] : VkLogicOp(kInvalid);
}

// The result is a bit mask, so the invalid marker also has the front and back bits set. Test for
// it by comparing the whole value, not single bits.
VkCullModeFlags toVk(RenderCullMode mode) {
    switch (mode) {
    case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
    case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
    case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
    default: return kInvalid;
    }
}

// There is no invalid result here: every value other than COUNTER_CLOCKWISE counts as clockwise.
VkFrontFace toVk(RenderFrontFace face) {
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

VkVertexInputRate toVk(RenderInputSlotClassification classification) {
    switch (classification) {
    case RenderInputSlotClassification::PER_VERTEX_DATA: return VK_VERTEX_INPUT_RATE_VERTEX;
    case RenderInputSlotClassification::PER_INSTANCE_DATA: return VK_VERTEX_INPUT_RATE_INSTANCE;
    default: return VkVertexInputRate(kInvalid);
    }
}

VkFilter toVk(RenderFilter filter) {
    switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return VkFilter(kInvalid);
    }
}

VkSamplerMipmapMode toVk(RenderMipmapMode mode) {
    switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return VkSamplerMipmapMode(kInvalid);
    }
}

VkSamplerAddressMode toVk(RenderTextureAddressMode mode) {
    switch (mode) {
    case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // Vulkan accepts this mode only when the device has mirror-clamp-to-edge support enabled.
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VkSamplerAddressMode(kInvalid);
    }
}

VkBorderColor toVk(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return VkBorderColor(kInvalid);
    }
}

// Structured and byte address buffers, read-only or writable, all become storage buffers, since
// Vulkan has no separate descriptor type for read-only ones. Formatted buffers become texel
// buffers, which are bound through a buffer view.
VkDescriptorType toVk(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return VkDescriptorType(kInvalid);
    }
}

VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    const uint32_t v = uint32_t(swizzle);
    // ZERO..A have the numbers of the native swizzles.
    return (v >= 1 && v <= 6) ? VkComponentSwizzle(v) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

// Tests each stage bit on its own, since the two masks number their stages independently. Bits
// without a line here are dropped, and a mask of 0 stays 0.
VkShaderStageFlags toVkShaderStages(uint32_t flags) {
    VkShaderStageFlags out = 0;
    if (flags & RenderShaderStageFlag::VERTEX) out |= VK_SHADER_STAGE_VERTEX_BIT;
    if (flags & RenderShaderStageFlag::GEOMETRY) out |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (flags & RenderShaderStageFlag::PIXEL) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (flags & RenderShaderStageFlag::COMPUTE) out |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (flags & RenderShaderStageFlag::RAYGEN) out |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (flags & RenderShaderStageFlag::ANY_HIT) out |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::CLOSEST_HIT) out |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::MISS) out |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (flags & RenderShaderStageFlag::CALLABLE) out |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return out;
}

VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    // 8-bit indices are an optional device feature, so this value is usable only where that
    // feature is enabled.
    case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return VK_INDEX_TYPE_MAX_ENUM;
    }
}

// Vulkan fixes a buffer's usage at creation, so every later use must be covered here. The flags
// give the shader and fixed-function uses, and the heap type then adds the copy directions.
VkBufferUsageFlags toVkBufferUsage(uint32_t flags, RenderHeapType heapType, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // A writable texel buffer needs both FORMATTED and STORAGE. STORAGE alone gives just the
        // plain storage buffer bit set above.
        if (flags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    // Acceleration structure builds take scratch memory as a storage buffer, so scratch needs this
    // bit even without the STORAGE flag.
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    const uint32_t addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                               RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                               RenderBufferFlag::SHADER_BINDING_TABLE;
    // The address bit is allowed only when the device feature is on, hence the bufferDeviceAddress
    // test. Buffers with none of the listed flags, such as pure vertex buffers, do not get it.
    if (bufferDeviceAddress && (flags & addressed)) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    // Upload memory is only copied from and readback memory only copied to, while the device-side
    // heaps take part in both directions.
    switch (heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD: usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT; break;
    case RenderHeapType::UPLOAD: usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT; break;
    case RenderHeapType::READBACK: usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT; break;
    default: break;
    }
    return usage;
}

// A higher score is preferred, from discrete GPU (4) down to other (0). A type unknown to this
// switch gets -1, which vulkanChoosePhysicalDevice skips.
int32_t vulkanDeviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return -1;
    }
}

// Returns an index into candidates, or -1 if none qualifies. An exact match with a non-empty
// preferredName wins over any score and ends the search. Otherwise the highest score wins and ties
// keep the earlier device: integrated, discrete, discrete scores 3, 4, 4 and gives index 1.
int32_t vulkanChoosePhysicalDevice(const std::vector<VulkanDeviceCandidate>& candidates, const std::string& preferredName) {
    int32_t chosen = -1;
    // Starting at 0 with a strict comparison means a device of type OTHER, which scores 0, is
    // chosen only by name.
    int32_t bestScore = 0;
    for (size_t i = 0; i < candidates.size(); i++) {
        const int32_t score = vulkanDeviceTypeScore(candidates[i].type);
        if (score < 0) continue;
        const bool nameMatch = !preferredName.empty() && candidates[i].name == preferredName;
        if (score > bestScore || nameMatch) {
            chosen = int32_t(i);
            bestScore = score;
            if (nameMatch) break;
        }
    }
    return chosen;
}

// Picks families for graphics, compute and transfer, in that order, writing three indices. Among
// families with all the required bits, the one with the fewest capability bits wins, which steers
// work to dedicated queues. With families graphics+compute+transfer, compute+transfer and
// transfer, the result is 0, 1, 2. One family may serve several passes.
void vulkanChooseQueueFamilies(const VkQueueFamilyProperties* families, uint32_t familyCount, uint32_t outFamilies[3]) {
    const VkQueueFlags requirements[3] = {
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_TRANSFER_BIT,
    };
    // Remembers families taken by earlier passes, so the pass order affects how ties are settled.
    std::vector<bool> marked(familyCount, false);
    for (uint32_t pass = 0; pass < 3; pass++) {
        int32_t choice = -1;
        for (uint32_t i = 0; i < familyCount; i++) {
            if ((families[i].queueFlags & requirements[pass]) != requirements[pass]) continue;
            if (choice < 0) {
                choice = int32_t(i);
                continue;
            }
            const int bits = std::popcount(families[i].queueFlags);
            const int currentBits = std::popcount(families[choice].queueFlags);
            if (bits < currentBits) {
                choice = int32_t(i);
            } else if (bits == currentBits) {
                // With equally many bits, the choice moves to a family with more queues, or to one
                // no earlier pass took when the current choice was already taken.
                if (families[i].queueCount > families[choice].queueCount || (!marked[i] && marked[choice])) choice = int32_t(i);
            }
        }
        // If no family fits, the pass falls back to index 0. The bounds check below keeps marked
        // from being indexed when familyCount is 0.
        if (choice < 0) choice = 0;
        outFamilies[pass] = uint32_t(choice);
        if (uint32_t(choice) < familyCount) marked[choice] = true;
    }
}

// Ties go to the lowest index: counts 2, 1, 1 give 1. With a queueCount of 0 or 1 the result is 0
// and the array is not read.
uint32_t vulkanLeastUsedQueue(const uint32_t* attachedCounts, uint32_t queueCount) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < queueCount; i++) {
        if (attachedCounts[i] < attachedCounts[best]) best = i;
    }
    return best;
}

// Clamps the desired count to the surface limits: 5 with limits 2 and 3 gives 3. The upper bound
// is never below minImageCount, so a maxImageCount of 0 makes the minimum the result.
uint32_t vulkanSwapChainTextureCount(uint32_t desired, uint32_t minImageCount, uint32_t maxImageCount) {
    const uint32_t upper = maxImageCount > minImageCount ? maxImageCount : minImageCount;
    if (desired < minImageCount) return minImageCount;
    if (desired > upper) return upper;
    return desired;
}

// FIFO is the fallback because it is the one mode Vulkan requires every presentable surface to
// support.
VkPresentModeKHR vulkanPresentMode(bool vsyncEnabled, bool immediateSupported) {
    return (vsyncEnabled || !immediateSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Intersects the rectangle with a width by height area starting at 0. Left -10 and right 50 in a
// width of 100 give offset 0 and extent 50. An empty or outside rectangle gets extent 0, though
// its offset may still lie beyond the area.
VkRect2D vulkanClipRect(const RenderRect& rect, int32_t width, int32_t height) {
    VkRect2D out;
    out.offset.x = rect.left > 0 ? rect.left : 0;
    out.offset.y = rect.top > 0 ? rect.top : 0;
    const int64_t right = rect.right < width ? rect.right : width;
    const int64_t bottom = rect.bottom < height ? rect.bottom : height;
    // The subtraction is done in 64 bits so that extreme coordinates cannot overflow, and a
    // negative result is caught before the cast to unsigned, where it would become a huge extent.
    const int64_t w = right - out.offset.x;
    const int64_t h = bottom - out.offset.y;
    out.extent.width = w > 0 ? uint32_t(w) : 0;
    out.extent.height = h > 0 ? uint32_t(h) : 0;
    return out;
}

// Expands the coarse stage flags into Vulkan stage bits. Geometry and ray tracing bits are added
// only on request, because Vulkan forbids naming those stages when their features are not enabled.
// Ray tracing and acceleration structure builds count as COMPUTE, and COPY also covers host access
// to mapped memory.
static VkPipelineStageFlags mapStages(uint32_t stages, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags out = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        out |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
               VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) out |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        out |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        if (raytracing)
            out |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
    if (stages & RenderBarrierStage::COPY) out |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    return out;
}

VkPipelineStageFlags vulkanSourceStages(uint32_t stages, bool geometryShader, bool raytracing) {
    return mapStages(stages, geometryShader, raytracing);
}

VkPipelineStageFlags vulkanDestinationStages(uint32_t stages, bool geometryShader, bool raytracing) {
    // The bottom-of-pipe bit keeps the mask non-zero even when no stage flag is set.
    return mapStages(stages, geometryShader, raytracing) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
}

// Converts nanoseconds per tick to fixed point with 16 fraction bits, dropping what is left over:
// 1.5 becomes 98304.
uint64_t vulkanTimestampPeriodFixed(float timestampPeriod) { return uint64_t(double(timestampPeriod) * 65536.0); }

uint64_t vulkanTimestampToNanoseconds(uint64_t ticks, uint64_t periodFixed) {
    // The product is formed in 128 bits before the shift removes the fraction bits. With a period
    // of 1 ns, a 64-bit product would overflow at 2^48 ticks, about 78 hours. Example: 1000 ticks
    // at 98304 give 1500 ns.
    return uint64_t((unsigned __int128)ticks * periodFixed >> 16);
}

// Vulkan wants the buffer row length in texels, and as a whole number of blocks for compressed
// formats. A row of 5 texels therefore becomes 8 when compressed and stays 5 otherwise.
uint32_t vulkanCopyRowUnits(uint32_t texels, RenderFormat destinationFormat) {
    return RenderFormatIsBlockCompressed(destinationFormat) ? uint32_t(roundUp(texels, 4)) : texels;
}

// Maps the 16 grid steps -8 to 7 linearly onto rangeMin to rangeMax, both ends included. With a
// range of 0 to 0.9375, -8 gives 0, 0 gives 0.5 and 7 gives 0.9375. The addition is done in int,
// so it cannot overflow int8_t.
float vulkanSampleLocationCoordinate(int8_t coordinate, float rangeMin, float rangeMax) {
    return float(coordinate + 8) * (rangeMax - rangeMin) / 15.0f + rangeMin;
}

bool vulkanDepthBiasEnabled(int32_t depthBias, float depthBiasClamp, float gradientScaledDepthBias) {
    // Comparisons with NaN are false, so NaN counts as non-zero.
    return depthBias != 0 || !(depthBiasClamp == 0.0f) || !(gradientScaledDepthBias == 0.0f);
}

// Fills two parallel arrays: entry i maps a constant's index to the four bytes at offset 4 * i in
// data, so the third constant sits at offset 8. Both are cleared first, so vectors can be reused.
// Vulkan reads them through pointers, so they must stay alive and unchanged until the pipeline is
// created.
void vulkanSpecialization(const RenderSpecConstant* constants, uint32_t count, std::vector<VkSpecializationMapEntry>& entries,
                          std::vector<uint32_t>& data) {
    entries.clear();
    data.clear();
    for (uint32_t i = 0; i < count; i++) {
        entries.push_back({constants[i].index, 4 * i, 4});
        data.push_back(constants[i].value);
    }
}

// Counts by indices when an index buffer is set, otherwise by vertices. Left-over elements are
// ignored: 7 vertices make 2 triangles.
uint32_t vulkanMeshTriangleCount(const RenderBottomLevelASMesh& mesh) {
    return mesh.indexBuffer.ref != nullptr ? mesh.indexCount / 3 : mesh.vertexCount / 3;
}

// Writes one 64-byte instance record in the layout Vulkan reads during a top-level build. The
// record pointer needs room for 64 bytes but no particular alignment, because the structure is
// built locally and copied. bottomLevelAddress must be the device address of the bottom-level
// structure.
void vulkanWriteInstanceRecord(const RenderTopLevelASInstance& instance, uint64_t bottomLevelAddress, uint8_t* record) {
    VkAccelerationStructureInstanceKHR native = {};
    std::memcpy(&native.transform, instance.transform, sizeof(native.transform));
    // Index and mask share one 32-bit word, as do offset and flags, in 24 and 8 bits. Masking
    // states the truncation openly: an instanceID of 0x1000001 is stored as 1.
    native.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
    native.mask = instance.instanceMask & 0xFF;
    native.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
    native.flags = instance.flags & 0xFF;
    native.accelerationStructureReference = bottomLevelAddress;
    static_assert(sizeof(native) == 64);
    std::memcpy(record, &native, sizeof(native));
}

// Lays out the four groups one after another and returns the distance between records. With handle
// size 32, handle alignment 32 and base alignment 64, the stride is 64. One rayGen, two miss and
// three hit programs then start at 0, 64 and 192, and the 384 bytes used round up to a tableSize
// of 512.
uint32_t vulkanShaderBindingTableLayout(const RenderShaderBindingGroups& groups, uint32_t handleSize, uint32_t handleAlignment,
                                        uint32_t baseAlignment, RenderShaderBindingGroupsInfo& groupsInfo, uint64_t& tableSize) {
    // Rounding to baseAlignment as well makes every record, not just the first of a group, a valid
    // start for a region, provided the table itself starts on that alignment.
    const uint32_t stride = uint32_t(roundUp(roundUp(handleSize, handleAlignment), baseAlignment));
    const RenderShaderBindingGroup* in[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* out[4] = {&groupsInfo.rayGen, &groupsInfo.miss, &groupsInfo.hitGroup, &groupsInfo.callable};
    uint64_t offset = 0;
    for (int i = 0; i < 4; i++) {
        *out[i] = RenderShaderBindingGroupInfo();
        // An empty group takes no space and keeps the default values just assigned, so nothing
        // from an earlier use of groupsInfo remains.
        if (in[i]->pipelineProgramsCount == 0) continue;
        out[i]->startOffset = offset;
        out[i]->stride = stride;
        out[i]->size = uint64_t(stride) * in[i]->pipelineProgramsCount;
        offset += out[i]->size;
    }
    tableSize = roundUp(offset, 256);
    return stride;
}

} // namespace glisk
