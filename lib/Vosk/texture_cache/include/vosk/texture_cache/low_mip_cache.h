// A texture pack's "vosk-low-mip-cache.bin": the lowest mips of its replacement images, ready to
// upload, so that a streamed replacement can be shown at once. Records follow one another with
// no file header: "LOMC", version (0 to 3), width, height, DXGI format, mip count M, name length
// N, M mip sizes, M row pitches, the name, then each mip at the next 512-byte boundary of the
// file. Every record is checked against the file and against the device's rules before any GPU
// object exists: a texture the device makes in that format and size, a mip count its size
// allows, a colour format (a copy cannot fill a depth texture as colour), copies that start at a
// whole element and read rows of whole elements inside the mip's bytes. A record that fails
// makes the whole file count as broken: none of its textures stays and nothing is recorded.
//
// Thread: any; the command list and the buffer slot belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "glisk/render_interface.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

struct LowMipLoadResult {
    bool loaded = false;
    std::string reason; // when not loaded: "record N ("name"): what is wrong"
    explicit operator bool() const { return loaded; }
};

struct LowMipCache {
    // Mip counts and name lengths above these are refused.
    static constexpr std::uint32_t MaxMips = 15;
    static constexpr std::uint32_t MaxNameBytes = 4096;

    // Creates one texture per name not yet in `textures` and records the copies that fill them
    // into the open command list; `bytes` grows by the memory size of every texture kept. A
    // broken file changes nothing and says which record failed and why.
    static LowMipLoadResult load(glisk::RenderDevice* device, glisk::RenderCommandList* commandList,
                                 std::span<const std::uint8_t> file, std::unique_ptr<glisk::RenderBuffer>& uploadBuffer,
                                 LowMipTextureMap& textures, std::uint64_t& bytes);
};

} // namespace Vosk
