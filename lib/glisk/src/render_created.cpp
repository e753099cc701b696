// Whether a graphics object exists, answered from the back end that made it; the layer's work
// counters.
#include "glisk/render_created.h"
#include "glisk/render_counters.h"

#include "glisk/vulkan/render_vulkan.h"

namespace glisk {

namespace {

// Null gives false. The cast fails for an object from another back end, which then counts as
// created because it has no Vulkan handle to test. A Vulkan object counts when its vk is set, so
// one whose create call failed and left VK_NULL_HANDLE gives false.
template <class VulkanType, class Interface>
bool hasNativeHandle(const Interface* object) {
    if (object == nullptr) return false;
    const auto* vulkan = dynamic_cast<const VulkanType*>(object);
    return vulkan == nullptr || vulkan->vk != VK_NULL_HANDLE;
}

} // namespace

bool isCreated(const RenderBuffer* buffer) { return hasNativeHandle<VulkanBuffer>(buffer); }
bool isCreated(const RenderTexture* texture) { return hasNativeHandle<VulkanTexture>(texture); }
bool isCreated(const RenderCommandList* commandList) { return hasNativeHandle<VulkanCommandList>(commandList); }
bool isCreated(const RenderCommandFence* fence) { return hasNativeHandle<VulkanCommandFence>(fence); }
bool isCreated(const RenderFramebuffer* framebuffer) { return hasNativeHandle<VulkanFramebuffer>(framebuffer); }
bool isCreated(const RenderPipeline* pipeline) { return hasNativeHandle<VulkanPipeline>(pipeline); }

RenderCounters& renderCounters() {
    // Built on the first call; later calls return the same object, so counts add up across
    // callers.
    static RenderCounters counters;
    return counters;
}

} // namespace glisk
