/*
 * Decides whether a device object can be used after a create call: the overloads share one
 * template that rejects a null pointer and a Vulkan object whose native handle is null.
 */
#include "vosk/gpu/gpu_object.h"

#include "glisk/vulkan/render_vulkan.h"

namespace Vosk {

// Objects of another back end have no failed state of this kind: they exist when not null.
template <class VulkanType, class Interface>
static bool hasNativeHandle(const Interface* object) {
    if (object == nullptr) {
        return false;
    }
    // Creation can leave a non-null object around a null handle, so a plain pointer test is not
    // enough.
    const auto* vulkan = dynamic_cast<const VulkanType*>(object);
    return vulkan == nullptr || vulkan->vk != VK_NULL_HANDLE;
}

bool isCreated(const glisk::RenderBuffer* buffer) { return hasNativeHandle<glisk::VulkanBuffer>(buffer); }
bool isCreated(const glisk::RenderTexture* texture) { return hasNativeHandle<glisk::VulkanTexture>(texture); }
bool isCreated(const glisk::RenderCommandList* commandList) { return hasNativeHandle<glisk::VulkanCommandList>(commandList); }
bool isCreated(const glisk::RenderCommandFence* fence) { return hasNativeHandle<glisk::VulkanCommandFence>(fence); }
bool isCreated(const glisk::RenderFramebuffer* framebuffer) { return hasNativeHandle<glisk::VulkanFramebuffer>(framebuffer); }

} // namespace Vosk
