// The floor for this driver: an SDL window whose Vulkan swap chain images are only acquired,
// cleared to one bright colour and presented, one frame in flight, FIFO presentation. Nothing
// else runs. The start-up benchmark measures its first present beside the program's first
// launcher frame in the same window size, and its CPU per presented frame beside the program's.
//
//   minimal_present [--size WxH] [--seconds S]
//
// Runs until S seconds have passed (default 30) or it gets SIGTERM; prints
// "minimal present: N frames, C ms CPU" on standard output at the end.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <vulkan/vulkan.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Opens a window, sets up the least Vulkan needed to clear and present, and loops until the time
// is up or this flag is set, by the SIGTERM handler or by a quit event. Each pass acquires an
// image, records a clear between two layout changes, submits it, presents it and waits for the
// fence. One command buffer, one fence and one pair of semaphores serve all frames, which is why
// the wait closes each pass. A swap chain that is out of date is replaced when the next acquire
// reports it.
volatile std::sig_atomic_t stopRequested = 0;

// Ends the process with status 1 and does not return, so callers carry on without a check of their
// own. Failures that have no Vulkan result, such as those of SDL, print the default code 0.
void fail(const char* what, VkResult result = VK_SUCCESS) {
    std::fprintf(stderr, "minimal present: %s failed (%d)\n", what, static_cast<int>(result));
    std::exit(1);
}

// Anything but VK_SUCCESS ends the program, including positive codes such as VK_SUBOPTIMAL_KHR.
// Acquire and present can return that code in normal running, so the frame loop tests their
// results itself.
void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) {
        fail(what, result);
    }
}

// CPU time of the whole process, the driver's threads included, counted from process start. 2 s
// and 500000000 ns give 2500.0.
double cpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The monotonic clock does not jump when the system time is set, so differences between two
// readings hold.
double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The images belong to the swap chain and go away with it; only the handle needs destroying. There
// is no destructor, so a plain copy is fine and main destroys the handle explicitly.
struct Swapchain {
    VkSwapchainKHR handle = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    VkExtent2D extent{};
};

// Builds a swap chain for the surface's present state. A chain passed as old is retired by the
// creation but not destroyed: that stays with the caller, and must come after this call.
Swapchain createSwapchain(VkPhysicalDevice gpu, VkDevice device, VkSurfaceKHR surface, int width, int height,
                          VkSwapchainKHR old) {
    VkSurfaceCapabilitiesKHR caps{};
    check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps), "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    std::uint32_t formatCount = 0;
    // The first call returns only the count, the second fills the array sized from it.
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &formatCount, formats.data());
    if (formats.empty()) {
        fail("surface formats");
    }
    Swapchain s;
    // A current width of 0xFFFFFFFF means that the surface takes its size from the swap chain, so
    // the requested size is used. Otherwise the surface dictates the extent.
    s.extent = caps.currentExtent.width != 0xFFFFFFFFu
                   ? caps.currentExtent
                   : VkExtent2D{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    // At least two images, or more if the surface demands it. A maximum of 0 means no limit: a
    // minimum of 3 with maximum 0 gives 3, while a minimum and maximum of 1 lower the 2 to 1.
    info.minImageCount = std::max(2u, caps.minImageCount);
    if (caps.maxImageCount != 0 && info.minImageCount > caps.maxImageCount) {
        info.minImageCount = caps.maxImageCount;
    }
    // Format and colour space are taken from the same entry, because surfaces support them as
    // pairs.
    info.imageFormat = formats[0].format;
    info.imageColorSpace = formats[0].colorSpace;
    info.imageExtent = s.extent;
    info.imageArrayLayers = 1;
    // The images are written only by vkCmdClearColorImage, which is a transfer command.
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // FIFO is the one mode that every implementation has to offer, and it paces presentation to
    // the display's refresh.
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    check(vkCreateSwapchainKHR(device, &info, nullptr, &s.handle), "vkCreateSwapchainKHR");
    // The driver may create more images than the minimum asked for, so the real count is queried.
    std::uint32_t count = 0;
    vkGetSwapchainImagesKHR(device, s.handle, &count, nullptr);
    s.images.resize(count);
    vkGetSwapchainImagesKHR(device, s.handle, &count, s.images.data());
    return s;
}

// Changes the layout of an image's single mip level and layer. Both stages are TRANSFER: the
// source stage matches the stage at which the submission waits for the acquire semaphore, so the
// first layout change cannot start before the image is available.
void barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
             VkAccessFlags dstAccess) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

} // namespace

int main(int argc, char** argv) {
    int width = 1280, height = 720;
    double seconds = 30;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--help" || a == "-h")) {
            std::printf("minimal_present [--size WxH] [--seconds S]\n");
            return 0;
        }
        // The value is consumed before it is tested. "800x600" matches both numbers and goes on;
        // "800" matches only one, so control falls through to the error below and exits with
        // status 2.
        if (a == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) {
            continue;
        }
        if (a == "--seconds" && i + 1 < argc) {
            // With 0 seconds the loop ends before its first frame.
            seconds = std::atof(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "minimal present: unknown argument %s\n", a.c_str());
        return 2;
    }
    // The handler only sets the flag, which is about all a signal handler may do; the frame loop
    // notices it at its next test.
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fail("SDL_Init");
    }
    SDL_Window* window =
        SDL_CreateWindow("minimal present", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        fail("SDL_CreateWindow");
    }
    unsigned extensionCount = 0;
    // SDL names the instance extensions that this window's system needs for a surface, again as a
    // count first and then the list.
    SDL_Vulkan_GetInstanceExtensions(window, &extensionCount, nullptr);
    std::vector<const char*> extensions(extensionCount);
    SDL_Vulkan_GetInstanceExtensions(window, &extensionCount, extensions.data());
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "minimal present";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = extensionCount;
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    check(vkCreateInstance(&instanceInfo, nullptr, &instance), "vkCreateInstance");
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) {
        fail("SDL_Vulkan_CreateSurface");
    }
    std::uint32_t gpuCount = 0;
    vkEnumeratePhysicalDevices(instance, &gpuCount, nullptr);
    std::vector<VkPhysicalDevice> gpus(gpuCount);
    vkEnumeratePhysicalDevices(instance, &gpuCount, gpus.data());
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    for (VkPhysicalDevice candidate : gpus) {
        std::uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
        // Takes the first queue family that can both draw and present to this surface. Once one is
        // found the condition stops this loop and skips it for the remaining devices. A single
        // family means one queue does everything and the images need no sharing between families.
        for (std::uint32_t f = 0; f < familyCount && gpu == VK_NULL_HANDLE; f++) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(candidate, f, surface, &present);
            if (present && (families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
                gpu = candidate;
                family = f;
            }
        }
    }
    if (gpu == VK_NULL_HANDLE) {
        fail("finding a device that presents");
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const char* deviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = deviceExtensions;
    VkDevice device = VK_NULL_HANDLE;
    check(vkCreateDevice(gpu, &deviceInfo, nullptr, &device), "vkCreateDevice");
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, family, 0, &queue);
    Swapchain swapchain = createSwapchain(gpu, device, surface, width, height, VK_NULL_HANDLE);

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag the command buffer could not be reset on its own each frame.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocInfo.commandPool = pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(device, &allocInfo, &cmd), "vkAllocateCommandBuffers");
    VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // The first semaphore is signalled when the acquired image is ready to be written, the second
    // when the clear has finished and the image may be shown.
    VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
    vkCreateSemaphore(device, &semaphoreInfo, nullptr, &acquired);
    vkCreateSemaphore(device, &semaphoreInfo, nullptr, &rendered);
    // Created unsignalled, since the first wait on it comes after the first submission.
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(device, &fenceInfo, nullptr, &fence);
    SDL_ShowWindow(window);

    // Taken after the setup, so the run length covers the frame loop alone.
    const double start = wallSeconds();
    std::uint64_t frames = 0;
    while (stopRequested == 0 && wallSeconds() - start < seconds) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                stopRequested = 1;
            }
        }
        std::uint32_t index = 0;
        // Blocks without a time limit until an image is free.
        VkResult result = vkAcquireNextImageKHR(device, swapchain.handle, UINT64_MAX, acquired, VK_NULL_HANDLE, &index);
        // No image was acquired and the semaphore was not signalled, so it can be used again on
        // the next pass. This pass is not counted as a frame.
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            // The old chain's images must be out of use before it is destroyed, and its handle
            // must still exist while the new one is created from it.
            vkDeviceWaitIdle(device);
            Swapchain next = createSwapchain(gpu, device, surface, width, height, swapchain.handle);
            vkDestroySwapchainKHR(device, swapchain.handle, nullptr);
            swapchain = next;
            continue;
        }
        // A suboptimal result still delivers an image and signals the semaphore, so the frame goes
        // on.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
            fail("vkAcquireNextImageKHR", result);
        }
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkResetCommandBuffer(cmd, 0);
        vkBeginCommandBuffer(cmd, &begin);
        const VkImage image = swapchain.images[index];
        // UNDEFINED lets the driver discard the old contents, which is fine because the clear
        // overwrites the whole image.
        barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        const VkClearColorValue colour{{0.2f, 0.6f, 0.9f, 1.0f}};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
        // No destination access is needed: the semaphore that the present waits on makes the write
        // visible.
        barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT,
                0);
        vkEndCommandBuffer(cmd);
        // The wait applies at the transfer stage, where the clear and both barriers run.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &acquired;
        submit.pWaitDstStageMask = &waitStage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &rendered;
        check(vkQueueSubmit(queue, 1, &submit, fence), "vkQueueSubmit");
        VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &rendered;
        present.swapchainCount = 1;
        present.pSwapchains = &swapchain.handle;
        present.pImageIndices = &index;
        result = vkQueuePresentKHR(queue, &present);
        // An out-of-date chain is let through here; the acquire of the next pass reports it and
        // rebuilds the chain.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR && result != VK_ERROR_OUT_OF_DATE_KHR) {
            fail("vkQueuePresentKHR", result);
        }
        // Holds the loop to one frame in flight. After it the GPU is done with the command buffer,
        // so the next pass may reset it, and the fence must be reset before it is submitted again.
        vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
        vkResetFences(device, 1, &fence);
        frames++;
    }
    // Printed ahead of the teardown, so the CPU figure includes the setup but not the cleanup.
    std::printf("minimal present: %llu frames, %.1f ms CPU\n", static_cast<unsigned long long>(frames), cpuMilliseconds());
    std::fflush(stdout);
    // The fence covers only the submitted commands, so the device is idled before anything is
    // destroyed. Objects then go before their parents: the device's own first, then the device,
    // the surface, the instance and the window. Destroying the pool also frees its command buffer.
    vkDeviceWaitIdle(device);
    vkDestroyFence(device, fence, nullptr);
    vkDestroySemaphore(device, acquired, nullptr);
    vkDestroySemaphore(device, rendered, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    vkDestroySwapchainKHR(device, swapchain.handle, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroySurfaceKHR(instance, surface, nullptr);
    vkDestroyInstance(instance, nullptr);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
