/*
 * Keeps colour and depth targets on the GPU and records the passes that clear, convert, resolve,
 * upload into and downsample them. RenderTargetManager finds or makes a RenderTarget by key, and
 * resize() or a setup call then gives it textures. Passes draw into texture and set needsResolve;
 * resolveTarget() later brings a multisampled colour image into resolvedTexture, which
 * downsampleTarget() reads. Descriptor sets and framebuffers are made on first use and dropped by
 * releaseTextures(), which also changes generation. DescriptorSetCache compares that number to
 * learn that its own framebuffers are out of date.
 */
#include "vosk/gpu/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <xxhash.h>

#include "platform/log.h"
#include "vosk/gpu/gpu_object.h"
#include "vosk/shaders/push_constants.h"

namespace Vosk {

namespace log = platform::log;

namespace {

using glisk::RenderTextureLayout;

// Shared by all targets, so a generation is never handed out twice. A new target that lands at the
// memory address of a deleted one can still be told apart once it has textures.
std::atomic<std::uint64_t> generationCounter{0};

// Barrier lists are built here and reused between calls.
thread_local std::vector<glisk::RenderTextureBarrier> textureBarrierScratch;

// Callers must have checked that the worker is not empty, as the command list is used without a
// test.
void textureBarriers(GpuWorker* worker, std::uint32_t stages, std::initializer_list<glisk::RenderTextureBarrier> barriers) {
    textureBarrierScratch.assign(barriers.begin(), barriers.end());
    worker->commandList->barriers(stages, nullptr, 0, textureBarrierScratch.data(),
                                  static_cast<std::uint32_t>(textureBarrierScratch.size()));
}

// Either attachment may be null. Returns null when the device could not create the framebuffer, so
// callers can test the pointer alone.
std::unique_ptr<glisk::RenderFramebuffer> makeFramebuffer(glisk::RenderDevice* device, const glisk::RenderTexture* color,
                                                          const glisk::RenderTexture* depth, bool depthReadOnly) {
    glisk::RenderFramebufferDesc desc;
    const glisk::RenderTexture* colors[] = {color};
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
    desc.depthAttachment = depth;
    desc.depthAttachmentReadOnly = depthReadOnly;
    std::unique_ptr<glisk::RenderFramebuffer> framebuffer = device->createFramebuffer(desc);
    return isCreated(framebuffer.get()) ? std::move(framebuffer) : nullptr;
}

void setViewportAndScissor(glisk::RenderCommandList* list, const glisk::RenderViewport& viewport,
                           const glisk::RenderRect& scissor) {
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
}

// Keeps sizes from 1 to maxDimension: a scale that rounds to 0 still gives a texture of one pixel.
std::uint32_t clampDimension(long v) { return static_cast<std::uint32_t>(std::clamp<long>(v, 1, RenderTarget::maxDimension)); }

} // namespace

// Hashes the raw bytes of the key, so equal keys must be equal byte for byte, including any
// padding. The maps below store this hash and do not compare the keys themselves.
std::uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// Creation ----------------------------------------------------------------------------------------

RenderTarget::RenderTarget(std::uint32_t address, std::uint32_t usage, const glisk::RenderMultisampling& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), usage(usage), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() { releaseTextures(); }

// Drops descriptor sets and framebuffers first, then views, then the textures they all refer to.
// The GPU must have finished with them. width and height are left alone, so setup() and its
// failure paths set them.
void RenderTarget::releaseTextures() {
    copyDescriptorSet.reset();
    tileCopyDescriptorSet.reset();
    resolveDescriptorSet.reset();
    downsampleDescriptorSet.reset();
    ramCopyDescriptorSet.reset();
    textureFramebuffer.reset();
    resolvedFramebuffer.reset();
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
    // Tells DescriptorSetCache that framebuffers built on the old textures can no longer be used,
    // even though the RenderTarget pointer is the same.
    generation = generationCounter.fetch_add(1) + 1;
}

glisk::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? glisk::RenderFormat::R16G16B16A16_UNORM : glisk::RenderFormat::R8G8B8A8_UNORM;
}

glisk::RenderFormat RenderTarget::depthBufferFormat() { return glisk::RenderFormat::D32_FLOAT; }

// Logs once per target, since a failed creation may be tried again on each request.
void RenderTarget::failed(const char* what) {
    if (!failureReported) {
        failureReported = true;
        log::printf(log::Category::Renderer, log::Level::Warning,
                    "Vosk: the %s of render target %u (%u x %u) could not be created; it is skipped\n", what, address, width,
                    height);
    }
}

// Grows the target and never shrinks it. Returns true whenever setup ran, even if creation then
// failed, so callers still have to test isEmpty(). The old contents are lost, because setup()
// releases the textures and copies nothing over.
bool RenderTarget::resize(GpuWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    if (width >= newWidth && height >= newHeight && !isEmpty()) {
        return false;
    }
    // Each side keeps its larger value: a 640 x 480 target asked for 320 x 960 becomes 640 x 960.
    // Narrow and tall requests in turn thus do not cause a new texture each time.
    const std::uint32_t w = std::max(width, newWidth);
    const std::uint32_t h = std::max(height, newHeight);
    if (usage == RenderTargetUsageDepth) {
        setupDepth(worker, w, h);
    } else {
        setupColor(worker, w, h);
    }
    return true;
}

void RenderTarget::setupColor(GpuWorker* worker, std::uint32_t w, std::uint32_t h) { setup(worker, w, h, false); }

void RenderTarget::setupDepth(GpuWorker* worker, std::uint32_t w, std::uint32_t h) { setup(worker, w, h, true); }

void RenderTarget::setup(GpuWorker* worker, std::uint32_t w, std::uint32_t h, bool depth) {
    releaseTextures();
    width = w;
    height = h;
    // downsampleTarget() uses a multiplier of at least 1, so 0 never matches and forces a
    // downsampled texture of the new size.
    downsampledMultiplier = 0;
    format = depth ? depthBufferFormat() : colorBufferFormat(usesHDR);
    glisk::RenderDevice* device = worker->device;

    glisk::RenderClearValue clearValue;
    clearValue.format = format;
    if (depth) {
        // Keep this equal to the depth that clearDepthTarget() writes, and the alpha below equal
        // to that of clearColorTarget(): an optimised clear value helps only when the clear uses
        // the same one.
        clearValue.depth = 1.0f;
        clearValue.stencil = 0;
    } else {
        clearValue.color[3] = 1.0f;
    }
    glisk::RenderTextureDesc desc = glisk::RenderTextureDesc::Texture2D(
        w, h, 1, format, depth ? glisk::RenderTextureFlag::DEPTH_TARGET : glisk::RenderTextureFlag::RENDER_TARGET);
    desc.multisampling = multisampling;
    desc.optimizedClearValue = &clearValue;
    desc.committed = true;
    glisk::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = glisk::RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    viewDesc.arraySize = 1;

    texture = device->createTexture(desc);
    if (!isCreated(texture.get())) {
        texture.reset();
        // Reported before the size is set to 0, because the message prints it.
        failed("texture");
        width = height = 0; // a later request asks for its own size again
        return;
    }
    texture->setName((depth ? "Render Target Depth #" : "Render Target Color #") + std::to_string(address));
    textureView = texture->createTextureView(viewDesc);
    // Only a multisampled colour target gets a second, resolved texture. A depth target has none
    // even when multisampled, so getResolvedTexture() gives its own texture and resolveTarget()
    // returns early.
    if (!depth && multisampling.sampleCount >= 2) {
        desc.multisampling = glisk::RenderMultisampling();
        resolvedTexture = device->createTexture(desc);
        if (!isCreated(resolvedTexture.get())) {
            // Gives up the multisampled texture as well, so that a target which is not empty has
            // each texture its sample count calls for.
            releaseTextures();
            failed("resolved texture");
            width = height = 0;
            return;
        }
        resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
        resolvedTextureView = resolvedTexture->createTextureView(viewDesc);
    }
}

// Makes the colour attachment that a depth target's framebuffer needs. A second call does nothing
// while the texture exists, and releaseTextures() drops it together with the depth texture, so
// their sizes stay equal.
void RenderTarget::setupDummy(GpuWorker* worker) {
    if (dummyTexture || isEmpty()) {
        return;
    }
    glisk::RenderTextureDesc desc = glisk::RenderTextureDesc::Texture2D(width, height, 1, colorBufferFormat(usesHDR),
                                                                        glisk::RenderTextureFlag::RENDER_TARGET);
    // Attachments of one framebuffer need the same sample count, so this follows the depth
    // texture.
    desc.multisampling = multisampling;
    desc.committed = true;
    dummyTexture = worker->device->createTexture(desc);
    if (!isCreated(dummyTexture.get())) {
        dummyTexture.reset();
        failed("depth pass texture");
        return;
    }
    dummyTexture->setName("Render Target Dummy");
}

// A colour target draws into its texture; a depth target into its texture as depth with the
// dummy texture as colour.
bool RenderTarget::ensureTextureFramebuffer(GpuWorker* worker) {
    // Success also promises that a depth target has its dummyTexture. The passes below put that
    // texture into their barriers without testing it, so they have to call this method first.
    if (textureFramebuffer) {
        return true;
    }
    if (usage == RenderTargetUsageDepth) {
        setupDummy(worker);
        if (!dummyTexture) {
            return false;
        }
        textureFramebuffer = makeFramebuffer(worker->device, dummyTexture.get(), texture.get(), false);
    } else {
        textureFramebuffer = makeFramebuffer(worker->device, texture.get(), nullptr, false);
    }
    if (!textureFramebuffer) {
        failed("framebuffer");
        return false;
    }
    return true;
}

// For a multisampled colour target the image is current only after resolveTarget(); otherwise this
// is the texture that passes draw into.
glisk::RenderTexture* RenderTarget::getResolvedTexture() const { return resolvedTexture ? resolvedTexture.get() : texture.get(); }

glisk::RenderTextureView* RenderTarget::getResolvedTextureView() const {
    return resolvedTexture ? resolvedTextureView.get() : textureView.get();
}

// Clears ------------------------------------------------------------------------------------------

void RenderTarget::clearColorTarget(GpuWorker* worker) {
    if (isEmpty() || worker->isEmpty() || !ensureTextureFramebuffer(worker)) {
        return;
    }
    textureBarriers(worker, glisk::RenderBarrierStage::GRAPHICS, {{texture.get(), RenderTextureLayout::COLOR_WRITE}});
    worker->commandList->setFramebuffer(textureFramebuffer.get());
    worker->commandList->clearColor(0, glisk::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    // The resolved copy is now out of date. Any code that writes to texture has to set this flag,
    // or resolveTarget() skips the work and readers see the old image.
    needsResolve = true;
}

void RenderTarget::clearDepthTarget(GpuWorker* worker) {
    if (isEmpty() || worker->isEmpty() || !ensureTextureFramebuffer(worker)) {
        return;
    }
    // The dummy texture is not cleared here, but it is part of the framebuffer and so has to be in
    // a writable layout too.
    textureBarriers(worker, glisk::RenderBarrierStage::GRAPHICS,
                    {{texture.get(), RenderTextureLayout::DEPTH_WRITE}, {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    worker->commandList->setFramebuffer(textureFramebuffer.get());
    // Clears depth only; the format has no stencil part.
    worker->commandList->clearDepth(true, false, 1.0f, 0);
    needsResolve = true;
}

// Copies between colour and depth -----------------------------------------------------------------

void RenderTarget::copyFromTarget(GpuWorker* worker, RenderTarget* source, std::int32_t x, std::int32_t y, std::int32_t w,
                                  std::int32_t h, const BuiltinPipelines* pipelines) {
    // Draws a rectangle of the source into the same place in this target, turning depth into
    // colour or colour into depth. A target cannot be its own source, since one texture would be
    // read and written in the same pass.
    if (isEmpty() || source == nullptr || source->isEmpty() || worker->isEmpty() || source == this) {
        return;
    }
    const bool toColor = usage != RenderTargetUsageDepth;
    const bool fromDepth = source->usage == RenderTargetUsageDepth;
    // The two flags agree in just the two useful cases: colour from depth (true, true) and depth
    // from colour (false, false). Colour from colour gives true and false and returns.
    if (toColor != fromDepth) {
        return; // two targets of the same kind: no conversion exists
    }
    const std::int32_t tw = static_cast<std::int32_t>(width), th = static_cast<std::int32_t>(height);
    // Cuts the rectangle to this target. With a width of 320, x = -10 and w = 50 give 0 to 40; x =
    // 400 and w = 20 give 320 to 320, which is empty. Taking the maximum with left keeps right
    // from falling below it when w is negative.
    const std::int32_t left = std::min(std::max(x, 0), tw);
    const std::int32_t top = std::min(std::max(y, 0), th);
    const std::int32_t right = std::min(std::max(x + w, left), tw);
    const std::int32_t bottom = std::min(std::max(y + h, top), th);
    // The empty test comes first, so a rectangle outside the target creates no framebuffer.
    if (right == left || bottom == top || !ensureTextureFramebuffer(worker)) {
        return;
    }
    const bool multisampled = source->multisampling.sampleCount >= 2;
    const glisk::RenderPipeline* pipeline;
    const glisk::RenderPipelineLayout* layout;
    if (toColor) {
        pipeline =
            multisampled ? pipelines->copyDepthToColorMultisampledPipeline.get() : pipelines->copyDepthToColorPipeline.get();
        layout = multisampled ? pipelines->copyDepthToColorMultisampledLayout.get() : pipelines->copyDepthToColorLayout.get();
    } else {
        pipeline =
            multisampled ? pipelines->copyColorToDepthMultisampledPipeline.get() : pipelines->copyColorToDepthPipeline.get();
        layout = multisampled ? pipelines->copyColorToDepthMultisampledLayout.get() : pipelines->copyColorToDepthLayout.get();
    }
    if (pipeline == nullptr || layout == nullptr) {
        return;
    }
    // Kept in the source and not in this target, because it refers to the source's texture and has
    // to go when the source releases it.
    if (!source->copyDescriptorSet) {
        source->copyDescriptorSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker->device);
        source->copyDescriptorSet->descriptorSet->setTexture(source->copyDescriptorSet->gInput, source->texture.get(),
                                                             RenderTextureLayout::SHADER_READ, source->textureView.get());
    }
    glisk::RenderCommandList* list = worker->commandList.get();
    if (toColor) {
        textureBarriers(
            worker, glisk::RenderBarrierStage::GRAPHICS,
            {{texture.get(), RenderTextureLayout::COLOR_WRITE}, {source->texture.get(), RenderTextureLayout::SHADER_READ}});
    } else {
        textureBarriers(worker, glisk::RenderBarrierStage::GRAPHICS,
                        {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                         {source->texture.get(), RenderTextureLayout::SHADER_READ},
                         {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    }
    list->setFramebuffer(textureFramebuffer.get());
    setViewportAndScissor(list,
                          glisk::RenderViewport{float(left), float(top), float(right - left), float(bottom - top), 0.0f, 1.0f},
                          glisk::RenderRect{left, top, right, bottom});
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    list->setGraphicsDescriptorSet(source->copyDescriptorSet->descriptorSet.get(), 0);
    // The flag comes from the target being written, not from the source.
    const RenderTargetCopyCB constants{usesHDR ? 1u : 0u};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
    needsResolve = true;
}

// Resolves ----------------------------------------------------------------------------------------

void RenderTarget::drawResolvePass(GpuWorker* worker, glisk::RenderDescriptorSet* sourceSet, std::int32_t x, std::int32_t y,
                                   std::int32_t w, std::int32_t h, const BuiltinPipelines* pipelines) {
    // Records the shader version of a resolve. The caller has already checked the worker and moved
    // the textures to their layouts; this method places no barriers.
    if (!pipelines->textureResolvePipeline || !pipelines->textureResolveLayout) {
        return;
    }
    glisk::RenderFramebuffer* framebuffer;
    // The destination is the resolved texture when there is one, otherwise the texture itself.
    // resolveTarget() uses the first case to resolve a target into its own copy,
    // resolveFromTarget() the second to write into a target without samples of its own.
    if (resolvedTexture) {
        if (!resolvedFramebuffer) {
            resolvedFramebuffer = makeFramebuffer(worker->device, resolvedTexture.get(), nullptr, false);
        }
        framebuffer = resolvedFramebuffer.get();
    } else {
        // The result can be ignored: on failure textureFramebuffer stays null and the test below
        // returns.
        ensureTextureFramebuffer(worker);
        framebuffer = textureFramebuffer.get();
    }
    if (framebuffer == nullptr) {
        return;
    }
    glisk::RenderCommandList* list = worker->commandList.get();
    list->setFramebuffer(framebuffer);
    list->setPipeline(pipelines->textureResolvePipeline.get());
    list->setGraphicsPipelineLayout(pipelines->textureResolveLayout.get());
    setViewportAndScissor(list, glisk::RenderViewport{float(x), float(y), float(w), float(h), 0.0f, 1.0f},
                          glisk::RenderRect{x, y, x + w, y + h});
    list->setGraphicsDescriptorSet(sourceSet, 0);
    // The same rectangle as the viewport, in pixels, passed on to the shader.
    const float constants[4] = {float(x), float(y), float(w), float(h)};
    list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
}

// Builds the set on first use and keeps it in the source, whose releaseTextures() drops it
// together with the texture it points at.
static TextureDescriptorSet* resolveSourceSet(GpuWorker* worker, RenderTarget* source) {
    if (!source->resolveDescriptorSet) {
        source->resolveDescriptorSet = std::make_unique<TextureDescriptorSet>(worker->device);
        source->resolveDescriptorSet->descriptorSet->setTexture(source->resolveDescriptorSet->gInput, source->texture.get(),
                                                                RenderTextureLayout::SHADER_READ, source->textureView.get());
    }
    return source->resolveDescriptorSet.get();
}

// Resolves another target into this one over the area they share. This target has to be
// single-sampled: the barriers and the hardware path write to texture, while drawResolvePass()
// would pick resolvedTexture if there were one.
void RenderTarget::resolveFromTarget(GpuWorker* worker, RenderTarget* source, const BuiltinPipelines* pipelines) {
    if (isEmpty() || source == nullptr || source->isEmpty() || worker->isEmpty()) {
        return;
    }
    const std::uint32_t w = std::min(source->width, width);
    const std::uint32_t h = std::min(source->height, height);
    // Resolving only a region needs the resolveModes capability. resolveTarget() resolves the
    // whole image and so does not ask for it.
    if (pipelines->usesHardwareResolve && worker->device->getCapabilities().resolveModes) {
        textureBarriers(
            worker, glisk::RenderBarrierStage::COPY,
            {{source->texture.get(), RenderTextureLayout::RESOLVE_SOURCE}, {texture.get(), RenderTextureLayout::RESOLVE_DEST}});
        const glisk::RenderRect rect{0, 0, std::int32_t(w), std::int32_t(h)};
        worker->commandList->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &rect,
                                                  glisk::RenderResolveMode::AVERAGE);
    } else {
        textureBarriers(
            worker, glisk::RenderBarrierStage::GRAPHICS,
            {{source->texture.get(), RenderTextureLayout::SHADER_READ}, {texture.get(), RenderTextureLayout::COLOR_WRITE}});
        drawResolvePass(worker, resolveSourceSet(worker, source)->descriptorSet.get(), 0, 0, std::int32_t(w), std::int32_t(h),
                        pipelines);
    }
    // The pixels keep the source's scale and alignment, so the values that describe them come
    // along. copyFromNativeTexture() reads resolutionScale, and downsampleTarget() reads
    // downsampleMultiplier and invMisalignX.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    misalignX = source->misalignX;
    invMisalignX = source->invMisalignX;
}

// Can be called before each read: it records nothing when the target has no resolved texture or
// nothing was written since the last resolve.
void RenderTarget::resolveTarget(GpuWorker* worker, const BuiltinPipelines* pipelines) {
    if (!needsResolve || !resolvedTexture || worker->isEmpty()) {
        return;
    }
    if (pipelines->usesHardwareResolve) {
        textureBarriers(
            worker, glisk::RenderBarrierStage::COPY,
            {{texture.get(), RenderTextureLayout::RESOLVE_SOURCE}, {resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST}});
        worker->commandList->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        textureBarriers(
            worker, glisk::RenderBarrierStage::GRAPHICS,
            {{texture.get(), RenderTextureLayout::SHADER_READ}, {resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE}});
        drawResolvePass(worker, resolveSourceSet(worker, this)->descriptorSet.get(), 0, 0, std::int32_t(width),
                        std::int32_t(height), pipelines);
    }
    // The next clear, copy or draw sets it again.
    needsResolve = false;
}

// Native images -----------------------------------------------------------------------------------

glisk::RenderViewport RenderTarget::nativePlacement(std::uint32_t nw, std::uint32_t nh, std::uint32_t firstRow, float sx,
                                                    float sy) {
    glisk::RenderViewport v;
    // Both axes use the smaller scale, so the image keeps its shape and is centred along the axis
    // with room to spare. For 320 x 240 at scales 4 and 3, the width is 960 out of 1280 and x is
    // 640 - 480 = 160; the height is 720.
    if (sx > sy) {
        v.x = 0.5f * nw * sx - 0.5f * nw * sy;
        v.y = firstRow * sy;
        v.width = nw * sy;
        v.height = nh * sy;
    } else {
        // Equal scales also come here, and the centring terms then cancel out. For 320 x 240 from
        // row 10 at scales 2 and 3, the size is 640 x 480 and y is 30 + 360 - 240 = 150.
        v.x = 0.0f;
        v.y = firstRow * sy + 0.5f * nh * sy - 0.5f * nh * sx;
        v.width = nw * sx;
        v.height = nh * sx;
    }
    return v;
}

// Draws an uploaded framebuffer image over this target, scaled to its resolution. The textures and
// the set have to belong together, as in one entry of FramebufferTexturePool: the set is what the
// shader reads, the textures are used only for the barriers.
void RenderTarget::copyFromNativeTexture(GpuWorker* worker, glisk::RenderTexture* valueTexture, glisk::RenderTexture* maskTexture,
                                         glisk::RenderDescriptorSet* samplingSet, std::uint32_t nw, std::uint32_t nh,
                                         std::uint32_t firstRow, const BuiltinPipelines* pipelines) {
    if (isEmpty() || worker->isEmpty() || valueTexture == nullptr || maskTexture == nullptr || samplingSet == nullptr ||
        !ensureTextureFramebuffer(worker)) {
        return;
    }
    const bool depth = usage == RenderTargetUsageDepth;
    const glisk::RenderPipeline* pipeline =
        depth ? pipelines->fbChangesDrawDepthPipeline.get() : pipelines->fbChangesDrawColorPipeline.get();
    const glisk::RenderPipelineLayout* layout =
        depth ? pipelines->fbChangesDrawDepthLayout.get() : pipelines->fbChangesDrawColorLayout.get();
    if (pipeline == nullptr || layout == nullptr) {
        return;
    }
    if (depth) {
        textureBarriers(worker, glisk::RenderBarrierStage::GRAPHICS,
                        {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                         {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE},
                         {valueTexture, RenderTextureLayout::SHADER_READ},
                         {maskTexture, RenderTextureLayout::SHADER_READ}});
    } else {
        textureBarriers(worker, glisk::RenderBarrierStage::GRAPHICS,
                        {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                         {valueTexture, RenderTextureLayout::SHADER_READ},
                         {maskTexture, RenderTextureLayout::SHADER_READ}});
    }
    const glisk::RenderViewport viewport = nativePlacement(nw, nh, firstRow, resolutionScale[0], resolutionScale[1]);
    // Rounded outwards so that a fractional edge loses no pixels: a viewport from 10.5 with a
    // height of 21 ends at 31.5 and gives rows 10 to 32.
    const glisk::RenderRect scissor{std::int32_t(std::floor(viewport.x)), std::int32_t(std::floor(viewport.y)),
                                    std::int32_t(std::ceil(viewport.x + viewport.width)),
                                    std::int32_t(std::ceil(viewport.y + viewport.height))};
    glisk::RenderCommandList* list = worker->commandList.get();
    list->setFramebuffer(textureFramebuffer.get());
    setViewportAndScissor(list, viewport, scissor);
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    // The unscaled size, unlike the viewport, which is already scaled.
    const FbChangesDrawCommonCB constants{{nw, nh}};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->setGraphicsDescriptorSet(samplingSet, 0);
    list->drawInstanced(3, 1, 0, 0);
    needsResolve = true;
}

// Downsampling ------------------------------------------------------------------------------------

RenderTarget::DownsampleShape RenderTarget::downsampleShape(std::uint32_t w, std::uint32_t h, std::uint32_t m) {
    // A multiplier of 0 counts as 1, which keeps the divisions below from dividing by zero.
    m = std::max(m, 1u);
    DownsampleShape s;
    // The size is rounded down and the group count up, with 8 x 8 pixels per group. 1920 x 1080
    // with m = 2 gives 960 x 540 in 120 x 68 groups. A side shorter than m gives 1 pixel and 1
    // group instead of 0.
    s.width = w < m ? 1 : w / m;
    s.height = h < m ? 1 : h / m;
    s.groupsX = w < m ? 1 : (s.width + 7) / 8;
    s.groupsY = h < m ? 1 : (s.height + 7) / 8;
    return s;
}

// Shrinks the resolved image by downsampleMultiplier with a compute pass. The texture and its set
// are kept for the next call and rebuilt when the multiplier changes or the target gets new
// textures.
void RenderTarget::downsampleTarget(GpuWorker* worker, const BuiltinPipelines* pipelines) {
    if (isEmpty() || worker->isEmpty() || !pipelines->boxFilterPipeline || !pipelines->boxFilterLayout) {
        return;
    }
    // The filter reads getResolvedTexture(), so pending draws have to reach it first.
    resolveTarget(worker, pipelines);
    const std::uint32_t m = std::max(downsampleMultiplier, 1u);
    // The set points at the old texture, so both go together.
    if (downsampledMultiplier != m) {
        downsampledTexture.reset();
        downsampleDescriptorSet.reset();
    }
    const DownsampleShape shape = downsampleShape(width, height, m);
    if (!downsampledTexture) {
        downsampledTexture = worker->device->createTexture(
            glisk::RenderTextureDesc::Texture2D(shape.width, shape.height, 1, colorBufferFormat(usesHDR),
                                                glisk::RenderTextureFlag::STORAGE | glisk::RenderTextureFlag::UNORDERED_ACCESS));
        if (!isCreated(downsampledTexture.get())) {
            downsampledTexture.reset();
            failed("downsampled texture");
            return;
        }
        downsampledTexture->setName("Render Target Downsampled");
        // Stored only after success, so it describes the texture that exists.
        downsampledMultiplier = m;
    }
    if (!downsampleDescriptorSet) {
        downsampleDescriptorSet = std::make_unique<RenderTargetDownsampleDescriptorSet>(worker->device);
        downsampleDescriptorSet->descriptorSet->setTexture(downsampleDescriptorSet->gInput, getResolvedTexture(),
                                                           RenderTextureLayout::SHADER_READ, getResolvedTextureView());
        downsampleDescriptorSet->descriptorSet->setTexture(downsampleDescriptorSet->gOutput, downsampledTexture.get(),
                                                           RenderTextureLayout::GENERAL);
    }
    textureBarriers(
        worker, glisk::RenderBarrierStage::COMPUTE,
        {{getResolvedTexture(), RenderTextureLayout::SHADER_READ}, {downsampledTexture.get(), RenderTextureLayout::GENERAL}});
    glisk::RenderCommandList* list = worker->commandList.get();
    list->setPipeline(pipelines->boxFilterPipeline.get());
    list->setComputePipelineLayout(pipelines->boxFilterLayout.get());
    // Input size, then the multiplier for both axes, then an offset that applies to x only.
    const BoxFilterCB constants{
        {std::int32_t(width), std::int32_t(height)}, {std::int32_t(m), std::int32_t(m)}, {std::int32_t(invMisalignX), 0}};
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(downsampleDescriptorSet->descriptorSet.get(), 0);
    list->dispatch(shape.groupsX, shape.groupsY, 1);
}

// Sizing ------------------------------------------------------------------------------------------

ScaledSize RenderTarget::computeScaledSize(std::uint32_t nw, std::uint32_t nh, std::array<float, 2> scale) {
    ScaledSize s;
    s.width = clampDimension(std::lroundf(float(nw) * scale[0]));
    s.height = clampDimension(std::lroundf(float(nh) * scale[1]));
    // At least 1, since the remainder below divides by it.
    const long k = std::max(std::lroundf(scale[1]), 1L);
    const long w2 = clampDimension(std::lroundf(float(nw) * scale[1]));
    const long half = std::labs(w2 - long(s.width)) / 2;
    // The number of pixels to add to half to reach a multiple of k. For 320 wide at scales 4 and
    // 3, the widths are 1280 and 960, half is 160 and k is 3; 160 % 3 is 1, so the result is 2,
    // and 162 divides by 3. Equal scales give 0. The outer remainder turns k into 0 when half
    // already divides.
    s.misalignment = static_cast<std::uint32_t>((k - half % k) % k);
    return s;
}

// Adjusts the horizontal scale so that the scaled width is an even number; the vertical scale is
// returned unchanged. A width of 0 is passed through, as the division below would fail.
std::array<float, 2> RenderTarget::computeEvenScale(std::uint32_t nw, std::array<float, 2> scale) {
    if (nw == 0) {
        return scale;
    }
    const std::uint32_t c = clampDimension(std::lroundf(scale[0] * float(nw)));
    // An odd width goes up by one: 321 at scale 1 gives 321, then 322, and a scale of 322 / 321.
    scale[0] = float(c + (c % 2)) / float(nw);
    return scale;
}

// Manager -----------------------------------------------------------------------------------------

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    const std::uint64_t h = key.hash();
    if (!ignoreOverrides) {
        // An override wins over the manager's own target, which is neither created nor looked up
        // in that case.
        auto it = overrides.find(h);
        if (it != overrides.end()) {
            return it->second;
        }
    }
    std::unique_ptr<RenderTarget>& slot = targets[h];
    if (!slot) {
        // The new target has no textures yet, so the caller has to run resize() or a setup call
        // before it can be drawn to. Later changes to multisampling or usesHDR do not reach
        // targets that exist already.
        slot = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, usesHDR);
    }
    return slot.get();
}

// Stores a plain pointer without taking ownership, so the target has to live until
// removeOverride() or another setOverride() for the same key.
void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) { overrides[key.hash()] = target; }

void RenderTargetManager::removeOverride(const RenderTargetKey& key) { overrides.erase(key.hash()); }

// Pointers handed out by get() end here. Overrides are not touched, so one that points at a target
// of this manager has to be removed first.
void RenderTargetManager::destroyAll() { targets.clear(); }

// Returns whether there was a target for the key. An override for it stays in place.
bool RenderTargetManager::destroy(const RenderTargetKey& key) { return targets.erase(key.hash()) != 0; }

// Framebuffer cache -------------------------------------------------------------------------------

DescriptorSetCache::Entry* DescriptorSetCache::get(const Key& key, RenderTarget* colorTarget, RenderTarget* depthTarget) {
    // Entries are held by unique_ptr, so the returned pointer survives changes to the map until
    // removeTarget() erases the entry. Its framebuffers may still be replaced by the next get()
    // with the same key.
    std::unique_ptr<Entry>& slot = entries[XXH3_64bits(&key, sizeof(key))];
    if (!slot) {
        slot = std::make_unique<Entry>();
    }
    Entry& entry = *slot;
    const std::uint64_t colorGeneration = colorTarget ? colorTarget->generation : 0;
    const std::uint64_t depthGeneration = depthTarget ? depthTarget->generation : 0;
    // Pointers alone are not enough: after a resize the target is the same but its generation
    // differs, and the old framebuffer refers to released textures. A missing framebuffer also
    // counts as out of date, so a failed creation is tried again on the next call.
    const bool current = (entry.writableFramebuffer || (colorTarget == nullptr && depthTarget == nullptr)) &&
                         entry.colorTarget == colorTarget && entry.depthTarget == depthTarget &&
                         entry.colorGeneration == colorGeneration && entry.depthGeneration == depthGeneration;
    if (current) {
        return &entry;
    }
    // New, or made for textures that are gone: build it on the targets given now.
    entry.key = key;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    entry.colorGeneration = colorGeneration;
    entry.depthGeneration = depthGeneration;
    entry.readOnlyDepthFramebuffer.reset();
    entry.writableFramebuffer.reset();
    const glisk::RenderTexture* color = colorTarget ? colorTarget->texture.get() : nullptr;
    const glisk::RenderTexture* depth = depthTarget ? depthTarget->texture.get() : nullptr;
    // Reached with no targets, or with targets that have no texture yet. The entry then has no
    // framebuffer, which the caller has to test for.
    if (color == nullptr && depth == nullptr) {
        return &entry;
    }
    entry.writableFramebuffer = makeFramebuffer(device, color, depth, false);
    // A second framebuffer on the same textures with depth as a read-only attachment; without a
    // depth texture it stays null.
    if (depth != nullptr) {
        entry.readOnlyDepthFramebuffer = makeFramebuffer(device, color, depth, true);
    }
    return &entry;
}

// Drops the entries that use the target as colour or as depth. Only the pointer is compared and
// the target is not read. Call it when a target goes away, or its entries keep framebuffers on
// textures that no longer exist.
void DescriptorSetCache::removeTarget(const RenderTarget* target) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second->colorTarget == target || it->second->depthTarget == target) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Vosk
