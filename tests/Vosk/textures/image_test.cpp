// Image decoding: PNG and DDS files made by ImageMagick at test time, hand-built DDS headers,
// and files that lie about their contents.
#include "vosk/textures/image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Feeds image bytes to the PNG decoder and the DDS reader and compares pixels, formats and upload
// layouts with known values. The bytes come either from ImageMagick, run through the fixture's
// make, or from DDSBuilder, which writes header fields one by one. DDS data passes through
// readDDSHeader, then computeDDSUploadLayout, which also takes the file size, and finally
// stageDDSData, which copies into a buffer of the layout's total size. The format table tests call
// the lookup functions directly.
struct Images : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // Process id and test name together give each test its own directory, so tests run in
        // parallel processes do not delete each other's files.
        dir = fs::temp_directory_path() /
              ("vosk-img-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs convert with the given arguments and returns the bytes of the file it wrote. A failed
    // command is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the caller then gets whatever could be read, which is nothing if no file was written.
    std::vector<std::uint8_t> make(const std::string& args, const std::string& name) {
        const fs::path out = dir / name;
        const std::string command = "convert " + args + " '" + out.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A DDS header of our own, little-endian fields at their file offsets.
struct DDSBuilder {
    // 4 bytes of magic and 124 of header. Fields that a test does not set read as zero.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(128, 0);
    DDSBuilder() {
        std::memcpy(bytes.data(), "DDS ", 4);
        // The header states its own size, 124, and at offset 76 the size of its pixel format
        // block, 32.
        put(4, 124);
        put(76, 32);
    }
    // Writes v at a file offset, low byte first whatever the host's byte order: put(4, 124) stores
    // 7C 00 00 00. The file grows if the offset lies past its end, and the returned reference lets
    // calls be chained.
    DDSBuilder& put(std::size_t offset, std::uint32_t v) {
        if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
        for (int i = 0; i < 4; i++)
            bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    // The file stores height before width, hence offset 12 for h and 16 for w.
    DDSBuilder& size(std::uint32_t w, std::uint32_t h, std::uint32_t mips) { return put(16, w).put(12, h).put(28, mips); }
    // Sets the flag 0x4, which says that the four characters at offset 84 name the format. cc must
    // have at least four characters; its terminator is not copied.
    DDSBuilder& fourcc(const char* cc) {
        put(80, 0x4);
        std::memcpy(&bytes[84], cc, 4);
        return *this;
    }
    // Extends the header by 20 bytes to 148. Call it before data(), because the resize would cut a
    // longer file and the fields would overwrite pixel bytes. Offsets 136 and 144 stay zero.
    DDSBuilder& dx10(std::uint32_t dxgi, std::uint32_t dimension, std::uint32_t arraySize) {
        fourcc("DX10");
        bytes.resize(148, 0);
        return put(128, dxgi).put(132, dimension).put(140, arraySize);
    }
    // Appends n bytes in the pattern 7, 38, 69 and so on, modulo 256. It writes at the current
    // end, so the header has to be complete by then.
    DDSBuilder& data(std::size_t n) {
        for (std::size_t i = 0; i < n; i++)
            bytes.push_back(static_cast<std::uint8_t>(i * 31 + 7));
        return *this;
    }
};

TEST_F(Images, PngDecodesToExactRgbaWhateverItsChannels) {
    // 3x2 with known pixels, written by ImageMagick from raw RGBA.
    const std::uint8_t raw[24] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 50, 60, 70, 80, 255, 255, 255, 255};
    std::ofstream(dir / "px.rgba", std::ios::binary).write(reinterpret_cast<const char*>(raw), sizeof raw);
    // Raw RGBA has no header, so convert must be told the size and depth.
    auto png = make("-size 3x2 -depth 8 rgba:'" + (dir / "px.rgba").string() + "'", "px.png");
    auto image = Vosk::decodePNG(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    // The third pixel is blue with alpha 0 and must keep its blue: colours are neither
    // premultiplied nor cleared where transparent.
    EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + 24), image->rgba);
    auto layout = Vosk::computeRGBA8UploadLayout(3, 2);
    // A row is 3 * 4 = 12 bytes, rounded up to 256; two such rows make the total of 512.
    EXPECT_EQ(layout.mips[0].rowPitch, 256u);
    EXPECT_EQ(layout.totalSize, 512u);

    auto gray = make("-size 4x4 xc:'gray(40)' -type Grayscale", "gray.png");
    auto g = Vosk::decodePNG(gray);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->rgba[0], g->rgba[1]);
    // The file has no transparency, so the decoder fills alpha with 255.
    EXPECT_EQ(g->rgba[3], 255);

    // 64 * 4 is exactly 256, which must not be rounded up to 512.
    EXPECT_EQ(Vosk::computeRGBA8UploadLayout(64, 3).mips[0].rowPitch, 256u); // already aligned
}

TEST_F(Images, BrokenPngsAreRefused) {
    auto png = make("-size 16x16 xc:red", "r.png");
    // The first half keeps the signature and header, so the refusal has to come from the data that
    // ends early.
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    EXPECT_FALSE(Vosk::decodePNG(truncated));
    EXPECT_FALSE(Vosk::decodePNG(std::vector<std::uint8_t>{0x89}));
    // A header that claims a 100000 x 100000 image: refused before any pixel is decoded.
    std::vector<std::uint8_t> huge = png;
    // 0x000186A0 is 100000, big-endian as PNG stores it. Width sits at offset 16, after the 8-byte
    // signature and the length and type of the first chunk; height follows at 20.
    const std::uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(&huge[16], side, 4);
    std::memcpy(&huge[20], side, 4);
    EXPECT_FALSE(Vosk::decodePNG(huge));
    // 16384 x 8193: each side allowed, but more pixels than the decoder expands (a few bytes can
    // inflate to such an image).
    const std::uint8_t wide[4] = {0x00, 0x00, 0x40, 0x00}, tall[4] = {0x00, 0x00, 0x20, 0x01};
    // 0x4000 by 0x2001 gives 134,234,112 pixels, one row more than 2^27.
    std::memcpy(&huge[16], wide, 4);
    std::memcpy(&huge[20], tall, 4);
    EXPECT_FALSE(Vosk::decodePNG(huge));
    // A chunk claiming 1.4 GB with 8 bytes left: the decoder would reserve the claimed length
    // before finding the data missing.
    std::vector<std::uint8_t> claims(png.begin(), png.end() - 12);
    // The last 12 bytes, the empty IEND chunk, were dropped to make room for this header. Its
    // length 0x53200000 is 1,394,606,080 bytes, and the file ends right after it.
    const std::uint8_t chunk[8] = {0x53, 0x20, 0x00, 0x00, 'I', 'D', 'A', 'T'};
    claims.insert(claims.end(), chunk, chunk + 8);
    EXPECT_FALSE(Vosk::decodePNG(claims));
}

TEST_F(Images, ImageMagickDdsFilesReadWithTheirFormats) {
    auto bgra = make("-size 8x4 xc:'rgba(10,20,30,0.5)' -define dds:compression=none", "u.dds");
    auto info = Vosk::readDDSHeader(bgra);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dxgiFormat, 87u); // B8G8R8A8_UNORM
    EXPECT_EQ(info->width, 8u);
    EXPECT_EQ(info->bitsPerElement, 32u);
    auto layout = Vosk::computeDDSUploadLayout(*info, bgra.size());
    ASSERT_TRUE(layout);
    // The staging buffer must hold totalSize bytes, which include the row padding and so exceed
    // the pixel data: a row here has 32 bytes but takes 256.
    std::vector<std::uint8_t> staging(layout->totalSize);
    Vosk::stageDDSData(bgra, *layout, staging.data());
    EXPECT_EQ(staging[0], 30);   // B
    EXPECT_EQ(staging[1], 20);   // G
    EXPECT_EQ(staging[2], 10);   // R
    EXPECT_EQ(staging[256], 30); // the second row starts 256 bytes on

    auto dxt1 = make("-size 100x60 gradient:red-blue -define dds:compression=dxt1 -define dds:mipmaps=0", "c.dds");
    info = Vosk::readDDSHeader(dxt1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dxgiFormat, 71u); // BC1_UNORM
    EXPECT_EQ(info->blockWidth, 4u);
    layout = Vosk::computeDDSUploadLayout(*info, dxt1.size());
    ASSERT_TRUE(layout);
    // 100 pixels are 25 blocks of 8 bytes, so a row has 200 bytes before padding. Rows are counted
    // in blocks too: 60 / 4 = 15.
    EXPECT_EQ(layout->mips[0].rowBytes, 25u * 8);
    EXPECT_EQ(layout->mips[0].rows, 15u);
}

TEST(DdsHeaders, MipChainsOfBlockFormats) {
    // 100 x 60 BC1 with 7 mips: each mip's blocks packed after the previous one.
    std::uint64_t data = 0;
    for (int i = 0; i < 7; i++) {
        // Sides halve but stop at 1: at i = 6 the height 60 >> 6 would be 0. The block counts are
        // 375, 104, 28, 6, 2, 1 and 1, together 517, or 4136 bytes.
        std::uint32_t w = std::max(1, 100 >> i), h = std::max(1, 60 >> i);
        data += ((w + 3) / 4) * ((h + 3) / 4) * 8;
    }
    auto bc1 = DDSBuilder().size(100, 60, 7).fourcc("DXT1").data(data).bytes;
    auto info = Vosk::readDDSHeader(bc1);
    ASSERT_TRUE(info);
    auto layout = Vosk::computeDDSUploadLayout(*info, bc1.size());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, 100u);
    EXPECT_EQ(layout->height, 60u);
    ASSERT_EQ(layout->mips.size(), 7u);
    EXPECT_EQ(layout->mips[6].width, 1u);
    EXPECT_EQ(layout->mips[6].rows, 1u);
    EXPECT_EQ(layout->mips[6].rowBytes, 8u); // one 4x4 block
    for (const auto& mip : layout->mips) {
        // Only the destination is padded: mips start at multiples of 512 and rows at multiples of
        // 256, while in the file they follow one another without gaps.
        EXPECT_EQ(mip.offset % 512, 0u);
        EXPECT_EQ(mip.rowPitch % 256, 0u);
    }
    // The last mip ends at 128 + 4136 = 4264, the file size, so the source offsets count the
    // header and skip no bytes.
    EXPECT_EQ(layout->mips.back().sourceOffset + layout->mips.back().sourceSize, bc1.size());

    // 30 x 30 BC3: a 32 x 32 texture, the file's mips read at 30 x 30.
    auto bc3 = DDSBuilder().size(30, 30, 1).fourcc("DXT5").data(8 * 8 * 16).bytes;
    info = Vosk::readDDSHeader(bc3);
    ASSERT_TRUE(info);
    layout = Vosk::computeDDSUploadLayout(*info, bc3.size());
    ASSERT_TRUE(layout);
    // 30 pixels need (30 + 3) / 4 = 8 blocks, and 8 blocks span 32 pixels. The texture takes that
    // rounded size.
    EXPECT_EQ(layout->width, 32u);
    EXPECT_EQ(layout->height, 32u);
    EXPECT_EQ(info->dxgiFormat, 77u);
}

TEST(DdsHeaders, ExtendedHeaderDimensions) {
    struct Row {
        std::uint32_t dimension;
        Vosk::DDSDimension expected;
        std::uint32_t depth;
    } rows[] = {{2, Vosk::DDSDimension::Texture1D, 1},
                {3, Vosk::DDSDimension::Texture2D, 1},
                {4, Vosk::DDSDimension::Texture3D, 4},
                {9, Vosk::DDSDimension::Texture2D, 1}};
    for (const Row& row : rows) {
        // Depth 4 is written for every row, yet only dimension 4 reports it; the others report 1.
        // The unknown dimension 9 reads as 2D. The 256 data bytes cover 4 x 4 x 4 texels of 4
        // bytes, the largest case.
        auto file = DDSBuilder().size(4, 4, 1).put(24, 4).dx10(28, row.dimension, 1).data(4 * 4 * 4 * 4).bytes;
        auto info = Vosk::readDDSHeader(file);
        ASSERT_TRUE(info) << row.dimension;
        EXPECT_EQ(info->dimension, row.expected);
        EXPECT_EQ(info->depth, row.depth);
        EXPECT_EQ(info->dataOffset, 148u);
    }
}

TEST(DdsHeaders, LegacyFormatTables) {
    struct Row {
        const char* name;
        std::uint32_t flags, bits, r, g, b, a;
        std::uint32_t dxgi;
    } masks[] = {
        {"rgba8", 0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
        {"bgrx8", 0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {"rgb10a2", 0x41, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
        {"bgr 24", 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {"565", 0x40, 16, 0xF800, 0x7E0, 0x1F, 0, 85},
        {"4444", 0x41, 16, 0xF00, 0xF0, 0xF, 0xF000, 115},
        {"l8", 0x20000, 8, 0xFF, 0, 0, 0, 61},
        {"l8a8", 0x20001, 16, 0xFF, 0, 0, 0xFF00, 49},
        {"l16", 0x20000, 16, 0xFFFF, 0, 0, 0, 56},
        {"a8", 0x2, 8, 0, 0, 0, 0xFF, 65},
        {"bump v8u8", 0x80000, 16, 0xFF, 0xFF00, 0, 0, 51},
        {"unknown", 0x40, 32, 1, 2, 3, 4, 0},
    };
    for (const Row& row : masks) {
        // Without the 0x4 flag the format is found from the bit count at 88 and the channel masks
        // at 92 to 104, in the order red, green, blue, alpha.
        auto file = DDSBuilder()
                        .size(1, 1, 1)
                        .put(80, row.flags)
                        .put(88, row.bits)
                        .put(92, row.r)
                        .put(96, row.g)
                        .put(100, row.b)
                        .put(104, row.a)
                        .data(16)
                        .bytes;
        auto info = Vosk::readDDSHeader(file);
        // Masks that match no format still give a header, with format 0, so callers must check the
        // format as well as the result.
        ASSERT_TRUE(info) << row.name;
        EXPECT_EQ(info->dxgiFormat, row.dxgi) << row.name;
    }
    struct Code {
        const char* cc;
        std::uint32_t dxgi;
    } codes[] = {{"DXT1", 71}, {"DXT3", 74}, {"DXT4", 77}, {"ATI1", 80},  {"BC4S", 81},
                 {"ATI2", 83}, {"BC5S", 84}, {"RGBG", 68}, {"YUY2", 107}, {"ZZZZ", 0}};
    // DXT4 shares 77 with DXT5, and an unknown code such as ZZZZ reads as format 0 instead of
    // being refused.
    for (const Code& c : codes) {
        auto info = Vosk::readDDSHeader(DDSBuilder().size(4, 4, 1).fourcc(c.cc).data(64).bytes);
        ASSERT_TRUE(info) << c.cc;
        EXPECT_EQ(info->dxgiFormat, c.dxgi) << c.cc;
    }
    // Here the code field holds the number 113 instead of four letters, so it is written with put,
    // not fourcc.
    auto numeric = Vosk::readDDSHeader(DDSBuilder().size(1, 1, 1).put(80, 0x4).put(84, 113).data(8).bytes);
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->dxgiFormat, 10u); // R16G16B16A16_FLOAT
}

TEST(DdsHeaders, LyingFilesAreRefused) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        {"one byte", {'D'}},
        {"wrong fourth magic byte",
         [] {
             // The lambda runs at once; it is there to change bytes after the builder has
             // finished. The first three magic bytes stay right, so a check of those alone would
             // let this file through.
             auto b = DDSBuilder().size(4, 4, 1).fourcc("DXT1").data(8).bytes;
             b[3] = 'X';
             return b;
         }()},
        {"header cut short",
         [] {
             auto b = DDSBuilder().bytes;
             b.resize(100);
             return b;
         }()},
        {"extended header cut short",
         [] {
             auto b = DDSBuilder().size(4, 4, 1).dx10(28, 3, 1).bytes;
             // The first 128 bytes are whole and announce the extension, but the file ends at 140,
             // just where the array size would start.
             b.resize(140);
             return b;
         }()},
        {"cube map missing faces", DDSBuilder().size(4, 4, 1).fourcc("DXT1").put(112, 0x200 | 0x400 | 0x800).data(48).bytes},
        {"huge width", DDSBuilder().size(0x40000000, 4, 1).fourcc("DXT1").data(64).bytes},
        {"absurd mip count", DDSBuilder().size(64, 64, 200).fourcc("DXT1").data(4096).bytes},
        {"giant array", DDSBuilder().size(4, 4, 1).dx10(28, 3, 0x7FFFFFFF).data(64).bytes},
    };
    // The cube map row has data for six faces, 6 * 8 = 48 bytes, but flags for two, so its flags
    // are what must be refused. A 64 x 64 image has at most 7 mips, not 200.
    for (const Row& row : rows) {
        EXPECT_FALSE(Vosk::readDDSHeader(row.bytes)) << row.name;
    }
    // Header fine, data missing: the layout refuses rather than read past the end.
    auto truncated = DDSBuilder().size(64, 64, 7).fourcc("DXT5").data(100).bytes;
    auto info = Vosk::readDDSHeader(truncated);
    ASSERT_TRUE(info);
    // The first mip alone needs 16 * 16 blocks of 16 bytes, 4096 in all, and only 100 are there.
    // The header reader accepts such a file, so it is the layout step that guards the copy.
    EXPECT_FALSE(Vosk::computeDDSUploadLayout(*info, truncated.size()));

    // 0xFE00 holds the cube map bit 0x200 and all six face bits, 0x400 to 0x8000.
    auto cube = DDSBuilder().size(4, 4, 1).fourcc("DXT1").put(112, 0x200 | 0xFE00).data(48).bytes;
    info = Vosk::readDDSHeader(cube);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dimension, Vosk::DDSDimension::TextureCube);
}

TEST(FormatTables, DxgiToGliskFormats) {
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(28), glisk::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(71), glisk::RenderFormat::BC1_UNORM);
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(87), glisk::RenderFormat::B8G8R8A8_UNORM);
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(19), glisk::RenderFormat::UNKNOWN); // depth-stencil stand-in
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(85), glisk::RenderFormat::UNKNOWN); // B5G6R5: not in glisk
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(0), glisk::RenderFormat::UNKNOWN);
    // A number beyond the known formats must give UNKNOWN, not read outside a table.
    EXPECT_EQ(Vosk::DXGIFormatToRenderFormat(500), glisk::RenderFormat::UNKNOWN);
    // Mapping there and back must return the same number, which also proves that no two DXGI
    // numbers in this range share a glisk format. UNKNOWN is skipped because many numbers map to
    // it.
    for (std::uint32_t dxgi = 1; dxgi < 100; dxgi++) {
        glisk::RenderFormat f = Vosk::DXGIFormatToRenderFormat(dxgi);
        if (f != glisk::RenderFormat::UNKNOWN) {
            EXPECT_EQ(glisk::RenderFormatToDXGI(f), dxgi);
        }
    }
}

TEST(FormatTables, BitsAndBlocks) {
    // For block formats, bits counts a whole 4 x 4 block, not a texel: format 71 has 64 bits, or 8
    // bytes per block. Format 66 has a single bit, so the value cannot be kept in bytes.
    struct Row {
        std::uint32_t dxgi, bits, block;
    } rows[] = {{2, 128, 1}, {6, 96, 1},   {28, 32, 1},  {85, 16, 1},  {61, 8, 1}, {66, 1, 1},   {71, 64, 4},  {74, 128, 4},
                {80, 64, 4}, {95, 128, 4}, {98, 128, 4}, {103, 12, 1}, {0, 32, 1}, {116, 32, 1}, {140, 128, 1}};
    for (const Row& row : rows) {
        EXPECT_EQ(Vosk::DXGIFormatBitsPerTexel(row.dxgi), row.bits) << row.dxgi;
        EXPECT_EQ(Vosk::DXGIFormatBlockSize(row.dxgi).first, row.block) << row.dxgi;
    }
}

} // namespace
