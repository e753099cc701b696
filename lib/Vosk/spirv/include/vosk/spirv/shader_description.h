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

    // The description as HLSL statements that fill a RenderParams named rp.
    std::string toRenderParamsText() const;

    bool operator==(const ShaderDescription&) const = default;
};

} // namespace Vosk
