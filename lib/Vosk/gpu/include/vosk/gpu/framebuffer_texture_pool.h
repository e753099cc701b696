// Native-resolution texture pairs (pixel values and a mask of changed pixels) through which RDRAM
// contents reach render targets, kept for reuse and named by id until the framebuffer operation
// that uses them has been performed.
//
// Entries that stay free for idleLimit calls of releaseAll are destroyed there, so that a game
// whose framebuffer sizes keep changing does not grow device memory without bound. An entry whose
// textures could not be created is empty (isEmpty): its users skip it, it is never handed out
// again and it goes at the next releaseAll.
//
// Thread: the owner's (the tracker's, the State's, the workload's or the present ring's).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/descriptor_sets.h"

namespace Vosk {

class FramebufferTexturePool {
public:
    struct Entry {
        std::uint64_t id = 0;
        std::uint32_t isDepth = 0;
        std::uint32_t width = 0;  // multiple of 32
        std::uint32_t height = 0; // multiple of 32
        std::unique_ptr<glisk::RenderTexture> valueTexture;
        std::unique_ptr<glisk::RenderTexture> maskTexture;
        std::unique_ptr<glisk::RenderTexture> unusedTexture; // 1 x 1, the write binding of the other kind
        std::unique_ptr<FramebufferTexturePoolDescriptorSet> samplingSet;
        std::unique_ptr<FramebufferTextureDescriptorSet> writingSet;
        bool inUse = false;
        std::uint64_t lastUsed = 0; // the pool's releaseAll count when it was last acquired
        std::uint64_t bytes = 0;    // device bytes of the two textures; 0 when empty

        bool isEmpty() const { return !valueTexture || !maskTexture || !unusedTexture || !samplingSet || !writingSet; }
    };

    // Free entries are destroyed after this many releaseAll calls without use.
    static constexpr std::uint64_t defaultIdleLimit = 120;

    explicit FramebufferTexturePool(std::uint64_t idleLimit = defaultIdleLimit) : idleLimit(idleLimit) {}

    // Never null; check isEmpty before use.
    Entry* acquire(GpuWorker* worker, bool isDepth, std::uint32_t width, std::uint32_t height, bool highPrecision);
    Entry* find(std::uint64_t id);
    void release(std::uint64_t id);
    // Frees every entry, and destroys those left unused for too long.
    void releaseAll();

    std::size_t size() const { return entries.size(); }
    std::uint64_t deviceBytes() const;

    static std::uint32_t roundUp32(std::uint32_t v) { return v == 0 ? 0 : ((v - 1) & ~31u) + 32; }

private:
    std::map<std::uint64_t, std::unique_ptr<Entry>> entries;
    std::uint64_t nextId = 1;
    std::uint64_t releaseCount = 0;
    std::uint64_t idleLimit;
    bool failureReported = false;
};

} // namespace Vosk
