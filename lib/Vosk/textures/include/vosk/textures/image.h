// Image decoding on the CPU: DDS headers, DXGI format tables, the staging layout of texture
// uploads, and PNG decoding to 8-bit RGBA. Nothing here touches the GPU; the texture cache
// records the copies from what these functions compute.
//
// Every header field of an image file is checked against the file before use: a file that
// claims more data than it holds, absurd sizes or mip counts is refused, never read past.
//
// Thread: any; no state.
#pragma once

#include <glisk/render_types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Vosk {

enum class DDSDimension : std::uint32_t { Texture1D, Texture2D, Texture3D, TextureCube };

struct DDSSurfaceInfo {
    std::uint32_t dxgiFormat = 0;
    DDSDimension dimension = DDSDimension::Texture2D;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;
    std::uint32_t mipCount = 1;
    std::uint32_t arraySize = 1;
    std::uint32_t bitsPerElement = 0; // per texel, or per 4x4 block for block formats
    std::uint32_t blockWidth = 1;
    std::uint32_t blockHeight = 1;
    std::uint64_t dataOffset = 0; // where the pixel data begins in the file
};

// Largest texture side the loader accepts, and so the largest useful mip count.
inline constexpr std::uint32_t MaxTextureDimension = 16384;
// Largest PNG the decoder expands, in pixels (256 MiB of RGBA8): a small file can declare a huge
// image whose data inflates from a few bytes, and decoding it needs several times its size.
inline constexpr std::uint64_t MaxPNGPixels = 8192ull * 8192ull;

// Reads a DDS header. Refused: wrong magic, too short, a cube map without all six faces,
// sides above MaxTextureDimension, more mips than the size allows, an unknown element size.
std::optional<DDSSurfaceInfo> readDDSHeader(std::span<const std::uint8_t> bytes);

std::uint32_t DXGIFormatBitsPerTexel(std::uint32_t dxgiFormat);
// Bytes per texel (per 4x4 block for block formats) of a glisk format.
inline std::uint32_t RenderFormatSize(glisk::RenderFormat format) { return glisk::RenderFormatSize(format); }
// The glisk format that stands for a DXGI format; UNKNOWN when glisk has none.
glisk::RenderFormat DXGIFormatToRenderFormat(std::uint32_t dxgiFormat);
std::pair<std::uint32_t, std::uint32_t> DXGIFormatBlockSize(std::uint32_t dxgiFormat);

// One mip of a texture in its staging buffer, and where its data comes from in the file.
struct TextureUploadMip {
    std::uint32_t width = 1; // texels, at least 1
    std::uint32_t height = 1;
    std::uint32_t rowBytes = 0;     // bytes of one row of texels or blocks
    std::uint32_t rows = 0;         // rows of texels or blocks
    std::uint32_t rowPitch = 0;     // rowBytes rounded up to 256
    std::uint64_t offset = 0;       // in the staging buffer, a multiple of 512
    std::uint64_t sourceOffset = 0; // in the file
    std::uint64_t sourceRowBytes = 0;
    std::uint64_t sourceSize = 0;
};

struct TextureUploadLayout {
    std::uint32_t width = 0; // of the texture: the header's size raised to whole blocks
    std::uint32_t height = 0;
    std::vector<TextureUploadMip> mips;
    std::uint64_t totalSize = 0; // staging buffer size and the texture's memory size
};

inline constexpr std::uint32_t UploadRowAlignment = 256;
inline constexpr std::uint32_t UploadMipAlignment = 512;

// The staging layout of a DDS file's mips. Refused when the file is shorter than its mips.
std::optional<TextureUploadLayout> computeDDSUploadLayout(const DDSSurfaceInfo& info, std::uint64_t fileSize);

// Copies the file's mips into a staging buffer of layout.totalSize bytes (zero-filled first).
void stageDDSData(std::span<const std::uint8_t> file, const TextureUploadLayout& layout, std::uint8_t* staging);

// Staging layout of one RGBA8 image: rows 256-byte aligned.
TextureUploadLayout computeRGBA8UploadLayout(std::uint32_t width, std::uint32_t height);

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

// Decodes a PNG held in memory to 8-bit RGBA, whatever its channels. Empty on failure.
std::optional<DecodedImage> decodePNG(std::span<const std::uint8_t> bytes);

// "DDS " and the PNG signature's first four bytes.
bool looksLikeDDS(std::span<const std::uint8_t> bytes);
bool looksLikePNG(std::span<const std::uint8_t> bytes);

} // namespace Vosk
