// The renderer's developer overlay: one Dear ImGui context drawn by the renderer into the frames
// it presents. The Application makes one when F1 is pressed in developer mode and keeps it in
// the PresentRing; the Gfx Thread builds its frames (newFrame .. endFrame), the present thread
// records the last finished frame into each present (draw), and the event thread offers every
// SDL event to it first (handleSdlEvent).
//
// Threads: every call is made with the PresentRing's inspector mutex held, except destruction
// by the PresentRing's destructor after the present thread has been joined. `frameMutex` is
// taken after the inspector mutex, never twice by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <SDL.h>
#include <volk.h>

#include "glisk/render_interface.h"

namespace Vosk {

class Inspector {
public:
    struct VulkanResources {
        VkDevice device = VK_NULL_HANDLE;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
        ~VulkanResources();
    };

    // graphicsAPI: 1 (Vulkan) is the only back end built here; any other value leaves the
    // renderer back end out, and the inspector then draws nothing.
    Inspector(glisk::RenderDevice* device, glisk::RenderSwapChain* swapChain, std::int32_t graphicsAPI, SDL_Window* sdlWindow,
              glisk::RenderCommandQueue* queue);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Returns with frameMutex held; endFrame releases it. `afterRender` runs right after the
    // frame's draw data is made (the debug-draw context's end of frame).
    void newFrame();
    void endFrame(void (*afterRender)() = nullptr);
    // Records the last finished frame into the present's command list, whose framebuffer is the
    // swap chain's image. Nothing before the first finished frame.
    void draw(glisk::RenderCommandList* commandList);
    bool handleSdlEvent(const SDL_Event& event);
    void setIniFilename(const std::filesystem::path& path);

    static void checkVulkanResult(VkResult result);
    static PFN_vkVoidFunction loadVulkanFunction(const char* name, void* userData);
    // The Dear ImGui version the program was built against ("1.86").
    static const char* imguiVersion();

    glisk::RenderDevice* device = nullptr;
    glisk::RenderSwapChain* swapChain = nullptr;
    std::int32_t graphicsAPI = 1;
    SDL_Window* sdlWindow = nullptr;
    std::unique_ptr<VulkanResources> vulkanResources;
    std::mutex frameMutex;
    // Frames finished and frames drawn into presents, for tools and tests.
    std::uint64_t framesBuilt = 0;
    std::uint64_t framesDrawn = 0;

    static std::string iniFilename;

private:
    bool uploadFonts(glisk::RenderCommandQueue* queue);
    bool rendererReady = false;
    VkInstance instance = VK_NULL_HANDLE;
};

} // namespace Vosk
