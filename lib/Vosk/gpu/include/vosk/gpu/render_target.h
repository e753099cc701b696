// Render targets: the GPU images that stand for the console's framebuffers (one colour or one
// depth image per RDRAM address, scaled above native size and optionally multisampled), the
// manager that finds them by key, and the cache of framebuffer objects per target pair.
//
// Every operation records on the command list of the GpuWorker it is given (the caller opened
// it, submits and waits). A target whose texture could not be created stays empty (isEmpty),
// says so once on standard error, and every operation on it does nothing.
//
// Thread: each manager and cache, with its targets, belongs to one thread (the Gfx Thread's
// side or the workload thread's side).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "glisk/render_interface.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

enum RenderTargetUsage : std::uint32_t { RenderTargetUsageColor = 1, RenderTargetUsageDepth = 2 };

struct RenderTargetKey {
    std::uint32_t address = 0; // RDRAM address of the framebuffer
    std::uint32_t width = 0;   // native pixels
    std::uint32_t siz = 0;     // RDP pixel-size code
    std::uint32_t usage = 0;   // RenderTargetUsage

    std::uint64_t hash() const;
};
static_assert(sizeof(RenderTargetKey) == 16);

struct ScaledSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t misalignment = 0;
};

struct RenderTarget {
    static constexpr std::uint32_t maxDimension = 16384;

    std::unique_ptr<glisk::RenderTexture> texture;
    std::unique_ptr<glisk::RenderTexture> resolvedTexture;
    std::unique_ptr<glisk::RenderTextureView> textureView;
    std::unique_ptr<glisk::RenderTextureView> resolvedTextureView;
    std::unique_ptr<glisk::RenderTexture> downsampledTexture;
    std::uint32_t downsampledMultiplier = 0;
    std::unique_ptr<glisk::RenderTexture> dummyTexture;
    std::unique_ptr<glisk::RenderFramebuffer> textureFramebuffer;
    std::unique_ptr<glisk::RenderFramebuffer> resolvedFramebuffer;
    glisk::RenderMultisampling multisampling;
    glisk::RenderFormat format = glisk::RenderFormat::UNKNOWN;
    std::unique_ptr<RenderTargetCopyDescriptorSet> copyDescriptorSet;
    std::unique_ptr<TextureDescriptorSet> tileCopyDescriptorSet;
    std::unique_ptr<TextureDescriptorSet> resolveDescriptorSet;
    std::unique_ptr<RenderTargetDownsampleDescriptorSet> downsampleDescriptorSet;
    std::unique_ptr<TextureDescriptorSet> ramCopyDescriptorSet;
    std::uint32_t address = 0;
    std::uint32_t width = 0;  // scaled pixels
    std::uint32_t height = 0; // scaled pixels
    std::uint32_t usage = RenderTargetUsageColor;
    std::array<float, 4> resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    std::uint32_t downsampleMultiplier = 1;
    std::int32_t misalignX = 0;
    std::uint32_t invMisalignX = 0;
    bool needsResolve = false;
    bool usesHDR = false;
    // Renewed (from a process-wide counter) whenever the textures are made or released, so that
    // objects built on the old textures can tell they are stale.
    std::uint64_t generation = 0;

    RenderTarget(std::uint32_t address, std::uint32_t usage, const glisk::RenderMultisampling& multisampling, bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    void releaseTextures();
    // Grows to at least width x height (never shrinks); true when the target was set up again,
    // which discards its contents.
    bool resize(GpuWorker* worker, std::uint32_t width, std::uint32_t height);
    void setupColor(GpuWorker* worker, std::uint32_t width, std::uint32_t height);
    void setupDepth(GpuWorker* worker, std::uint32_t width, std::uint32_t height);
    static glisk::RenderFormat colorBufferFormat(bool usesHDR);
    static glisk::RenderFormat depthBufferFormat();
    void setupDummy(GpuWorker* worker);
    // Reinterprets a rectangle of a depth target into this colour target, or of a colour
    // target into this depth target.
    void copyFromTarget(GpuWorker* worker, RenderTarget* source, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height, const BuiltinPipelines* pipelines);
    // Fills this single-sample target from a multisampled one.
    void resolveFromTarget(GpuWorker* worker, RenderTarget* source, const BuiltinPipelines* pipelines);
    // Draws a native-resolution image (its values and changed-pixel mask, bound by samplingSet)
    // into this target, placed by resolutionScale.
    void copyFromNativeTexture(GpuWorker* worker, glisk::RenderTexture* valueTexture, glisk::RenderTexture* maskTexture,
                               glisk::RenderDescriptorSet* samplingSet, std::uint32_t nativeWidth, std::uint32_t nativeHeight,
                               std::uint32_t firstRow, const BuiltinPipelines* pipelines);
    void clearColorTarget(GpuWorker* worker);
    void clearDepthTarget(GpuWorker* worker);
    void resolveTarget(GpuWorker* worker, const BuiltinPipelines* pipelines);
    void downsampleTarget(GpuWorker* worker, const BuiltinPipelines* pipelines);
    void drawResolvePass(GpuWorker* worker, glisk::RenderDescriptorSet* sourceSet, std::int32_t x, std::int32_t y,
                         std::int32_t width, std::int32_t height, const BuiltinPipelines* pipelines);
    glisk::RenderTexture* getResolvedTexture() const;
    glisk::RenderTextureView* getResolvedTextureView() const;
    bool isEmpty() const { return !texture; }
    void markNeedsResolve() { needsResolve = true; }

    static ScaledSize computeScaledSize(std::uint32_t nativeWidth, std::uint32_t nativeHeight, std::array<float, 2> scale);
    static std::array<float, 2> computeEvenScale(std::uint32_t nativeWidth, std::array<float, 2> scale);

    // Native placement of copyFromNativeTexture, exposed for its callers and tests.
    static glisk::RenderViewport nativePlacement(std::uint32_t nativeWidth, std::uint32_t nativeHeight, std::uint32_t firstRow,
                                                 float scaleX, float scaleY);
    // Size and thread groups of the downsampled image for a multiplier.
    struct DownsampleShape {
        std::uint32_t width, height, groupsX, groupsY;
    };
    static DownsampleShape downsampleShape(std::uint32_t width, std::uint32_t height, std::uint32_t multiplier);

private:
    void setup(GpuWorker* worker, std::uint32_t width, std::uint32_t height, bool depth);
    bool ensureTextureFramebuffer(GpuWorker* worker);
    void failed(const char* what);
    bool failureReported = false;
};

class RenderTargetManager {
public:
    RenderTargetManager() = default;
    // Never null; a new target has no textures until its first resize.
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);
    void setMultisampling(const glisk::RenderMultisampling& value) { multisampling = value; }
    void setUsesHDR(bool value) { usesHDR = value; }
    void destroyAll();
    // Destroys one owned target (a framebuffer the tracker dropped); true when there was one.
    bool destroy(const RenderTargetKey& key);
    std::size_t size() const { return targets.size(); }

private:
    std::unordered_map<std::uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<std::uint64_t, RenderTarget*> overrides;
    glisk::RenderMultisampling multisampling;
    bool usesHDR = false;
};

// Framebuffer objects per pair of render targets. An entry made for targets that have since been
// set up again, or for other targets under the same key, is rebuilt on get: a stale framebuffer
// is never handed out.
class DescriptorSetCache {
public:
    struct Key {
        RenderTargetKey color;
        RenderTargetKey depth;
        std::uint32_t discriminator = 0;
    };
    static_assert(sizeof(Key) == 36);

    struct Entry {
        Key key;
        RenderTarget* colorTarget = nullptr; // not owned
        RenderTarget* depthTarget = nullptr; // not owned
        std::uint64_t colorGeneration = 0;
        std::uint64_t depthGeneration = 0;
        std::unique_ptr<glisk::RenderFramebuffer> writableFramebuffer;
        std::unique_ptr<glisk::RenderFramebuffer> readOnlyDepthFramebuffer;
    };

    explicit DescriptorSetCache(glisk::RenderDevice* device) : device(device) {}
    // Never null.
    Entry* get(const Key& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
    void removeTarget(const RenderTarget* target);
    void clear() { entries.clear(); }
    std::size_t size() const { return entries.size(); }

private:
    glisk::RenderDevice* device;
    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> entries;
};

} // namespace Vosk
