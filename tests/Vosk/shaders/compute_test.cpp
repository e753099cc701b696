// The compute programs on lavapipe against models written here from the programs' descriptions
// (they share no code with the shaders): TMEM decode, the console depth codec, RAM to change
// images and colour to RAM with every dither pattern (the noise one against python3's TEA).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>

#include "shader_test_support.h"
#include "tmem_model.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/dither_key.h"
#include "vosk/shaders/push_constants.h"
#include "vosk/shaders/shader_programs.h"

namespace {

using namespace glisk;
using vosk_test::DecodeCase;
using vosk_test::decodeTexel;
using vosk_test::rgba5551;
using vosk_test::ShaderCompute;

// TMEM is filled with random bytes and uploaded once, then each tile description is decoded by the
// shader into one shared image and compared byte for byte with decodeTexel. Random contents make a
// wrong address or a swapped byte show up as a wrong texel.
TEST_F(ShaderCompute, TextureDecodeMatchesTheModelOverEveryFormat) {
    std::mt19937 random(24);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem)
        b = uint8_t(random());
    std::unique_ptr<RenderBuffer> tmemUpload = makeUploadBuffer(tmem.data(), tmem.size());
    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    // One texel for each byte of TMEM, so a texel coordinate in this texture is a TMEM byte
    // address.
    tmemDesc.width = 4096;
    tmemDesc.height = tmemDesc.depth = tmemDesc.mipLevels = tmemDesc.arraySize = 1;
    tmemDesc.format = RenderFormat::R8_UINT;
    std::unique_ptr<RenderTexture> tmemTexture = device()->createTexture(tmemDesc);
    // The texture has to be in the copy layout for the upload and in the read layout before a
    // shader samples it; it stays in the latter for the rest of the test.
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toCopy(tmemTexture.get(), RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(tmemTexture.get()),
            RenderTextureCopyLocation::PlacedFootprint(tmemUpload.get(), RenderFormat::R8_UINT, 4096, 1, 1, 4096));
        RenderTextureBarrier toRead(tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });

    std::vector<DecodeCase> cases;
    for (uint32_t siz = 0; siz < 4; siz++) {
        for (uint32_t fmt = 0; fmt < 5; fmt++) {
            // The product of sizes, formats and palette modes includes pairs that have no special
            // meaning on the console; the model gives an expected value for those as well, so the
            // shader's fallback is tested too.
            for (uint32_t tlut : {0u, 0x8000u, 0xC000u, 0x4000u}) {
                const uint32_t width = 20, height = 6;
                // A row's size is worked out in half bytes, then rounded up to whole words. Width
                // 20 at 4 bits is 10 bytes, or 2 words. RGBA at 32 bits counts as 16 because its
                // texels are split over two halves of TMEM: 40 bytes, or 5 words, where the other
                // 32-bit formats need 80 bytes, or 10 words.
                const uint32_t line = ((width << (fmt == 0 && siz == 3 ? 2 : siz)) / 2 + 7) / 8; // 64-bit words per row
                // The start address changes with size and format, from 8 to 64 bytes, so decoding
                // is not tested from address 0 alone. The palette number is non-zero in both
                // modes, which shows whether it is applied or ignored when it should be.
                cases.push_back({width, height, fmt, siz, 8u * (siz + fmt + 1), line * 8, tlut, tlut ? 5u : 3u});
            }
        }
    }
    cases.push_back({20, 6, 2, 0, 64, 0, 0, 7});     // tile line 0: rows repeat, no division by zero
    cases.push_back({20, 6, 0, 3, 16, 0, 0, 0});     // the same for the split 32-bit texels
    // With a stride of 40 bytes, row 2 starts at 4080 and its 26 bytes run past 4096; row 3 starts
    // beyond the end altogether.
    cases.push_back({13, 7, 0, 2, 4000, 40, 0, 0});  // addresses wrap around TMEM
    cases.push_back({9, 5, 2, 1, 0, 16, 0x8000, 0}); // 8-bit palette indices

    // The image is at least as large as the largest case, so it can be reused. Rows in the
    // readback are therefore 32 texels apart whatever the width of the tile.
    const uint32_t maxWidth = 32, maxHeight = 8;
    std::unique_ptr<RenderTexture> output = storageTexture(maxWidth, maxHeight, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(maxWidth * maxHeight * 4);
    Vosk::TextureDecodeDescriptorSet set(device());
    ASSERT_TRUE(set.created());
    // The bindings are written once: between cases only the push constants change.
    set.descriptorSet->setTexture(set.TMEM, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.RGBA32, output.get(), RenderTextureLayout::GENERAL);

    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fmt " << c.fmt << " siz " << c.siz << " tlut " << std::hex << c.tlut << std::dec
                                          << " stride " << c.stride);
        record([&](RenderCommandList* list) {
            // The image was last used by the copy of the case before, so it has to return to the
            // GENERAL layout before the shader writes to it again.
            RenderTextureBarrier toWrite(output.get(), RenderTextureLayout::GENERAL);
            list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
            list->setPipeline(pipelines->textureDecodePipeline.get());
            list->setComputePipelineLayout(pipelines->textureDecodeLayout.get());
            list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
            const Vosk::TextureDecodeCB cb = {{c.width, c.height}, c.fmt, c.siz, c.address, c.stride, c.tlut, c.palette};
            list->setComputePushConstants(0, &cb);
            // Group counts are rounded up for groups of 8 x 8: 20 x 6 needs 3 x 1 groups. The
            // invocations past the tile's edge write nothing that is compared.
            list->dispatch((c.width + 7) / 8, (c.height + 7) / 8, 1);
            copyOut(list, output.get(), readback.get(), RenderFormat::R8G8B8A8_UNORM, maxWidth, maxHeight);
        });
        const std::vector<uint8_t> texels = readBack(readback.get(), maxWidth * maxHeight * 4);
        int mismatches = 0;
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                const std::array<uint8_t, 4> expected = decodeTexel(tmem, c, x, y);
                const uint8_t* actual = &texels[(y * maxWidth + x) * 4];
                // The counter goes up only when the bytes differ, because the comparison comes
                // first in the condition. The first three mismatches are printed and the rest are
                // just counted, which keeps a broken format from flooding the log.
                if (std::memcmp(actual, expected.data(), 4) != 0 && mismatches++ < 3) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << "): " << int(actual[0]) << " " << int(actual[1]) << " "
                                  << int(actual[2]) << " " << int(actual[3]) << " expected " << int(expected[0]) << " "
                                  << int(expected[1]) << " " << int(expected[2]) << " " << int(expected[3]);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// --- depth codec ---------------------------------------------------------------------------------

double decodeDepthModel(uint32_t v) {
    // The exponent is in bits 13 to 15 and the 11-bit mantissa in bits 2 to 12. The two lowest
    // bits take no part in the depth.
    const uint32_t e = v >> 13 & 7, m = v >> 2 & 0x7FF;
    // Each exponent starts where the range of the one before ends, with finer steps as depth
    // approaches 1. Exponent 1 starts at 131072 in steps of 32. Exponents 6 and 7 share a step of
    // 1, and the largest code gives 260096 + 2047 = 262143, which is exactly 1.0.
    return double((m << (6 - std::min(6u, e))) + 0x40000 - (0x40000 >> e)) / 262143.0;
}

uint32_t encodeDepthModel(double depth) {
    // Clamping comes first, so the conversion to an unsigned number never sees a negative value or
    // one beyond 18 bits.
    const uint32_t z = uint32_t(std::nearbyint(std::clamp(depth, 0.0, 1.0) * 262143.0));
    uint32_t e = 0;
    // The exponent is the number of leading one bits in the 18-bit value, counted from bit 17 and
    // limited to 7.
    while (e < 7 && (z & (0x20000u >> e)))
        e++;
    const uint32_t m = z >> (6 - std::min(6u, e));
    // The mask drops the leading ones that the shift left above the mantissa. For 131072 the
    // exponent is 1, the shift by 5 gives 4096, and masking leaves a mantissa of 0; the code is
    // 0x2000, which the decoder turns back into 131072.
    return e << 13 | ((m << 2) & 0x1FFC);
}

// Exchanges the two bytes of a 16-bit value, 0x1234 to 0x3412, and drops anything above them. The
// console stores the high byte first, so the RAM words in these tests are the swapped form of the
// values the models use.
uint32_t swap16(uint32_t v) { return (v & 0xFF) << 8 | (v >> 8 & 0xFF); }

// One pixel for each possible code: the shader decodes RAM into a depth image, a second shader
// encodes that image back into RAM format, and both results are read back. Both passes are in one
// command list, so the barriers between them carry the data from one to the other.
TEST_F(ShaderCompute, DepthCodecOverEveryFourteenBitCode) {
    const uint32_t width = 128, height = 128; // 16,384 codes
    // Each pixel takes a full 32-bit element although its code needs only 16 bits, because the
    // shaders see the buffer through an R32_UINT view.
    std::vector<uint32_t> ram(width * height);
    for (uint32_t code = 0; code < ram.size(); code++)
        ram[code] = swap16(code << 2);
    std::unique_ptr<RenderBuffer> ramUpload = makeUploadBuffer(ram.data(), ram.size() * 4);
    std::unique_ptr<RenderBuffer> ramBuffer = device()->createBuffer(
        RenderBufferDesc::make(ram.size() * 4, RenderHeapType::DEFAULT,
                               RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS));
    std::unique_ptr<RenderBufferFormattedView> ramView = ramBuffer->createBufferFormattedView(RenderFormat::R32_UINT);
    std::unique_ptr<RenderBuffer> outBuffer = device()->createBuffer(
        RenderBufferDesc::make(ram.size() * 4, RenderHeapType::DEFAULT,
                               RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS));
    std::unique_ptr<RenderBufferFormattedView> outView = outBuffer->createBufferFormattedView(RenderFormat::R32_UINT);
    std::unique_ptr<RenderBuffer> counter = device()->createBuffer(
        RenderBufferDesc::make(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    std::unique_ptr<RenderTexture> color = storageTexture(width, height, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> depth = storageTexture(width, height, RenderFormat::R32_FLOAT);
    std::unique_ptr<RenderTexture> changed = storageTexture(width, height, RenderFormat::R8_UINT);
    std::unique_ptr<RenderBuffer> depthReadback = makeReadbackBuffer(ram.size() * 4);
    std::unique_ptr<RenderBuffer> ramReadback = makeReadbackBuffer(ram.size() * 4);

    Vosk::FbReadDescriptorSet readSet(device());
    readSet.descriptorSet->setBuffer(readSet.gNewInput, ramBuffer.get(), 0, nullptr, ramView.get());
    // The new and the current input are the same buffer, so no pixel differs between them. The
    // read-all pipeline must convert every pixel regardless, which is what sets it apart from the
    // one that looks for changes.
    readSet.descriptorSet->setBuffer(readSet.gCurInput, ramBuffer.get(), 0, nullptr, ramView.get());
    RenderBufferStructuredView counterView = {4, 0};
    readSet.descriptorSet->setBuffer(readSet.gOutputCount, counter.get(), 0, &counterView);
    Vosk::FramebufferTextureDescriptorSet textureSet(device());
    textureSet.descriptorSet->setTexture(textureSet.gOutputChangeColor, color.get(), RenderTextureLayout::GENERAL);
    textureSet.descriptorSet->setTexture(textureSet.gOutputChangeDepth, depth.get(), RenderTextureLayout::GENERAL);
    textureSet.descriptorSet->setTexture(textureSet.gOutputChangeBoolean, changed.get(), RenderTextureLayout::GENERAL);
    Vosk::FbWriteBufferDescriptorSet writeSet(device());
    writeSet.descriptorSet->setBuffer(writeSet.gOutput, outBuffer.get(), 0, nullptr, outView.get());
    Vosk::FbWriteTextureDescriptorSet inputSet(device());
    // The depth image is written through the other set in the GENERAL layout and read through this
    // one in the SHADER_READ layout, so a barrier between the two dispatches has to change it.
    inputSet.descriptorSet->setTexture(inputSet.gInput, depth.get(), RenderTextureLayout::SHADER_READ);

    record([&](RenderCommandList* list) {
        RenderBufferBarrier toCopy(ramBuffer.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list->copyBuffer(ramBuffer.get(), ramUpload.get());
        // The RAM copy has to be visible to the shader before it reads. The counter needs a state
        // as well because the set binds it, although this test does not look at its value.
        RenderBufferBarrier toRead[] = {{ramBuffer.get(), RenderBufferAccess::READ}, {counter.get(), RenderBufferAccess::WRITE}};
        RenderTextureBarrier toWrite[] = {{color.get(), RenderTextureLayout::GENERAL},
                                          {depth.get(), RenderTextureLayout::GENERAL},
                                          {changed.get(), RenderTextureLayout::GENERAL}};
        list->barriers(RenderBarrierStage::COMPUTE, toRead, 2, toWrite, 3);
        list->setPipeline(pipelines->fbReadAllPipeline.get());
        list->setComputePipelineLayout(pipelines->fbReadAllLayout.get());
        list->setComputeDescriptorSet(readSet.descriptorSet.get(), 0);
        list->setComputeDescriptorSet(textureSet.descriptorSet.get(), 1);
        // The members are offset, resolution, format, size, dither pattern, seed and a last word
        // left at zero. Format 5 with size 2 is the combination whose result this test expects in
        // the depth image.
        const Vosk::FbCommonCB cb = {{0, 0}, {width, height}, 5, 2, 0, 0, 0};
        list->setComputePushConstants(0, &cb);
        list->dispatch(width / 8, height / 8, 1);
        // And back into RAM format.
        RenderTextureBarrier depthToRead(depth.get(), RenderTextureLayout::SHADER_READ);
        RenderBufferBarrier outToWrite(outBuffer.get(), RenderBufferAccess::WRITE);
        // Without this barrier the second dispatch could read depth texels the first has not
        // finished writing.
        list->barriers(RenderBarrierStage::COMPUTE, &outToWrite, 1, &depthToRead, 1);
        list->setPipeline(pipelines->fbWriteDepthPipeline.get());
        list->setComputePipelineLayout(pipelines->fbWriteDepthLayout.get());
        list->setComputeDescriptorSet(writeSet.descriptorSet.get(), 0);
        list->setComputeDescriptorSet(inputSet.descriptorSet.get(), 1);
        // The constants are set again because the pipeline layout has changed since the first
        // dispatch.
        list->setComputePushConstants(0, &cb);
        list->dispatch(width / 8, height / 8, 1);
        RenderBufferBarrier outToCopy(outBuffer.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COPY, &outToCopy, 1, nullptr, 0);
        list->copyBuffer(ramReadback.get(), outBuffer.get());
        copyOut(list, depth.get(), depthReadback.get(), RenderFormat::R32_FLOAT, width, height);
    });
    const std::vector<uint8_t> depthBytes = readBack(depthReadback.get(), ram.size() * 4);
    const std::vector<uint8_t> ramBytes = readBack(ramReadback.get(), ram.size() * 4);
    int mismatches = 0;
    for (uint32_t code = 0; code < ram.size(); code++) {
        float decoded;
        std::memcpy(&decoded, &depthBytes[code * 4], 4);
        const float expected = float(decodeDepthModel(code << 2));
        // Neighbouring codes are at least 1/262143, about 3.8e-6, apart, so this tolerance cannot
        // hide a wrong code. It only leaves room for the last bit of a float near 1.
        if (std::fabs(decoded - expected) > 1e-7f && mismatches++ < 5)
            ADD_FAILURE() << "code " << code << ": " << decoded << " expected " << expected;
        uint32_t encoded;
        std::memcpy(&encoded, &ramBytes[code * 4], 4);
        // The expected word is encoded from the depth the shader produced and not from the
        // original code, so an error in decoding is not reported a second time as an error in
        // encoding.
        const uint32_t expectedRam = swap16(encodeDepthModel(decoded));
        if (encoded != expectedRam && mismatches++ < 5)
            ADD_FAILURE() << "code " << code << ": wrote " << std::hex << encoded << " expected " << expectedRam;
    }
    EXPECT_EQ(mismatches, 0);
}

// --- colour to RAM -------------------------------------------------------------------------------

// The noise dither's TEA mix, computed by python3 with our key: low 3 bits of the first word after
// 16 cycles over (seed, index), for indices 0 .. count - 1.
std::vector<uint32_t> pythonTeaDither(uint32_t seed, uint32_t count) {
    std::ostringstream command;
    // The script is inside single quotes for the shell, so it may use only double quotes itself.
    // Python integers do not overflow; the masks with M reproduce the wrap-around of 32-bit
    // arithmetic.
    command << "python3 -c '\n"
               "import sys\n"
               "k = [int(a, 0) for a in sys.argv[1:5]]\n"
               "seed, count = int(sys.argv[5]), int(sys.argv[6])\n"
               "M = 0xFFFFFFFF\n"
               "def tea(v0, v1):\n"
               "    s = 0\n"
               "    for _ in range(16):\n"
               "        s = (s + 0x9E3779B9) & M\n"
               "        v0 = (v0 + ((((v1 << 4) + k[0]) & M) ^ ((v1 + s) & M) ^ (((v1 >> 5) + k[1]) & M))) & M\n"
               "        v1 = (v1 + ((((v0 << 4) + k[2]) & M) ^ ((v0 + s) & M) ^ (((v0 >> 5) + k[3]) & M))) & M\n"
               "    return v0\n"
               "print(\" \".join(str(tea(seed, i) & 7) for i in range(count)))\n"
               "'";
    // The key is passed as command-line arguments from the constant that the library itself
    // declares, so the script needs no copy of it.
    for (uint32_t k : Vosk::DitherNoiseKey)
        command << " " << k;
    command << " " << seed << " " << count;
    std::vector<uint32_t> values;
    FILE* pipe = popen(command.str().c_str(), "r");
    // An empty result stands for failure. It is also what comes back when the shell finds no
    // python3, since nothing can then be read from the pipe; callers have to check the size before
    // indexing.
    if (pipe == nullptr) return values;
    unsigned v;
    // Reading stops at the end of the output or at the first thing that is not a number.
    while (fscanf(pipe, "%u", &v) == 1)
        values.push_back(v);
    pclose(pipe);
    return values;
}

// A random image is written to RAM in several sizes and formats, and each output word is compared
// with one built here from the same texels. Combinations the model has no branch for are expected
// to write zero.
TEST_F(ShaderCompute, ColorToRamAtEverySizeWithEachDitherPattern) {
    const uint32_t width = 16, height = 8, count = width * height;
    std::mt19937 random(7);
    std::vector<uint8_t> texels(count * 4);
    for (uint8_t& b : texels)
        b = uint8_t(random());
    std::unique_ptr<RenderBuffer> upload = makeUploadBuffer(texels.data(), texels.size());
    std::unique_ptr<RenderTexture> input =
        device()->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
    std::unique_ptr<RenderBuffer> out = device()->createBuffer(
        RenderBufferDesc::make(count * 4, RenderHeapType::DEFAULT,
                               RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS));
    std::unique_ptr<RenderBufferFormattedView> outView = out->createBufferFormattedView(RenderFormat::R32_UINT);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(count * 4);
    Vosk::FbWriteBufferDescriptorSet writeSet(device());
    writeSet.descriptorSet->setBuffer(writeSet.gOutput, out.get(), 0, nullptr, outView.get());
    Vosk::FbWriteTextureDescriptorSet inputSet(device());
    inputSet.descriptorSet->setTexture(inputSet.gInput, input.get(), RenderTextureLayout::SHADER_READ);
    // The image is uploaded once and then only read, so it needs no further barriers in the loop.
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toCopy(input.get(), RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(input.get()),
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1, width));
        RenderTextureBarrier toRead(input.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });

    const uint32_t seed = 0x1234567;
    const std::vector<uint32_t> noise = pythonTeaDither(seed, count);
    // The loop below indexes this list by pixel, so it has to hold one value for each of the 128
    // pixels.
    ASSERT_EQ(noise.size(), count) << "python3 TEA";
    // Both tables are 4 x 4 matrices stored row by row, with values from 0 to 7 to match the three
    // bits that a reduction from 8 to 5 bits discards.
    static const uint32_t magic[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static const uint32_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

    struct Case {
        uint32_t siz, fmt, pattern;
    };
    // The 16-bit colour size goes through all four patterns: magic square, Bayer, noise and none.
    // The last case has the 32-bit size with a format other than RGBA and is one of those that
    // must give zero.
    const Case cases[] = {{3, 0, 0}, {2, 0, 0}, {2, 0, 1}, {2, 0, 2}, {2, 0, 3},
                          {1, 4, 0}, {1, 2, 1}, {1, 3, 0}, {0, 0, 0}, {3, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "siz " << c.siz << " fmt " << c.fmt << " pattern " << c.pattern);
        record([&](RenderCommandList* list) {
            RenderBufferBarrier toWrite(out.get(), RenderBufferAccess::WRITE);
            // The buffer is reused, so each case puts it back into the write state after the copy
            // of the one before.
            list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list->setPipeline(pipelines->fbWriteColorPipeline.get());
            list->setComputePipelineLayout(pipelines->fbWriteColorLayout.get());
            list->setComputeDescriptorSet(writeSet.descriptorSet.get(), 0);
            list->setComputeDescriptorSet(inputSet.descriptorSet.get(), 1);
            const Vosk::FbCommonCB cb = {{0, 0}, {width, height}, c.fmt, c.siz, c.pattern, seed, 0};
            list->setComputePushConstants(0, &cb);
            list->dispatch(width / 8, height / 8, 1);
            RenderBufferBarrier toCopy(out.get(), RenderBufferAccess::READ);
            list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
            list->copyBuffer(readback.get(), out.get());
        });
        const std::vector<uint8_t> bytes = readBack(readback.get(), count * 4);
        int mismatches = 0;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t index = y * width + x;
                const uint8_t* t = &texels[index * 4];
                // The low two bits of each coordinate pick the cell, so the pattern repeats every
                // four pixels. Pixel (5, 2) uses cell 9, which is 5 in the magic square and 7 in
                // the Bayer table.
                const uint32_t cell = (y & 3) * 4 + (x & 3);
                const uint32_t d = c.pattern == 0   ? magic[cell]
                                   : c.pattern == 1 ? bayer[cell]
                                   : c.pattern == 2 ? noise[index]
                                                    : 0;
                uint32_t expected = 0;
                if (c.siz == 3 && c.fmt == 0) {
                    expected = uint32_t(t[3]) << 24 | uint32_t(t[2]) << 16 | uint32_t(t[1]) << 8 |
                               t[0]; // bytes reversed into console order
                } else if (c.siz == 2 && c.fmt == 0) {
                    // The dither is added before the low three bits are dropped, so it decides
                    // whether a value is rounded up: 4 becomes 1 with a dither of 4 and 0 with 3.
                    // The limit keeps 250 + 7 from carrying into the neighbouring channel.
                    auto channel = [&](uint32_t v) { return std::min(v + d, 255u) >> 3; };
                    // Only bit 2 of the alpha byte survives, the highest of its low three bits:
                    // 228 leaves 4 after the remainder and gives 1, while 240 gives 0. Alpha is
                    // not dithered.
                    const uint32_t alphaBit = (t[3] % 8) >> 2;
                    expected = swap16(channel(t[0]) << 11 | channel(t[1]) << 6 | channel(t[2]) << 1 | alphaBit);
                } else if (c.siz == 1 && (c.fmt == 2 || c.fmt == 4)) {
                    // In the 8-bit formats a pixel's byte comes from red in even columns and from
                    // green in odd ones.
                    expected = x % 2 == 0 ? t[0] : t[1];
                }
                uint32_t actual;
                std::memcpy(&actual, &bytes[index * 4], 4);
                if (actual != expected && mismatches++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << actual << " expected " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// --- RAM to change images ------------------------------------------------------------------------

TEST_F(ShaderCompute, RamToChangeImagesMarksAndCountsChangedPixels) {
    const uint32_t width = 16, height = 8, count = width * height;
    std::mt19937 random(11);
    std::vector<uint32_t> current(count), next(count);
    for (uint32_t i = 0; i < count; i++) {
        current[i] = random();
        // Every third pixel gets a new random word and the others keep theirs, so changed and
        // unchanged pixels lie side by side. The expected marks come from comparing the values,
        // not from this rule, so a chance repeat does no harm.
        next[i] = i % 3 == 0 ? random() : current[i];
    }
    const uint32_t formatted = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderBuffer> nextUpload = makeUploadBuffer(next.data(), count * 4);
    std::unique_ptr<RenderBuffer> currentUpload = makeUploadBuffer(current.data(), count * 4);
    std::unique_ptr<RenderBuffer> nextBuffer =
        device()->createBuffer(RenderBufferDesc::make(count * 4, RenderHeapType::DEFAULT, formatted));
    std::unique_ptr<RenderBuffer> currentBuffer =
        device()->createBuffer(RenderBufferDesc::make(count * 4, RenderHeapType::DEFAULT, formatted));
    std::unique_ptr<RenderBufferFormattedView> nextView = nextBuffer->createBufferFormattedView(RenderFormat::R32_UINT);
    std::unique_ptr<RenderBufferFormattedView> currentView = currentBuffer->createBufferFormattedView(RenderFormat::R32_UINT);
    std::unique_ptr<RenderBuffer> counter = device()->createBuffer(
        RenderBufferDesc::make(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    std::unique_ptr<RenderTexture> color = storageTexture(width, height, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> depth = storageTexture(width, height, RenderFormat::R32_FLOAT);
    std::unique_ptr<RenderTexture> changed = storageTexture(width, height, RenderFormat::R8_UINT);
    std::unique_ptr<RenderBuffer> colorReadback = makeReadbackBuffer(count * 4);
    std::unique_ptr<RenderBuffer> changedReadback = makeReadbackBuffer(count);
    std::unique_ptr<RenderBuffer> counterReadback = makeReadbackBuffer(4);

    Vosk::FbReadDescriptorSet readSet(device());
    readSet.descriptorSet->setBuffer(readSet.gNewInput, nextBuffer.get(), 0, nullptr, nextView.get());
    readSet.descriptorSet->setBuffer(readSet.gCurInput, currentBuffer.get(), 0, nullptr, currentView.get());
    RenderBufferStructuredView counterView = {4, 0};
    readSet.descriptorSet->setBuffer(readSet.gOutputCount, counter.get(), 0, &counterView);
    Vosk::FramebufferTextureDescriptorSet textureSet(device());
    textureSet.descriptorSet->setTexture(textureSet.gOutputChangeColor, color.get(), RenderTextureLayout::GENERAL);
    textureSet.descriptorSet->setTexture(textureSet.gOutputChangeDepth, depth.get(), RenderTextureLayout::GENERAL);
    textureSet.descriptorSet->setTexture(textureSet.gOutputChangeBoolean, changed.get(), RenderTextureLayout::GENERAL);
    Vosk::FbChangesClearDescriptorSet clearSet(device());
    clearSet.descriptorSet->setBuffer(clearSet.gOutputCount, counter.get(), 0, &counterView);

    // Records the barrier and the dispatch that reset the counter. Whoever calls it has to add a
    // barrier before the next use of the counter, since this one only makes it ready for the
    // clear.
    auto clearCounter = [&](RenderCommandList* list) {
        RenderBufferBarrier toWrite(counter.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(pipelines->fbChangesClearPipeline.get());
        list->setComputePipelineLayout(pipelines->fbChangesClearLayout.get());
        list->setComputeDescriptorSet(clearSet.descriptorSet.get(), 0);
        list->dispatch(1, 1, 1);
    };
    // Both inputs are uploaded once; the cases only read them and interpret the same words in
    // different sizes.
    record([&](RenderCommandList* list) {
        RenderBufferBarrier toCopy[] = {{nextBuffer.get(), RenderBufferAccess::WRITE},
                                        {currentBuffer.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
        list->copyBuffer(nextBuffer.get(), nextUpload.get());
        list->copyBuffer(currentBuffer.get(), currentUpload.get());
    });

    struct Case {
        uint32_t siz, fmt;
    };
    for (const Case c : {Case{2, 0}, Case{3, 0}, Case{1, 4}, Case{0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "siz " << c.siz << " fmt " << c.fmt);
        record([&](RenderCommandList* list) {
            // The shader adds to the counter, so without a reset in the same list a case would
            // include the total of the one before.
            clearCounter(list);
            RenderBufferBarrier toRead[] = {{nextBuffer.get(), RenderBufferAccess::READ},
                                            {currentBuffer.get(), RenderBufferAccess::READ},
                                            {counter.get(), RenderBufferAccess::WRITE}};
            RenderTextureBarrier toWrite[] = {{color.get(), RenderTextureLayout::GENERAL},
                                              {depth.get(), RenderTextureLayout::GENERAL},
                                              {changed.get(), RenderTextureLayout::GENERAL}};
            // The counter is listed as written once more to put the increments after the clear.
            // The images come back from being copied out in the previous case.
            list->barriers(RenderBarrierStage::COMPUTE, toRead, 3, toWrite, 3);
            list->setPipeline(pipelines->fbReadChangesPipeline.get());
            list->setComputePipelineLayout(pipelines->fbReadChangesLayout.get());
            list->setComputeDescriptorSet(readSet.descriptorSet.get(), 0);
            list->setComputeDescriptorSet(textureSet.descriptorSet.get(), 1);
            const Vosk::FbCommonCB cb = {{0, 0}, {width, height}, c.fmt, c.siz, 0, 0, 0};
            list->setComputePushConstants(0, &cb);
            list->dispatch(width / 8, height / 8, 1);
            RenderBufferBarrier counterToCopy(counter.get(), RenderBufferAccess::READ);
            list->barriers(RenderBarrierStage::COPY, &counterToCopy, 1, nullptr, 0);
            list->copyBuffer(counterReadback.get(), counter.get());
            copyOut(list, color.get(), colorReadback.get(), RenderFormat::R8G8B8A8_UNORM, width, height);
            copyOut(list, changed.get(), changedReadback.get(), RenderFormat::R8_UINT, width, height);
        });
        const std::vector<uint8_t> colors = readBack(colorReadback.get(), count * 4);
        const std::vector<uint8_t> marks = readBack(changedReadback.get(), count);
        uint32_t counted;
        std::memcpy(&counted, readBack(counterReadback.get(), 4).data(), 4);
        uint32_t expectedCount = 0;
        int mismatches = 0;
        // For 4-bit images two neighbouring pixels share one element, so a row takes only 8
        // elements. Pixel 18 is column 2 of row 1 and reads element 9, high nibble; pixel 19 reads
        // the low nibble of the same element.
        for (uint32_t i = 0; i < count; i++) {
            // 4-bit images hold two pixels an element, the even column in the high nibble.
            const uint32_t x = i % width, element = c.siz == 0 ? (i / width) * (width / 2) + x / 2 : i;
            const uint32_t shift = x % 2 == 0 ? 4 : 0;
            auto pixel = [&](uint32_t word) { return c.siz == 0 ? (word >> shift) & 15u : word; };
            // Apart from the 4-bit case the whole 32-bit word is compared, so a 16-bit pixel
            // counts as changed even when only bits outside its colour differ.
            const bool differs = pixel(next[element]) != pixel(current[element]);
            expectedCount += differs;
            if (marks[i] != (differs ? 1 : 0) && mismatches++ < 3) ADD_FAILURE() << "mark " << i;
            // The colour image is not cleared between cases, so a pixel that is not marked may
            // still hold a colour from an earlier case and has no expected value.
            if (!differs) continue;
            const uint32_t v = pixel(next[element]);
            std::array<uint8_t, 4> expected = {0, 0, 0, 0};
            if (c.siz == 0) {
                // Multiplying by 17 repeats the nibble in both halves of the byte: 9 becomes 0x99
                // and 15 becomes 255.
                const uint8_t b = uint8_t(v * 17);
                expected = {b, b, b, b};
            } else if (c.siz == 3) {
                // Reverses the four bytes: 0x11223344 becomes 0x44332211, so red is the lowest
                // byte of the RAM word.
                const uint32_t host = v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
                expected = {uint8_t(host >> 24), uint8_t(host >> 16), uint8_t(host >> 8), uint8_t(host)};
            } else if (c.siz == 2) {
                expected = rgba5551(swap16(v & 0xFFFF));
            } else if (c.siz == 1) {
                // The element is a full random word here, so most values are above 255 and have to
                // saturate instead of keeping their low byte.
                const uint8_t b = uint8_t(std::min(v, 255u));
                expected = {b, b, b, b};
            }
            if (std::memcmp(&colors[i * 4], expected.data(), 4) != 0 && mismatches++ < 3) ADD_FAILURE() << "colour " << i;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(counted, expectedCount);
    }

    // The cases have left a count behind, so reading zero now shows that the clear itself works
    // and not just that the buffer started out empty.
    record([&](RenderCommandList* list) {
        clearCounter(list);
        RenderBufferBarrier counterToCopy(counter.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COPY, &counterToCopy, 1, nullptr, 0);
        list->copyBuffer(counterReadback.get(), counter.get());
    });
    uint32_t cleared;
    std::memcpy(&cleared, readBack(counterReadback.get(), 4).data(), 4);
    EXPECT_EQ(cleared, 0u);
}

// --- box filter ----------------------------------------------------------------------------------

TEST_F(ShaderCompute, BoxFilterIsThePlainAverageAndStaysInsideItsOutput) {
    // At scale 3 the last output column covers input columns 9 to 11, of which only 9 exists, so
    // the right edge tests the clamping even without misalignment.
    const uint32_t inWidth = 10, inHeight = 6, outWidth = 4, outHeight = 3;
    std::mt19937 random(3);
    std::vector<uint8_t> texels(inWidth * inHeight * 4);
    for (uint8_t& b : texels)
        b = uint8_t(random());
    std::unique_ptr<RenderTexture> input = sampledTexture(inWidth, inHeight, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
    std::unique_ptr<RenderTexture> output = storageTexture(outWidth, outHeight, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(outWidth * outHeight * 4);
    Vosk::RenderTargetDownsampleDescriptorSet set(device());
    set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);

    struct Case {
        int32_t scaleX, scaleY, misalignX, misalignY;
    };
    // The second case shifts the box past the bottom edge as well, the third starts left of the
    // image, and the last, at scale 1, has to copy the texels unchanged.
    for (const Case c : {Case{3, 2, 0, 0}, Case{3, 2, 1, 1}, Case{2, 2, -1, 0}, Case{1, 1, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.scaleX << "x" << c.scaleY << " misaligned " << c.misalignX << "," << c.misalignY);
        record([&](RenderCommandList* list) {
            RenderTextureBarrier toWrite(output.get(), RenderTextureLayout::GENERAL);
            list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
            list->setPipeline(pipelines->boxFilterPipeline.get());
            list->setComputePipelineLayout(pipelines->boxFilterLayout.get());
            list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
            const Vosk::BoxFilterCB cb = {
                {int32_t(inWidth), int32_t(inHeight)}, {c.scaleX, c.scaleY}, {c.misalignX, c.misalignY}};
            list->setComputePushConstants(0, &cb);
            list->dispatch(2, 2, 1); // 16 x 16 invocations over a 4 x 3 output
            copyOut(list, output.get(), readback.get(), RenderFormat::R8G8B8A8_UNORM, outWidth, outHeight);
        });
        const std::vector<uint8_t> out = readBack(readback.get(), outWidth * outHeight * 4);
        for (uint32_t oy = 0; oy < outHeight; oy++) {
            for (uint32_t ox = 0; ox < outWidth; ox++) {
                for (uint32_t k = 0; k < 4; k++) {
                    double sum = 0;
                    for (int32_t j = 0; j < c.scaleY; j++) {
                        for (int32_t i = 0; i < c.scaleX; i++) {
                            // Coordinates are clamped as unsigned numbers: a negative one reads the last texel.
                            const uint32_t x = std::min(uint32_t(int32_t(ox) * c.scaleX + i + c.misalignX), inWidth - 1);
                            // At scale 2 with a shift of 1, the last output row covers rows 5 and
                            // 6, and row 6 is clamped to 5.
                            const uint32_t y = std::min(uint32_t(int32_t(oy) * c.scaleY + j + c.misalignY), inHeight - 1);
                            sum += texels[(y * inWidth + x) * 4 + k];
                        }
                    }
                    // The divisor is the full box even at the edges, so a clamped texel counts as
                    // many times as it is read. For scale 3 x 2 it is always 6.
                    const double expected = sum / (c.scaleX * c.scaleY);
                    // Writing to an 8-bit image rounds to the nearest step, an error of up to 0.5;
                    // the rest is room for float arithmetic.
                    EXPECT_NEAR(out[(oy * outWidth + ox) * 4 + k], expected, 0.51)
                        << "pixel " << ox << "," << oy << " channel " << k;
                }
            }
        }
    }
}

// --- reinterpretation ----------------------------------------------------------------------------

TEST_F(ShaderCompute, ReinterpretationCases) {
    const uint32_t width = 16, height = 8;
    std::mt19937 random(5);
    std::vector<uint8_t> texels(width * height * 4);
    for (uint8_t& b : texels)
        b = uint8_t(random());
    // The palette texture stands for the whole 4096 bytes of TMEM; the entries read below lie in
    // its upper half.
    std::vector<uint8_t> tlut(4096);
    for (uint8_t& b : tlut)
        b = uint8_t(random());
    std::unique_ptr<RenderTexture> input = sampledTexture(width, height, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
    RenderTextureDesc tlutDesc;
    tlutDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    tlutDesc.width = 4096;
    tlutDesc.height = tlutDesc.depth = tlutDesc.mipLevels = tlutDesc.arraySize = 1;
    tlutDesc.format = RenderFormat::R8_UINT;
    std::unique_ptr<RenderTexture> tlutTexture = device()->createTexture(tlutDesc);
    std::unique_ptr<RenderBuffer> tlutUpload = makeUploadBuffer(tlut.data(), tlut.size());
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toCopy(tlutTexture.get(), RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(tlutTexture.get()),
            RenderTextureCopyLocation::PlacedFootprint(tlutUpload.get(), RenderFormat::R8_UINT, 4096, 1, 1, 4096));
        RenderTextureBarrier toRead(tlutTexture.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });
    std::unique_ptr<RenderTexture> output = storageTexture(width, height, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(width * height * 4);
    Vosk::FbReinterpretDescriptorSet set(device());
    set.descriptorSet->setTexture(set.gInputColor, input.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gInputTLUT, tlutTexture.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);

    const uint32_t seed = 0xBEEF, offsetX = 1, offsetY = 2;
    // The noise is indexed by the shifted position, row times width plus column, so the list has
    // to be longer than the image. The highest index used is row 9, column 16, or 160, and 193
    // values are requested.
    const std::vector<uint32_t> noise = pythonTeaDither(seed, (height + offsetY + 1) * width + width + offsetX);
    ASSERT_FALSE(noise.empty());
    static const uint32_t magic[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static const uint32_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

    struct Case {
        const char* name;
        float sampleScale;
        uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, pattern;
    };
    // The upper bits of the palette format select the entry type and the lowest marks it as
    // present, so it is never zero when palettes are used. The value 5 matches neither type and is
    // expected to give opaque black. The last case has no rule of its own and must copy the
    // sampled pixel.
    const Case cases[] = {
        {"16-bit as palette indices, RGBA 5551 entries, magic square", 1.0f, 2, 0, 1, 2, 0x8001, 0},
        {"16-bit as palette indices, IA 88 entries, Bayer", 1.0f, 2, 0, 1, 2, 0xC001, 1},
        {"16-bit as palette indices, noise dither", 1.0f, 2, 0, 1, 2, 0x8001, 2},
        {"16-bit as palette indices, unknown palette type", 1.0f, 2, 0, 1, 2, 5, 3},
        {"8-bit as intensity", 0.5f, 1, 4, 1, 4, 0, 0},
        {"8-bit as IA 4+4", 1.0f, 1, 2, 1, 3, 0, 0},
        {"16-bit colour as IA 88", 1.0f, 2, 0, 2, 3, 0, 0},
        {"anything else is unchanged", 0.5f, 3, 0, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record([&](RenderCommandList* list) {
            RenderTextureBarrier toWrite(output.get(), RenderTextureLayout::GENERAL);
            list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
            list->setPipeline(pipelines->fbReinterpretPipeline.get());
            list->setComputePipelineLayout(pipelines->fbReinterpretLayout.get());
            list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
            const Vosk::FbReinterpretCB cb = {{width, height}, c.sampleScale, c.srcSiz, c.srcFmt,           c.dstSiz, c.dstFmt,
                                              c.tlutFormat,    c.pattern,     seed,     {offsetX, offsetY}, 0};
            list->setComputePushConstants(0, &cb);
            list->dispatch(width / 8, height / 8, 1);
            copyOut(list, output.get(), readback.get(), RenderFormat::R8G8B8A8_UNORM, width, height);
        });
        const std::vector<uint8_t> out = readBack(readback.get(), width * height * 4);
        int mismatches = 0;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                // At a scale of 0.5 two output columns share a source column: 0 and 1 read column
                // 0, and 2 and 3 read column 1.
                const uint32_t sx = uint32_t(std::floor(float(x) * c.sampleScale));
                const uint8_t* t = &texels[(y * width + sx) * 4];
                // This is the result when none of the branches below applies. Values are kept as
                // fractions of 1 and scaled to bytes only when compared.
                std::array<double, 4> expected = {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
                if (c.srcFmt == 0 && c.srcSiz == 2 && c.dstSiz == 1 && c.tlutFormat > 0) {
                    // The offset shifts the dither pattern but not the texel that is read, so a
                    // tile cut out of a larger image gets the same dither as it would in place.
                    const uint32_t px = sx + offsetX, py = y + offsetY, cell = (py & 3) * 4 + (px & 3);
                    const uint32_t d = c.pattern == 0   ? magic[cell]
                                       : c.pattern == 1 ? bayer[cell]
                                       : c.pattern == 2 ? noise[py * width + px]
                                                        : 0;
                    auto channel = [&](uint32_t v) { return std::min(v + d, 255u) >> 3; };
                    const uint32_t packed = channel(t[0]) << 11 | channel(t[1]) << 6 | channel(t[2]) << 1 | (t[3] % 8) >> 2;
                    // A 16-bit pixel holds two 8-bit indices. The output column decides which is
                    // used: the high byte in even columns, the low byte in odd ones.
                    const uint32_t index = x % 2 == 0 ? packed >> 8 : packed & 0xFF;
                    // Palette entries start at byte 2048 and lie 8 bytes apart, with the high byte
                    // first: index 3 reads bytes 2072 and 2073. The largest index, 255, ends at
                    // 4089, still inside TMEM.
                    const uint32_t entry = uint32_t(tlut[(2048 + index * 8) & 0xFFF]) << 8 | tlut[(2049 + index * 8) & 0xFFF];
                    if (c.tlutFormat == 0x8001) {
                        const std::array<uint8_t, 4> e = rgba5551(entry);
                        expected = {e[0] / 255.0, e[1] / 255.0, e[2] / 255.0, e[3] / 255.0};
                    } else if (c.tlutFormat == 0xC001) {
                        expected = {(entry >> 8) / 255.0, (entry >> 8) / 255.0, (entry >> 8) / 255.0, (entry & 255) / 255.0};
                    } else {
                        expected = {0, 0, 0, 1};
                    }
                } else if (c.srcSiz == 1 && (c.dstFmt == 2 || c.dstFmt == 4) && c.dstSiz == 1) {
                    // Here the source column, after scaling, chooses between red and green, in the
                    // same even and odd order in which 8-bit pixels are written to RAM.
                    const double v = (sx % 2 ? t[1] : t[0]) / 255.0;
                    expected = {v, v, v, v};
                } else if (c.srcSiz == 1 && c.dstFmt == 3 && c.dstSiz == 1) {
                    const uint32_t v = sx % 2 ? t[1] : t[0];
                    // The high nibble is the intensity and the low one the alpha, each widened to
                    // a byte: 0xA5 gives 170 and 85.
                    const double i = ((v >> 4) * 17) / 255.0, a = ((v & 15) * 17) / 255.0;
                    expected = {i, i, i, a};
                } else if (c.srcFmt == 0 && c.srcSiz == 2 && c.dstFmt == 3 && c.dstSiz == 2) {
                    uint32_t q[4];
                    // Each channel is first widened to 10 bits: 51 is a fifth of the range and
                    // becomes 205, after rounding 204.6.
                    for (int k = 0; k < 4; k++)
                        q[k] = uint32_t(std::nearbyint(std::clamp(float(t[k] / 255.0f) * 1023.0f, 0.0f, 1023.0f)));
                    // The packed word has 10 bits each for red, green and blue and 2 for alpha,
                    // which is either 0 or 3. Its upper 16 bits become the intensity, so that is
                    // all of red and the top six bits of green; the lower 16 become the alpha.
                    const uint32_t w = q[0] << 22 | q[1] << 12 | q[2] << 2 | (q[3] > 0 ? 3 : 0);
                    expected = {(w >> 16) / 65535.0, (w >> 16) / 65535.0, (w >> 16) / 65535.0, (w & 0xFFFF) / 65535.0};
                }
                for (int k = 0; k < 4; k++) {
                    const double want = expected[k] * 255.0;
                    if (std::fabs(out[(y * width + x) * 4 + k] - want) > 0.51 && mismatches++ < 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": "
                                      << int(out[(y * width + x) * 4 + k]) << " expected " << want;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// --- the tools -----------------------------------------------------------------------------------

// Runs a tool; on failure, what it printed on standard error becomes part of the test's output.
int runTool(const std::string& command) {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's messages.
    const std::string errors = ::testing::TempDir() + "tool-stderr-" + std::to_string(::getpid()) + ".txt";
    const int status = std::system((command + " >/dev/null 2>" + errors).c_str());
    if (status != 0) {
        // The messages have to be read before the file is removed below. The return value is the
        // raw status of the call, zero on success, and callers rely only on that distinction.
        std::ifstream in(errors);
        std::cerr << command << " failed (" << status << "):\n" << in.rdbuf() << "\n";
    }
    std::filesystem::remove(errors);
    return status;
}

TEST_F(ShaderCompute, TmemDecodeToolWritesTheDecodedTexels) {
    const std::string folder = ::testing::TempDir() + "tmem-decode-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::mt19937 random(31);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem)
        b = uint8_t(random());
    std::ofstream(folder + "/tmem.bin", std::ios::binary).write(reinterpret_cast<const char*>(tmem.data()), 4096);
    // The same tile is described twice: as arguments for the tool and as the case handed to the
    // model.
    struct Case {
        const char* args;
        DecodeCase tile;
    };
    const Case cases[] = {
        {"--fmt 0 --siz 2 --width 12 --height 5 --line 3 --tmem 4", {12, 5, 0, 2, 32, 24, 0, 0}},
        {"--fmt 2 --siz 0 --width 16 --height 4 --line 1 --palette 3 --tlut ia16", {16, 4, 2, 0, 0, 8, 0xC000, 3}},
        {"--fmt 0 --siz 3 --width 8 --height 3 --line 2 --tmem 0x10", {8, 3, 0, 3, 128, 16, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string output = folder + "/out.rgba";
        // Removing the previous result means a run that writes nothing fails the size check
        // instead of being compared with old data.
        std::filesystem::remove(output);
        ASSERT_EQ(runTool(std::string(TMEM_DECODE_PATH) + " " + c.args + " " + folder + "/tmem.bin " + output), 0);
        std::ifstream in(output, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The size is asserted before the bytes are indexed. The output has no padding, so a row
        // is exactly as long as the tile is wide.
        ASSERT_EQ(bytes.size(), size_t(c.tile.width) * c.tile.height * 4);
        for (uint32_t y = 0; y < c.tile.height; y++) {
            for (uint32_t x = 0; x < c.tile.width; x++) {
                const std::array<uint8_t, 4> expected = decodeTexel(tmem, c.tile, x, y);
                EXPECT_EQ(std::memcmp(&bytes[(y * c.tile.width + x) * 4], expected.data(), 4), 0) << x << "," << y;
            }
        }
    }
    // Bad input is refused with a message, never decoded.
    std::ofstream(folder + "/short.bin", std::ios::binary).write("abc", 3);
    // The first refused input is a TMEM file of 3 bytes where 4096 are expected.
    EXPECT_NE(runTool(std::string(TMEM_DECODE_PATH) + " --fmt 0 --siz 2 --width 4 --height 4 --line 1 " + folder + "/short.bin " +
                      folder + "/x.rgba"),
              0);
    // Sizes run from 0 to 3, so 9 is outside the range; the TMEM file itself is valid here, which
    // leaves the size as the reason for refusal.
    EXPECT_NE(runTool(std::string(TMEM_DECODE_PATH) + " --fmt 0 --siz 9 --width 4 --height 4 --line 1 " + folder + "/tmem.bin " +
                      folder + "/x.rgba"),
              0);
    // A width of zero describes an empty image and has to be refused rather than produce an empty
    // file.
    EXPECT_NE(runTool(std::string(TMEM_DECODE_PATH) + " --fmt 0 --siz 2 --width 0 --height 4 --line 1 " + folder + "/tmem.bin " +
                      folder + "/x.rgba"),
              0);
    // All three refused runs were given this output path, so one check shows that none of them
    // created it.
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.rgba"));
    std::filesystem::remove_all(folder);
}

TEST(ShaderDumpTool, WritesEveryEmbeddedModule) {
    // The folder is not created here, unlike in the test above: the tool has to make it.
    const std::string folder = ::testing::TempDir() + "shader-dump-" + std::to_string(::getpid());
    ASSERT_EQ(runTool(std::string(SHADER_DUMP_PATH) + " " + folder), 0);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file();
    // An equal count together with the loop below, which finds each program's file by name, shows
    // that the folder has no regular files besides the modules.
    EXPECT_EQ(files, Vosk::shaderProgramCount());
    for (uint32_t i = 0; i < Vosk::shaderProgramCount(); i++) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(Vosk::ShaderProgramId(i));
        std::ifstream in(folder + "/" + program.name + ".spv", std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The assertion keeps the comparison on the next line within both buffers; a file that
        // could not be opened reads as empty and stops the test here.
        ASSERT_EQ(bytes.size(), program.spirvSize) << program.name;
        EXPECT_EQ(std::memcmp(bytes.data(), program.spirv, bytes.size()), 0) << program.name;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
