// Replacement images through loadTextureFromBytes on lavapipe: PNG and DDS files (uncompressed,
// BC1, BC3 with mips, a size that is not a whole number of blocks) made at test time by python3
// and ImageMagick. Uncompressed images read back equal ImageMagick's own decode; block-compressed
// ones hold exactly the file's blocks in every mip, and drawn through the texture-copy program
// they read within 1 of ImageMagick's decode (2 for BC3's interpolated alpha).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

#include "cache_test_support.h"
#include "vosk/gpu/gpu_object.h"
#include "vosk/shaders/descriptor_sets.h"
#include "vosk/shaders/push_constants.h"
#include "vosk/textures/image.h"

namespace {

using namespace glisk;
using vosk_cache_test::CacheTest;

// These tests turn random texels into image files, load them through the cache's own loader and
// compare what the GPU holds with the file or with a second decoder. The fixture adds a temporary
// folder to the cache set-up: make writes a file there, load uploads its bytes on the copy worker,
// and the tests then fetch texels either directly with readTexture or through a draw with
// drawTexels. load returns only after the copy worker has finished, so later reads on the test's
// own queue see the complete texture. The last test feeds in data that must be refused and checks
// that the caller's buffer slot is left alone.
class ImageUpload : public CacheTest {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        CacheTest::SetUp();
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests within one process reuse the same name in turn, which works because TearDown
        // removes the folder each time.
        dir = std::filesystem::temp_directory_path() / ("vosk-image-upload-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        CacheTest::TearDown();
    }

    // A file that cannot be opened gives an empty vector rather than an error, so a failed
    // conversion shows up later as a missing texture or a size mismatch.
    static std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Random RGBA texels (opaque when asked), written raw and converted by ImageMagick.
    std::filesystem::path make(const std::string& name, std::uint32_t w, std::uint32_t h, bool opaque,
                               const std::string& options) {
        // The seed comes from the size alone, so every run makes the same texels: 64 x 48 gives 64
        // * 31 + 48 = 2032. Two images of equal size and opacity are therefore identical.
        std::mt19937 random(w * 31 + h);
        std::vector<std::uint8_t> raw(std::size_t(w) * h * 4);
        // Byte 3 of each texel is alpha. When it is forced to 255 no random number is drawn for
        // it, so the colours of an opaque image differ from those of a non-opaque one of the same
        // size.
        for (std::size_t i = 0; i < raw.size(); i++)
            raw[i] = opaque && i % 4 == 3 ? 255 : std::uint8_t(random());
        const std::filesystem::path rawPath = dir / (name + ".raw");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the converter opens it.
        std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
        const std::filesystem::path out = dir / name;
        // Raw texels carry no header, so the size and depth must stand before the input. The
        // caller's options follow the input and so apply to the output, whose format is taken from
        // the extension in the name.
        const std::string command = std::string(CONVERT_PATH) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                                    " -depth 8 rgba:" + rawPath.string() + " " + options + " " + out.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    // ImageMagick's decode of the first image of a file as RGBA8.
    std::vector<std::uint8_t> magickDecode(const std::filesystem::path& file) {
        // Every call overwrites this one file, so its content has to be read back before the next
        // decode.
        const std::filesystem::path out = dir / "decoded.rgba";
        const std::string command = std::string(CONVERT_PATH) + " " + file.string() + "[0] -depth 8 rgba:" + out.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readFile(out);
    }

    // Decodes the bytes into a texture on a copy channel and waits for the upload.
    std::unique_ptr<Vosk::Texture> load(const std::vector<std::uint8_t>& bytes) {
        // The loader receives this slot by reference. It is declared outside the call so that a
        // buffer placed in it lives until the wait below has returned; freeing it earlier would
        // pull the source away from a running copy.
        std::unique_ptr<RenderBuffer> slot;
        copyWorker->commandList->begin();
        std::unique_ptr<Vosk::Texture> texture =
            Vosk::TextureCache::loadTextureFromBytes(device(), copyWorker->commandList.get(), bytes, slot);
        copyWorker->commandList->end();
        // On a refused image the list has already been closed, so it can be begun again, but it is
        // never submitted.
        if (texture != nullptr) {
            copyWorker->execute();
            copyWorker->wait();
        }
        return texture;
    }

    // Mip 0 of the texture as RGBA8, decoded by the GPU: the texture-copy program draws every
    // texel into a render target of its own, which is then read back.
    std::vector<std::uint8_t> drawTexels(RenderTexture* texture, std::uint32_t w, std::uint32_t h) {
        // The target has the size of the texture and four bytes per texel, so one drawn pixel
        // corresponds to one texel and the read-back needs no conversion.
        std::unique_ptr<RenderTexture> target = device()->createTexture(
            RenderTextureDesc::Texture2D(w, h, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        std::unique_ptr<RenderFramebuffer> framebuffer = device()->createFramebuffer(framebufferDesc);
        Vosk::TextureDescriptorSet set(device());
        set.descriptorSet->setTexture(set.gInput, texture, RenderTextureLayout::SHADER_READ);
        // The second pair repeats the viewport's size, so it has to change together with the
        // viewport and scissor for the draw to stay one to one.
        const Vosk::TextureCopyCB cb = {{0.0f, 0.0f}, {float(w), float(h)}};
        record([&](RenderCommandList* list) {
            // The source must be readable by the shader and the target writable before the draw;
            // both transitions go into one barrier call.
            RenderTextureBarrier barriers[] = {{texture, RenderTextureLayout::SHADER_READ},
                                               {target.get(), RenderTextureLayout::COLOR_WRITE}};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
            list->setFramebuffer(framebuffer.get());
            const RenderViewport viewport = {0, 0, float(w), float(h), 0, 1};
            const RenderRect scissor = {0, 0, std::int32_t(w), std::int32_t(h)};
            list->setViewports(&viewport, 1);
            list->setScissors(&scissor, 1);
            list->setPipeline(pipelines->textureCopyPipeline.get());
            list->setGraphicsPipelineLayout(pipelines->textureCopyLayout.get());
            list->setGraphicsDescriptorSet(set.descriptorSet.get(), 0);
            list->setGraphicsPushConstants(0, &cb);
            // No vertex buffer is bound. The program has to cover the whole viewport with a single
            // triangle made from the three vertex indices.
            list->drawInstanced(3, 1, 0, 0);
        });
        return readTexture(target.get(), RenderFormat::R8G8B8A8_UNORM, w, h, 4);
    }
};

// Reads mip 0 in the texture's own byte order and compares it exactly, since nothing here is
// lossy.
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
        {"wide.png", 64, 5, "", RenderFormat::R8G8B8A8_UNORM, false}, // rows already 256-byte aligned
        {"plain.dds", 20, 12, "-define dds:compression=none -define dds:mipmaps=0", RenderFormat::B8G8R8A8_UNORM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make(c.name, c.w, c.h, false, c.options);
        std::unique_ptr<Vosk::Texture> texture = load(readFile(file));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        EXPECT_EQ(texture->width, c.w);
        EXPECT_EQ(texture->height, c.h);
        EXPECT_EQ(texture->mipmaps, 1u);
        // Rows are counted at a pitch rounded up to 256 bytes. The 3 x 2 image has 12 bytes per
        // row, which become 256, so 512 in all; 64 x 5 already has 256 per row and gives 1280.
        EXPECT_EQ(texture->memorySize, std::uint64_t((c.w * 4 + 255) / 256 * 256) * c.h);
        std::vector<std::uint8_t> texels = readTexture(texture->texture.get(), c.format, c.w, c.h, 4);
        // The read-back keeps blue first for this format, while the reference decode has red
        // first, so bytes 0 and 2 of each texel change places before the comparison.
        if (c.bgra) {
            for (std::size_t i = 0; i < texels.size(); i += 4)
                std::swap(texels[i], texels[i + 2]);
        }
        EXPECT_EQ(texels, magickDecode(file));
    }
}

// Compares compressed bytes without decoding them, so a wrong offset, pitch or mip order shows up
// without any rounding differences.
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
        // The layout says where each mip lies in the file (sourceOffset, sourceRowBytes,
        // sourceSize) and, separately, where it goes in the upload data (offset).
        std::optional<Vosk::TextureUploadLayout> layout = Vosk::computeDDSUploadLayout(*info, file.size());
        ASSERT_TRUE(layout.has_value());
        std::unique_ptr<Vosk::Texture> texture = load(file);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        EXPECT_EQ(texture->width, c.textureSide);
        EXPECT_EQ(texture->mipmaps, info->mipCount);
        EXPECT_EQ(texture->memorySize, layout->totalSize);
        // A block covers 4 x 4 texels and takes 8 bytes in BC1 and 16 in BC3.
        const std::uint32_t blockBytes = c.format == RenderFormat::BC1_UNORM ? 8 : 16;
        for (std::uint32_t mip = 0; mip < info->mipCount; mip++) {
            const Vosk::TextureUploadMip& m = layout->mips[mip];
            EXPECT_EQ(m.offset % 512, 0u);
            // Partial blocks count as whole ones: 30 texels need (30 + 3) / 4 = 8 blocks, and a
            // mip 2 texels wide still needs one. The copy's row width is given in texels, so it is
            // blocksWide * 4, which leaves no gaps between rows of blocks.
            const std::uint32_t blocksWide = (m.width + 3) / 4, blocksHigh = (m.height + 3) / 4;
            // Read back as blocks: one "texel" per block of the footprint.
            std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(std::uint64_t(blocksWide) * blocksHigh * blockBytes);
            record([&](RenderCommandList* list) {
                RenderTextureBarrier toCopy(texture->texture.get(), RenderTextureLayout::COPY_SOURCE);
                list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
                list->copyTextureRegion(
                    RenderTextureCopyLocation::PlacedFootprint(readback.get(), c.format, m.width, m.height, 1, blocksWide * 4),
                    RenderTextureCopyLocation::Subresource(texture->texture.get(), mip));
            });
            const std::vector<std::uint8_t> blocks =
                readBack(readback.get(), std::uint64_t(blocksWide) * blocksHigh * blockBytes);
            // These are rows of blocks, not of texels: 64 x 48 in BC1 has 16 * 8 = 128 bytes per
            // row and 1536 / 128 = 12 rows. The check for zero avoids a division by zero.
            const std::uint64_t sourceRows = m.sourceRowBytes == 0 ? 0 : m.sourceSize / m.sourceRowBytes;
            for (std::uint64_t row = 0; row < sourceRows; row++) {
                // Each side advances by its own row length, and only the bytes the file has for a
                // row are compared.
                EXPECT_EQ(std::memcmp(&blocks[row * blocksWide * blockBytes], &file[m.sourceOffset + row * m.sourceRowBytes],
                                      m.sourceRowBytes),
                          0)
                    << "mip " << mip << " row " << row;
            }
        }
    }
}

// Here the GPU decodes the blocks, so the comparison needs a tolerance; the byte-for-byte check of
// the blocks is the test above.
TEST_F(ImageUpload, BlockCompressedDDSDrawnOnTheGPUIsWithinOneOfImageMagicksDecode) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        const char* options;
        RenderFormat format;
        bool opaque;
        int alphaTolerance;
    };
    // BC3's interpolated alpha: ImageMagick truncates it (up to 6/7 below the exact value) and
    // lavapipe's decode lies up to 1.6 from the exact value, so the two may differ by 2 there.
    const Case cases[] = {
        {"bc1.dds", 64, 48, "-define dds:compression=dxt1 -define dds:mipmaps=0", RenderFormat::BC1_UNORM, true, 1},
        {"bc3-mips.dds", 64, 64, "-define dds:compression=dxt5 -define dds:mipmaps=6", RenderFormat::BC3_UNORM, false, 2},
        // The texture is a whole number of blocks (32 x 32); only the image's own texels are compared.
        {"bc3-odd.dds", 30, 30, "-define dds:compression=dxt5 -define dds:mipmaps=0", RenderFormat::BC3_UNORM, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = make(c.name, c.w, c.h, c.opaque, c.options);
        std::unique_ptr<Vosk::Texture> texture = load(readFile(file));
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->format, c.format);
        const std::vector<std::uint8_t> drawn = drawTexels(texture->texture.get(), texture->width, texture->height);
        const std::vector<std::uint8_t> expected = magickDecode(file);
        // Checked before the loops because they index the decode by the image's size, and a
        // shorter result would be read past its end.
        ASSERT_EQ(expected.size(), std::size_t(c.w) * c.h * 4);
        int worst[4] = {};
        std::uint32_t mismatches = 0;
        for (std::uint32_t y = 0; y < c.h; y++) {
            for (std::uint32_t x = 0; x < c.w; x++) {
                for (std::uint32_t k = 0; k < 4; k++) {
                    // The two images have different row lengths when the texture was rounded up.
                    // For the 30 x 30 case, texel (0, 1) starts at byte 32 * 4 = 128 of the drawn
                    // image but at 30 * 4 = 120 of the expected one.
                    const int difference = std::abs(int(drawn[(std::size_t(y) * texture->width + x) * 4 + k]) -
                                                    int(expected[(std::size_t(y) * c.w + x) * 4 + k]));
                    worst[k] = std::max(worst[k], difference);
                    // The counter advances only for texels over the limit, so at most eight are
                    // listed for each file. The worst differences are still gathered over the
                    // whole image and checked after the loops.
                    if (difference > (k == 3 ? c.alphaTolerance : 1) && mismatches++ < 8)
                        ADD_FAILURE() << "texel " << x << "," << y << " channel " << k << " differs by " << difference;
                }
            }
        }
        EXPECT_LE(std::max({worst[0], worst[1], worst[2]}), 1);
        EXPECT_LE(worst[3], c.alphaTolerance);
    }
}

TEST_F(ImageUpload, DataThatIsNoImageGivesNoTextureAndLeavesTheSlot) {
    // In turn: a single byte, a wrong fourth byte in the DDS magic, a PNG signature that breaks
    // off after its first four bytes, and 200 zero bytes.
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {0x44}, {'D', 'D', 'S', 'X', 0, 0, 0, 0}, {0x89, 'P', 'N', 'G', 1, 2, 3}, std::vector<std::uint8_t>(200, 0)};
    for (const std::vector<std::uint8_t>& bytes : inputs) {
        // The slot starts out filled, so a refused load that replaced or released the buffer would
        // be noticed by the pointer comparison.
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
    // Only 16 bytes stand behind a claimed row of 16385 * 4 = 65540, so the size has to be refused
    // before any texel is read. The width is one above 16384.
    std::vector<std::uint8_t> row(4 * 4);
    copyWorker->commandList->begin();
    EXPECT_FALSE(texture.setRGBA8(device(), copyWorker->commandList.get(), row.data(), 16385, 1, 16385 * 4, slot));
    copyWorker->commandList->end();
    EXPECT_EQ(slot, nullptr);
}

} // namespace
