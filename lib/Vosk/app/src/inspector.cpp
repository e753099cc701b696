// The inspector's Dear ImGui context and its SDL2 and Vulkan back ends. The Vulkan back end is
// built from source with its own function table, filled from the graphics layer's loader.
#include "vosk/app/inspector.h"

#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include "glisk/vulkan/render_vulkan.h"
#include "platform/log.h"
#include "vosk/app/file_dialog.h"

namespace Vosk {

namespace log = platform::log;

std::string Inspector::iniFilename;

Inspector::VulkanResources::~VulkanResources() {
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device, renderPass, nullptr);
    }
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device, descriptorPool, nullptr);
    }
}

const char* Inspector::imguiVersion() { return IMGUI_VERSION; }

void Inspector::checkVulkanResult(VkResult result) {
    if (result != VK_SUCCESS) {
        log::printf(log::Category::Renderer, log::Level::Error, "ImGui Vulkan Backend failed with error code 0x%X.\n",
                    unsigned(result));
    }
}

PFN_vkVoidFunction Inspector::loadVulkanFunction(const char* name, void* userData) {
    return vkGetInstanceProcAddr(*static_cast<VkInstance*>(userData), name);
}

Inspector::Inspector(glisk::RenderDevice* d, glisk::RenderSwapChain* s, std::int32_t api, SDL_Window* window,
                     glisk::RenderCommandQueue* queue)
    : device(d), swapChain(s), graphicsAPI(api), sdlWindow(window) {
    // Informative only: the build and the library agree on the version and the data layout.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // The frames are built on the Gfx Thread, not on the thread that owns the window's cursor.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_InitForVulkan(sdlWindow);
    }
    if (graphicsAPI != 1) {
        return;
    }
    auto* vulkanDevice = static_cast<glisk::VulkanDevice*>(device);
    auto* vulkanQueue = static_cast<glisk::VulkanCommandQueue*>(queue);
    auto* vulkanSwapChain = static_cast<glisk::VulkanSwapChain*>(swapChain);
    instance = vulkanDevice->renderInterface->instance;
    ImGui_ImplVulkan_LoadFunctions(&Inspector::loadVulkanFunction, &instance);

    vulkanResources = std::make_unique<VulkanResources>();
    vulkanResources->device = vulkanDevice->vk;
    const VkFormat colorFormat = glisk::toVk(vulkanSwapChain->format);
    vulkanResources->renderPass = vulkanDevice->createRenderPass(&colorFormat, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    const VkDescriptorPoolSize fontSize = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    vulkanResources->descriptorPool = vulkanDevice->createDescriptorPool(&fontSize, 1, false);
    if (vulkanResources->renderPass == VK_NULL_HANDLE || vulkanResources->descriptorPool == VK_NULL_HANDLE) {
        return;
    }

    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = instance;
    info.PhysicalDevice = vulkanDevice->physicalDevice;
    info.Device = vulkanDevice->vk;
    info.QueueFamily = vulkanQueue->familyIndex;
    info.Queue = vulkanQueue->queue->queue;
    info.DescriptorPool = vulkanResources->descriptorPool;
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = &Inspector::checkVulkanResult;
    if (!ImGui_ImplVulkan_Init(&info, vulkanResources->renderPass)) {
        return;
    }
    rendererReady = uploadFonts(queue);
}

// The font atlas goes to the GPU once, through a command list of its own that is executed and
// waited for; the staging objects are freed right after.
bool Inspector::uploadFonts(glisk::RenderCommandQueue* queue) {
    std::unique_ptr<glisk::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<glisk::RenderCommandFence> fence = device->createCommandFence();
    if (!list || !fence) {
        return false;
    }
    list->begin();
    const bool recorded = ImGui_ImplVulkan_CreateFontsTexture(static_cast<glisk::VulkanCommandList*>(list.get())->vk);
    list->end();
    const glisk::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    return recorded;
}

Inspector::~Inspector() {
    if (vulkanResources) {
        if (vulkanResources->renderPass != VK_NULL_HANDLE && vulkanResources->descriptorPool != VK_NULL_HANDLE) {
            // The last present that used the back end's buffers has finished: the present thread
            // waits for every submission before it lets go of the inspector mutex.
            ImGui_ImplVulkan_Shutdown();
        }
        vulkanResources.reset();
    }
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    // Writes the layout file when a frame has read it.
    ImGui::DestroyContext();
}

void Inspector::newFrame() {
    frameMutex.lock();
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        // Without a window the display size stays what the caller set (tests, tools).
        ImGuiIO& io = ImGui::GetIO();
        if (io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f) {
            io.DisplaySize = ImVec2(float(swapChain ? swapChain->getWidth() : 1), float(swapChain ? swapChain->getHeight() : 1));
        }
    }
    if (rendererReady) {
        ImGui_ImplVulkan_NewFrame();
    }
    ImGui::NewFrame();
}

void Inspector::endFrame(void (*afterRender)()) {
    ImGui::Render();
    if (afterRender != nullptr) {
        afterRender();
    }
    framesBuilt++;
    frameMutex.unlock();
}

void Inspector::draw(glisk::RenderCommandList* commandList) {
    std::lock_guard<std::mutex> lock(frameMutex);
    ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !rendererReady) {
        return;
    }
    auto* list = static_cast<glisk::VulkanCommandList*>(commandList);
    list->checkActiveRenderPass();
    ImGui_ImplVulkan_RenderDrawData(data, list->vk);
    framesDrawn++;
}

bool Inspector::handleSdlEvent(const SDL_Event& event) {
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) {
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return io.WantCaptureKeyboard;
    default: return false;
    }
}

void Inspector::setIniFilename(const std::filesystem::path& path) {
    iniFilename = FileDialog::pathToUtf8(path);
    ImGui::GetIO().IniFilename = iniFilename.c_str();
}

} // namespace Vosk
