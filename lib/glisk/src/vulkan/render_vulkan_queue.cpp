// Vulkan command queues and the swap chain over an SDL window.
#include <algorithm>
#include <cmath>

#include <SDL.h>
#include <SDL_vulkan.h>

#include "glisk/render_counters.h"
#include "glisk/vulkan/render_vulkan_rules.h"
#include "vulkan_internal.h"

namespace glisk {

namespace {
// Submits recorded command lists to Vulkan queues and shows images in an SDL window through a swap
// chain. A command queue attaches to one device queue that other command queues may share, so
// submits and presents both lock that queue's mutex. The swap chain's constructor only settles the
// surface, format and image count; resize() creates the images, after which a frame goes through
// acquireTexture, executeCommandLists and present. The per-thread arrays hold the handles for one
// submit or present and are refilled by the next one on the same thread.
thread_local std::vector<VkCommandBuffer> t_commandBuffers;
thread_local std::vector<VkSemaphore> t_waitSemaphores;
thread_local std::vector<VkPipelineStageFlags> t_waitStages;
thread_local std::vector<VkSemaphore> t_signalSemaphores;
} // namespace

// --- command queue -------------------------------------------------------------------------------

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type) {
    // The device's family table is indexed 0 for the default case, 1 for compute and 2 for copy.
    // The chosen family also decides later whether a swap chain on this queue can present.
    switch (type) {
    case RenderCommandListType::COPY: familyIndex = device->queueFamilyIndices[2]; break;
    case RenderCommandListType::COMPUTE: familyIndex = device->queueFamilyIndices[1]; break;
    default: familyIndex = device->queueFamilyIndices[0]; break;
    }
    std::vector<VulkanQueue>& queues = device->queueFamilies[familyIndex];
    // A family without queues leaves the queue pointer null. Submits and presents then return
    // early, and the destructor has nothing to detach.
    if (queues.empty()) return;
    // Counting the attached command queues, picking one and inserting this object must happen
    // under one lock, or two threads could both pick the same queue as the least used.
    std::lock_guard<std::mutex> lock(device->queueAttachMutex);
    uint32_t counts[4] = {};
    // The counts array has four slots, so at most the first four queues of a family are
    // considered: with 16 queues, only indices 0 to 3 can be picked.
    const uint32_t queueCount = uint32_t(std::min<size_t>(queues.size(), 4));
    for (uint32_t i = 0; i < queueCount; i++)
        counts[i] = uint32_t(queues[i].commandQueues.size());
    queueIndex = vulkanLeastUsedQueue(counts, queueCount);
    // This points into the device's vector, so that vector must not be resized while a command
    // queue is attached.
    queue = &queues[queueIndex];
    // The first command queue to attach creates the mutex, still under the attach lock. Later ones
    // on the same queue share it, which is what serializes their submits and presents.
    if (!queue->mutex) queue->mutex = std::make_unique<std::mutex>();
    queue->commandQueues.insert(this);
}

// Detaching lowers this queue's count, so command queues created later see the load as it is now.
// The device must still be alive here, because its mutex and queue table are used.
VulkanCommandQueue::~VulkanCommandQueue() {
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> lock(device->queueAttachMutex);
    queue->commandQueues.erase(this);
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() { return std::make_unique<VulkanCommandList>(this); }

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                             RenderCommandFence* signalFence) {
    // With no queue attached the call does nothing, so a fence passed here is never signalled by
    // it, and waiting on that fence without a timeout would not end.
    if (queue == nullptr) return;
    t_commandBuffers.clear();
    for (uint32_t i = 0; i < commandListCount; i++)
        t_commandBuffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    t_waitSemaphores.clear();
    t_waitStages.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        // The two arrays are parallel: entry i of the stages belongs to semaphore i. Waiting at
        // color attachment output lets work in earlier stages, such as vertex shading, start
        // before the semaphore is signalled.
        t_waitSemaphores.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        t_waitStages.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    t_signalSemaphores.clear();
    for (uint32_t i = 0; i < signalSemaphoreCount; i++)
        t_signalSemaphores.push_back(static_cast<VulkanCommandSemaphore*>(signalSemaphores[i])->vk);

    // The submit structure points straight into the per-thread arrays, so they must not be changed
    // between here and the end of vkQueueSubmit.
    VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = uint32_t(t_waitSemaphores.size());
    submit.pWaitSemaphores = t_waitSemaphores.data();
    submit.pWaitDstStageMask = t_waitStages.data();
    submit.commandBufferCount = uint32_t(t_commandBuffers.size());
    submit.pCommandBuffers = t_commandBuffers.data();
    submit.signalSemaphoreCount = uint32_t(t_signalSemaphores.size());
    submit.pSignalSemaphores = t_signalSemaphores.data();
    // A null handle is valid for vkQueueSubmit and means that no fence is signalled when the work
    // completes.
    const VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;

    // Counted before the call, so a failed submit is included too. Relaxed order is enough for a
    // plain tally that guards no other data.
    renderCounters().submissions.fetch_add(1, std::memory_order_relaxed);
    VkResult res;
    {
        // Vulkan requires that a VkQueue is used by one thread at a time. Present takes the same
        // mutex, so both paths must keep doing so.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        res = GLISK_VK("vkQueueSubmit", vkQueueSubmit(queue->queue, 1, &submit, fence));
    }
    if (res != VK_SUCCESS) printVkFailure("vkQueueSubmit", res);
}

// Blocks without a timeout until the fence is signalled, then resets it so that it can be handed
// to the next submit. A second wait with no submit in between would therefore block forever.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    VulkanCommandFence* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence == nullptr || vulkanFence->vk == VK_NULL_HANDLE) return;
    renderCounters().fenceWaits.fetch_add(1, std::memory_order_relaxed);
    VkResult res = GLISK_VK("vkWaitForFences", vkWaitForFences(device->vk, 1, &vulkanFence->vk, VK_TRUE, UINT64_MAX));
    if (res != VK_SUCCESS) {
        printVkFailure("vkWaitForFences", res);
        // After a failed wait the fence is not reset, since the work that uses it may still be
        // pending.
        return;
    }
    vkResetFences(device->vk, 1, &vulkanFence->vk);
}

// Polls without blocking and without a reset. Once waitForCommandFence has returned successfully,
// this reports false until another submit signals the fence.
bool VulkanCommandQueue::isCommandFenceSignaled(RenderCommandFence* fence) {
    VulkanCommandFence* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence == nullptr || vulkanFence->vk == VK_NULL_HANDLE) return false;
    return vkGetFenceStatus(device->vk, vulkanFence->vk) == VK_SUCCESS;
}

// --- swap chain ----------------------------------------------------------------------------------

VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : window(desc.window), format(desc.format), textureCount(desc.textureCount), presentWaitEnabled(desc.presentWaitEnabled),
      maxFrameLatency(desc.maxFrameLatency), commandQueue(commandQueue) {
    VulkanDevice* device = commandQueue->device;
    // Registered before any step that can fail, so that the destructor's erase matches it on each
    // path. The command queue must outlive the swap chain, which keeps using it.
    commandQueue->swapChains.insert(this);

    if (window == nullptr || !SDL_Vulkan_CreateSurface(window, device->renderInterface->instance, &surface)) {
        log::printf(log::Category::Graphics, log::Level::Error, "SDL_Vulkan_CreateSurface failed: %s.\n",
                    window == nullptr ? "no window" : SDL_GetError());
        // A null surface makes resize() return false, so no swap chain is created for this window.
        surface = VK_NULL_HANDLE;
        return;
    }

    VkBool32 supported = VK_FALSE;
    // Present support depends on both the queue family and the surface, so it can only be asked
    // once the surface exists.
    VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface, &supported);
    if (res != VK_SUCCESS) {
        printVkFailure("vkGetPhysicalDeviceSurfaceSupportKHR", res);
        return;
    }
    if (!supported) {
        log::printf(log::Category::Graphics, log::Level::Error, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR surfaceCapabilities;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Opaque is preferred, so the window's alpha has no effect on what lies behind it. Inherit is
    // the second choice, where the platform decides how alpha is treated.
    if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        log::printf(log::Category::Graphics, log::Level::Error, "No known supported alpha compositing mode\n");
        return;
    }
    // Vulkan reports a maxImageCount of 0 when there is no upper limit, so it can't be used as a
    // plain bound. The adjusted count replaces the one from the description.
    textureCount =
        vulkanSwapChainTextureCount(textureCount, surfaceCapabilities.minImageCount, surfaceCapabilities.maxImageCount);

    // Each list is read with two calls: the first, given a null array, returns the size, and the
    // second fills the vector made to that size.
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> surfaceFormats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, surfaceFormats.data());
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> presentModes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, presentModes.data());
    for (VkPresentModeKHR mode : presentModes) {
        immediatePresentModeSupported |= mode == VK_PRESENT_MODE_IMMEDIATE_KHR;
        mailboxPresentModeSupported |= mode == VK_PRESENT_MODE_MAILBOX_KHR;
    }

    const VkFormat wanted = toVk(format);
    bool found = false;
    for (const VkSurfaceFormatKHR& surfaceFormat : surfaceFormats) {
        if (surfaceFormat.format == wanted) {
            // The first entry with the wanted format wins, and its color space is taken along with
            // it, because Vulkan accepts only the listed pairs.
            pickedSurfaceFormat = surfaceFormat;
            found = true;
            break;
        }
    }
    if (!found) {
        log::printf(log::Category::Graphics, log::Level::Error, "No compatible surface formats were found.\n");
        return;
    }
    // This only records the wanted present mode, so it must follow the scan of the supported
    // modes. The swap chain itself stays null until resize() is called.
    setVsyncEnabled(true);
}

VulkanSwapChain::~VulkanSwapChain() {
    VulkanDevice* device = commandQueue->device;
    // Views go before the swap chain whose images they refer to, and the swap chain before its
    // surface. The texture wrappers can be cleared last, as their views are null by then and they
    // don't own their images.
    releaseImageViews();
    if (vk != VK_NULL_HANDLE) vkDestroySwapchainKHR(device->vk, vk, nullptr);
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
    commandQueue->swapChains.erase(this);
    textures.clear();
}

void VulkanSwapChain::getWindowSize(uint32_t& dstWidth, uint32_t& dstHeight) const {
    dstWidth = 0;
    dstHeight = 0;
    // A minimized window counts as 0 by 0, whatever size SDL would report, which keeps resize()
    // from creating images for it.
    if (window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) return;
    int w = 0, h = 0;
    // The drawable size is in pixels and can differ from the window size on high-DPI displays.
    // Swap chain images need the pixel size.
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    dstWidth = w > 0 ? uint32_t(w) : 0;
    dstHeight = h > 0 ? uint32_t(h) : 0;
}

void VulkanSwapChain::releaseImageViews() {
    VulkanDevice* device = commandQueue->device;
    for (std::unique_ptr<VulkanTexture>& texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) {
            vkDestroyImageView(device->vk, texture->imageView, nullptr);
            texture->imageView = VK_NULL_HANDLE;
        }
    }
}

// Leaves the object as if no swap chain had been created, though the width and height stay.
// Pointers from getTexture() dangle afterwards.
void VulkanSwapChain::releaseSwapChain() {
    releaseImageViews();
    textures.clear();
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

bool VulkanSwapChain::resize() {
    VulkanDevice* device = commandQueue->device;
    // The size is stored even when it is zero. For a minimized window that makes isEmpty() true
    // while the old swap chain stays alive, and needsResize() stops asking for a new one over the
    // size until the window returns.
    getWindowSize(width, height);
    if (width == 0 || height == 0) return false;
    if (surface == VK_NULL_HANDLE) return false;

    // From here on the old images have no views, so the GPU must have finished with them before
    // resize() is called.
    releaseImageViews();

    VkSurfaceCapabilitiesKHR surfaceCapabilities;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Vulkan rejects an extent outside the surface's current limits, and the window may have
    // changed since its size was read.
    width = std::clamp(width, surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width);
    height = std::clamp(height, surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height);

    createInfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Presented frames can be copied out (the renderer's capture tools) where the surface allows it.
    createInfo.imageUsage |= surfaceCapabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    // Unclipped: an image keeps all its pixels, hidden parts too, from its present to its next
    // acquire, so that a presenter may write only the parts that changed since it last showed it.
    createInfo.clipped = VK_FALSE;
    // Passing the old swap chain lets the driver reuse its resources and allows a new one on a
    // surface that is already in use.
    createInfo.oldSwapchain = vk;

    VkSwapchainKHR newSwapChain = VK_NULL_HANDLE;
    VkResult res = GLISK_VK("vkCreateSwapchainKHR", vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &newSwapChain));
    // The structure is a member and outlives this call, so the handle is cleared before the swap
    // chain it names is destroyed.
    createInfo.oldSwapchain = VK_NULL_HANDLE;
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateSwapchainKHR", res);
        // The old swap chain is retired even when the new one failed: drop it and its textures so
        // that no caller keeps drawing into images that are gone.
        releaseSwapChain();
        return false;
    }
    createdPresentMode = requiredPresentMode;
    // The old swap chain must be released before the new handle is stored, since
    // releaseSwapChain() destroys whatever vk holds.
    releaseSwapChain();
    vk = newSwapChain;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    // The driver may create more images than requested, but fewer is an error. With 3 requested, 4
    // are accepted and textureCount becomes 4, while 2 would fail.
    if (imageCount < textureCount) {
        releaseSwapChain();
        log::printf(log::Category::Graphics, log::Level::Error, "Image count differs from the texture count.\n");
        return false;
    }
    textureCount = imageCount;

    std::vector<VkImage> images(imageCount);
    res = GLISK_VK("vkGetSwapchainImagesKHR", vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data()));
    if (res != VK_SUCCESS) {
        releaseSwapChain();
        printVkFailure("vkGetSwapchainImagesKHR", res);
        return false;
    }

    textures.resize(imageCount);
    for (uint32_t i = 0; i < imageCount; i++) {
        // This constructor only wraps the image, which belongs to the swap chain. The description
        // and subresource range must be filled in before createImageView(), which reads them.
        std::unique_ptr<VulkanTexture> texture = std::make_unique<VulkanTexture>(device, images[i]);
        texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->desc.format = format;
        texture->desc.width = width;
        texture->desc.height = height;
        texture->desc.depth = 1;
        texture->desc.mipLevels = 1;
        texture->desc.arraySize = 1;
        texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
        texture->imageFormat = pickedSurfaceFormat.format;
        texture->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        texture->imageSubresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        texture->createImageView(pickedSurfaceFormat.format);
        textures[i] = std::move(texture);
    }
    return true;
}

// A changed vsync choice also asks for a resize, because the present mode is fixed when a swap
// chain is created.
bool VulkanSwapChain::needsResize() const {
    uint32_t windowWidth, windowHeight;
    getWindowSize(windowWidth, windowHeight);
    return vk == VK_NULL_HANDLE || windowWidth != width || windowHeight != height || requiredPresentMode != createdPresentMode;
}

void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requiredPresentMode = vulkanPresentMode(vsyncEnabled, immediatePresentModeSupported);
}

// Reports the mode the swap chain was created with, so a call to setVsyncEnabled() shows here only
// after the next successful resize().
bool VulkanSwapChain::isVsyncEnabled() const {
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || width == 0 || height == 0; }

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE || commandQueue->queue == nullptr) return false;
    t_waitSemaphores.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++)
        t_waitSemaphores.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = uint32_t(t_waitSemaphores.size());
    info.pWaitSemaphores = t_waitSemaphores.data();
    info.swapchainCount = 1;
    info.pSwapchains = &vk;
    info.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = {VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    if (presentWaitEnabled) {
        // Present ids must increase from one present to the next on a swap chain. wait() uses the
        // latest one to work out which frame to wait for.
        currentPresentId++;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &currentPresentId;
        info.pNext = &presentId;
    }
    VkResult res;
    {
        std::lock_guard<std::mutex> lock(*commandQueue->queue->mutex);
        res = vkQueuePresentKHR(commandQueue->queue->queue, &info);
    }
    // A suboptimal swap chain still showed the image, so it counts as success. Other results, such
    // as an out-of-date swap chain, return false.
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::wait() {
    if (presentWaitEnabled && vk != VK_NULL_HANDLE && commandQueue->device->capabilities.presentWait && maxFrameLatency > 0 &&
        currentPresentId >= maxFrameLatency) {
        // Waits until at most maxFrameLatency - 1 presents are outstanding: with a latency of 2
        // and a last id of 10, it waits for id 9. The check above keeps the id at 1 or more. The
        // timeout is 100 ms, and the result is ignored, so a slow display delays the caller but
        // doesn't stop it.
        vkWaitForPresentKHR(commandQueue->device->vk, vk, currentPresentId - (maxFrameLatency - 1), 100000000);
    }
}

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (vk == VK_NULL_HANDLE) return false;
    const VkSemaphore semaphore =
        signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk : VK_NULL_HANDLE;
    // The index can be returned before the image is ready to be written. Work that draws to it
    // must wait for the semaphore, which is signalled once the image is free.
    VkResult res = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore, VK_NULL_HANDLE, textureIndex);
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

uint32_t VulkanSwapChain::getRefreshRate() const {
    VkRefreshCycleDurationGOOGLE duration = {};
    // The capability is checked first because the entry point belongs to an optional extension.
    VkResult res = (vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming)
                       ? VK_ERROR_EXTENSION_NOT_PRESENT
                       : vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (res != VK_SUCCESS || duration.refreshDuration == 0) {
        printVkFailure("vkGetRefreshCycleDurationGOOGLE", res != VK_SUCCESS ? res : VK_ERROR_UNKNOWN);
        return 0;
    }
    // The duration is in nanoseconds: 16666667 gives 59.9999988, which rounds to 60. Truncation
    // would give 59.
    return uint32_t(std::lround(1e9 / double(duration.refreshDuration)));
}

} // namespace glisk
