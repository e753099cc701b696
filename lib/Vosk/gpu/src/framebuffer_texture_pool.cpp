/*
 * Hands out groups of GPU images for framebuffer uploads and keeps them for reuse. acquire() looks
 * for a free entry of the same kind and rounded size, and otherwise creates a value image, a mask
 * image and the descriptor sets that write and sample them. The entries sit in a map by id, which
 * find() and release() use. releaseAll() ends a round: it frees the entries and erases those that
 * failed or stayed unused for too long, measured with the shared releaseCount.
 */
#include "vosk/gpu/framebuffer_texture_pool.h"

#include "platform/log.h"
#include "vosk/gpu/gpu_object.h"
#include "vosk/gpu/render_target.h"

namespace Vosk {

namespace log = platform::log;

// Returns an entry even when creation failed; its textures are then null and callers have to test
// for that. The pointer stays valid until releaseAll() erases the entry, because the map holds
// entries by unique_ptr.
FramebufferTexturePool::Entry* FramebufferTexturePool::acquire(GpuWorker* worker, bool isDepth, std::uint32_t width,
                                                               std::uint32_t height, bool highPrecision) {
    const std::uint32_t w = roundUp32(width);
    const std::uint32_t h = roundUp32(height);
    for (auto& [id, entry] : entries) {
        if (!entry->inUse && !entry->isEmpty() && entry->isDepth == (isDepth ? 1u : 0u) && entry->width == w &&
            entry->height == h) {
            entry->inUse = true;
            entry->lastUsed = releaseCount;
            return entry.get();
        }
    }
    auto entry = std::make_unique<Entry>();
    entry->id = nextId++;
    entry->isDepth = isDepth ? 1 : 0;
    entry->width = w;
    entry->height = h;
    entry->inUse = true;
    entry->lastUsed = releaseCount;
    const std::uint32_t flags = glisk::RenderTextureFlag::STORAGE | glisk::RenderTextureFlag::UNORDERED_ACCESS;
    const glisk::RenderFormat valueFormat =
        isDepth ? glisk::RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(highPrecision);
    glisk::RenderDevice* device = worker->device;
    entry->valueTexture = device->createTexture(glisk::RenderTextureDesc::Texture2D(w, h, 1, valueFormat, flags));
    if (isCreated(entry->valueTexture.get())) {
        entry->maskTexture =
            device->createTexture(glisk::RenderTextureDesc::Texture2D(w, h, 1, glisk::RenderFormat::R8_UINT, flags));
    }
    // The decode pass writes through a colour and a depth binding; each must see an image of its
    // own kind, so the binding this entry does not use gets a 1 x 1 image.
    const glisk::RenderFormat unusedFormat =
        isDepth ? RenderTarget::colorBufferFormat(highPrecision) : glisk::RenderFormat::R32_FLOAT;
    if (isCreated(entry->maskTexture.get())) {
        entry->unusedTexture = device->createTexture(glisk::RenderTextureDesc::Texture2D(1, 1, 1, unusedFormat, flags));
        // Without the 1 x 1 image one binding of the writing set would have nothing to point at,
        // so the mask is dropped too and the check below treats the whole entry as failed.
        if (!isCreated(entry->unusedTexture.get())) {
            entry->maskTexture.reset();
        }
    }
    if (isCreated(entry->valueTexture.get()) && isCreated(entry->maskTexture.get())) {
        entry->samplingSet = std::make_unique<FramebufferTexturePoolDescriptorSet>(device);
        entry->writingSet = std::make_unique<FramebufferTextureDescriptorSet>(device);
        // The two sets stand or fall together, which lets the check below test samplingSet alone.
        if (!entry->samplingSet->descriptorSet || !entry->writingSet->descriptorSet) {
            entry->samplingSet.reset();
            entry->writingSet.reset();
        }
    }
    // All or nothing. The failed entry still goes into the map, where the search above passes over
    // it and releaseAll() erases it.
    if (!isCreated(entry->valueTexture.get()) || !isCreated(entry->maskTexture.get()) || !entry->samplingSet) {
        entry->valueTexture.reset();
        entry->maskTexture.reset();
        entry->unusedTexture.reset();
        entry->samplingSet.reset();
        entry->writingSet.reset();
        if (!failureReported) {
            failureReported = true;
            log::printf(log::Category::Renderer, log::Level::Warning,
                        "Vosk: a framebuffer texture of %u x %u could not be created; its upload is skipped\n", w, h);
        }
    } else {
        // A value texel plus one mask byte: a 64 x 32 depth entry counts 64 * 32 * (4 + 1) = 10240
        // bytes. The 1 x 1 image is left out.
        entry->bytes = std::uint64_t(w) * h * (glisk::RenderFormatSize(valueFormat) + 1);
        glisk::RenderDescriptorSet* sampling = entry->samplingSet->descriptorSet.get();
        // Both value bindings get the same image, so none is left unset for either kind of entry.
        sampling->setTexture(entry->samplingSet->gColor, entry->valueTexture.get(), glisk::RenderTextureLayout::SHADER_READ);
        sampling->setTexture(entry->samplingSet->gDepth, entry->valueTexture.get(), glisk::RenderTextureLayout::SHADER_READ);
        sampling->setTexture(entry->samplingSet->gBoolean, entry->maskTexture.get(), glisk::RenderTextureLayout::SHADER_READ);
        glisk::RenderDescriptorSet* writing = entry->writingSet->descriptorSet.get();
        glisk::RenderTexture* colorImage = isDepth ? entry->unusedTexture.get() : entry->valueTexture.get();
        glisk::RenderTexture* depthImage = isDepth ? entry->valueTexture.get() : entry->unusedTexture.get();
        writing->setTexture(entry->writingSet->gOutputChangeColor, colorImage, glisk::RenderTextureLayout::GENERAL);
        writing->setTexture(entry->writingSet->gOutputChangeDepth, depthImage, glisk::RenderTextureLayout::GENERAL);
        writing->setTexture(entry->writingSet->gOutputChangeBoolean, entry->maskTexture.get(),
                            glisk::RenderTextureLayout::GENERAL);
    }
    Entry* result = entry.get();
    entries.emplace(result->id, std::move(entry));
    return result;
}

FramebufferTexturePool::Entry* FramebufferTexturePool::find(std::uint64_t id) {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second.get();
}

// Makes the entry available to acquire() again before the round ends; an unknown id is ignored.
void FramebufferTexturePool::release(std::uint64_t id) {
    if (Entry* entry = find(id)) {
        entry->inUse = false;
    }
}

void FramebufferTexturePool::releaseAll() {
    releaseCount++;
    for (auto it = entries.begin(); it != entries.end();) {
        Entry& entry = *it->second;
        entry.inUse = false;
        // An entry acquired at count 10 has a difference of 1 at the next releaseAll(), so it
        // outlives idleLimit such calls without use and is erased by the one after.
        if (entry.isEmpty() || releaseCount - entry.lastUsed > idleLimit) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::uint64_t FramebufferTexturePool::deviceBytes() const {
    std::uint64_t total = 0;
    for (const auto& [id, entry] : entries) {
        total += entry->bytes;
    }
    return total;
}

} // namespace Vosk
