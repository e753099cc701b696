// Format tables shared by every back end.
#include "glisk/render_types.h"

namespace glisk {

uint32_t RenderFormatSize(RenderFormat format) {
    const uint32_t v = uint32_t(format);
    if (v >= 1 && v <= 4) return 16;
    if (v >= 5 && v <= 8) return 12;
    if (v >= 9 && v <= 18) return 8;
    if (v >= 19 && v <= 32) return 4;
    if (v == 33) return 8;
    if (v >= 34 && v <= 36) return 4;
    if (v >= 37 && v <= 48) return 2;
    if (v >= 49 && v <= 53) return 1;
    if ((v >= 54 && v <= 56) || (v >= 63 && v <= 65)) return 8;
    if ((v >= 57 && v <= 62) || (v >= 66 && v <= 74)) return 16;
    return 1;
}

bool RenderFormatIsBlockCompressed(RenderFormat format) {
    const uint32_t v = uint32_t(format);
    return v >= uint32_t(RenderFormat::BC1_TYPELESS) && v <= uint32_t(RenderFormat::BC7_UNORM_SRGB);
}

bool RenderFormatIsDepth(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT || format == RenderFormat::D16_UNORM;
}

uint32_t RenderFormatToDXGI(RenderFormat format) {
    // DXGI_FORMAT numbers in the order of RenderFormat. D32_FLOAT_S8_UINT maps to the typeless
    // R32G8X24 form; views and pipelines pick the typed form themselves.
    static constexpr uint32_t table[RenderFormatCount] = {
        0,                                  // UNKNOWN
        1, 2, 3, 4,                         // R32G32B32A32
        5, 6, 7, 8,                         // R32G32B32
        9, 10, 11, 12, 13, 14,              // R16G16B16A16
        15, 16, 17, 18,                     // R32G32
        27, 28, 30, 31, 32,                 // R8G8B8A8
        87,                                 // B8G8R8A8_UNORM
        33, 34, 35, 36, 37, 38,             // R16G16
        39, 40, 19, 41, 42, 43,             // R32_TYPELESS, D32_FLOAT, D32_FLOAT_S8_UINT, R32
        48, 49, 50, 51, 52,                 // R8G8
        53, 54, 55, 56, 57, 58, 59,         // R16, D16_UNORM
        60, 61, 62, 63, 64,                 // R8
        70, 71, 72, 73, 74, 75, 76, 77, 78, // BC1-BC3
        79, 80, 81, 82, 83, 84,             // BC4, BC5
        94, 95, 96, 97, 98, 99,             // BC6H, BC7
    };
    const uint32_t v = uint32_t(format);
    return v < RenderFormatCount ? table[v] : 0xFFFFFFFFu;
}

} // namespace glisk
