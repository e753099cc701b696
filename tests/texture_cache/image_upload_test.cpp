// Replacement images through loadTextureFromBytes on lavapipe: PNG and DDS files (uncompressed,
// BC1, BC3 with mips, a size that is not a whole number of blocks) made at test time by python3
// and ImageMagick. Uncompressed images read back equal ImageMagick's own decode; block-compressed
// ones hold exactly the file's blocks in every mip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

#include "cache_test_support.h"
#include "vosk/gpu/gpu_object.h"
#include "vosk/textures/image.h"

namespace {

using namespace glisk;
using vosk_cache_test::CacheTest;

// Fixture whose helpers form one path: make writes an image file, readFile fetches its bytes, load
// uploads them through the texture cache, and magickDecode supplies reference texels for the same
// file. Files live in a folder that TearDown deletes.
class ImageUpload : public CacheTest {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        CacheTest::SetUp();
        // The process id keeps test programs running at the same time out of each other's folders,
        // since file names such as small.png are fixed.
        dir = std::filesystem::temp_directory_path() / ("vosk-image-upload-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        CacheTest::TearDown();
    }

    // A file that cannot be opened gives an empty vector, not an error.
    static std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Random RGBA texels (opaque when asked), written raw and converted by ImageMagick.
    std::filesystem::path make(const std::string& name, std::uint32_t w, std::uint32_t h, bool opaque, const std::string& options) {
        // The seed depends only on the size (3x2 gives 95), so a failing case sees the same texels
        // on every run.
        std::mt19937 random(w * 31 + h);
        std::vector<std::uint8_t> raw(std::size_t(w) * h * 4);
        // Every fourth byte is alpha. In opaque images it is fixed at 255 and draws nothing from
        // the generator.
        for (std::size_t i = 0; i < raw.size(); i++) raw[i] = opaque && i % 4 == 3 ? 255 : std::uint8_t(random());
        const std::filesystem::path rawPath = dir / (name + ".raw");
        std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
        const std::filesystem::path out = dir / name;
        // Raw texels carry no header, so size, depth and the rgba: prefix must come before the
        // input name; `options` follow it and so govern how the output is written.
        const std::string command = std::string(CONVERT_PATH) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                                    " -depth 8 rgba:" + rawPath.string() + " " + options + " " + out.string();
        // ASSERT needs a function returning void, so a failed conversion is recorded here and the
        // path is still returned; the caller then goes on with whatever file exists.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    // ImageMagick's decode of the first image of a file as RGBA8.
    std::vector<std::uint8_t> magickDecode(const std::filesystem::path& file) {
        const std::filesystem::path out = dir / "decoded.rgba";
        const std::string command = std::string(CONVERT_PATH) + " " + file.string() + "[0] -depth 8 rgba:" + out.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readFile(out);
    }

    // Decodes the bytes into a texture on a copy channel and waits for the upload.
    std::unique_ptr<Vosk::Texture> load(const std::vector<std::uint8_t>& bytes) {
        // The slot is local to this function and so outlives the wait below; whatever the loader
        // leaves in it stays alive while the copy runs.
        std::unique_ptr<RenderBuffer> slot;
        copyWorker->commandList->begin();
        std::unique_ptr<Vosk::Texture> texture = Vosk::TextureCache::loadTextureFromBytes(device(), copyWorker->commandList.get(), bytes, slot);
        copyWorker->commandList->end();
        // When no texture comes back the list has been closed but is never submitted.
        if (texture != nullptr) {
            copyWorker->execute();
            copyWorker->wait();
        }
        return texture;
    }
};

TEST_F(ImageUpload, PNGAndUncompressedDDSEqualImageMagicksDecode) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        const char* options;
        RenderFormat format;
        bool bgra;
    };
    const Case cases[] = {
        {"small.png", 3, 2, "", RenderFormat::R8G8B8A8_UNORM, false},
        {"wide.png", 64, 5, "", RenderFormat::R8G8B8A8_UNORM, false},   // rows already 256-byte aligned
        {"plain.dds", 20, 12, "-define dds:compression=none -define dds:mipmaps=0", RenderFormat::B8G8R8A8_UNORM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make(c.name, c.w, c.h, false, c.options);
        std::unique_ptr<Vosk::Texture> texture = load(readFile(file));
        // This ends the whole test, not just the current case, because the lines below dereference
        // the texture.
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        EXPECT_EQ(texture->width, c.w);
        EXPECT_EQ(texture->height, c.h);
        EXPECT_EQ(texture->mipmaps, 1u);
        // Rows are counted at a pitch rounded up to 256 bytes: small.png has 12-byte rows and
        // takes 256 * 2 = 512, while wide.png fills 256 exactly and takes 256 * 5 = 1280.
        EXPECT_EQ(texture->memorySize, std::uint64_t((c.w * 4 + 255) / 256 * 256) * c.h);
        std::vector<std::uint8_t> texels = readTexture(texture->texture.get(), c.format, c.w, c.h, 4);
        // The DDS texture reads back with blue first while ImageMagick's decode has red first, so
        // bytes 0 and 2 of each texel are exchanged before comparing.
        if (c.bgra) {
            for (std::size_t i = 0; i < texels.size(); i += 4) std::swap(texels[i], texels[i + 2]);
        }
        EXPECT_EQ(texels, magickDecode(file));
    }
}

// The header and layout are worked out here from the same bytes that load receives. They tell
// where each mip lies in the file, and the file's own blocks are the reference, so no block is
// ever decoded.
TEST_F(ImageUpload, BlockCompressedDDSHoldsEveryMipOfTheFile) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        const char* options;
        RenderFormat format;
        std::uint32_t textureSide; // rounded up to whole blocks
    };
    const Case cases[] = {
        {"bc1.dds", 64, 48, "-define dds:compression=dxt1 -define dds:mipmaps=0", RenderFormat::BC1_UNORM, 64},
        {"bc3.dds", 64, 64, "-define dds:compression=dxt5 -define dds:mipmaps=6", RenderFormat::BC3_UNORM, 64},
        {"odd.dds", 30, 30, "-define dds:compression=dxt5 -define dds:mipmaps=0", RenderFormat::BC3_UNORM, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = readFile(make(c.name, c.w, c.h, true, c.options));
        std::optional<Vosk::DDSSurfaceInfo> info = Vosk::readDDSHeader(file);
        ASSERT_TRUE(info.has_value());
        std::optional<Vosk::TextureUploadLayout> layout = Vosk::computeDDSUploadLayout(*info, file.size());
        ASSERT_TRUE(layout.has_value());
        std::unique_ptr<Vosk::Texture> texture = load(file);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        EXPECT_EQ(texture->width, c.textureSide);
        EXPECT_EQ(texture->mipmaps, info->mipCount);
        EXPECT_EQ(texture->memorySize, layout->totalSize);
        // A 4x4 block takes 8 bytes in BC1 and 16 in BC3.
        const std::uint32_t blockBytes = c.format == RenderFormat::BC1_UNORM ? 8 : 16;
        for (std::uint32_t mip = 0; mip < info->mipCount; mip++) {
            const Vosk::TextureUploadMip& m = layout->mips[mip];
            EXPECT_EQ(m.offset % 512, 0u);
            // Partial blocks count as whole ones, so a mip 2 texels wide still has (2 + 3) / 4 = 1
            // block. The 64x48 BC1 top mip has 16 by 12 blocks, 1536 bytes.
            const std::uint32_t blocksWide = (m.width + 3) / 4, blocksHigh = (m.height + 3) / 4;
            // Read back as blocks: one "texel" per block of the footprint.
            std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(std::uint64_t(blocksWide) * blocksHigh * blockBytes);
            record([&](RenderCommandList* list) {
                // The texture has to be in the copy source layout before the copy below may read
                // it.
                RenderTextureBarrier toCopy(texture->texture.get(), RenderTextureLayout::COPY_SOURCE);
                list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
                // The row length is given in texels, so blocksWide * 4 packs the rows without
                // padding; the comparison below relies on that when it steps by blocksWide *
                // blockBytes.
                list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), c.format, m.width, m.height, 1, blocksWide * 4),
                                        RenderTextureCopyLocation::Subresource(texture->texture.get(), mip));
            });
            const std::vector<std::uint8_t> blocks = readBack(readback.get(), std::uint64_t(blocksWide) * blocksHigh * blockBytes);
            // A row size of zero would divide by zero; such a mip compares no rows.
            const std::uint64_t sourceRows = m.sourceRowBytes == 0 ? 0 : m.sourceSize / m.sourceRowBytes;
            for (std::uint64_t row = 0; row < sourceRows; row++) {
                // Readback and file are stepped by their own row sizes, and only the bytes the
                // file has for a row are compared, so extra blocks in a wider footprint do not
                // matter.
                EXPECT_EQ(std::memcmp(&blocks[row * blocksWide * blockBytes], &file[m.sourceOffset + row * m.sourceRowBytes], m.sourceRowBytes), 0)
                    << "mip " << mip << " row " << row;
            }
        }
    }
}

// The inputs fail in different ways: one byte is too short for a signature, "DDSX" differs from
// the DDS magic in its last byte, the third breaks off from the PNG signature after its first four
// bytes, and 200 zeros match neither.
TEST_F(ImageUpload, DataThatIsNoImageGivesNoTextureAndLeavesTheSlot) {
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {0x44}, {'D', 'D', 'S', 'X', 0, 0, 0, 0}, {0x89, 'P', 'N', 'G', 1, 2, 3}, std::vector<std::uint8_t>(200, 0)};
    for (const std::vector<std::uint8_t>& bytes : inputs) {
        // The slot starts out holding a buffer, so a loader that cleared or replaced it on failure
        // would show up in the pointer comparison.
        std::unique_ptr<RenderBuffer> slot = makeReadbackBuffer(16);
        RenderBuffer* before = slot.get();
        copyWorker->commandList->begin();
        EXPECT_EQ(Vosk::TextureCache::loadTextureFromBytes(device(), copyWorker->commandList.get(), bytes, slot), nullptr);
        copyWorker->commandList->end();
        EXPECT_EQ(slot.get(), before);
    }
    // An RGBA image above the largest side is refused before anything is made.
    Vosk::Texture texture;
    std::unique_ptr<RenderBuffer> slot;
    // Only 16 bytes stand behind a claimed row of 16385 * 4 = 65540, so the refusal must come
    // before any texel is read. The slot starts empty here and must stay so.
    std::vector<std::uint8_t> row(4 * 4);
    copyWorker->commandList->begin();
    EXPECT_FALSE(texture.setRGBA8(device(), copyWorker->commandList.get(), row.data(), 16385, 1, 16385 * 4, slot));
    copyWorker->commandList->end();
    EXPECT_EQ(slot, nullptr);
}

} // namespace
