// A texture pack's low-mip cache ("vosk-low-mip-cache.bin"): read and checked, and what it
// accepts is created and copied on lavapipe with the validation layer on. Any validation message
// ends the run: a file the reader lets through must never make the device do invalid work.
#include "vosk/texture_cache/low_mip_cache.h"

#include <glisk/vulkan/render_vulkan.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    std::fprintf(stderr, "validation: %s\n", data->pMessage != nullptr ? data->pMessage : "(no text)");
    std::abort();
}

// One interface, device, copy queue, command list and fence for the whole run.
struct Gpu {
    std::unique_ptr<glisk::RenderInterface> renderInterface;
    std::unique_ptr<glisk::RenderDevice> device;
    std::unique_ptr<glisk::RenderCommandQueue> queue;
    std::unique_ptr<glisk::RenderCommandList> list;
    std::unique_ptr<glisk::RenderCommandFence> fence;

    Gpu() {
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
        setenv("XDG_RUNTIME_DIR", "/tmp", 0);
        renderInterface = glisk::createVulkanInterface();
        auto* vulkan = static_cast<glisk::VulkanInterface*>(renderInterface.get());
        if (vulkan == nullptr || !vulkan->debugUtilsEnabled) {
            std::fprintf(stderr, "low_mip_fuzzer: no Vulkan interface with the validation layer\n");
            std::abort();
        }
        VkDebugUtilsMessengerCreateInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
        info.pfnUserCallback = onDebugMessage;
        VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE; // lives as long as the process
        vkCreateDebugUtilsMessengerEXT(vulkan->instance, &info, nullptr, &messenger);
        device = renderInterface->createDevice("");
        if (!device) {
            std::fprintf(stderr, "low_mip_fuzzer: no Vulkan device\n");
            std::abort();
        }
        queue = device->createCommandQueue(glisk::RenderCommandListType::COPY);
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Gpu* gpu = new Gpu(); // never destroyed: the driver's teardown at exit is not fuzzed
    Vosk::LowMipTextureMap textures;
    std::unique_ptr<glisk::RenderBuffer> uploadBuffer;
    std::uint64_t bytes = 0;
    gpu->list->begin();
    const Vosk::LowMipLoadResult loaded =
        Vosk::LowMipCache::load(gpu->device.get(), gpu->list.get(), {data, size}, uploadBuffer, textures, bytes);
    gpu->list->end();
    if (loaded) {
        const glisk::RenderCommandList* lists[] = {gpu->list.get()};
        gpu->queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, gpu->fence.get());
        gpu->queue->waitForCommandFence(gpu->fence.get());
    } else if (!textures.empty() || bytes != 0 || uploadBuffer) {
        std::fprintf(stderr, "low_mip_fuzzer: a refused file left textures or an upload buffer\n");
        std::abort();
    }
    return 0;
}
