// The graphics programs drawn offscreen on lavapipe against models written here: drawing detected
// changes (colour and depth, discarding where the mask is 0), the texture copy, the copies
// between depth and colour (single-sampled and at 4 samples), the shader resolve and the
// video-interface variants.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shader_test_support.h"
#include "vosk/shaders/push_constants.h"
#include "vosk/shaders/shader_programs.h"

namespace {

using namespace glisk;
using vosk_test::ShaderCompute;

// Width and height of the targets and of most inputs. Readbacks use it as the row length too, so
// pixel (x, y) is at y * Size + x.
constexpr uint32_t Size = 8;

// Four floats, 16 bytes, the same as the stride of the structured view it is bound through in the
// last test.
struct Float4 {
    float x, y, z, w;
};

// Repeats the top three bits at the bottom so that the ends of the range map exactly: 0 gives 0,
// 16 gives 132 and 31 gives 255.
uint32_t widen5(uint32_t c) { return (c << 3) | (c >> 2); }

// The console's 16-bit depth value of an 18-bit depth, and back.
uint32_t encodeDepth(uint32_t z) {
    // e counts the leading one bits of the 18-bit value from bit 17 down, and stops at 7. The more
    // ones there are, the nearer the depth is to the far end and the finer the step that is kept.
    uint32_t e = 0;
    while (e < 7 && (z & (0x20000u >> e)))
        e++;
    // The result holds e in bits 13 to 15, eleven mantissa bits in bits 2 to 12 and zero in the
    // lowest two. For 0x20000, e is 1 and the mantissa 0, giving 0x2000. For 0x3FFFF, e is 7 and
    // the result 0xFFFC. Bits shifted out are lost, so a round trip can lower the depth.
    return e << 13 | ((z >> (6 - std::min(6u, e))) << 2 & 0x1FFC);
}
// Adds the mantissa to the start of its segment, 0x40000 - (0x40000 >> e), and scales to 0..1.
// 0x2000 gives 0x20000 again, and 0xFFFC gives 0x3FFFF, which is exactly 1. The lowest two bits of
// v have no effect.
double decodeDepth(uint32_t v) {
    const uint32_t e = v >> 13 & 7, m = v >> 2 & 0x7FF;
    return double((m << (6 - std::min(6u, e))) + 0x40000 - (0x40000 >> e)) / 262143.0;
}

// Adds offscreen drawing to the ShaderCompute fixture. A test makes a target, records a draw into
// it and reads the pixels back to compare with a model computed on the CPU.
class GraphicsPrograms : public ShaderCompute {
protected:
    // The framebuffer is declared after the textures it refers to, so it is destroyed before them.
    // A null depth means the target has no depth attachment, and draw() tests for that.
    struct Target {
        std::unique_ptr<RenderTexture> color, depth;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        RenderFormat colorFormat;
        uint32_t samples;
    };

    Target makeTarget(RenderFormat colorFormat, bool withDepth, uint32_t samples = 1) {
        Target t;
        t.colorFormat = colorFormat;
        t.samples = samples;
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(Size, Size, 1, colorFormat, RenderTextureFlag::RENDER_TARGET);
        // Colour and depth get the same sample count, which attachments of one framebuffer need
        // here, and the pipeline drawn with must be made for that count.
        desc.multisampling.sampleCount = samples;
        t.color = device()->createTexture(desc);
        // fb keeps a pointer to this local array, so the array has to stay alive until
        // createFramebuffer below.
        const RenderTexture* attachments[] = {t.color.get()};
        RenderFramebufferDesc fb;
        fb.colorAttachments = attachments;
        fb.colorAttachmentsCount = 1;
        if (withDepth) {
            RenderTextureDesc depthDesc =
                RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
            depthDesc.multisampling.sampleCount = samples;
            t.depth = device()->createTexture(depthDesc);
            fb.depthAttachment = t.depth.get();
        }
        t.framebuffer = device()->createFramebuffer(fb);
        return t;
    }

    // Clears the target, then draws the full-screen triangle with the pipeline.
    void draw(RenderCommandList* list, Target& target, const RenderPipeline* pipeline, const RenderPipelineLayout* layout,
              RenderDescriptorSet* set, const void* push, RenderColor clear = {0.25f, 0.5f, 0.75f, 1.0f},
              float clearDepth = 1.0f) {
        // Both attachments must be in their write layouts before the clears and the draw. This
        // holds for a reused target too, since a readback or a sampling step leaves it in another
        // layout.
        std::vector<RenderTextureBarrier> barriers = {{target.color.get(), RenderTextureLayout::COLOR_WRITE}};
        if (target.depth) barriers.push_back({target.depth.get(), RenderTextureLayout::DEPTH_WRITE});
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        list->setFramebuffer(target.framebuffer.get());
        const RenderViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
        const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // The clear fills the whole target first, so a pixel the shader discards still has a known
        // colour, and a known depth where there is a depth attachment.
        list->clearColor(0, clear);
        if (target.depth) list->clearDepth(true, false, clearDepth, 0);
        list->setPipeline(pipeline);
        list->setGraphicsPipelineLayout(layout);
        list->setGraphicsDescriptorSet(set, 0);
        if (push != nullptr) list->setGraphicsPushConstants(0, push);
        // Three vertices with no vertex buffer bound: the vertex shader has to make the triangle
        // from the vertex index.
        list->drawInstanced(3, 1, 0, 0);
    }

    // For single-sampled targets; the tests resolve a multisampled one first. The result is packed
    // without row padding, and the texture is left in the COPY_SOURCE layout.
    std::vector<uint8_t> readColor(Target& target) {
        std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(Size * Size * RenderFormatSize(target.colorFormat));
        record([&](RenderCommandList* list) {
            RenderTextureBarrier toCopy(target.color.get(), RenderTextureLayout::COPY_SOURCE);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::PlacedFootprint(readback.get(), target.colorFormat, Size, Size, 1, Size),
                RenderTextureCopyLocation::Subresource(target.color.get()));
        });
        return readBack(readback.get(), Size * Size * RenderFormatSize(target.colorFormat));
    }

    // Works as readColor does, but on the depth attachment, so the target must have been made with
    // one. Each D32_FLOAT texel takes four bytes.
    std::vector<float> readDepth(Target& target) {
        std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(Size * Size * 4);
        record([&](RenderCommandList* list) {
            RenderTextureBarrier toCopy(target.depth.get(), RenderTextureLayout::COPY_SOURCE);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::D32_FLOAT, Size, Size, 1, Size),
                RenderTextureCopyLocation::Subresource(target.depth.get()));
        });
        const std::vector<uint8_t> bytes = readBack(readback.get(), Size * Size * 4);
        std::vector<float> out(Size * Size);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // The same seed gives the same bytes on each run, because the standard fixes the output of
    // mt19937. A failing pixel can therefore be reproduced.
    std::vector<uint8_t> randomBytes(uint32_t count, uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> out(count);
        for (uint8_t& b : out)
            b = uint8_t(random());
        return out;
    }
};

// Both draws read the same descriptor set of colour, depth and mask. The first writes colour, the
// second writes depth into a target that also has a colour attachment.
TEST_F(GraphicsPrograms, DrawChangedColorAndDepthDiscardWhereTheMaskIsZero) {
    const std::vector<uint8_t> colors = randomBytes(Size * Size * 4, 1);
    std::vector<float> depths(Size * Size);
    std::vector<uint8_t> mask(Size * Size);
    for (uint32_t i = 0; i < Size * Size; i++) {
        // Depths run from 0 to 0.63, all different and all below the cleared 1.0, so neither a
        // shifted pixel nor a discarded one can pass for a correct one.
        depths[i] = float(i) / 100.0f;
        // i * 7 is divisible by 3 exactly when i is, so pixels 0, 3, 6 and so on are masked out,
        // 22 of the 64. As 8 isn't a multiple of 3, the pattern moves from row to row.
        mask[i] = (i * 7) % 3 == 0 ? 0 : 1;
    }
    std::unique_ptr<RenderTexture> colorTexture = sampledTexture(Size, Size, RenderFormat::R8G8B8A8_UNORM, colors.data(), 4);
    std::unique_ptr<RenderTexture> depthTexture = sampledTexture(Size, Size, RenderFormat::R32_FLOAT, depths.data(), 4);
    std::unique_ptr<RenderTexture> maskTexture = sampledTexture(Size, Size, RenderFormat::R8_UINT, mask.data(), 1);
    Vosk::FramebufferTexturePoolDescriptorSet set(device());
    set.descriptorSet->setTexture(set.gColor, colorTexture.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gDepth, depthTexture.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gBoolean, maskTexture.get(), RenderTextureLayout::SHADER_READ);
    const Vosk::FbChangesDrawCommonCB cb = {{Size, Size}};

    Target colorTarget = makeTarget(RenderFormat::R8G8B8A8_UNORM, false);
    record([&](RenderCommandList* list) {
        draw(list, colorTarget, pipelines->fbChangesDrawColorPipeline.get(), pipelines->fbChangesDrawColorLayout.get(),
             set.descriptorSet.get(), &cb);
    });
    const std::vector<uint8_t> drawn = readColor(colorTarget);
    // The default clear colour of draw() as bytes: 0.25 * 255 is 63.75 and gives 64, 0.5 gives
    // 128, 0.75 gives 191 and 1 gives 255.
    const uint8_t clear[4] = {64, 128, 191, 255};
    for (uint32_t i = 0; i < Size * Size; i++) {
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(drawn[i * 4 + k], mask[i] ? colors[i * 4 + k] : clear[k]) << "pixel " << i;
    }

    Target depthTarget = makeTarget(RenderFormat::R8G8B8A8_UNORM, true);
    record([&](RenderCommandList* list) {
        draw(list, depthTarget, pipelines->fbChangesDrawDepthPipeline.get(), pipelines->fbChangesDrawDepthLayout.get(),
             set.descriptorSet.get(), &cb);
    });
    const std::vector<float> depthOut = readDepth(depthTarget);
    const std::vector<uint8_t> depthColor = readColor(depthTarget);
    for (uint32_t i = 0; i < Size * Size; i++) {
        // Compared exactly, since the input and the attachment both store 32-bit floats and
        // nothing is rounded between them.
        EXPECT_EQ(depthOut[i], mask[i] ? depths[i] : 1.0f) << "pixel " << i;
        // The depth program's colour output is zero in all four channels. Discarded pixels keep
        // the clear colour, which shows that the discard stops the colour write along with the
        // depth write.
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(depthColor[i * 4 + k], mask[i] ? 0 : clear[k]) << "pixel " << i;
    }
}

// A scroll of (3, 5) moves the window over a 16 x 16 input: output (0, 0) comes from texel (3, 5)
// and output (7, 7) from (10, 12). That stays inside the input, so the test says nothing about
// reads past its edge.
TEST_F(GraphicsPrograms, TextureCopyReadsTheScaledAndScrolledTexel) {
    const uint32_t inSize = 16;
    const std::vector<uint8_t> texels = randomBytes(inSize * inSize * 4, 2);
    std::unique_ptr<RenderTexture> input = sampledTexture(inSize, inSize, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
    Vosk::TextureDescriptorSet set(device());
    set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
    Target target = makeTarget(RenderFormat::R8G8B8A8_UNORM, false);
    // The second pair equals the target's size, so one output pixel covers one texel and the bytes
    // can be compared exactly.
    const Vosk::TextureCopyCB cb = {{3.0f, 5.0f}, {float(Size), float(Size)}};
    record([&](RenderCommandList* list) {
        draw(list, target, pipelines->textureCopyPipeline.get(), pipelines->textureCopyLayout.get(), set.descriptorSet.get(),
             &cb);
    });
    const std::vector<uint8_t> out = readColor(target);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            EXPECT_EQ(std::memcmp(&out[(y * Size + x) * 4], &texels[((y + 5) * inSize + x + 3) * 4], 4), 0) << x << "," << y;
        }
    }
}

TEST_F(GraphicsPrograms, DepthToColorAndColorToDepthFollowTheConsoleCodec) {
    // Depth into RGBA 5551 colour.
    std::vector<float> depths(Size * Size);
    std::mt19937 random(4);
    for (float& d : depths)
        d = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    // The two ends are set by hand because random values would hardly hit them. 0 encodes to 0. 1
    // becomes 262143 and encodes to 0xFFFC, which is red 31, green 31, blue 30 and alpha 0, or the
    // bytes 255, 255, 247 and 0.
    depths[0] = 0.0f;
    depths[1] = 1.0f;
    std::unique_ptr<RenderTexture> depthInput = sampledTexture(Size, Size, RenderFormat::R32_FLOAT, depths.data(), 4);
    Vosk::RenderTargetCopyDescriptorSet depthSet(device());
    depthSet.descriptorSet->setTexture(depthSet.gInput, depthInput.get(), RenderTextureLayout::SHADER_READ);
    Target colorTarget = makeTarget(RenderFormat::R8G8B8A8_UNORM, false);
    const Vosk::RenderTargetCopyCB cb = {0};
    record([&](RenderCommandList* list) {
        draw(list, colorTarget, pipelines->copyDepthToColorPipeline.get(), pipelines->copyDepthToColorLayout.get(),
             depthSet.descriptorSet.get(), &cb);
    });
    const std::vector<uint8_t> colors = readColor(colorTarget);
    for (uint32_t i = 0; i < Size * Size; i++) {
        // Scales to the 18-bit range in double so that the product isn't rounded to float first,
        // then rounds to the nearest integer before encoding.
        const uint32_t v = encodeDepth(uint32_t(std::nearbyint(double(depths[i]) * 262143.0)));
        // Splits the 16-bit value into 5, 5, 5 and 1 bits from the top. encodeDepth leaves bit 0
        // clear, so the alpha expected here comes out as 0.
        const uint8_t expected[4] = {uint8_t(widen5(v >> 11 & 31)), uint8_t(widen5(v >> 6 & 31)), uint8_t(widen5(v >> 1 & 31)),
                                     uint8_t(v & 1 ? 255 : 0)};
        EXPECT_EQ(std::memcmp(&colors[i * 4], expected, 4), 0) << "pixel " << i << " depth " << depths[i];
    }

    // Colour read as a console depth value.
    const std::vector<uint8_t> texels = randomBytes(Size * Size * 4, 9);
    std::unique_ptr<RenderTexture> colorInput = sampledTexture(Size, Size, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
    Vosk::RenderTargetCopyDescriptorSet colorSet(device());
    colorSet.descriptorSet->setTexture(colorSet.gInput, colorInput.get(), RenderTextureLayout::SHADER_READ);
    Target depthTarget = makeTarget(RenderFormat::R8G8B8A8_UNORM, true);
    record([&](RenderCommandList* list) {
        draw(list, depthTarget, pipelines->copyColorToDepthPipeline.get(), pipelines->copyColorToDepthLayout.get(),
             colorSet.descriptorSet.get(), &cb);
    });
    const std::vector<float> depthOut = readDepth(depthTarget);
    for (uint32_t i = 0; i < Size * Size; i++) {
        const uint8_t* t = &texels[i * 4];
        // Packs the top five bits of red, green and blue, and bit 2 of alpha, into one 16-bit
        // value. decodeDepth drops the lowest two bits, so alpha and the last bit of blue don't
        // change the expected depth.
        const uint32_t v = uint32_t(t[0] >> 3) << 11 | uint32_t(t[1] >> 3) << 6 | uint32_t(t[2] >> 3) << 1 | (t[3] % 8) >> 2;
        // One step of the 18-bit depth is about 3.8e-6, so this tolerance allows for float
        // rounding but not for a neighbouring depth value.
        EXPECT_NEAR(depthOut[i], decodeDepth(v), 1e-6) << "pixel " << i;
    }
}

// lavapipe offers 4 samples: the multisampled copies and the shader resolve at that count. Each
// pixel's samples are cleared to one value, so every sample carries the same colour or depth.
TEST_F(GraphicsPrograms, MultisampledCopiesAndShaderResolveAtFourSamples) {
    // A separate set of pipelines, so that the 4-sample ones are not made in the set the fixture
    // shares. The common pipelines are created first, then the multisampled ones.
    Vosk::BuiltinPipelines ms(false, false);
    ASSERT_TRUE(ms.createCommonPipelines(renderInterface(), device()));
    RenderMultisampling four;
    four.sampleCount = 4;
    ASSERT_TRUE(ms.createMultisamplingPipelines(renderInterface(), device(), four)) << ms.failure();

    // A 4-sample colour source: left half one colour, right half another.
    Target source = makeTarget(RenderFormat::R8G8B8A8_UNORM, false, 4);
    // The halves differ in every channel, alpha included, so a swapped half or channel shows.
    const RenderColor left = {0.2f, 0.4f, 0.6f, 1.0f}, right = {0.9f, 0.1f, 0.5f, 0.0f};
    const RenderRect rightHalf = {int32_t(Size / 2), 0, int32_t(Size), int32_t(Size)};
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toTarget(source.color.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(source.framebuffer.get());
        // The first clear covers the whole target and the second overwrites columns 4 to 7. Their
        // order matters, because the full clear would erase the right half if it came last.
        list->clearColor(0, left);
        list->clearColor(0, right, &rightHalf, 1);
        // The programs below sample this texture, so it has to leave the write layout before they
        // run.
        RenderTextureBarrier toRead(source.color.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    // The CPU's float to byte conversion. Products such as 0.5 * 255 = 127.5 fall halfway between
    // two bytes and may be rounded either way, hence the tolerance of 1 in the comparisons.
    auto unorm = [](float f) { return uint8_t(std::nearbyint(f * 255.0f)); };

    // Shader resolve into a single-sampled target.
    Vosk::TextureDescriptorSet resolveSet(device());
    resolveSet.descriptorSet->setTexture(resolveSet.gInput, source.color.get(), RenderTextureLayout::SHADER_READ);
    Target resolved = makeTarget(RenderFormat::R8G8B8A8_UNORM, false);
    const Vosk::TextureCopyCB copyCb = {{0.0f, 0.0f}, {float(Size), float(Size)}};
    record([&](RenderCommandList* list) {
        draw(list, resolved, ms.textureResolvePipeline.get(), ms.textureResolveLayout.get(), resolveSet.descriptorSet.get(),
             &copyCb);
    });
    const std::vector<uint8_t> resolvedTexels = readColor(resolved);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const RenderColor& c = x < Size / 2 ? left : right;
            const uint8_t expected[4] = {unorm(c.r), unorm(c.g), unorm(c.b), unorm(c.a)};
            // The four samples of a pixel are equal, so resolving them must give that colour back,
            // within the byte rounding.
            for (int k = 0; k < 4; k++)
                EXPECT_NEAR(resolvedTexels[(y * Size + x) * 4 + k], expected[k], 1) << x << "," << y;
        }
    }

    // Colour to depth at 4 samples, then that depth back to colour at 4 samples, resolved.
    Vosk::RenderTargetCopyDescriptorSet colorSet(device());
    colorSet.descriptorSet->setTexture(colorSet.gInput, source.color.get(), RenderTextureLayout::SHADER_READ);
    Target depthTarget = makeTarget(RenderFormat::R8G8B8A8_UNORM, true, 4);
    const Vosk::RenderTargetCopyCB cb = {0};
    record([&](RenderCommandList* list) {
        draw(list, depthTarget, ms.copyColorToDepthMultisampledPipeline.get(), ms.copyColorToDepthMultisampledLayout.get(),
             colorSet.descriptorSet.get(), &cb);
        // The barrier follows the draw in the same list: the depth just written has to be finished
        // and readable before the next pass samples it.
        RenderTextureBarrier toRead(depthTarget.depth.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    Vosk::RenderTargetCopyDescriptorSet depthSet(device());
    depthSet.descriptorSet->setTexture(depthSet.gInput, depthTarget.depth.get(), RenderTextureLayout::SHADER_READ);
    Target back = makeTarget(RenderFormat::R8G8B8A8_UNORM, false, 4);
    record([&](RenderCommandList* list) {
        draw(list, back, ms.copyDepthToColorMultisampledPipeline.get(), ms.copyDepthToColorMultisampledLayout.get(),
             depthSet.descriptorSet.get(), &cb);
        RenderTextureBarrier toRead(back.color.get(), RenderTextureLayout::SHADER_READ);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    // Points the earlier resolve set at the round trip's result. draw() clears the resolved target
    // before it draws, so nothing from the first resolve can be mistaken for the second.
    resolveSet.descriptorSet->setTexture(resolveSet.gInput, back.color.get(), RenderTextureLayout::SHADER_READ);
    record([&](RenderCommandList* list) {
        draw(list, resolved, ms.textureResolvePipeline.get(), ms.textureResolveLayout.get(), resolveSet.descriptorSet.get(),
             &copyCb);
    });
    const std::vector<uint8_t> roundTrip = readColor(resolved);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const RenderColor& c = x < Size / 2 ? left : right;
            // Models the first pass. On the left the bytes are 51, 102, 153 and 255, whose top
            // bits are 6, 12 and 19 with alpha bit 1, so v5551 is 0x3327.
            const uint32_t v5551 = uint32_t(unorm(c.r) >> 3) << 11 | uint32_t(unorm(c.g) >> 3) << 6 |
                                   uint32_t(unorm(c.b) >> 3) << 1 | (unorm(c.a) % 8) >> 2;
            const double depth = decodeDepth(v5551);
            // The cast to float stands for the D32_FLOAT attachment between the passes. On the
            // left, 0x3327 decodes to 170272 / 262143 and encodes to 0x3324. Losing the low two
            // bits turns blue from 19 to 18 and alpha to 0, so the bytes expected are 49, 99, 148
            // and 0.
            const uint32_t v = encodeDepth(uint32_t(std::nearbyint(float(depth) * 262143.0)));
            const uint8_t expected[4] = {uint8_t(widen5(v >> 11 & 31)), uint8_t(widen5(v >> 6 & 31)),
                                         uint8_t(widen5(v >> 1 & 31)), uint8_t(v & 1 ? 255 : 0)};
            for (int k = 0; k < 4; k++)
                EXPECT_NEAR(roundTrip[(y * Size + x) * 4 + k], expected[k], 1) << x << "," << y << " channel " << k;
        }
    }
}

TEST_F(GraphicsPrograms, VideoInterfaceAppliesGammaAndClampsToTheVideoArea) {
    // A 6 x 6 video area inside an 8 x 8 texture, drawn to an 8 x 8 target with gamma 2.
    const uint32_t textureSize = 8;
    const std::vector<uint8_t> texels = randomBytes(textureSize * textureSize * 4, 12);
    std::unique_ptr<RenderTexture> input =
        sampledTexture(textureSize, textureSize, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
    const RenderFormat swapFormat = device()->getCapabilities().preferredSwapChainFormat;
    // The comparisons below read bytes as B, G, R, A, so another swap chain format would make them
    // look at the wrong channels.
    ASSERT_EQ(swapFormat, RenderFormat::B8G8R8A8_UNORM);
    // The video size, the texture size and the gamma, in that order. The video area is smaller
    // than the texture, so a read past its edge would pick up texels that don't belong to it.
    const Vosk::VideoInterfaceCB cb = {{6.0f, 6.0f}, {float(textureSize), float(textureSize)}, 2.0f};
    // Holds plain pointers; the fixture's pipelines and the locals below own the objects. The name
    // also decides which CPU model the loop uses, so renaming a variant changes what is checked.
    struct Variant {
        const char* name;
        const RenderPipeline* pipeline;
        const RenderPipelineLayout* layout;
        const RenderSampler* sampler;
    };
    // The built-in linear border sampler has anisotropic filtering on, and lavapipe filters
    // anisotropically even at an explicit level, away from plain bilinear filtering. The linear
    // programs are therefore checked through pipelines of their own whose linear sampler has it
    // off; the built-in pipelines are drawn too and checked for their alpha.
    std::unique_ptr<RenderSampler> bilinear = device()->createSampler(Vosk::SamplerSet::describe(
        RenderFilter::LINEAR, false, RenderTextureAddressMode::BORDER, RenderTextureAddressMode::BORDER));
    // Made without a device because just its description is needed, as the shape for the layout.
    // It carries the bilinear sampler into that layout as an immutable one.
    Vosk::VideoInterfaceDescriptorSet bilinearShape(nullptr, bilinear.get());
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, sizeof(Vosk::VideoInterfaceCB), RenderShaderStageFlag::PIXEL);
    layoutBuilder.addDescriptorSet(bilinearShape.description());
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> bilinearLayout = layoutBuilder.create(device());
    auto makeShader = [&](Vosk::ShaderProgramId id) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(id);
        return device()->createShader(program.spirv, program.spirvSize, program.entryPoint, RenderShaderFormat::SPIRV);
    };
    std::unique_ptr<RenderShader> fullScreen = makeShader(Vosk::ShaderProgramId::FullScreenVS);
    // The pixel shader is released on return, as a finished pipeline no longer needs it. The
    // vertex shader is shared by both pipelines and made once outside.
    auto makePipeline = [&](Vosk::ShaderProgramId id) {
        std::unique_ptr<RenderShader> pixel = makeShader(id);
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = bilinearLayout.get();
        desc.vertexShader = fullScreen.get();
        desc.pixelShader = pixel.get();
        desc.depthClipEnabled = false;
        desc.renderTargetCount = 1;
        // Has to match the format of the target that is drawn to below.
        desc.renderTargetFormat[0] = swapFormat;
        return device()->createGraphicsPipeline(desc);
    };
    std::unique_ptr<RenderPipeline> linearPipeline = makePipeline(Vosk::ShaderProgramId::VideoInterfacePS);
    std::unique_ptr<RenderPipeline> pixelScalingPipeline = makePipeline(Vosk::ShaderProgramId::VideoInterfacePixelScalingPS);

    const Variant variants[] = {
        {"nearest", pipelines->videoInterfaceNearestPipeline.get(), pipelines->videoInterfaceNearestLayout.get(),
         pipelines->nearestSamplers.borderBorder.get()},
        {"built-in linear", pipelines->videoInterfaceLinearPipeline.get(), pipelines->videoInterfaceLinearLayout.get(),
         pipelines->linearSamplers.borderBorder.get()},
        {"built-in pixel scaling", pipelines->videoInterfacePixelScalingPipeline.get(),
         pipelines->videoInterfacePixelScalingLayout.get(), pipelines->linearSamplers.borderBorder.get()},
        {"linear", linearPipeline.get(), bilinearLayout.get(), bilinear.get()},
        {"pixel scaling", pixelScalingPipeline.get(), bilinearLayout.get(), bilinear.get()},
    };
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        // Built with the variant's own sampler because an immutable sampler is part of a set's
        // layout, and that layout has to match the one the pipeline was made with.
        Vosk::VideoInterfaceDescriptorSet set(device(), variant.sampler);
        set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        Target target = makeTarget(swapFormat, false);
        record(
            [&](RenderCommandList* list) { draw(list, target, variant.pipeline, variant.layout, set.descriptorSet.get(), &cb); });
        const std::vector<uint8_t> out = readColor(target);
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                const uint8_t* o = &out[(y * Size + x) * 4]; // B, G, R, A
                // Checked before the skip below, so it applies to the built-in linear pipelines as
                // well. The input's alpha is random, so the program must write 1 itself.
                EXPECT_EQ(o[3], 255) << "alpha is 1";
                // rfind with position 0 tests whether the name starts with "built-in". Those
                // variants get no colour check, for the reason given above.
                if (std::string(variant.name).rfind("built-in", 0) == 0) continue;
                // q = uv * 6 in game pixels; pixel scaling snaps it so each game pixel is flat and
                // only its edges blend (the derivative width of q is 6 / 8 per output pixel).
                double p[2];
                const bool snapped = std::string(variant.name) == "pixel scaling";
                for (int k = 0; k < 2; k++) {
                    // The centre of output pixel x in game pixels: 0.375 for x = 0 and 5.625 for x
                    // = 7.
                    double q = ((k == 0 ? x : y) + 0.5) / Size * 6.0;
                    if (snapped) {
                        // f is the nearest edge between game pixels, and the distance to it is
                        // divided by the 0.75 game pixels an output pixel spans. For x = 1, q is
                        // 1.125, f is 1 and the result about 1.167. For x = 0 the quotient reaches
                        // the limit of 0.5, which is the centre of the first game pixel, where no
                        // neighbour blends in.
                        const double f = std::floor(q + 0.5);
                        q = f + std::clamp((q - f) / (6.0 / Size), -0.5, 0.5);
                    }
                    // Clamped into the video area by half a texel.
                    p[k] = std::clamp(q / textureSize, 0.5 / textureSize, 6.0 / textureSize - 0.5 / textureSize);
                }
                for (int k = 0; k < 3; k++) {
                    double sample;
                    if (std::string(variant.name) == "nearest") {
                        // Truncating picks the texel that contains p. After the clamp p lies
                        // between 0.5 and 5.5 texels, so the index stays within 0 to 5, the video
                        // area.
                        sample =
                            texels[(uint32_t(p[1] * textureSize) * textureSize + uint32_t(p[0] * textureSize)) * 4 + k] / 255.0;
                    } else {
                        // Bilinear between the four texels around p (never past the video area).
                        const double sx = p[0] * textureSize - 0.5, sy = p[1] * textureSize - 0.5;
                        const uint32_t x0 = uint32_t(std::floor(sx)), y0 = uint32_t(std::floor(sy));
                        const double fx = sx - x0, fy = sy - y0;
                        auto at = [&](uint32_t tx, uint32_t ty) {
                            return texels[(std::min(ty, textureSize - 1) * textureSize + std::min(tx, textureSize - 1)) * 4 + k] /
                                   255.0;
                        };
                        sample = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                 (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                    }
                    // Gamma is applied after filtering: the blended value is squared, not the
                    // texels. A sample of 128 / 255 gives about 64.
                    const double expected = std::pow(sample, 2.0) * 255.0;
                    // The output is in B, G, R order, so channel k of the input is byte 2 - k. The
                    // tolerance of 2 allows for the GPU's coarser filter weights and its rounding.
                    EXPECT_NEAR(o[2 - k], expected, 2.0) << x << "," << y << " channel " << k;
                }
            }
        }
    }
}

// The compute programs that read sample 0 of a multisampled image: depth to RAM and the vertex
// depth test. Each pixel's samples are cleared to one depth.
TEST_F(GraphicsPrograms, MultisampledDepthToRamAndVertexDepthTestReadSampleZero) {
    // The depth is kept in the red channel of a colour target, because the programs tested here
    // sample it as an ordinary float texture.
    Target source = makeTarget(RenderFormat::R32_FLOAT, false, 4);
    const RenderRect rightHalf = {int32_t(Size / 2), 0, int32_t(Size), int32_t(Size)};
    const float leftDepth = 0.3f, rightDepth = 0.8f;
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toTarget(source.color.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(source.framebuffer.get());
        // The target has one channel, so the other three components of the clear colour have no
        // effect.
        list->clearColor(0, RenderColor{leftDepth, 0, 0, 0});
        list->clearColor(0, RenderColor{rightDepth, 0, 0, 0}, &rightHalf, 1);
        RenderTextureBarrier toRead(source.color.get(), RenderTextureLayout::SHADER_READ);
        // The readers are compute programs, so the barrier names the compute stage, unlike the
        // graphics barriers in the tests above.
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });

    // Depth to RAM.
    const uint32_t formatted = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderBuffer> ram = deviceBuffer(nullptr, Size * Size * 4, formatted);
    // The output is bound as a formatted buffer, which needs a typed view. Each pixel fills one
    // 32-bit element, so the buffer is Size * Size * 4 bytes.
    std::unique_ptr<RenderBufferFormattedView> ramView = ram->createBufferFormattedView(RenderFormat::R32_UINT);
    Vosk::FbWriteBufferDescriptorSet bufferSet(device());
    bufferSet.descriptorSet->setBuffer(bufferSet.gOutput, ram.get(), 0, nullptr, ramView.get());
    Vosk::FbWriteTextureDescriptorSet textureSet(device());
    textureSet.descriptorSet->setTexture(textureSet.gInput, source.color.get(), RenderTextureLayout::SHADER_READ);
    record([&](RenderCommandList* list) {
        RenderBufferBarrier toWrite(ram.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(pipelines->fbWriteDepthMultisampledPipeline.get());
        list->setComputePipelineLayout(pipelines->fbWriteDepthMultisampledLayout.get());
        list->setComputeDescriptorSet(bufferSet.descriptorSet.get(), 0);
        list->setComputeDescriptorSet(textureSet.descriptorSet.get(), 1);
        const Vosk::FbCommonCB cb = {{0, 0}, {Size, Size}, 5, 2, 0, 0, 0};
        list->setComputePushConstants(0, &cb);
        // One group has to cover all 64 pixels, since the loop below checks each of them.
        list->dispatch(1, 1, 1);
    });
    const std::vector<uint32_t> values = readBuffer<uint32_t>(ram.get(), Size * Size);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const float d = x < Size / 2 ? leftDepth : rightDepth;
            const uint32_t v = encodeDepth(uint32_t(std::nearbyint(double(d) * 262143.0)));
            // The 16-bit value is expected with its two bytes swapped and the upper half of the
            // element zero. A depth of 0.3 becomes 78643, encodes to 0x1330 and is stored as
            // 0x3013.
            EXPECT_EQ(values[y * Size + x], (v & 0xFF) << 8 | v >> 8) << x << "," << y;
        }
    }

    // The vertex depth test against the multisampled background.
    const Float4 screen[2] = {{1.0f, 1.0f, 0.5f, 1.0f}, {6.0f, 1.0f, 0.5f, 1.0f}}; // left: behind 0.3; right: in front of 0.8
    // Nonzero indices, so that copied values can be told from the zeros written for a hidden
    // vertex.
    const uint32_t faces[3] = {7, 8, 9};
    const uint32_t storage = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderBuffer> screenBuffer = deviceBuffer(screen, sizeof(screen), storage);
    std::unique_ptr<RenderBuffer> faceBuffer = deviceBuffer(faces, sizeof(faces), storage);
    std::unique_ptr<RenderBuffer> outFaces = deviceBuffer(nullptr, 16, storage);
    std::unique_ptr<RenderBuffer> params = deviceBuffer(nullptr, 256, RenderBufferFlag::CONSTANT);
    // The strides must match the element types: 16 bytes for Float4 and 4 for a 32-bit index.
    RenderBufferStructuredView s16 = {16, 0}, s4 = {4, 0};
    Vosk::FramebufferRendererBufferDescriptorSet buffers(device());
    buffers.descriptorSet->setBuffer(buffers.screenPos, screenBuffer.get(), 0, &s16);
    buffers.descriptorSet->setBuffer(buffers.srcFaceIndices, faceBuffer.get(), 0, &s4);
    buffers.descriptorSet->setBuffer(buffers.dstFaceIndices, outFaces.get(), 0, &s4);
    Vosk::FramebufferRendererDrawDescriptorSet draw(device());
    std::vector<uint8_t> one(4, 0);
    // A single texel that fills the gUnused slot, so the set has a valid texture in each of its
    // texture bindings.
    std::unique_ptr<RenderTexture> dummy = sampledTexture(1, 1, RenderFormat::R8G8B8A8_UNORM, one.data(), 4);
    draw.descriptorSet->setBuffer(draw.FbParams, params.get());
    draw.descriptorSet->setTexture(draw.gUnused, dummy.get(), RenderTextureLayout::SHADER_READ);
    draw.descriptorSet->setTexture(draw.gBackgroundDepth, source.color.get(), RenderTextureLayout::SHADER_READ);
    for (uint32_t vertex : {0u, 1u}) {
        SCOPED_TRACE(vertex);
        record([&](RenderCommandList* list) {
            // Both rounds write the same output buffer, so it is put back into the write state
            // before each dispatch.
            RenderBufferBarrier toWrite(outFaces.get(), RenderBufferAccess::WRITE);
            list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list->setPipeline(pipelines->rspVertexTestZMultisampledPipeline.get());
            list->setComputePipelineLayout(pipelines->rspVertexTestZMultisampledLayout.get());
            list->setComputeDescriptorSet(buffers.descriptorSet.get(), 0);
            list->setComputeDescriptorSet(draw.descriptorSet.get(), 1);
            // vertex selects which entry of screen is tested. Vertex 0 lies over the left half and
            // vertex 1 over the right, both at depth 0.5.
            const Vosk::RSPVertexTestZCB cb = {{1.0f, 1.0f}, vertex, 0, 0, 3};
            list->setComputePushConstants(0, &cb);
            list->dispatch(1, 1, 1);
        });
        const std::vector<uint32_t> out = readBuffer<uint32_t>(outFaces.get(), 3);
        // A hidden vertex turns all three indices into 0. Three equal indices make a triangle
        // without area, so nothing would be drawn for it. For a visible vertex the source indices
        // come through unchanged.
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(out[k], vertex == 0 ? 0u : faces[k]) << k;
    }
}

} // namespace
