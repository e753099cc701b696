// The key of a raster shader: the RDP state that a specialised shader bakes in.
// Plain data, copied freely between threads; hash and text only read it.
#pragma once

#include <cstdint>
#include <string>

namespace Vosk {

struct ShaderDescription {
    uint32_t ccL = 0;   // colour combiner, low word
    uint32_t ccH = 0;   // colour combiner, high word
    uint32_t omL = 0;   // other modes, low word
    uint32_t omH = 0;   // other modes, high word
    uint32_t flags = 0; // RenderFlags bits

    // XXH3-64 (seed 0) over the five words as 20 little-endian bytes in field order.
    uint64_t hash() const;
    // A quick mix of the five words, for small tables a description indexes (not stored).
    uint32_t quickMix() const {
        const uint32_t h = ccL * 0x9E3779B1u ^ ccH ^ omL * 0x85EBCA6Bu ^ omH ^ flags * 0xC2B2AE35u;
        return h ^ (h >> 15);
    }

    // The description as HLSL statements that fill a RenderParams named rp.
    std::string toRenderParamsText() const;

    bool operator==(const ShaderDescription&) const = default;
};

} // namespace Vosk
