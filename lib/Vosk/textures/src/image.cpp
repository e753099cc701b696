/*
 * Turns DDS and PNG files held in memory into what a texture upload needs. For DDS, the header is
 * read into a surface description, from which the upload layout gives each mip a place in the file
 * and one in the staging buffer, and the staging step copies rows between the two. That copy does
 * no bounds checks of its own, so it must get a layout computed against the same file's size. For
 * PNG, the declared size and the inflated size are both bounded before the decoder runs.
 */
#include "vosk/textures/image.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <tuple>

namespace Vosk {

namespace {

// Assembles a little-endian value byte by byte, so neither host byte order nor alignment matters.
// The caller must have checked that offset + 4 lies within the span.
std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint32_t>(b[offset]) | (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(b[offset + 2]) << 16) | (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

// Puts the first character in the lowest byte, the same order as read32, so the two compare
// directly: "DXT1" becomes 0x31545844. The casts to an unsigned byte stop a negative char from
// spreading its sign into the higher bytes.
constexpr std::uint32_t fourCC(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

// DXGI format numbers used by the legacy tables.
enum : std::uint32_t {
    R32G32B32A32_FLOAT = 2,
    R16G16B16A16_FLOAT = 10,
    R16G16B16A16_UNORM = 11,
    R16G16B16A16_SNORM = 13,
    R32G32_FLOAT = 16,
    R10G10B10A2_UNORM = 24,
    R8G8B8A8_UNORM = 28,
    R8G8B8A8_SNORM = 31,
    R16G16_FLOAT = 34,
    R16G16_UNORM = 35,
    R16G16_SNORM = 37,
    R32_FLOAT = 41,
    R8G8_UNORM = 49,
    R8G8_SNORM = 51,
    R16_FLOAT = 54,
    R16_UNORM = 56,
    R8_UNORM = 61,
    A8_UNORM = 65,
    R8G8_B8G8_UNORM = 68,
    G8R8_G8B8_UNORM = 69,
    BC1_UNORM = 71,
    BC2_UNORM = 74,
    BC3_UNORM = 77,
    BC4_UNORM = 80,
    BC4_SNORM = 81,
    BC5_UNORM = 83,
    BC5_SNORM = 84,
    B5G6R5_UNORM = 85,
    B5G5R5A1_UNORM = 86,
    B8G8R8A8_UNORM = 87,
    B8G8R8X8_UNORM = 88,
    YUY2 = 107,
    B4G4R4A4_UNORM = 115,
};

// The FourCC field holds either four letters or a small Direct3D 9 format number, so both are
// tried here. A code that matches neither gives 0, for which DXGIFormatToRenderFormat answers
// UNKNOWN.
std::uint32_t legacyFourCCFormat(std::uint32_t code) {
    switch (code) {
    case 23: return B5G6R5_UNORM;
    case 25: return B5G5R5A1_UNORM;
    case 26: return B4G4R4A4_UNORM;
    case 28: return R8_UNORM;
    case 31: return R10G10B10A2_UNORM;
    case 36: return R16G16B16A16_UNORM;
    case 110: return R16G16B16A16_SNORM;
    case 111: return R16_FLOAT;
    case 112: return R16G16_FLOAT;
    case 113: return R16G16B16A16_FLOAT;
    case 114: return R32_FLOAT;
    case 115: return R32G32_FLOAT;
    case 116: return R32G32B32A32_FLOAT;
    }
    if (code == fourCC("DXT1")) return BC1_UNORM;
    // DXT2 and DXT4 differ from DXT3 and DXT5 in having premultiplied colour, which the DXGI
    // format does not record, so each pair shares one format.
    if (code == fourCC("DXT2") || code == fourCC("DXT3")) return BC2_UNORM;
    if (code == fourCC("DXT4") || code == fourCC("DXT5")) return BC3_UNORM;
    if (code == fourCC("ATI1") || code == fourCC("BC4U")) return BC4_UNORM;
    if (code == fourCC("BC4S")) return BC4_SNORM;
    if (code == fourCC("ATI2") || code == fourCC("BC5U")) return BC5_UNORM;
    if (code == fourCC("BC5S")) return BC5_SNORM;
    if (code == fourCC("RGBG")) return R8G8_B8G8_UNORM;
    if (code == fourCC("GRGB")) return G8R8_G8B8_UNORM;
    if (code == fourCC("YUY2")) return YUY2;
    return 0;
}

// Matches the channel masks exactly against known layouts. The first kind flag found set decides
// the group, and a miss within the RGB or luminance group returns 0 without trying the groups
// after it.
std::uint32_t legacyMaskFormat(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                               std::uint32_t a) {
    if (flags & 0x40) { // RGB
        if (bits == 32) {
            if (r == 0xFF && g == 0xFF00 && b == 0xFF0000 && a == 0xFF000000) return R8G8B8A8_UNORM;
            if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF && a == 0xFF000000) return B8G8R8A8_UNORM;
            if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF && a == 0) return B8G8R8X8_UNORM;
            if (r == 0x3FF00000 && g == 0xFFC00 && b == 0x3FF && a == 0xC0000000) return R10G10B10A2_UNORM;
            if (r == 0xFFFF && g == 0xFFFF0000 && b == 0 && a == 0) return R16G16_UNORM;
            if (r == 0xFFFFFFFF && g == 0 && b == 0 && a == 0) return R32_FLOAT;
        } else if (bits == 24) {
            if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return B8G8R8X8_UNORM;
        } else if (bits == 16) {
            if (r == 0x7C00 && g == 0x3E0 && b == 0x1F && a == 0x8000) return B5G5R5A1_UNORM;
            if (r == 0xF800 && g == 0x7E0 && b == 0x1F && a == 0) return B5G6R5_UNORM;
            if (r == 0xF00 && g == 0xF0 && b == 0xF && a == 0xF000) return B4G4R4A4_UNORM;
        }
        return 0;
    }
    if (flags & 0x20000) { // luminance
        if (bits == 8 && r == 0xFF && g == 0 && b == 0 && a == 0) return R8_UNORM;
        if ((bits == 8 || bits == 16) && r == 0xFF && g == 0 && b == 0 && a == 0xFF00) return R8G8_UNORM;
        if (bits == 16 && r == 0xFFFF && g == 0 && b == 0 && a == 0) return R16_UNORM;
        return 0;
    }
    if (flags & 0x2) { // alpha
        return bits == 8 ? static_cast<std::uint32_t>(A8_UNORM) : 0u;
    }
    if (flags & 0x80000) { // bump
        if (bits == 16 && r == 0xFF && g == 0xFF00 && b == 0 && a == 0) return R8G8_SNORM;
        if (bits == 32 && r == 0xFF && g == 0xFF00 && b == 0xFF0000 && a == 0xFF000000) return R8G8B8A8_SNORM;
        if (bits == 32 && r == 0xFFFF && g == 0xFFFF0000 && b == 0 && a == 0) return R16G16_SNORM;
    }
    return 0;
}

// b must not be 0. ceilDiv(5, 4) is 2, and alignUp(300, 256) is 2 * 256 = 512.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

std::uint64_t alignUp(std::uint64_t v, std::uint64_t alignment) { return ceilDiv(v, alignment) * alignment; }

} // namespace

// The ranges follow DXGI numbering and so take in typeless and sRGB variants as well. For block
// formats the result covers a whole 4x4 block: 71 (BC1) gives 64 bits, or 8 bytes, for 16 texels.
std::uint32_t DXGIFormatBitsPerTexel(std::uint32_t f) {
    if (f >= 1 && f <= 4) return 128;
    if (f >= 5 && f <= 8) return 96;
    if (f >= 9 && f <= 22) return 64;
    if (f >= 23 && f <= 47) return 32;
    if (f >= 48 && f <= 59) return 16;
    if (f >= 60 && f <= 65) return 8;
    if (f == 66) return 1;
    if (f >= 67 && f <= 69) return 32;
    if (f >= 70 && f <= 72) return 64;  // BC1, per block
    if (f >= 73 && f <= 78) return 128; // BC2, BC3
    if (f >= 79 && f <= 81) return 64;  // BC4
    if (f >= 82 && f <= 84) return 128; // BC5
    if (f == 85 || f == 86) return 16;
    if (f >= 87 && f <= 93) return 32;
    if (f >= 94 && f <= 99) return 128; // BC6H, BC7
    switch (f) {
    case 100:
    case 101:
    case 107: return 32;
    case 102:
    case 108:
    case 109: return 64;
    case 103:
    case 106:
    case 110: return 12;
    case 104:
    case 105: return 24;
    case 111:
    case 112:
    case 113: return 8;
    case 114:
    case 115: return 16;
    }
    if (f >= 133 && f <= 187) return 128; // ASTC, per block
    return 32;
}

glisk::RenderFormat DXGIFormatToRenderFormat(std::uint32_t dxgiFormat) {
    // The inverse of glisk's DXGI equivalents. DXGI 19 (R32G8X24_TYPELESS) stands for the
    // depth-stencil format, which a DDS file cannot hold.
    static const auto table = [] {
        // Built once, on the first call. Slots not filled below stay UNKNOWN, and slot 0 is kept
        // that way by the dxgi > 0 test.
        std::array<glisk::RenderFormat, 100> t{};
        for (std::uint32_t f = 1; f <= 74; f++) {
            const std::uint32_t dxgi = glisk::RenderFormatToDXGI(static_cast<glisk::RenderFormat>(f));
            // When several glisk formats share a DXGI number, the lowest-numbered one keeps the
            // slot. Numbers from 100 up have no slot, and the lookup below answers UNKNOWN for
            // them.
            if (dxgi > 0 && dxgi < t.size() && dxgi != 19 && t[dxgi] == glisk::RenderFormat::UNKNOWN) {
                t[dxgi] = static_cast<glisk::RenderFormat>(f);
            }
        }
        return t;
    }();
    return dxgiFormat < table.size() ? table[dxgiFormat] : glisk::RenderFormat::UNKNOWN;
}

std::pair<std::uint32_t, std::uint32_t> DXGIFormatBlockSize(std::uint32_t f) {
    // The gap from 85 to 93 holds formats stored texel by texel, such as B5G6R5 and B8G8R8A8,
    // between BC5 and BC6H.
    if ((f >= 70 && f <= 84) || (f >= 94 && f <= 99)) {
        return {4, 4};
    }
    return {1, 1};
}

bool looksLikeDDS(std::span<const std::uint8_t> bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0; }

bool looksLikePNG(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t signature[4] = {0x89, 0x50, 0x4E, 0x47};
    return bytes.size() >= 4 && std::memcmp(bytes.data(), signature, 4) == 0;
}

std::optional<DDSSurfaceInfo> readDDSHeader(std::span<const std::uint8_t> bytes) {
    // 128 bytes are the 4-byte magic and the 124-byte header; offsets below count from the magic.
    // This one test covers the reads up to the DX10 extension, which has its own.
    if (!looksLikeDDS(bytes) || bytes.size() < 128) {
        return std::nullopt;
    }
    DDSSurfaceInfo info;
    // A size or count left at 0 is taken as 1, so a file that states no mip count has one mip.
    auto atLeastOne = [](std::uint32_t v) { return v == 0 ? 1u : v; };
    info.height = atLeastOne(read32(bytes, 12));
    info.width = atLeastOne(read32(bytes, 16));
    info.depth = atLeastOne(read32(bytes, 24));
    info.mipCount = atLeastOne(read32(bytes, 28));
    const std::uint32_t headerFlags = read32(bytes, 8);
    const std::uint32_t pfFlags = read32(bytes, 80);
    const std::uint32_t code = read32(bytes, 84);
    // Bit 0x4 says that the FourCC field is in use. "DX10" there announces a 20-byte extension
    // that holds the DXGI format itself, so pixel data starts at 148 instead of 128.
    if ((pfFlags & 0x4) && code == fourCC("DX10")) {
        if (bytes.size() < 148) {
            return std::nullopt;
        }
        info.dxgiFormat = read32(bytes, 128);
        switch (read32(bytes, 132)) {
        case 2:
            info.dimension = DDSDimension::Texture1D;
            info.depth = 1;
            break;
        case 4: info.dimension = DDSDimension::Texture3D; break;
        default:
            info.dimension = DDSDimension::Texture2D;
            info.depth = 1;
            break;
        }
        // A volume has no array layers, so the file's count is ignored for it. For the other
        // dimensions a count of 0 is kept here and refused by the range check at the end.
        info.arraySize = info.dimension == DDSDimension::Texture3D ? 1 : read32(bytes, 140);
        info.dataOffset = 148;
    } else {
        if (pfFlags & 0x4) {
            info.dxgiFormat = legacyFourCCFormat(code);
        } else {
            info.dxgiFormat = legacyMaskFormat(pfFlags, read32(bytes, 88), read32(bytes, 92), read32(bytes, 96),
                                               read32(bytes, 100), read32(bytes, 104));
        }
        info.dataOffset = 128;
        const std::uint32_t caps2 = read32(bytes, 112);
        // Either the volume bit in the caps or the depth bit in the header flags is enough to mark
        // a volume.
        if ((caps2 & 0x200000) || (headerFlags & 0x800000)) {
            info.dimension = DDSDimension::Texture3D;
        } else if (caps2 & 0x200) {
            // 0xFE00 is the cube bit 0x200 together with the six face bits 0x400 to 0x8000.
            if ((caps2 & 0xFE00) != 0xFE00) {
                return std::nullopt; // a cube map without all six faces
            }
            info.dimension = DDSDimension::TextureCube;
        }
    }
    info.bitsPerElement = DXGIFormatBitsPerTexel(info.dxgiFormat);
    std::tie(info.blockWidth, info.blockHeight) = DXGIFormatBlockSize(info.dxgiFormat);

    // Sizes the loader can create, and a mip chain that fits them.
    if (info.width > MaxTextureDimension || info.height > MaxTextureDimension || info.depth > MaxTextureDimension) {
        return std::nullopt;
    }
    const std::uint32_t largest = std::max(info.width, info.height);
    // bit_width gives the length of a full chain: 256 has 9 mips, from 256 down to 1, and 16384
    // has 15. The limit also keeps the shifts by mip index in computeDDSUploadLayout well below
    // 32.
    const std::uint32_t possibleMips = static_cast<std::uint32_t>(std::bit_width(largest));
    if (info.mipCount > possibleMips) {
        return std::nullopt;
    }
    if (info.arraySize == 0 || info.arraySize > 2048) {
        return std::nullopt;
    }
    return info;
}

// Walks the mips with two cursors, end in the staging buffer and source in the file. Take a 10x10
// BC1 file with 2 mips and data at 128. Mip 0 has 3 rows of 24 bytes, at staging offset 0 and file
// offset 128; mip 1 has 2 rows of 16 bytes, at 1024 and 200. The staging buffer needs 1536 bytes
// and the file at least 232.
std::optional<TextureUploadLayout> computeDDSUploadLayout(const DDSSurfaceInfo& info, std::uint64_t fileSize) {
    if (info.bitsPerElement == 0 || info.blockWidth == 0 || info.blockHeight == 0 || info.mipCount == 0) {
        return std::nullopt;
    }
    TextureUploadLayout layout;
    // A block-compressed texture is created in whole blocks, so 10x10 becomes 12x12 with 4x4
    // blocks.
    layout.width = static_cast<std::uint32_t>(alignUp(info.width, info.blockWidth));
    layout.height = static_cast<std::uint32_t>(alignUp(info.height, info.blockHeight));
    std::uint64_t end = 0;
    std::uint64_t source = info.dataOffset;
    for (std::uint32_t i = 0; i < info.mipCount; i++) {
        TextureUploadMip mip;
        const std::uint32_t w = std::max(1u, info.width >> i);
        const std::uint32_t h = std::max(1u, info.height >> i);
        const std::uint64_t blocksWide = ceilDiv(w, info.blockWidth);
        mip.rowBytes = static_cast<std::uint32_t>(ceilDiv(blocksWide * info.bitsPerElement, 8));
        // Counted from the raised height, so it can exceed the rows in the file. With height 17
        // and 4-row blocks the texture is 20 high: mip 1 has 20 >> 1 = 10 texels, or 3 rows, while
        // the file has 17 >> 1 = 8, or 2 rows.
        mip.rows = static_cast<std::uint32_t>(ceilDiv(std::max(1u, layout.height >> i), info.blockHeight));
        mip.rowPitch = static_cast<std::uint32_t>(alignUp(mip.rowBytes, UploadRowAlignment));
        mip.width = std::max(1u, layout.width >> i);
        mip.height = std::max(1u, layout.height >> i);
        // Rounding before placing leaves a gap after the previous mip when needed: an end of 768
        // puts the next mip at 1024.
        mip.offset = alignUp(end, UploadMipAlignment);
        end = mip.offset + static_cast<std::uint64_t>(mip.rows) * mip.rowPitch;
        // The file packs mips one after another at the header's own size.
        const std::uint64_t sourceRows = ceilDiv(h, info.blockHeight);
        mip.sourceRowBytes = blocksWide * info.bitsPerElement / 8;
        mip.sourceSize = sourceRows * mip.sourceRowBytes;
        mip.sourceOffset = source;
        source += mip.sourceSize;
        layout.mips.push_back(mip);
    }
    // One check after the loop is enough, as source only grows: if the last mip ends within the
    // file, so do those before it.
    if (source > fileSize) {
        return std::nullopt; // the file holds less than its header describes
    }
    layout.totalSize = end;
    return layout;
}

// staging must have room for layout.totalSize bytes.
void stageDDSData(std::span<const std::uint8_t> file, const TextureUploadLayout& layout, std::uint8_t* staging) {
    // Gives row padding, gaps between mips and rows that the file does not supply a defined value
    // of zero.
    std::memset(staging, 0, layout.totalSize);
    for (const TextureUploadMip& mip : layout.mips) {
        const std::uint8_t* src = file.data() + mip.sourceOffset;
        const std::uint64_t rowsInSource = mip.sourceRowBytes == 0 ? 0 : mip.sourceSize / mip.sourceRowBytes;
        // The smaller count guards both sides, since the layout may have more rows than the file
        // stores for this mip.
        const std::uint64_t rows = std::min<std::uint64_t>(rowsInSource, mip.rows);
        const std::uint64_t rowBytes = std::min<std::uint64_t>(mip.sourceRowBytes, mip.rowBytes);
        // With no padding on either side the mip is one solid run, as for RGBA8 64 texels wide,
        // where a row is exactly 256 bytes.
        if (rowBytes == mip.rowPitch && mip.sourceRowBytes == mip.rowPitch) {
            std::memcpy(staging + mip.offset, src, rows * rowBytes);
            continue;
        }
        for (std::uint64_t r = 0; r < rows; r++) {
            std::memcpy(staging + mip.offset + r * mip.rowPitch, src + r * mip.sourceRowBytes, rowBytes);
        }
    }
}

// Describes a single mip at offset 0 in both source and staging. At 100x50 a row is 400 bytes, its
// pitch 512, and the total 25600. The row size is computed in 32 bits, so width must stay below
// 2^30.
TextureUploadLayout computeRGBA8UploadLayout(std::uint32_t width, std::uint32_t height) {
    TextureUploadLayout layout;
    layout.width = width;
    layout.height = height;
    TextureUploadMip mip;
    mip.width = width;
    mip.height = height;
    mip.rowBytes = width * 4;
    mip.rows = height;
    mip.rowPitch = static_cast<std::uint32_t>(alignUp(mip.rowBytes, UploadRowAlignment));
    mip.sourceRowBytes = mip.rowBytes;
    mip.sourceSize = static_cast<std::uint64_t>(mip.rowBytes) * height;
    layout.mips.push_back(mip);
    layout.totalSize = static_cast<std::uint64_t>(mip.rowPitch) * height;
    return layout;
}

namespace {

// Whether every chunk of a PNG lies inside the file and its image data inflates to no more than
// `limit` bytes. The decoder reserves what a chunk claims before reading it, and grows its buffer
// for as long as the compressed data goes on, so a few bytes could otherwise demand gigabytes;
// this walks the chunks, and the IDAT data through zlib, first, keeping nothing.
bool pngDataInflatesWithin(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    std::uint8_t scratch[16384];
    std::uint64_t total = 0;
    bool ok = true, ended = false;
    // Chunks start right after the 8-byte signature.
    std::size_t at = 8;
    while (ok && at + 8 <= bytes.size()) {
        // PNG lengths are big-endian, unlike the DDS fields.
        const std::uint32_t length = (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
                                     (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
        // The 12 bytes are the length, type and checksum fields around the data. The sum is made
        // in 64 bits so that a huge length cannot wrap. An IHDR at 8 with 13 bytes of data puts
        // the next chunk at 33.
        if (static_cast<std::uint64_t>(at) + 12 + length > bytes.size()) {
            ok = false; // a chunk running past the end: the decoder would reserve its claimed length
            break;
        }
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        // The IDAT chunks together form one zlib stream, so z carries its state from one to the
        // next. Once that stream has ended or broken, later IDAT chunks are stepped over.
        bool inflating = !ended && std::memcmp(type, "IDAT", 4) == 0;
        if (inflating) {
            z.next_in = const_cast<Bytef*>(bytes.data() + at + 8);
            z.avail_in = length;
        }
        while (inflating && z.avail_in > 0) {
            // The same scratch buffer is overwritten on each pass, since only the number of bytes
            // produced matters.
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int result = inflate(&z, Z_NO_FLUSH);
            total += sizeof scratch - z.avail_out;
            // Tested after each pass, so inflating stops at most one scratch buffer beyond the
            // limit.
            if (total > limit) {
                ok = false;
                inflating = false;
            } else if (result == Z_STREAM_END) {
                ended = true;
                inflating = false;
            } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_out == 0)) {
                ended = true; // broken data: the decoder refuses it
                inflating = false;
            }
        }
        at += std::size_t(length) + 12;
    }
    // The walk leaves by break rather than return, so zlib's state is released on failure too.
    inflateEnd(&z);
    return ok;
}

} // namespace

std::optional<DecodedImage> decodePNG(std::span<const std::uint8_t> bytes) {
    // stb_image takes the length as an int, so a larger buffer cannot be passed to it.
    if (!looksLikePNG(bytes) || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    int w = 0, h = 0, channels = 0;
    // Check the size the header claims before decoding anything.
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) || w <= 0 || h <= 0 ||
        static_cast<std::uint32_t>(w) > MaxTextureDimension || static_cast<std::uint32_t>(h) > MaxTextureDimension ||
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MaxPNGPixels) {
        return std::nullopt;
    }
    // At most 8 bytes a pixel (16-bit RGBA), a filter byte a row, and Adam7's extra rows.
    const std::uint64_t rawLimit =
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 8 + static_cast<std::uint64_t>(h) * 8 + 1024;
    // A 64x64 image may inflate to 32768 + 512 + 1024 = 34304 bytes; as 8-bit RGBA without
    // interlacing it needs 64 * 257 = 16448.
    if (!pngDataInflatesWithin(bytes, rawLimit)) {
        return std::nullopt;
    }
    // The final 4 asks for RGBA output whatever the file holds; channels receives the file's own
    // count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) {
        return std::nullopt;
    }
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    // The pixels are copied so that the result owns its memory and the decoder's buffer can be
    // freed at once.
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    return image;
}

} // namespace Vosk
