// A texture pack's "vosk-low-mip-cache.bin": the lowest mips of its replacement images, ready to
// upload, so that a streamed replacement can be shown at once. Records follow one another with
// no file header: "LOMC", version (0 to 3), width, height, DXGI format, mip count M, name length
// N, M mip sizes, M row pitches, the name, then each mip at the next 512-byte boundary of the
// file. Every record is checked against the file before use; a broken record makes the whole
// file count as broken and none of its textures stays.
//
// Thread: any; the command list and the buffer slot belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "glisk/render_interface.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

struct LowMipCache {
    // Mip counts and name lengths above these are refused.
    static constexpr std::uint32_t MaxMips = 15;
    static constexpr std::uint32_t MaxNameBytes = 4096;

    // Creates one texture per name not yet in `textures` and records the copies that fill them
    // into the open command list; `bytes` grows by the memory size of every texture kept.
    static bool load(glisk::RenderDevice* device, glisk::RenderCommandList* commandList, std::span<const std::uint8_t> file,
                     std::unique_ptr<glisk::RenderBuffer>& uploadBuffer, LowMipTextureMap& textures, std::uint64_t& bytes);
};

} // namespace Vosk
