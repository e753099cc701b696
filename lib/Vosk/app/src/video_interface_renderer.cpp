// The video-interface pass and its viewport fit.
#include "vosk/app/video_interface_renderer.h"

#include <cmath>

#include "vosk/shaders/push_constants.h"

namespace Vosk {

namespace {

// Draws a texture into the largest centred rectangle of the window that keeps the image's aspect
// ratio. The placement comes first: the window and image sizes become a viewport and a scissor,
// and an unusable size ends the pass. After that the descriptor set is refreshed, the push
// constants are filled, and one three-vertex draw is recorded. Commands are recorded only once
// every check has passed, so an early return leaves the command list as it was.
struct ImageSize {
    float viWidth = 0.0f;
    float viHeight = 0.0f;
    float width = 0.0f; // resolutionScale * viSize / downsampleFactor
    float height = 0.0f;
};

// The one size computation that both the fit and the pass's push constants use.
ImageSize imageSize(const VI& vi, std::array<float, 2> scale, std::uint32_t downsampleFactor, bool useFramebufferSize) {
    ImageSize s;
    if (useFramebufferSize) {
        const VI::Size fb = vi.fbSize();
        s.viWidth = static_cast<float>(fb.width);
        s.viHeight = static_cast<float>(fb.height);
    } else {
        // A fixed 4:3 area that ignores the VI. With a scale of 2 and a factor of 1 it gives a 640
        // x 480 image.
        s.viWidth = 320.0f;
        s.viHeight = 240.0f;
    }
    const float factor = static_cast<float>(downsampleFactor == 0 ? 1 : downsampleFactor);
    s.width = scale[0] * s.viWidth / factor;
    s.height = scale[1] * s.viHeight / factor;
    return s;
}

} // namespace

bool fitViewport(std::uint32_t windowWidth, std::uint32_t windowHeight, const VI& vi, std::array<float, 2> resolutionScale,
                 std::uint32_t downsampleFactor, bool useFramebufferSize, glisk::RenderViewport& viewport,
                 glisk::RenderRect& scissor) {
    // Both outputs are reset first, so a failed fit leaves default rectangles, not those of an
    // earlier call.
    viewport = glisk::RenderViewport{};
    scissor = glisk::RenderRect{};
    const ImageSize s = imageSize(vi, resolutionScale, downsampleFactor, useFramebufferSize);
    const float W = static_cast<float>(windowWidth);
    const float H = static_cast<float>(windowHeight);
    // The negated comparisons also reject NaN, which would pass a plain `<= 0` test. A zero height
    // must stop here because the next step divides by it.
    if (!(s.width > 0.0f) || !(s.height > 0.0f) || !std::isfinite(s.width) || !std::isfinite(s.height) || W <= 0.0f ||
        H <= 0.0f) {
        return false;
    }
    // Picks the axis that fills the window. For 640 x 480 in 1920 x 1080, 1.33 < 1.78, so k = 1080
    // / 480 = 2.25; left is -320 * 2.25 + 960 = 240, right is 1680, and the height is filled.
    const float k = (s.width / s.height < W / H) ? H / s.height : W / s.width;
    // A point p in console pixels maps to (p * s / viSize - s / 2) * k + (W, H) / 2; the crop and
    // view rectangles are both the whole area (0, 0) .. viSize.
    const float left = (0.0f - s.width / 2.0f) * k + W / 2.0f;
    const float top = (0.0f - s.height / 2.0f) * k + H / 2.0f;
    const float right = (s.width - s.width / 2.0f) * k + W / 2.0f;
    const float bottom = (s.height - s.height / 2.0f) * k + H / 2.0f;
    viewport.x = left;
    viewport.y = top;
    viewport.width = right - left;
    viewport.height = bottom - top;
    viewport.minDepth = 0.0f;
    viewport.maxDepth = 1.0f;
    // The viewport keeps its fractions while the scissor needs whole pixels. In a window 1921 wide
    // the example's edges 240.5 and 1680.5 round away from zero to 241 and 1681.
    scissor.left = static_cast<std::int32_t>(std::lround(left));
    scissor.top = static_cast<std::int32_t>(std::lround(top));
    scissor.right = static_cast<std::int32_t>(std::lround(right));
    scissor.bottom = static_cast<std::int32_t>(std::lround(bottom));
    return true;
}

bool fitViewportToSwapChain(const glisk::RenderSwapChain* swapChain, const VI& vi, std::array<float, 2> resolutionScale,
                            std::uint32_t downsampleFactor, bool useFramebufferSize, glisk::RenderViewport& viewport,
                            glisk::RenderRect& scissor) {
    // A null swap chain counts as a 0 x 0 window, which fitViewport answers with false.
    return fitViewport(swapChain ? swapChain->getWidth() : 0, swapChain ? swapChain->getHeight() : 0, vi, resolutionScale,
                       downsampleFactor, useFramebufferSize, viewport, scissor);
}

void VideoInterfaceRenderer::render(const VideoInterfaceParams& p) {
    if (p.commandList == nullptr || p.texture == nullptr || p.pipelines == nullptr) {
        return;
    }
    glisk::RenderViewport viewport;
    glisk::RenderRect scissor;
    if (!fitViewportToSwapChain(p.swapChain, p.vi, p.resolutionScale, p.downsampleFactor, p.useFramebufferSize, viewport,
                                scissor)) {
        return;
    }
    // Only mode 0 samples nearest; the pixel-scaling mode shares the linear samplers with mode 1.
    const SamplerSet& samplers = p.filtering == 0 ? p.pipelines->nearestSamplers : p.pipelines->linearSamplers;
    const glisk::RenderSampler* wanted = samplers.borderBorder.get();
    // The set is kept between calls and rebuilt only when the wanted sampler is a different
    // object, as the sampler is handed over at construction.
    if (!descriptorSet || sampler != wanted) {
        descriptorSet = std::make_unique<VideoInterfaceDescriptorSet>(p.device, wanted);
        sampler = wanted;
        setsMade++;
    }
    if (!descriptorSet->descriptorSet) {
        return;
    }
    // Set on every call, since a kept set may still refer to the texture of an earlier frame.
    descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, p.texture, glisk::RenderTextureLayout::SHADER_READ);

    // The sampled area is the framebuffer's, whatever size the placement used.
    const VI::Size fb = p.vi.fbSize();
    const float factor = static_cast<float>(p.downsampleFactor == 0 ? 1 : p.downsampleFactor);
    VideoInterfaceCB cb{};
    cb.videoResolution[0] = static_cast<float>(fb.width) * p.resolutionScale[0] / factor;
    cb.videoResolution[1] = static_cast<float>(fb.height) * p.resolutionScale[1] / factor;
    cb.textureResolution[0] = static_cast<float>(p.textureSize[0]);
    cb.textureResolution[1] = static_cast<float>(p.textureSize[1]);
    cb.gamma = p.vi.gamma();
    // The fit cannot stand in for this check: with the fixed 320 x 240 placement it succeeds even
    // when the framebuffer size is zero.
    if (!(cb.videoResolution[0] > 0.0f) || !(cb.videoResolution[1] > 0.0f) || cb.textureResolution[0] <= 0.0f ||
        cb.textureResolution[1] <= 0.0f) {
        return; // nothing scanned out: the cleared frame stays black
    }

    const glisk::RenderPipeline* pipeline = nullptr;
    const glisk::RenderPipelineLayout* layout = nullptr;
    switch (p.filtering) {
    case 0:
        pipeline = p.pipelines->videoInterfaceNearestPipeline.get();
        layout = p.pipelines->videoInterfaceNearestLayout.get();
        break;
    case 1:
        pipeline = p.pipelines->videoInterfaceLinearPipeline.get();
        layout = p.pipelines->videoInterfaceLinearLayout.get();
        break;
    // Every value other than 0 and 1 ends up here, so the choice always names a pipeline and its
    // matching layout.
    default:
        pipeline = p.pipelines->videoInterfacePixelScalingPipeline.get();
        layout = p.pipelines->videoInterfacePixelScalingLayout.get();
        break;
    }
    if (pipeline == nullptr || layout == nullptr) {
        return;
    }
    p.commandList->setViewports(&viewport, 1);
    p.commandList->setScissors(&scissor, 1);
    p.commandList->setPipeline(pipeline);
    p.commandList->setGraphicsPipelineLayout(layout);
    p.commandList->setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    p.commandList->setGraphicsPushConstants(0, &cb, 0, sizeof(cb));
    // No vertex data is bound; the three vertices have to come from the vertex index alone.
    p.commandList->setVertexBuffers(0, nullptr, 0, nullptr);
    p.commandList->drawInstanced(3, 1, 0, 0);
}

} // namespace Vosk
