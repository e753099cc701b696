// The video-interface pass: the finished game image drawn into the swap chain's framebuffer,
// centred and as large as its aspect ratio allows, with the video interface's gamma and black
// outside the video area; and the same placement as a free function for the tools.
//
// Thread: the present thread (one renderer per present ring).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "glisk/render_interface.h"
#include "vosk/core/vi.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

// Placement of the image: false (and an empty viewport and scissor) when there is nothing to
// place: an empty window, or a framebuffer size of zero when that size is asked for. A
// downsample factor of 0 counts as 1.
bool fitViewport(std::uint32_t windowWidth, std::uint32_t windowHeight, const VI& vi, std::array<float, 2> resolutionScale,
                 std::uint32_t downsampleFactor, bool useFramebufferSize, glisk::RenderViewport& viewport,
                 glisk::RenderRect& scissor);
bool fitViewportToSwapChain(const glisk::RenderSwapChain* swapChain, const VI& vi, std::array<float, 2> resolutionScale,
                            std::uint32_t downsampleFactor, bool useFramebufferSize, glisk::RenderViewport& viewport,
                            glisk::RenderRect& scissor);

struct VideoInterfaceParams {
    glisk::RenderDevice* device = nullptr;
    glisk::RenderCommandList* commandList = nullptr;
    const glisk::RenderTexture* texture = nullptr;
    const glisk::RenderSwapChain* swapChain = nullptr;
    const BuiltinPipelines* pipelines = nullptr;
    std::array<float, 2> resolutionScale = {1.0f, 1.0f};
    std::uint32_t downsampleFactor = 1;
    std::array<std::uint32_t, 2> textureSize = {0, 0};
    std::uint32_t filtering = 0; // 0 nearest, 1 linear, 2 anti-aliased pixel scaling
    VI vi;
    bool useFramebufferSize = false;
};

class VideoInterfaceRenderer {
public:
    // Records the pass. The caller has bound the swap chain's framebuffer and moved the texture
    // to SHADER_READ. Draws nothing when there is nothing to place.
    void render(const VideoInterfaceParams& params);
    // Descriptor sets made so far (a new one whenever the sampler changes).
    std::uint32_t descriptorSetsMade() const { return setsMade; }

private:
    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
    const glisk::RenderSampler* sampler = nullptr;
    std::uint32_t setsMade = 0;
};

} // namespace Vosk
