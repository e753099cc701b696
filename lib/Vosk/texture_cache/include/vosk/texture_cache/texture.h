// One GPU texture held by the renderer itself (cache textures decoded from TMEM, replacement,
// low-mip and UI images), and the two ways of filling one from the CPU: raw RGBA8 pixels and an
// image file in memory (PNG or DDS, TextureCache::loadTextureFromBytes). Filling records the copy into the caller's open command
// list; the caller executes it and keeps the upload buffer slot alive until it has run.
//
// Thread: any; the command list and the buffer slot belong to the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/core/texture_loads.h"

namespace Vosk {

struct Texture {
    std::uint64_t creationFrame = 0;
    std::unique_ptr<glisk::RenderTexture> texture;     // what draws sample
    std::unique_ptr<glisk::RenderTexture> tmemTexture; // TMEM textures: the raw bytes, 1D R8_UINT
    glisk::RenderFormat format = glisk::RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    LoadTile loadTile;
    std::uint32_t mipmaps = 0;
    std::uint64_t memorySize = 0; // bytes of the upload layout
    std::vector<std::uint8_t> bytesTMEM;
    bool decodeTMEM = false;

    // An R8G8B8A8_UNORM texture of width x height from rows rowPitch bytes apart. False (and
    // nothing recorded) for an empty or oversized image or when the GPU objects fail.
    bool setRGBA8(glisk::RenderDevice* device, glisk::RenderCommandList* commandList, const std::uint8_t* pixels,
                  std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                  std::unique_ptr<glisk::RenderBuffer>& uploadBuffer);
};

// Held while a staging buffer or texture is allocated and while a staging buffer is mapped,
// filled and unmapped. The graphics allocator reads a memory block's mapping while it places
// another allocation in that block, so the cache's threads (upload thread, stream workers, pack
// loads) must not map or unmap while another of them allocates.
std::mutex& stagingMutex();

} // namespace Vosk
