#include "vosk/texture_cache/texture_frame_services.h"

namespace Vosk {

TextureCacheFrameServices::TextureCacheFrameServices(GpuWorker* worker, BufferUploadWorker* drawUploader,
                                                     BufferUploadWorker* transformUploader, TextureCache* textureCache)
    : GpuFrameServices(worker, drawUploader, transformUploader), textureCache(textureCache) {}

bool TextureCacheFrameServices::hasReplacement(std::uint64_t hash) { return textureCache->hasReplacement(hash); }

void TextureCacheFrameServices::waitForTextureUploads() { textureCache->waitForUploads(); }

bool TextureCacheFrameServices::evictTextures(std::uint64_t frameCounter, std::vector<std::uint64_t>& evicted) {
    // The full sync of a display list: nothing evicted here is deleted while a frame holds the lock.
    textureCache->incrementLock();
    textureCache->waitForUploads();
    const bool any = textureCache->evictTextures(frameCounter, evicted);
    textureCache->decrementLock();
    return any;
}

} // namespace Vosk
