// Frame services with the texture cache connected: tile loads are queued to the cache, frame
// completion waits for the uploads and evicts under the cache's lock counter, and replacement
// lookups answer from the cache. The draw-data upload is that of GpuFrameServices.
//
// Thread: the Gfx Thread, like the frame completion that calls it.
#pragma once

#include "vosk/gpu/draw_buffers.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

class TextureCacheFrameServices : public GpuFrameServices {
public:
    TextureCacheFrameServices(GpuWorker* worker, BufferUploadWorker* drawUploader, BufferUploadWorker* transformUploader,
                              TextureCache* textureCache);
    TextureLoadTarget* textureLoads() override { return textureCache; }
    void useTileTexture(std::uint64_t, const std::uint8_t*, const DrawCallTile&) override {}
    bool hasReplacement(std::uint64_t hash) override;
    bool evictTextures(std::uint64_t frameCounter, std::vector<std::uint64_t>& evicted) override;
    void waitForTextureUploads() override;

private:
    TextureCache* textureCache;
};

} // namespace Vosk
