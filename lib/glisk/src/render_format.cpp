// Format tables shared by every back end, expanded from the format list.
#include <array>

#include "glisk/render_types.h"

namespace glisk {

namespace {

struct FormatRow {
    uint32_t value;
    uint32_t bytes;
    uint32_t dxgi;
};

constexpr FormatRow formatRows[] = {
#define GLISK_RENDER_FORMAT(value, name, bytes, dxgi, dxgiName, vulkan) {value, bytes, dxgi},
#include "glisk/render_formats.def"
#undef GLISK_RENDER_FORMAT
};

// Runs at compile time so that lookups can index by value without a search: values 0, 1, 3 fail at
// i = 2, where the row holds 3.
constexpr bool rowsStandAtTheirValues() {
    for (uint32_t i = 0; i < std::size(formatRows); i++) {
        if (formatRows[i].value != i) return false;
    }
    return true;
}

static_assert(std::size(formatRows) == RenderFormatCount, "one row per format");
static_assert(rowsStandAtTheirValues(), "the format list is in value order without gaps");

} // namespace

// A value past the table gives 1 instead of reading beyond the array.
uint32_t RenderFormatSize(RenderFormat format) {
    const uint32_t v = uint32_t(format);
    return v < RenderFormatCount ? formatRows[v].bytes : 1;
}

// A range test: it relies on each value between the two ends being a block-compressed format.
bool RenderFormatIsBlockCompressed(RenderFormat format) {
    const uint32_t v = uint32_t(format);
    return v >= uint32_t(RenderFormat::BC1_TYPELESS) && v <= uint32_t(RenderFormat::BC7_UNORM_SRGB);
}

bool RenderFormatIsDepth(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT || format == RenderFormat::D16_UNORM;
}

// A value past the table gives 0xFFFFFFFF.
uint32_t RenderFormatToDXGI(RenderFormat format) {
    const uint32_t v = uint32_t(format);
    return v < RenderFormatCount ? formatRows[v].dxgi : 0xFFFFFFFFu;
}

} // namespace glisk
