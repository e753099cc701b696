// Plain records shared by the RDP model, the State and the workload: the tile descriptor,
// the image records and the transform-group record. No behaviour.
#pragma once

#include <cstdint>
#include <cstring>

namespace Vosk {

struct RDPTileDescriptor {
    std::uint8_t format = 0;
    std::uint8_t size = 0;
    std::uint16_t line = 0;
    std::uint16_t tmem = 0;
    std::uint8_t palette = 0;
    std::uint8_t cms = 0;
    std::uint8_t cmt = 0;
    std::uint8_t masks = 0;
    std::uint8_t maskt = 0;
    std::uint8_t shifts = 0;
    std::uint8_t shiftt = 0;
    std::uint8_t pad = 0;
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;
    bool operator==(const RDPTileDescriptor&) const = default;
    // 32-bit RGBA and 16-bit YUV: texels split over the two TMEM halves (red and green, or U and
    // V, in the lower half; blue and alpha, or Y, in the upper).
    bool split() const { return (format == 0 && size == 3) || yuv(); }
    bool yuv() const { return format == 1 && size == 2; }
    // Bytes of one row of `texels` in TMEM (in each half for the split layouts).
    std::uint32_t rowBytes(std::uint32_t texels) const { return yuv() ? texels : (texels << (size < 2 ? size : 2)) >> 1; }
};

struct RDPImage {
    std::uint32_t address = 0;
    std::uint8_t format = 0;
    std::uint8_t size = 0;
    std::uint16_t width = 0;
    // Bytes per row.
    std::uint32_t stride() const { return (static_cast<std::uint32_t>(width) << size) >> 1; }
};

// The transform-group records that the workload keeps for frame interpolation; the RSP's
// matrix-group edits search them.
struct MatrixGroup {
    std::uint32_t id = 0xFFFFFFFFu;
    std::uint8_t settings[13] = {1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    std::uint8_t unused[3] = {0, 0, 0};
    bool operator==(const MatrixGroup& o) const { return id == o.id && std::memcmp(settings, o.settings, sizeof settings) == 0; }
};
static_assert(sizeof(MatrixGroup) == 20);

} // namespace Vosk
