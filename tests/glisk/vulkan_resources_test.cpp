// Buffers, textures, views, pools and descriptor sets on the real driver.
#include <cstring>
#include <numeric>

#include "vulkan_test_support.h"

using namespace glisk;

namespace {

// Checks resources by moving known bytes through them and comparing what returns, or by casting to
// the Vulkan classes and inspecting handles and tracked state. For colour textures, fillLevels
// writes seeded bytes into the levels and returns them, a test optionally copies them on, and
// readLevel fetches one level for comparison. Both helpers begin with a barrier that names only
// the layout they need and leave the texture in it, so a test must issue its own barrier before
// using the texture another way. View, pool and descriptor tests mostly check that objects are
// created and that numbering and clamping rules hold.
class VulkanResourcesTest : public glisk_test::VulkanTest {
protected:
    // Uploads every level of an RGBA8 texture from one buffer whose level l holds bytes seeded by l.
    std::vector<std::vector<uint8_t>> fillLevels(RenderTexture* texture, uint32_t width, uint32_t height, uint32_t levels) {
        std::vector<std::vector<uint8_t>> contents;
        uint64_t total = 0;
        // Each side halves per level but never drops below 1, and a texel takes 4 bytes. A 16 x 8
        // texture with 3 levels needs 512 + 128 + 32 = 672 bytes.
        for (uint32_t l = 0; l < levels; l++)
            total += uint64_t(std::max(width >> l, 1u)) * std::max(height >> l, 1u) * 4;
        std::vector<uint8_t> all;
        for (uint32_t l = 0; l < levels; l++) {
            const uint32_t w = std::max(width >> l, 1u), h = std::max(height >> l, 1u);
            std::vector<uint8_t> level(size_t(w) * h * 4);
            // The cast wraps at 256, so level 0 starts 1, 8, 15 and level 1 starts 32, 39, 46. At
            // equal positions neighbouring levels differ by 31, which exposes a copy that reads or
            // writes the wrong level.
            for (size_t i = 0; i < level.size(); i++)
                level[i] = uint8_t(i * 7 + l * 31 + 1);
            all.insert(all.end(), level.begin(), level.end());
            contents.push_back(std::move(level));
        }
        // The member keeps the buffer alive after this helper returns. A second call replaces it
        // and frees the previous one, so the earlier copy must be finished with it by then.
        upload = makeUploadBuffer(all.data(), total);
        record([&](RenderCommandList* list) {
            // One barrier without a level serves all the copies below, because the texture tracks
            // a single layout for the whole image.
            RenderTextureBarrier barrier(texture, RenderTextureLayout::COPY_DEST);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
            uint64_t offset = 0;
            for (uint32_t l = 0; l < levels; l++) {
                const uint32_t w = std::max(width >> l, 1u), h = std::max(height >> l, 1u);
                // The row length equals the level width, so rows are tightly packed, as in the
                // vector built above.
                list->copyTextureRegion(
                    RenderTextureCopyLocation::Subresource(texture, l),
                    RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, w, h, 1, w, offset));
                // The offset advances by the size of the level just copied, in the order the
                // levels were appended. For 16 x 8 the levels start at bytes 0, 512 and 640.
                offset += uint64_t(w) * h * 4;
            }
        });
        return contents;
    }

    // The caller passes the size of the level itself, not of the texture, and it is not clamped to
    // 1 here. The shifts used by the tests stay valid because their smallest level is still 4 x 2.
    // The texture is left in COPY_SOURCE, so writing to it again needs a new barrier.
    std::vector<uint8_t> readLevel(RenderTexture* texture, uint32_t level, uint32_t w, uint32_t h) {
        std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(uint64_t(w) * h * 4);
        record([&](RenderCommandList* list) {
            RenderTextureBarrier barrier(texture, RenderTextureLayout::COPY_SOURCE);
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
            list->copyTextureRegion(
                RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, w, h, 1, w),
                RenderTextureCopyLocation::Subresource(texture, level));
        });
        return readBack(readback.get(), uint64_t(w) * h * 4);
    }

    std::unique_ptr<RenderBuffer> upload;
};

// Sends 4096 bytes from an upload buffer through device memory to a readback buffer. The values
// run from 0xA000 to 0xA3FF without repeats, so a misplaced word is visible.
TEST_F(VulkanResourcesTest, BufferRoundTripsThroughDeviceMemory) {
    std::vector<uint32_t> data(1024);
    std::iota(data.begin(), data.end(), 0xA000u);
    const uint64_t size = data.size() * 4;
    std::unique_ptr<RenderBuffer> source = makeUploadBuffer(data.data(), size);
    std::unique_ptr<RenderBuffer> gpu =
        device()->createBuffer(RenderBufferDesc::make(size, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, true));
    std::unique_ptr<RenderBuffer> target = makeReadbackBuffer(size);
    record([&](RenderCommandList* list) {
        RenderBufferBarrier write(gpu.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COPY, &write, 1, nullptr, 0);
        list->copyBufferRegion(RenderBufferReference(gpu.get(), 0), RenderBufferReference(source.get(), 0), size);
        // Makes the first copy's writes visible to the two copies that follow. Without this
        // dependency they could read the device buffer before it is filled.
        RenderBufferBarrier read(gpu.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COPY, &read, 1, nullptr, 0);
        // Two halves swapped, to see that offsets are honoured.
        list->copyBufferRegion(RenderBufferReference(target.get(), size / 2), RenderBufferReference(gpu.get(), 0), size / 2);
        list->copyBufferRegion(RenderBufferReference(target.get(), 0), RenderBufferReference(gpu.get(), size / 2), size / 2);
    });
    std::vector<uint8_t> out = readBack(target.get(), size);
    // The offsets have different units: data.data() counts 4-byte elements while out counts bytes,
    // so 512 elements and size / 2 = 2048 bytes are the same distance. The first word read back
    // should be 0xA200.
    EXPECT_EQ(std::memcmp(out.data(), data.data() + 512, size / 2), 0);
    EXPECT_EQ(std::memcmp(out.data() + size / 2, data.data(), size / 2), 0);
    // The buffer remembers the stages of its last barrier, and both barriers above named COPY.
    EXPECT_EQ(static_cast<VulkanBuffer*>(gpu.get())->barrierStages, RenderBarrierStage::COPY);
}

// Follows the layout the texture object records on the CPU side along with its contents: UNKNOWN
// when created, COPY_DEST after the upload and COPY_SOURCE after reading. Later barriers depend on
// that record, since they state only the new layout.
TEST_F(VulkanResourcesTest, TextureLevelsUploadAndReadBackWithTrackedLayouts) {
    std::unique_ptr<RenderTexture> texture =
        device()->createTexture(RenderTextureDesc::Texture2D(16, 8, 3, RenderFormat::R8G8B8A8_UNORM));
    auto* vt = static_cast<VulkanTexture*>(texture.get());
    EXPECT_EQ(vt->textureLayout, RenderTextureLayout::UNKNOWN);
    const auto contents = fillLevels(texture.get(), 16, 8, 3);
    EXPECT_EQ(vt->textureLayout, RenderTextureLayout::COPY_DEST);
    // The levels are 16 x 8, 8 x 4 and 4 x 2. The first pass changes the layout, and the later
    // ones ask for COPY_SOURCE when the texture is already in it, which must keep the contents.
    for (uint32_t l = 0; l < 3; l++) {
        SCOPED_TRACE(l);
        EXPECT_EQ(readLevel(texture.get(), l, 16 >> l, 8 >> l), contents[l]);
    }
    EXPECT_EQ(vt->textureLayout, RenderTextureLayout::COPY_SOURCE);
}

TEST_F(VulkanResourcesTest, BlockCompressedUploadRoundsRowsToWholeBlocks) {
    // A 10 x 6 BC1 texture is 3 x 2 blocks of 8 bytes; its buffer image rows are 12 texels long.
    std::unique_ptr<RenderTexture> texture =
        device()->createTexture(RenderTextureDesc::Texture2D(10, 6, 1, RenderFormat::BC1_UNORM));
    // 48 bytes in two block rows of 24. The size comes from whole blocks: counting only the 10 x 6
    // visible texels at half a byte each would give 30.
    std::vector<uint8_t> blocks(3 * 2 * 8);
    for (size_t i = 0; i < blocks.size(); i++)
        blocks[i] = uint8_t(i * 11 + 3);
    std::unique_ptr<RenderBuffer> source = makeUploadBuffer(blocks.data(), blocks.size());
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(blocks.size());
    record([&](RenderCommandList* list) {
        RenderTextureBarrier toCopy(texture.get(), RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // The footprint is given in texels, 10 wide with a row length of 10, and the conversion
        // has to round that row up. Vulkan requires a buffer row length that is a multiple of the
        // block width, here 4, hence 12.
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                                RenderTextureCopyLocation::PlacedFootprint(source.get(), RenderFormat::BC1_UNORM, 10, 6, 1, 10));
        // The texture is both written and read in this one command list, so the barrier has to
        // order the upload before the readback as well as change the layout.
        RenderTextureBarrier toRead(texture.get(), RenderTextureLayout::COPY_SOURCE);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
        list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::BC1_UNORM, 10, 6, 1, 10),
                                RenderTextureCopyLocation::Subresource(texture.get()));
    });
    EXPECT_EQ(readBack(readback.get(), blocks.size()), blocks);
}

// Only the source is filled, so the levels read from the destination can come from nowhere but the
// copy. Both textures must have the same size and level count for a whole-texture copy.
TEST_F(VulkanResourcesTest, CopyTextureCopiesEveryLevel) {
    std::unique_ptr<RenderTexture> a =
        device()->createTexture(RenderTextureDesc::Texture2D(32, 16, 3, RenderFormat::R8G8B8A8_UNORM));
    std::unique_ptr<RenderTexture> b =
        device()->createTexture(RenderTextureDesc::Texture2D(32, 16, 3, RenderFormat::R8G8B8A8_UNORM));
    const auto contents = fillLevels(a.get(), 32, 16, 3);
    record([&](RenderCommandList* list) {
        // The source is still in COPY_DEST from its upload and the destination has not been used
        // yet. Both move in one call before the copy, whose first argument is the destination.
        RenderTextureBarrier barriers[] = {{a.get(), RenderTextureLayout::COPY_SOURCE},
                                           {b.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        list->copyTexture(b.get(), a.get());
    });
    for (uint32_t l = 0; l < 3; l++)
        EXPECT_EQ(readLevel(b.get(), l, 32 >> l, 16 >> l), contents[l]) << "level " << l;
}

// Copies a 3 x 3 box to another position and checks all 64 texels, so that both a wrong offset and
// a write outside the box are caught.
TEST_F(VulkanResourcesTest, CopyTextureRegionMovesABox) {
    std::unique_ptr<RenderTexture> a =
        device()->createTexture(RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::R8G8B8A8_UNORM));
    std::unique_ptr<RenderTexture> b =
        device()->createTexture(RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::R8G8B8A8_UNORM));
    const auto source = fillLevels(a.get(), 8, 8, 1)[0];
    // Both textures receive the same bytes, yet the box is still detectable. Its texels come from
    // 12 texels further on in the pattern, 48 bytes, and 48 * 7 = 336 wraps to a difference of 80
    // in every byte.
    fillLevels(b.get(), 8, 8, 1);
    const std::vector<uint8_t> before = readLevel(b.get(), 0, 8, 8);
    record([&](RenderCommandList* list) {
        RenderTextureBarrier barriers[] = {{a.get(), RenderTextureLayout::COPY_SOURCE},
                                           {b.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        // The right, bottom and back edges are exclusive, so the box covers x 1 to 3, y 2 to 4 and
        // one slice. Placed at x = 5 it ends exactly at the right edge of the 8-texel row.
        RenderBox box{1, 2, 0, 4, 5, 1};
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(b.get()), RenderTextureCopyLocation::Subresource(a.get()),
                                5, 0, 0, &box);
    });
    const std::vector<uint8_t> after = readLevel(b.get(), 0, 8, 8);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            const bool inBox = x >= 5 && x < 8 && y < 3;
            // Undoes the move to find the source texel. Destination (5, 0) maps to source (1, 2),
            // texel 2 * 8 + 1 = 17 at byte 68. Outside the box the texel must equal the copy read
            // before the move.
            const uint8_t* expected = inBox ? &source[((y + 2) * 8 + (x - 5 + 1)) * 4] : &before[(y * 8 + x) * 4];
            EXPECT_EQ(std::memcmp(&after[(y * 8 + x) * 4], expected, 4), 0) << x << "," << y;
        }
    }
}

TEST_F(VulkanResourcesTest, ViewsClampToTheTextureAndCubesNeedTheCubeFlag) {
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(16, 16, 3, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::CUBE);
    // Cube views take six layers per cube, so 12 layers leave room for one cube as well as an
    // array of two.
    desc.arraySize = 12;
    std::unique_ptr<RenderTexture> texture = device()->createTexture(desc);
    RenderTextureViewDesc view;
    view.format = RenderFormat::R8G8B8A8_UNORM;
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    view.mipSlice = 1;
    view.mipLevels = 10; // only 2 remain from level 1
    view.arraySize = 6;
    std::unique_ptr<RenderTextureView> cube = texture->createTextureView(view);
    EXPECT_NE(static_cast<VulkanTextureView*>(cube.get())->vk, VK_NULL_HANDLE);
    // The dimension stays TEXTURE_CUBE and only the layer count changes. A plain Vulkan cube view
    // has exactly six layers, so 12 need a cube array view.
    view.arraySize = 12;
    std::unique_ptr<RenderTextureView> cubeArray = texture->createTextureView(view);
    EXPECT_NE(static_cast<VulkanTextureView*>(cubeArray.get())->vk, VK_NULL_HANDLE);
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    // Layers 10 and 11 are all that follow this start in a 12-layer texture. The mip range set
    // above still applies, so this view has to clamp in both directions.
    view.arraySlice = 10;
    view.arraySize = 8; // only 2 layers remain: a 2D array view
    // Red and blue are exchanged, and alpha gets a raw number through a cast. The view must be
    // created even with that value.
    view.componentMapping = {RenderSwizzle::B, RenderSwizzle::G, RenderSwizzle::R, RenderSwizzle(7)};
    std::unique_ptr<RenderTextureView> array = texture->createTextureView(view);
    EXPECT_NE(static_cast<VulkanTextureView*>(array.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanResourcesTest, PoolPlacesBuffersAndTextures) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    std::unique_ptr<RenderPool> pool = device()->createPool(poolDesc);
    ASSERT_NE(static_cast<VulkanPool*>(pool.get())->vk, nullptr);
    // Declared after its pool, so it is destroyed first when the test ends. Resources placed in a
    // pool have to be gone before the pool is.
    std::unique_ptr<RenderBuffer> buffer =
        pool->createBuffer(RenderBufferDesc::make(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT));
    EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->pool, pool.get());
    void* mapped = buffer->map();
    ASSERT_NE(mapped, nullptr);
    std::memset(mapped, 0x5A, 256);
    buffer->unmap();
    EXPECT_NE(buffer->map(), nullptr); // mappable again after an unmap
    buffer->unmap();

    // The texture gets a second pool because the first serves the UPLOAD heap, which is for memory
    // the CPU writes.
    RenderPoolDesc texturePoolDesc;
    texturePoolDesc.heapType = RenderHeapType::DEFAULT;
    std::unique_ptr<RenderPool> texturePool = device()->createPool(texturePoolDesc);
    std::unique_ptr<RenderTexture> texture =
        texturePool->createTexture(RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<VulkanTexture*>(texture.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanResourcesTest, DescriptorNumbersFollowRangesAndStopAtTheEnd) {
    // Each range gives a type, a count and a binding. Descriptor numbers run on across ranges
    // regardless of binding: counts 2, 3 and 4 give first numbers 0, 2 and 5, and nine descriptors
    // in total.
    RenderDescriptorRange ranges[3];
    ranges[0] = {RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr};
    ranges[1] = {RenderDescriptorRangeType::STRUCTURED_BUFFER, 3, 1, nullptr};
    ranges[2] = {RenderDescriptorRangeType::CONSTANT_BUFFER, 4, 2, nullptr};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 3;
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(desc);
    auto* vs = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vs->vk, VK_NULL_HANDLE);
    const VulkanDescriptorSetLayout& layout = *vs->setLayout;
    struct Row {
        uint32_t number;
        int32_t range;
        uint32_t element;
    };
    // Covers the first and last number of each range, then two past the end. Number 4 falls in
    // range 1, which starts at 2, so its element is 4 - 2 = 2. Numbers from 9 up belong to no
    // range and give -1.
    const Row rows[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {4, 1, 2}, {5, 2, 0}, {8, 2, 3}, {9, -1, 0}, {1000, -1, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(layout.rangeOf(row.number), row.range) << row.number;
        // A range of -1 must not be used as an index into rangeFirstIndex.
        if (row.range >= 0) {
            EXPECT_EQ(row.number - layout.rangeFirstIndex[row.range], row.element);
        }
    }

    std::unique_ptr<RenderBuffer> constants =
        device()->createBuffer(RenderBufferDesc::make(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT));
    std::unique_ptr<RenderBuffer> storage =
        device()->createBuffer(RenderBufferDesc::make(256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    testing::internal::CaptureStderr();
    // These numbers fall in the two constant buffer ranges, and 2 to 4 in the structured one. Each
    // buffer was created with the usage flag its descriptor type needs.
    for (uint32_t i : {0u, 1u, 5u, 6u, 7u, 8u})
        set->setBuffer(i, constants.get());
    for (uint32_t i : {2u, 3u, 4u})
        set->setBuffer(i, storage.get(), 0);
    set->setBuffer(9, constants.get()); // past the end: refused, not written into anything
    set->setBuffer(3, nullptr);         // a null resource writes nothing
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole output also proves that the valid writes and the null write print
    // nothing.
    EXPECT_EQ(err, "Descriptor index 9 is past the end of a set of 9 descriptors.\n");
}

TEST_F(VulkanResourcesTest, EmptySetsAndEmptyRangesAreValid) {
    RenderDescriptorSetDesc empty;
    std::unique_ptr<RenderDescriptorSet> emptySet = device()->createDescriptorSet(empty);
    EXPECT_NE(static_cast<VulkanDescriptorSet*>(emptySet.get())->vk, VK_NULL_HANDLE);
    RenderDescriptorRange ranges[2];
    // A count of 0 consumes no numbers, so both ranges start at number 0. The lookup has to pass
    // over the empty one and return range 1.
    ranges[0] = {RenderDescriptorRangeType::TEXTURE, 0, 0, nullptr};
    ranges[1] = {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 1, nullptr};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(desc);
    auto* vs = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vs->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vs->setLayout->rangeOf(0), 1) << "an empty range owns no descriptor number";

    // The set descriptions are copied but still point to the local ranges array, which must live
    // until the pipeline layout is built.
    RenderDescriptorSetDesc setDescs[2] = {desc, empty};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = setDescs;
    layoutDesc.descriptorSetDescsCount = 2;
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(layoutDesc);
    auto* vl = static_cast<VulkanPipelineLayout*>(layout.get());
    EXPECT_NE(vl->vk, VK_NULL_HANDLE);
    // Shaders address sets by position, so leaving out an empty set would shift the index of any
    // set after it.
    EXPECT_EQ(vl->descriptorSetLayouts.size(), 2u) << "a set with no ranges still takes its index";
}

TEST_F(VulkanResourcesTest, ImmutableSamplersAndFormattedViewsBuild) {
    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    samplerDesc.addressU = RenderTextureAddressMode::BORDER;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    samplerDesc.comparisonEnabled = true;
    samplerDesc.comparisonFunc = RenderComparisonFunction::GREATER;
    std::unique_ptr<RenderSampler> sampler = device()->createSampler(samplerDesc);
    ASSERT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);

    // The array needs one entry per descriptor in the range, here two, and the same sampler may
    // fill both. Vulkan requires immutable samplers to outlive the sets using them, which holds
    // because the sampler is declared before the set.
    const RenderSampler* samplers[] = {sampler.get(), sampler.get()};
    RenderDescriptorRange ranges[2];
    ranges[0] = {RenderDescriptorRangeType::SAMPLER, 2, 0, samplers};
    ranges[1] = {RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 1, nullptr};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(desc);
    ASSERT_NE(static_cast<VulkanDescriptorSet*>(set.get())->vk, VK_NULL_HANDLE);

    std::unique_ptr<RenderBuffer> texels =
        device()->createBuffer(RenderBufferDesc::make(64, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED));
    std::unique_ptr<RenderBufferFormattedView> view = texels->createBufferFormattedView(RenderFormat::R32_UINT);
    ASSERT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
    // The samplers take numbers 0 and 1, so the formatted buffer is number 2. Such a descriptor is
    // written from the typed view, here 64 / 4 = 16 texels of R32_UINT, which is why the view
    // accompanies the buffer.
    set->setBuffer(2, texels.get(), 0, nullptr, view.get());
}

} // namespace
