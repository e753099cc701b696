// Render targets on lavapipe: sizing rules as tables, grow-only resize, clears and colour/depth
// conversions read back, the 4-sample resolve through the hardware and the shader path, the
// box-filter downsample, the manager's overrides and the framebuffer-object cache.
#include <cstring>

#include "glisk/vulkan/render_vulkan.h"
#include "glisk/vulkan/render_vulkan_fault.h"
#include "gpu_test_support.h"
#include "vosk/gpu/render_target.h"

namespace {

using glisk::RenderFormat;
using glisk::RenderTextureLayout;
using Vosk::RenderTarget;
using Vosk::RenderTargetKey;
using vosk_gpu_test::GpuTest;

// Each axis is scaled on its own and then held between 1 and 16384: 20000 is cut to 16384 and 0 is
// raised to 1, so a size from here can always be used for a texture. 320 x 240 at 2.5 and 3 gives
// 800 x 720.
TEST(RenderTargetSizing, ScaledSizeAndMisalignment) {
    struct Row {
        const char* label;
        std::uint32_t nw, nh;
        float sx, sy;
        std::uint32_t width, height, misalignment;
    };
    const Row rows[] = {
        {"double", 320, 240, 2.0f, 2.0f, 640, 480, 0},     {"wider than tall", 320, 240, 2.5f, 3.0f, 800, 720, 1},
        {"fractional", 320, 240, 1.5f, 1.5f, 480, 360, 0}, {"clamped to the largest", 20000, 10, 1.0f, 1.0f, 16384, 10, 0},
        {"clamped to one", 0, 0, 1.0f, 1.0f, 1, 1, 0},
    };
    for (const Row& r : rows) {
        const Vosk::ScaledSize s = RenderTarget::computeScaledSize(r.nw, r.nh, {r.sx, r.sy});
        EXPECT_EQ(s.width, r.width) << r.label;
        EXPECT_EQ(s.height, r.height) << r.label;
        EXPECT_EQ(s.misalignment, r.misalignment) << r.label;
    }
}

// The scale is adjusted so that the scaled width comes out even. 3 x 1.5 is 4.5, the next even
// width is 6, and 6 / 3 gives the new scale 2. A width of 321 at scale 1 becomes 322, hence 322 /
// 321, while 320 x 2 is even already and keeps its scale.
TEST(RenderTargetSizing, EvenScaleRoundsTheScaledWidthUpToEven) {
    struct Row {
        const char* label;
        std::uint32_t nw;
        float sx;
        float expected;
    };
    const Row rows[] = {
        {"5 becomes 6", 3, 1.5f, 2.0f},
        {"already even", 320, 2.0f, 2.0f},
        {"odd native width at 1", 321, 1.0f, 322.0f / 321.0f},
    };
    for (const Row& r : rows) {
        const std::array<float, 2> s = RenderTarget::computeEvenScale(r.nw, {r.sx, 4.0f});
        EXPECT_FLOAT_EQ(s[0], r.expected) << r.label;
        // Only the horizontal scale is adjusted; the vertical 4.0 has to pass through unchanged.
        EXPECT_FLOAT_EQ(s[1], 4.0f) << r.label;
    }
}

// The size is divided and rounded down, but not below one pixel: 100 / 3 is 33, and 100 / 200
// would be 0 and becomes 1. Group counts round up over eight pixels, so that a partly filled group
// still covers the edge: 33 and 65 pixels need 5 and 9 groups, 64 need exactly 8.
TEST(RenderTargetSizing, DownsampleSizesAndThreadGroups) {
    struct Row {
        const char* label;
        std::uint32_t width, multiplier, outWidth, groups;
    };
    const Row rows[] = {
        {"100 px by 3", 100, 3, 33, 5},
        {"100 px by 200", 100, 200, 1, 1},
        {"64 px by 1", 64, 1, 64, 8},
        {"65 px by 1", 65, 1, 65, 9},
    };
    for (const Row& r : rows) {
        // The width is passed for the height too, so one expected value checks both axes.
        const RenderTarget::DownsampleShape s = RenderTarget::downsampleShape(r.width, r.width, r.multiplier);
        EXPECT_EQ(s.width, r.outWidth) << r.label;
        EXPECT_EQ(s.groupsX, r.groups) << r.label;
        EXPECT_EQ(s.height, r.outWidth) << r.label;
    }
}

// The smaller of the two scales sizes the image on both axes, and the image is then centred in the
// area that the full scales would cover.
TEST(RenderTargetSizing, NativeImagePlacementKeepsTheSmallerScale) {
    const glisk::RenderViewport wide = RenderTarget::nativePlacement(320, 240, 0, 2.0f, 1.5f);
    EXPECT_FLOAT_EQ(wide.x, 80.0f);
    EXPECT_FLOAT_EQ(wide.y, 0.0f);
    EXPECT_FLOAT_EQ(wide.width, 480.0f);
    EXPECT_FLOAT_EQ(wide.height, 360.0f);
    // Here the smaller scale is the horizontal 1, so the image stays 320 x 240. The vertical
    // offset 10 still uses the vertical scale: 10 x 2 is 20, and centring 240 rows in 480 adds 240
    // - 120, so y is 140.
    const glisk::RenderViewport tall = RenderTarget::nativePlacement(320, 240, 10, 1.0f, 2.0f);
    EXPECT_FLOAT_EQ(tall.x, 0.0f);
    EXPECT_FLOAT_EQ(tall.y, 20.0f + 240.0f - 120.0f);
    EXPECT_FLOAT_EQ(tall.width, 320.0f);
    EXPECT_FLOAT_EQ(tall.height, 240.0f);
}

// A key names one target: the same key gives the same pointer, and a change of width alone gives
// another target. An override takes the place of the manager's own target without removing it.
TEST(RenderTargetManagerTest, OverridesAndIdentity) {
    Vosk::RenderTargetManager manager;
    const RenderTargetKey key{0x100000, 320, 2, Vosk::RenderTargetUsageColor};
    RenderTarget* own = manager.get(key);
    EXPECT_EQ(manager.get(key), own);
    EXPECT_NE(manager.get({0x100000, 640, 2, Vosk::RenderTargetUsageColor}), own) << "another width is another target";
    EXPECT_EQ(own->address, 0x100000u);
    // A target from get has no textures yet; they come with the first resize.
    EXPECT_TRUE(own->isEmpty());

    // The manager hands out this object's address and does not own it, so the object has to stay
    // alive until its override is removed.
    RenderTarget external(7, Vosk::RenderTargetUsageColor, {}, false);
    manager.setOverride(key, &external);
    EXPECT_EQ(manager.get(key), &external);
    // The second argument looks past the override, which shows that the manager's own target is
    // still there.
    EXPECT_EQ(manager.get(key, true), own);
    manager.destroyAll();
    // The manager's own targets are gone now, so own no longer points to a living object and is
    // not used again below.
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_EQ(manager.get(key), &external) << "overrides outlive destroyAll";
    manager.removeOverride(key);
    // With the override gone, this get makes a new target for the key. That is the one the first
    // destroy finds, and the second finds nothing.
    EXPECT_NE(manager.get(key), &external);
    EXPECT_TRUE(manager.destroy(key));
    EXPECT_FALSE(manager.destroy(key));
}

class RenderTargetTest : public GpuTest {
protected:
    // Both pipeline sets are built by the first test that runs and shared by the rest of the
    // suite; they differ only in the flag that selects the resolve path. The worker is made anew
    // for each test.
    static inline Vosk::BuiltinPipelines* shaderResolve = nullptr;
    static inline Vosk::BuiltinPipelines* hardwareResolve = nullptr;

    void SetUp() override {
        // The base set-up has to come first, as the pipelines and the worker below are made on its
        // device.
        GpuTest::SetUp();
        glisk::RenderMultisampling four;
        four.sampleCount = 4;
        // The pairs hold the addresses of the static pointers, so the loop can fill them in. A set
        // that is built already is left alone.
        for (auto [pipelines, hardware] : {std::pair{&shaderResolve, false}, std::pair{&hardwareResolve, true}}) {
            if (*pipelines == nullptr) {
                *pipelines = new Vosk::BuiltinPipelines(false, hardware);
                ASSERT_TRUE((*pipelines)->createCommonPipelines(renderInterface(), device())) << (*pipelines)->failure();
                ASSERT_TRUE((*pipelines)->createMultisamplingPipelines(renderInterface(), device(), four))
                    << (*pipelines)->failure();
            }
        }
        worker = makeWorker();
    }

    static void TearDownTestSuite() {
        delete shaderResolve;
        delete hardwareResolve;
        // Null pointers make the next SetUp build the sets again if the suite is run a second time
        // in the same process.
        shaderResolve = hardwareResolve = nullptr;
    }

    // Copies a whole texture into tightly packed rows of w pixels. The size passed has to be the
    // texture's own, and the format has to match it, because the buffer size comes from both: 8 x
    // 8 at four bytes is 256 bytes. The texture is left in the copy-source layout.
    std::vector<std::uint8_t> readTexture(glisk::RenderTexture* texture, RenderFormat format, std::uint32_t w, std::uint32_t h) {
        // The width is widened before the multiplication, so large sizes do not overflow 32 bits.
        const std::uint64_t size = std::uint64_t(w) * h * glisk::RenderFormatSize(format);
        std::unique_ptr<glisk::RenderBuffer> readback = makeReadbackBuffer(size);
        {
            Vosk::GpuWorkerScope scope(worker.get());
            glisk::RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_SOURCE);
            worker->commandList->barriers(glisk::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            worker->commandList->copyTextureRegion(
                glisk::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, w, h, 1, w),
                glisk::RenderTextureCopyLocation::Subresource(texture));
        }
        return readBack(readback.get(), size);
    }

    // Works for single-sample targets only, since Vulkan cannot copy a multisampled image to a
    // buffer.
    std::vector<float> readDepth(RenderTarget& target) {
        std::vector<std::uint8_t> raw = readTexture(target.texture.get(), RenderFormat::D32_FLOAT, target.width, target.height);
        std::vector<float> out(raw.size() / 4);
        // Copying the bytes into floats avoids reading a byte array through a float pointer.
        std::memcpy(out.data(), raw.data(), raw.size());
        return out;
    }

    template <class Fn>
    void run(Fn&& fn) {
        // The scope is closed when run returns, so a test can read textures back right after it.
        // The function passed in should only record commands.
        Vosk::GpuWorkerScope scope(worker.get());
        fn();
    }

    Vosk::GpuWorkerPointer worker;
};

// Each axis keeps its largest size so far: 20 x 5 after 10 x 10 gives 20 x 10. The result of
// resize says whether textures were made, and requests that already fit return false.
TEST_F(RenderTargetTest, ResizeOnlyGrows) {
    RenderTarget target(1, Vosk::RenderTargetUsageColor, {}, false);
    EXPECT_TRUE(target.resize(worker.get(), 10, 10));
    // The generation changes with the textures, which lets holders such as the framebuffer cache
    // notice that theirs are out of date.
    const std::uint64_t generation = target.generation;
    EXPECT_FALSE(target.resize(worker.get(), 5, 5));
    EXPECT_FALSE(target.resize(worker.get(), 10, 10));
    EXPECT_EQ(target.generation, generation) << "kept textures";
    EXPECT_TRUE(target.resize(worker.get(), 20, 5));
    EXPECT_EQ(target.width, 20u);
    EXPECT_EQ(target.height, 10u);
    EXPECT_NE(target.generation, generation);
    EXPECT_EQ(target.getResolvedTexture(), target.texture.get()) << "single-sample: no resolved texture";
}

// Checks the clear values first, then depth to colour, then colour to depth. Each step uses the
// previous one's contents, so the order matters.
TEST_F(RenderTargetTest, ClearsAndColourDepthConversionsReadBack) {
    RenderTarget color(1, Vosk::RenderTargetUsageColor, {}, false);
    RenderTarget depth(2, Vosk::RenderTargetUsageDepth, {}, false);
    color.resize(worker.get(), 8, 8);
    depth.resize(worker.get(), 8, 8);
    run([&] {
        color.clearColorTarget(worker.get());
        depth.clearDepthTarget(worker.get());
    });
    // A clear counts as new content and sets the flag, even on a target with a single sample.
    EXPECT_TRUE(color.needsResolve);
    const std::vector<std::uint8_t> cleared = readTexture(color.texture.get(), color.format, 8, 8);
    for (std::size_t i = 0; i < cleared.size(); i += 4) {
        ASSERT_EQ(cleared[i] + cleared[i + 1] + cleared[i + 2], 0) << i;
        ASSERT_EQ(cleared[i + 3], 255) << i;
    }
    for (float d : readDepth(depth)) {
        ASSERT_EQ(d, 1.0f);
    }

    // Depth 1.0 into the rectangle (2, 2)..(6, 6) of the colour target; outside stays cleared.
    // A rectangle outside the target changes nothing.
    run([&] {
        // The target is 8 wide, so x = 9 starts past its right edge, and x = -10 with width 4 ends
        // at -6, before its left edge.
        color.copyFromTarget(worker.get(), &depth, 2, 2, 4, 4, shaderResolve);
        color.copyFromTarget(worker.get(), &depth, 9, 0, 4, 4, shaderResolve);
        color.copyFromTarget(worker.get(), &depth, -10, 0, 4, 4, shaderResolve);
    });
    const std::vector<std::uint8_t> copied = readTexture(color.texture.get(), color.format, 8, 8);
    std::uint8_t inside[4];
    // The pixel at (2, 2), index 18, stands for the encoded depth. The source holds the same depth
    // throughout, so the rest of the rectangle must equal it byte for byte, and no encoded value
    // has to be written into the test.
    std::memcpy(inside, &copied[(2 * 8 + 2) * 4], 4);
    EXPECT_NE(std::memcmp(inside, &cleared[0], 4), 0) << "the far depth encodes as another colour";
    for (std::uint32_t y = 0; y < 8; y++) {
        for (std::uint32_t x = 0; x < 8; x++) {
            const bool in = x >= 2 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(std::memcmp(&copied[(y * 8 + x) * 4], in ? inside : &cleared[0], 4), 0) << x << "," << y;
        }
    }

    // And back: the encoded colour decodes to the far depth again, where it was copied.
    RenderTarget depth2(3, Vosk::RenderTargetUsageDepth, {}, false);
    depth2.resize(worker.get(), 8, 8);
    run([&] {
        // The clear puts 1.0 in every pixel, and the copy covers the whole target. The front pixel
        // falling below 0.5 is therefore what proves the copy ran; the check at (2, 2) alone would
        // also pass on the cleared value.
        depth2.clearDepthTarget(worker.get());
        depth2.copyFromTarget(worker.get(), &color, 0, 0, 8, 8, shaderResolve);
    });
    const std::vector<float> back = readDepth(depth2);
    EXPECT_NEAR(back[2 * 8 + 2], 1.0f, 1e-4f);
    EXPECT_LT(back[0], 0.5f) << "black with alpha decodes near the front";
}

// Three results have to agree byte for byte: the hardware resolve at index 0, the shader resolve
// at index 1, and a resolve into another, single-sample target at index 2. The indices follow from
// the loop order, with the hardware set first.
TEST_F(RenderTargetTest, FourSampleResolveMatchesThroughHardwareAndShader) {
    glisk::RenderMultisampling four;
    four.sampleCount = 4;
    // The depth target has the same four samples as the colour target it is copied to, and serves
    // both rounds.
    RenderTarget depth(1, Vosk::RenderTargetUsageDepth, four, false);
    depth.resize(worker.get(), 16, 16);
    std::vector<std::uint8_t> results[3];
    int index = 0;
    for (Vosk::BuiltinPipelines* pipelines : {hardwareResolve, shaderResolve}) {
        // A new colour target in each round keeps the first round's resolved pixels from hiding a
        // failed second resolve.
        RenderTarget color(2, Vosk::RenderTargetUsageColor, four, false);
        color.resize(worker.get(), 16, 16);
        ASSERT_NE(color.resolvedTexture, nullptr);
        run([&] {
            color.clearColorTarget(worker.get());
            depth.clearDepthTarget(worker.get());
            color.copyFromTarget(worker.get(), &depth, 3, 5, 7, 9, pipelines);
            // The resolve comes last because it carries over only what has been drawn by then. It
            // also clears needsResolve.
            color.resolveTarget(worker.get(), pipelines);
        });
        EXPECT_FALSE(color.needsResolve);
        results[index++] = readTexture(color.resolvedTexture.get(), color.format, 16, 16);
        if (pipelines == shaderResolve) {
            RenderTarget single(3, Vosk::RenderTargetUsageColor, {}, false);
            single.resize(worker.get(), 16, 16);
            // The scale is set here only to see it arrive: resolveFromTarget has to hand on the
            // scale along with the pixels.
            color.resolutionScale = {2.0f, 3.0f, 0.0f, 0.0f};
            run([&] { single.resolveFromTarget(worker.get(), &color, hardwareResolve); });
            // A single-sample target has no resolved texture, so its main texture is read.
            results[index++] = readTexture(single.texture.get(), single.format, 16, 16);
            EXPECT_EQ(single.resolutionScale[1], 3.0f);
        }
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // Pixel (4, 6) lies inside the copied rectangle, which starts at (3, 5), and pixel (0, 0)
    // outside it. Without this check three blank results would also pass as equal.
    EXPECT_NE(results[0][0], results[0][(6 * 16 + 4) * 4]) << "the copied rectangle shows";
}

// For depth, getResolvedTexture returns the multisampled texture itself, so code that samples it
// has to cope with several samples.
TEST_F(RenderTargetTest, DepthTargetsNeverGetAResolvedTexture) {
    glisk::RenderMultisampling four;
    four.sampleCount = 4;
    RenderTarget depth(1, Vosk::RenderTargetUsageDepth, four, false);
    depth.resize(worker.get(), 4, 4);
    EXPECT_EQ(depth.resolvedTexture, nullptr);
    EXPECT_EQ(depth.getResolvedTexture(), depth.texture.get());
}

// The box filter divides both sides and rounds down: 100 / 3 is 33 and 40 / 3 is 13. The texture
// is made on the first downsample, at the multiplier set on the target.
TEST_F(RenderTargetTest, DownsampleMakesTheReducedTexture) {
    RenderTarget color(1, Vosk::RenderTargetUsageColor, {}, false);
    color.resize(worker.get(), 100, 40);
    color.downsampleMultiplier = 3;
    run([&] {
        color.clearColorTarget(worker.get());
        color.downsampleTarget(worker.get(), shaderResolve);
    });
    ASSERT_NE(color.downsampledTexture, nullptr);
    // The size is read from the Vulkan texture's description; the cast holds because the fixture
    // runs on a Vulkan device.
    const auto* texture = dynamic_cast<const glisk::VulkanTexture*>(color.downsampledTexture.get());
    EXPECT_EQ(texture->desc.width, 33u);
    EXPECT_EQ(texture->desc.height, 13u);
    const std::vector<std::uint8_t> out = readTexture(color.downsampledTexture.get(), color.format, 33, 13);
    EXPECT_EQ(out[3], 255) << "the cleared opaque black survives the box filter";
    EXPECT_EQ(out[0], 0);

    color.downsampleMultiplier = 200;
    run([&] { color.downsampleTarget(worker.get(), shaderResolve); });
    // The other multiplier needs a texture of another size, so the pointer is fetched again; the
    // old one must not be used after the downsample.
    texture = dynamic_cast<const glisk::VulkanTexture*>(color.downsampledTexture.get());
    EXPECT_EQ(texture->desc.width, 1u);
    // The target remembers the multiplier its reduced texture was made with, apart from the one
    // that is asked for.
    EXPECT_EQ(color.downsampledMultiplier, 200u);
}

// The key is made of plain numbers and says nothing about which textures are behind it. The entry
// therefore also holds the targets and their generations, and get compares these with what it is
// given before it hands the framebuffers out.
TEST_F(RenderTargetTest, FramebufferCacheNeverHandsOutStaleFramebuffers) {
    Vosk::DescriptorSetCache cache(device());
    RenderTarget color(1, Vosk::RenderTargetUsageColor, {}, false);
    RenderTarget depth(2, Vosk::RenderTargetUsageDepth, {}, false);
    RenderTarget other(3, Vosk::RenderTargetUsageColor, {}, false);
    color.resize(worker.get(), 8, 8);
    depth.resize(worker.get(), 8, 8);
    other.resize(worker.get(), 8, 8);
    const Vosk::DescriptorSetCache::Key key{{1, 8, 2, 1}, {2, 8, 2, 2}, 0};

    Vosk::DescriptorSetCache::Entry* entry = cache.get(key, &color, &depth);
    ASSERT_NE(entry->writableFramebuffer, nullptr);
    ASSERT_NE(entry->readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(cache.get(key, &color, &depth), entry);

    // Same key, other targets: the same entry, rebuilt on the targets given now.
    EXPECT_EQ(cache.get(key, &other, &depth), entry);
    // The entry now has to follow the targets passed in, although the key still carries the
    // numbers used for the first pair.
    EXPECT_EQ(entry->colorTarget, &other);
    EXPECT_EQ(entry->colorGeneration, other.generation);

    // Targets set up again make their entries rebuild on the new textures.
    other.resize(worker.get(), 16, 16);
    depth.resize(worker.get(), 16, 16);
    EXPECT_EQ(cache.get(key, &other, &depth), entry);
    EXPECT_EQ(entry->colorGeneration, other.generation);
    EXPECT_EQ(entry->depthGeneration, depth.generation);
    // The width of 16 shows that the framebuffer itself was rebuilt, not just the stored
    // generations.
    EXPECT_EQ(entry->writableFramebuffer->getWidth(), 16u);

    const Vosk::DescriptorSetCache::Key colorOnly{{1, 8, 2, 1}, {}, 1};
    // Without a depth target there is nothing to bind read-only, so that framebuffer stays null
    // and callers have to expect it.
    EXPECT_EQ(cache.get(colorOnly, &color, nullptr)->readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(cache.size(), 2u);
    // Only the colour-only entry still uses this target: the first entry was rebuilt on the other
    // colour target above. So one of the two goes.
    cache.removeTarget(&color);
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

// A target whose texture could not be made stays usable as an object: its drawing calls return
// without recording anything, and a later resize can still succeed.
TEST_F(RenderTargetTest, FailedTextureLeavesTheTargetEmptyAndSkipped) {
    RenderTarget target(5, Vosk::RenderTargetUsageColor, {}, false);
    glisk::vulkanFaultArm("vmaCreateImage");
    target.resize(worker.get(), 16384, 16384);
    glisk::vulkanFaultDisarm();
    EXPECT_TRUE(target.isEmpty());
    RenderTarget depth(6, Vosk::RenderTargetUsageDepth, {}, false);
    // This depth target is a good one, so the copy below can be skipped only because its
    // destination is empty.
    depth.resize(worker.get(), 4, 4);
    run([&] {
        target.clearColorTarget(worker.get());
        target.copyFromTarget(worker.get(), &depth, 0, 0, 4, 4, shaderResolve);
        target.resolveTarget(worker.get(), shaderResolve);
        target.downsampleTarget(worker.get(), shaderResolve);
    });
    // On a working target the clear alone sets this flag, so false shows that the calls were left
    // out.
    EXPECT_FALSE(target.needsResolve);
    // The next request tries again at its own size.
    EXPECT_TRUE(target.resize(worker.get(), 8, 8));
    EXPECT_FALSE(target.isEmpty());
    // As sizes only grow, a kept 16384 would have carried over into this request.
    EXPECT_EQ(target.width, 8u) << "the failed size is not kept";
}

} // namespace
