/*
 * Builds the GPU side of display-list processing and ties it to a State. The constructor makes the
 * pipelines, the raster shader pool, the workers, the texture cache and the upload workers in that
 * order, since later objects take raw pointers to earlier ones, and ends with the frame services
 * and the RAM renderer, which need each other. Calls on the services then go on to the pool, the
 * cache or the renderer. A failed step leaves a message in error and the remaining objects null;
 * the destructor takes the objects apart in reverse.
 */
#include "vosk/frame/display_list_gpu.h"

#include "platform/thread.h"
#include "vosk/core/state.h"
#include "vosk/frame/ram_renderer.h"
#include "vosk/frame/raster_access.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

namespace {

// Draw data to the GPU, shaders to the pool, texture loads to the cache.
class DisplayListFrameServices : public GpuFrameServices {
public:
    // The pool and the cache are borrowed, so both must outlive this object; DisplayListGpu's
    // destructor frees the services before either.
    DisplayListFrameServices(GpuWorker* worker, BufferUploadWorker* a, BufferUploadWorker* b, RasterShaderPool* pool,
                             TextureCache* cache)
        : GpuFrameServices(worker, a, b), pool(pool), cache(cache) {}
    void submitShader(const ShaderDescription& description) override {
        // The word order is the one specialisedPipeline takes for its lookups, so a shader
        // submitted here is asked for with the same five words.
        const std::uint32_t words[5] = {description.ccL, description.ccH, description.omL, description.omH, description.flags};
        submitRasterShader(pool, words);
    }
    void useTileTexture(std::uint64_t, const std::uint8_t*, const DrawCallTile&) override {}
    bool hasReplacement(std::uint64_t hash) override { return cache->hasReplacement(hash); }
    bool evictTextures(std::uint64_t frameCounter, std::vector<std::uint64_t>& evicted) override {
        return cache->evictTextures(frameCounter, evicted);
    }
    void waitForTextureUploads() override { cache->waitForUploads(); }
    TextureLoadTarget* textureLoads() override { return cache; }
    void uploadCPUFramebuffer(const Framebuffer& framebuffer, PresentSlot& slot) override {
        // Null until the last line of DisplayListGpu's constructor; an upload asked for before
        // then is dropped.
        if (ramRenderer != nullptr) {
            ramRenderer->uploadCPUFramebuffer(framebuffer, slot);
        }
    }
    // Set after construction, because the renderer's own constructor already takes a pointer to
    // these services.
    RAMFrameRenderer* ramRenderer = nullptr;

private:
    RasterShaderPool* pool;
    TextureCache* cache;
};

} // namespace

struct DisplayListGpu::Objects {
    std::unique_ptr<BuiltinPipelines> pipelines;
    RasterPoolPointer pool;
    GpuWorkerPointer directWorker, copyWorker, framebufferWorker;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<BufferUploadWorker> drawUploader, transformUploader;
    // A DisplayListFrameServices, held as its base: a type of this file's anonymous namespace in
    // a record the header names would draw GCC's subobject-linkage warning in a unity build.
    std::unique_ptr<GpuFrameServices> services;
    std::unique_ptr<RAMFrameRenderer> ramRenderer;
};

DisplayListGpu::DisplayListGpu(glisk::RenderInterface* renderInterface, glisk::RenderDevice* device, State& state)
    : objects(std::make_unique<Objects>()), state(state) {
    Objects& o = *objects;
    o.pipelines = std::make_unique<BuiltinPipelines>(false, false);
    glisk::RenderMultisampling one;
    if (!o.pipelines->createCommonPipelines(renderInterface, device) ||
        !o.pipelines->createMultisamplingPipelines(renderInterface, device, one)) {
        error = o.pipelines->failure();
        return;
    }
    o.pool = makeRasterShaderPool(platform::hardware_thread_count(), device, renderInterface->getCapabilities().shaderFormat,
                                  o.pipelines.get(), multisamplingPattern(1, device->getCapabilities().sampleLocations));
    o.directWorker.reset(new GpuWorker(device, "Texture Direct", glisk::RenderCommandListType::DIRECT));
    o.copyWorker.reset(new GpuWorker(device, "Texture Copy", glisk::RenderCommandListType::COPY));
    o.framebufferWorker.reset(new GpuWorker(device, "Framebuffer Graphics", glisk::RenderCommandListType::DIRECT));
    if (o.directWorker->isEmpty() || o.copyWorker->isEmpty() || o.framebufferWorker->isEmpty()) {
        error = "could not create the GPU workers";
        return;
    }
    o.textureCache = std::make_unique<TextureCache>(o.directWorker.get(), o.copyWorker.get(), 1, o.pipelines.get());
    o.drawUploader = std::make_unique<BufferUploadWorker>(device);
    o.transformUploader = std::make_unique<BufferUploadWorker>(device);
    // The derived pointer is kept before ownership moves to the base-typed member, because the
    // ramRenderer field exists only in the derived class.
    auto owned = std::make_unique<DisplayListFrameServices>(o.framebufferWorker.get(), o.drawUploader.get(),
                                                            o.transformUploader.get(), o.pool.get(), o.textureCache.get());
    DisplayListFrameServices* services = owned.get();
    o.services = std::move(owned);
    state.setFrameServices(services);
    RAMFrameRenderer::Services s;
    s.worker = o.framebufferWorker.get();
    s.builtinPipelines = o.pipelines.get();
    s.rasterShaderPool = o.pool.get();
    s.textureCache = o.textureCache.get();
    s.frameServices = services;
    o.ramRenderer = std::make_unique<RAMFrameRenderer>(state, s);
    services->ramRenderer = o.ramRenderer.get();
}

// Null when the constructor stopped early with an error.
RAMFrameRenderer* DisplayListGpu::ramRenderer() const { return objects->ramRenderer.get(); }

DisplayListGpu::~DisplayListGpu() {
    // The State may have been given other services since; those are left in place.
    if (objects->services && &state.frameServices() == objects->services.get()) {
        state.setFrameServices(nullptr);
    }
    // Users go before what they point to: the renderer holds the services, pool, cache and
    // framebuffer worker, the services hold the uploaders, the pool and the cache, and the cache
    // holds two workers and the pipelines.
    objects->ramRenderer.reset();
    objects->services.reset();
    objects->transformUploader.reset();
    objects->drawUploader.reset();
    objects->textureCache.reset();
    objects->framebufferWorker.reset();
    objects->copyWorker.reset();
    objects->directWorker.reset();
    objects->pool.reset();
    objects->pipelines.reset();
}

} // namespace Vosk
