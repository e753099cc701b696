// Descriptor-set shapes built without a device: bindings, types, counts, immutable samplers and
// the descriptor indices the passes write through.
#include <gtest/gtest.h>

#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"

namespace {

using glisk::RenderDescriptorRangeType;
using Type = glisk::RenderDescriptorRangeType;

// One expected entry of a set's description. The member order matters because the tables below
// fill it by position, as in {Type::TEXTURE, 1, 1}: type first, then binding, then count.
struct Range {
    Type type;
    uint32_t binding;
    uint32_t count;
};

// Compares position by position, so the expected list must be in the order of the set's own
// ranges, not merely hold the same ones. A wrong count ends this helper before the loop can index
// past either list. That ASSERT returns from the helper alone, and the calling test goes on.
void expectRanges(const Vosk::DescriptorSetDefinition& set, const std::vector<Range>& expected) {
    const glisk::RenderDescriptorSetDesc& desc = set.description();
    ASSERT_EQ(desc.descriptorRangesCount, expected.size());
    // The trace adds the range's position to a failure, since the three checks would otherwise
    // look the same for each range.
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(desc.descriptorRanges[i].type, expected[i].type);
        EXPECT_EQ(desc.descriptorRanges[i].binding, expected[i].binding);
        EXPECT_EQ(desc.descriptorRanges[i].count, expected[i].count);
    }
}

// Sampler objects are only compared by address here: fake ones are enough.
struct FakeSampler : glisk::RenderSampler {};

// A pipeline set whose sampler sets hold distinct fake samplers, for the immutable ones.
struct FakeSamplerPipelines {
    // The samplers are filled in by the constructor below, with no device involved. This object
    // owns them, so it has to outlive the comparisons made against their addresses.
    Vosk::BuiltinPipelines pipelines{false, false};
    FakeSamplerPipelines() {
        // Ten members in each of the two sets give twenty separate allocations that live together.
        // Their addresses therefore differ, and a set that took the wrong member or the wrong
        // filter is caught by a pointer comparison.
        for (Vosk::SamplerSet* set : {&pipelines.linearSamplers, &pipelines.nearestSamplers}) {
            for (std::unique_ptr<glisk::RenderSampler>* s :
                 {&set->wrapWrap, &set->wrapMirror, &set->wrapClamp, &set->mirrorWrap, &set->mirrorMirror, &set->mirrorClamp,
                  &set->clampWrap, &set->clampMirror, &set->clampClamp, &set->borderBorder}) {
                *s = std::make_unique<FakeSampler>();
            }
        }
    }
};

// The sampler takes index 0, so the textures after it start at 1. With a null device the indices
// and the description are still filled in, and these are what the test reads.
TEST(DescriptorSets, ComposeIndicesCountDescriptorsFromTheImmutableSampler) {
    FakeSamplerPipelines fake;
    Vosk::ComposeDescriptorSet set(nullptr, &fake.pipelines);
    EXPECT_EQ(set.gSampler, 0u);
    // Listed in the order the indices should rise, so entry i must hold i + 1: gUnused is 1 and
    // gTransparent is 7. Moving a name in this list changes what the test demands.
    const uint32_t indices[] = {set.gUnused,     set.gDiffuse,    set.gDirectLight, set.gIndirectLight,
                                set.gReflection, set.gRefraction, set.gTransparent};
    for (uint32_t i = 0; i < 7; i++)
        EXPECT_EQ(indices[i], i + 1);
    const glisk::RenderDescriptorSetDesc& desc = set.description();
    // An ASSERT, because the next line reads through this pointer.
    ASSERT_NE(desc.descriptorRanges[0].immutableSampler, nullptr);
    // The field points to an array of sampler pointers, hence the [0]. The range must refer to the
    // very object held by the pipelines, not to an equal one.
    EXPECT_EQ(desc.descriptorRanges[0].immutableSampler[0], fake.pipelines.linearSamplers.clampClamp.get());
    // Starts at 1 to pass over the sampler range. The remaining ranges must not carry an immutable
    // sampler.
    for (uint32_t i = 1; i < desc.descriptorRangesCount; i++)
        EXPECT_EQ(desc.descriptorRanges[i].immutableSampler, nullptr);
}

// Up to binding 25 the index is the binding minus 1, because binding 0 is not used. The
// acceleration structure takes index 25 when present and pushes what follows up by one; without it
// the later indices are the binding minus 2. Binding 45 is thus index 44 with it and 43 without.
TEST(DescriptorSets, FramebufferRendererSetShiftsAfterTheAccelerationStructure) {
    FakeSamplerPipelines fake;
    // The numbered columns hold the descriptor index expected for that binding, and total is the
    // number of ranges. The second row is the first plus one in each of these columns.
    struct Row {
        bool accelerationStructure;
        uint32_t binding27, binding45, binding60, binding67, total;
    };
    // 66 bindings without the acceleration structure, 67 with it.
    for (const Row row : {Row{false, 25, 43, 58, 65, 66}, Row{true, 26, 44, 59, 66, 67}}) {
        SCOPED_TRACE(row.accelerationStructure);
        Vosk::FramebufferRendererDescriptorSet set(nullptr, &fake.pipelines, row.accelerationStructure);
        // These indices lie before the optional range and are the same in both rows. Nine linear
        // samplers fill 6 to 14 and nine nearest ones 15 to 23.
        EXPECT_EQ(set.FrParams, 0u);
        EXPECT_EQ(set.instanceRDPParams, 1u);
        EXPECT_EQ(set.DynamicRenderParams, 5u);
        EXPECT_EQ(set.gLinearWrapWrapSampler, 6u);
        EXPECT_EQ(set.gLinearClampClampSampler, 14u);
        EXPECT_EQ(set.gNearestWrapWrapSampler, 15u);
        EXPECT_EQ(set.gNearestClampClampSampler, 23u);
        EXPECT_EQ(set.RtParams, 24u);
        // Without the range the index stays 0, which is also the index of FrParams. The index
        // alone therefore doesn't tell whether the acceleration structure is there.
        EXPECT_EQ(set.accelerationStructure, row.accelerationStructure ? 25u : 0u);
        EXPECT_EQ(set.rawBuffers[0], row.binding27);
        EXPECT_EQ(set.rwTexture45, row.binding45);
        // Written relative to the row's columns to pin down neighbours: gShadingPosition comes
        // straight after rwTexture45, and below, gFilteredIndirectLight comes straight before
        // texture67.
        EXPECT_EQ(set.gShadingPosition, row.binding45 + 1);
        EXPECT_EQ(set.gDepth, row.binding60);
        EXPECT_EQ(set.gFilteredIndirectLight, row.binding67 - 1);
        EXPECT_EQ(set.texture67, row.binding67);

        const glisk::RenderDescriptorSetDesc& desc = set.description();
        ASSERT_EQ(desc.descriptorRangesCount, row.total);
        // Starting from 0 with a strict comparison also rejects a first range at binding 0, and a
        // repeated binding fails just as a falling one does.
        uint32_t previous = 0;
        bool sawAccelerationStructure = false;
        for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
            const glisk::RenderDescriptorRange& r = desc.descriptorRanges[i];
            EXPECT_GT(r.binding, previous) << "bindings rise in table order";
            previous = r.binding;
            EXPECT_EQ(r.count, 1u);
            // Gathered over the whole loop and compared afterwards, so the range must be found in
            // one row and be absent in the other.
            sawAccelerationStructure |= r.type == Type::ACCELERATION_STRUCTURE;
            // Eighteen sampler bindings, linear at 7 to 15 and nearest at 16 to 24. The check
            // below compares two booleans, so it fails both for a sampler range without an
            // immutable sampler and for another range that has one.
            const bool immutable = r.binding >= 7 && r.binding <= 24;
            EXPECT_EQ(r.immutableSampler != nullptr, immutable) << "binding " << r.binding;
            if (immutable) {
                const Vosk::SamplerSet& samplers =
                    r.binding < 16 ? fake.pipelines.linearSamplers : fake.pipelines.nearestSamplers;
                // The remainder restarts the count for the nearest set: bindings 7 and 16 both
                // give 0, and bindings 15 and 24 both give 8.
                EXPECT_EQ(r.immutableSampler[0], samplers.addressed((r.binding - 7) % 9)) << "binding " << r.binding;
                // borderBorder is the tenth member and has no binding in this set, so none of the
                // nine addressed samplers may be it.
                EXPECT_NE(r.immutableSampler[0], samplers.borderBorder.get());
            }
        }
        EXPECT_EQ(sawAccelerationStructure, row.accelerationStructure);
        EXPECT_EQ(desc.descriptorRanges[0].binding, 1u) << "binding 0 is not used";
    }
}

// The range's declared count stays at 8192 whatever size is asked for. The requested size travels
// separately, in boundlessRangeSize and in the array's own size.
TEST(DescriptorSets, TextureCacheArrayIsBoundlessWithEightThousandTextures) {
    // Covers an empty array, the smallest useful one and one as large as the declared count.
    for (uint32_t size : {0u, 1u, 8192u}) {
        SCOPED_TRACE(size);
        Vosk::TextureCacheDescriptorArray array(nullptr, size);
        expectRanges(array, {{Type::TEXTURE, 0, 8192}});
        EXPECT_TRUE(array.description().lastRangeIsBoundless);
        EXPECT_EQ(array.description().boundlessRangeSize, size);
        EXPECT_EQ(array.size, size);
        EXPECT_EQ(array.gTextures, 0u);
        EXPECT_EQ(array.descriptorSet, nullptr);
    }
}

// A table test: each row pairs a set built without a device with the ranges it must describe, and
// a single loop at the end checks them all. A new set needs just one more row.
TEST(DescriptorSets, ShapesOfThePassSets) {
    FakeSamplerPipelines fake;
    const Vosk::BuiltinPipelines* p = &fake.pipelines;
    // The unique_ptr makes a row movable but not copyable. The name labels failures and also picks
    // out the tile set in the loop below.
    struct Row {
        const char* name;
        std::unique_ptr<Vosk::DescriptorSetDefinition> set;
        std::vector<Range> ranges;
    };
    // Filled by push_back because the elements of an initializer list are const, and a unique_ptr
    // can't be moved out of them.
    std::vector<Row> rows;
    rows.push_back({"BicubicScaling",
                    std::make_unique<Vosk::BicubicScalingDescriptorSet>(nullptr, p),
                    {{Type::TEXTURE, 1, 1}, {Type::READ_WRITE_TEXTURE, 2, 1}, {Type::SAMPLER, 3, 1}}});
    rows.push_back({"RenderTargetDownsample",
                    std::make_unique<Vosk::RenderTargetDownsampleDescriptorSet>(nullptr),
                    {{Type::TEXTURE, 1, 1}, {Type::READ_WRITE_TEXTURE, 2, 1}}});
    rows.push_back({"FbChangesClear",
                    std::make_unique<Vosk::FbChangesClearDescriptorSet>(nullptr),
                    {{Type::READ_WRITE_STRUCTURED_BUFFER, 0, 1}}});
    rows.push_back(
        {"FbRead",
         std::make_unique<Vosk::FbReadDescriptorSet>(nullptr),
         {{Type::FORMATTED_BUFFER, 1, 1}, {Type::FORMATTED_BUFFER, 2, 1}, {Type::READ_WRITE_STRUCTURED_BUFFER, 3, 1}}});
    rows.push_back({"FramebufferTexture",
                    std::make_unique<Vosk::FramebufferTextureDescriptorSet>(nullptr),
                    {{Type::READ_WRITE_TEXTURE, 0, 1}, {Type::READ_WRITE_TEXTURE, 1, 1}, {Type::READ_WRITE_TEXTURE, 2, 1}}});
    rows.push_back({"FbReinterpret",
                    std::make_unique<Vosk::FbReinterpretDescriptorSet>(nullptr),
                    {{Type::TEXTURE, 1, 1}, {Type::TEXTURE, 2, 1}, {Type::READ_WRITE_TEXTURE, 3, 1}}});
    rows.push_back({"FbWriteBuffer",
                    std::make_unique<Vosk::FbWriteBufferDescriptorSet>(nullptr),
                    {{Type::READ_WRITE_FORMATTED_BUFFER, 1, 1}}});
    rows.push_back({"FbWriteTexture", std::make_unique<Vosk::FbWriteTextureDescriptorSet>(nullptr), {{Type::TEXTURE, 0, 1}}});
    rows.push_back({"TextureFilter",
                    std::make_unique<Vosk::TextureFilterDescriptorSet>(nullptr, p),
                    {{Type::TEXTURE, 1, 1}, {Type::READ_WRITE_TEXTURE, 2, 1}, {Type::SAMPLER, 3, 1}}});
    rows.push_back({"HistogramAverage",
                    std::make_unique<Vosk::HistogramAverageDescriptorSet>(nullptr),
                    {{Type::BYTE_ADDRESS_BUFFER, 1, 1}, {Type::READ_WRITE_TEXTURE, 2, 1}}});
    rows.push_back({"HistogramClear",
                    std::make_unique<Vosk::HistogramClearDescriptorSet>(nullptr),
                    {{Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 0, 1}}});
    rows.push_back(
        {"HistogramSet", std::make_unique<Vosk::HistogramSetDescriptorSet>(nullptr), {{Type::READ_WRITE_TEXTURE, 1, 1}}});
    rows.push_back({"LuminanceHistogram",
                    std::make_unique<Vosk::LuminanceHistogramDescriptorSet>(nullptr),
                    {{Type::TEXTURE, 1, 1}, {Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 2, 1}}});
    rows.push_back({"DrawDataModify",
                    std::make_unique<Vosk::DrawDataModifyDescriptorSet>(nullptr),
                    {{Type::FORMATTED_BUFFER, 1, 1}, {Type::READ_WRITE_STRUCTURED_BUFFER, 2, 1}}});
    {
        // Twelve formatted buffers, six structured ones and three writable ones give 21 ranges at
        // bindings 1 to 21. The loop bounds mark where the type changes.
        std::vector<Range> drawData;
        for (uint32_t b = 1; b <= 12; b++)
            drawData.push_back({Type::FORMATTED_BUFFER, b, 1});
        for (uint32_t b = 13; b <= 18; b++)
            drawData.push_back({Type::STRUCTURED_BUFFER, b, 1});
        for (uint32_t b = 19; b <= 21; b++)
            drawData.push_back({Type::READ_WRITE_STRUCTURED_BUFFER, b, 1});
        rows.push_back({"DrawData", std::make_unique<Vosk::DrawDataDescriptorSet>(nullptr), drawData});
    }
    rows.push_back({"SmoothNormal",
                    std::make_unique<Vosk::SmoothNormalDescriptorSet>(nullptr),
                    {{Type::STRUCTURED_BUFFER, 1, 1},
                     {Type::STRUCTURED_BUFFER, 2, 1},
                     {Type::STRUCTURED_BUFFER, 3, 1},
                     {Type::READ_WRITE_STRUCTURED_BUFFER, 4, 1}}});
    {
        // Four formatted, three structured and three writable buffers, ten ranges in all at
        // bindings 1 to 10.
        std::vector<Range> interpolation;
        for (uint32_t b = 1; b <= 4; b++)
            interpolation.push_back({Type::FORMATTED_BUFFER, b, 1});
        for (uint32_t b = 5; b <= 7; b++)
            interpolation.push_back({Type::STRUCTURED_BUFFER, b, 1});
        for (uint32_t b = 8; b <= 10; b++)
            interpolation.push_back({Type::READ_WRITE_STRUCTURED_BUFFER, b, 1});
        rows.push_back({"Interpolation", std::make_unique<Vosk::InterpolationDescriptorSet>(nullptr), interpolation});
    }
    rows.push_back({"Texture", std::make_unique<Vosk::TextureDescriptorSet>(nullptr), {{Type::TEXTURE, 1, 1}}});
    // This set is handed a sampler directly instead of the pipelines, so the caller picks the
    // filter. The sampler still has to show up as an immutable one.
    rows.push_back({"VideoInterface",
                    std::make_unique<Vosk::VideoInterfaceDescriptorSet>(nullptr, p->nearestSamplers.borderBorder.get()),
                    {{Type::TEXTURE, 1, 1}, {Type::SAMPLER, 2, 1}}});
    rows.push_back({"FramebufferTexturePool",
                    std::make_unique<Vosk::FramebufferTexturePoolDescriptorSet>(nullptr),
                    {{Type::TEXTURE, 1, 1}, {Type::TEXTURE, 2, 1}, {Type::TEXTURE, 3, 1}}});
    rows.push_back({"RenderTargetCopy", std::make_unique<Vosk::RenderTargetCopyDescriptorSet>(nullptr), {{Type::TEXTURE, 1, 1}}});
    rows.push_back({"PostProcess",
                    std::make_unique<Vosk::PostProcessDescriptorSet>(nullptr, p),
                    {{Type::CONSTANT_BUFFER, 0, 1},
                     {Type::TEXTURE, 1, 1},
                     {Type::TEXTURE, 2, 1},
                     {Type::TEXTURE, 3, 1},
                     {Type::SAMPLER, 4, 1}}});
    rows.push_back({"FramebufferRendererDraw",
                    std::make_unique<Vosk::FramebufferRendererDrawDescriptorSet>(nullptr),
                    {{Type::CONSTANT_BUFFER, 0, 1}, {Type::TEXTURE, 1, 1}, {Type::TEXTURE, 2, 1}}});
    rows.push_back(
        {"FramebufferRendererBuffer",
         std::make_unique<Vosk::FramebufferRendererBufferDescriptorSet>(nullptr),
         {{Type::STRUCTURED_BUFFER, 1, 1}, {Type::STRUCTURED_BUFFER, 2, 1}, {Type::READ_WRITE_STRUCTURED_BUFFER, 3, 1}}});
    {
        // Textures at bindings 0 to 7 and samplers at 8 to 15, each its own range with a count of
        // 1 instead of two ranges of eight.
        std::vector<Range> tiles;
        for (uint32_t b = 0; b < 8; b++)
            tiles.push_back({Type::TEXTURE, b, 1});
        for (uint32_t b = 8; b < 16; b++)
            tiles.push_back({Type::SAMPLER, b, 1});
        rows.push_back({"FramebufferRendererTile", std::make_unique<Vosk::FramebufferRendererTileDescriptorSet>(nullptr), tiles});
    }
    rows.push_back({"FramebufferRendererTileBuffer",
                    std::make_unique<Vosk::FramebufferRendererTileBufferDescriptorSet>(nullptr),
                    {{Type::BYTE_ADDRESS_BUFFER, 0, 1}}});
    rows.push_back({"TextureDecode",
                    std::make_unique<Vosk::TextureDecodeDescriptorSet>(nullptr),
                    {{Type::TEXTURE, 1, 1}, {Type::READ_WRITE_TEXTURE, 2, 1}}});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectRanges(*row.set, row.ranges);
        EXPECT_EQ(row.set->descriptorSet, nullptr);
        // created() holds although descriptorSet is null, so with a null device it can't be read
        // as proof that a descriptor set exists.
        EXPECT_TRUE(row.set->created());
        EXPECT_FALSE(row.set->description().lastRangeIsBoundless);
        // Immutable samplers are exactly the sampler bindings of the sets that take a sampler
        // source; the tile set's samplers are written per draw.
        for (uint32_t i = 0; i < row.set->description().descriptorRangesCount; i++) {
            const glisk::RenderDescriptorRange& r = row.set->description().descriptorRanges[i];
            const bool tileSampler = std::string(row.name) == "FramebufferRendererTile";
            // Equality of two booleans checks both directions: a sampler range must have an
            // immutable sampler unless it is in the tile set, and a range of another type must
            // have none.
            EXPECT_EQ(r.immutableSampler != nullptr, r.type == Type::SAMPLER && !tileSampler) << "binding " << r.binding;
        }
    }
}

// DrawData starts at binding 1, so index and binding differ by one: index 12 is binding 13, the
// first structured buffer, and 20 is binding 21, the last range. The tile set starts at binding 0,
// where the two agree.
TEST(DescriptorSets, IndicesCountDescriptorsNotBindings) {
    Vosk::DrawDataDescriptorSet draw(nullptr);
    EXPECT_EQ(draw.srcPos, 0u);
    EXPECT_EQ(draw.rspViewportVector, 12u);
    EXPECT_EQ(draw.dstCol, 20u);
    Vosk::FramebufferRendererTileDescriptorSet tiles(nullptr);
    EXPECT_EQ(tiles.gTileTexture[7], 7u);
    EXPECT_EQ(tiles.gTileSampler[0], 8u);
    EXPECT_EQ(tiles.gTileSampler[7], 15u);
}

// addFramebufferRendererTextureSets adds two sets either way, but their shape depends on
// descriptorIndexing: two boundless texture arrays with it, one set of 16 ranges and one
// byte-address buffer without it.
TEST(DescriptorSets, RasterTextureSetsFollowDescriptorIndexing) {
    for (bool indexing : {false, true}) {
        SCOPED_TRACE(indexing);
        glisk::RenderDeviceCapabilities capabilities;
        capabilities.descriptorIndexing = indexing;
        glisk::RenderPipelineLayoutBuilder builder;
        builder.begin();
        Vosk::addFramebufferRendererTextureSets(builder, capabilities);
        builder.end();
        // Checked before the two references below are taken, since they would otherwise index past
        // the builder's sets.
        ASSERT_EQ(builder.layoutDesc.descriptorSetDescsCount, 2u);
        const glisk::RenderDescriptorSetDesc& first = builder.layoutDesc.descriptorSetDescs[0];
        const glisk::RenderDescriptorSetDesc& second = builder.layoutDesc.descriptorSetDescs[1];
        if (indexing) {
            // Both sets must have the shape that a TextureCacheDescriptorArray of size 0
            // describes: one range of 8192, boundless, with no size chosen yet.
            for (const glisk::RenderDescriptorSetDesc* d : {&first, &second}) {
                ASSERT_EQ(d->descriptorRangesCount, 1u);
                EXPECT_EQ(d->descriptorRanges[0].count, 8192u);
                EXPECT_TRUE(d->lastRangeIsBoundless);
                EXPECT_EQ(d->boundlessRangeSize, 0u);
            }
        } else {
            // Sixteen ranges and then a single byte-address buffer are the shapes of the tile set
            // and the tile buffer set checked in ShapesOfThePassSets.
            EXPECT_EQ(first.descriptorRangesCount, 16u);
            ASSERT_EQ(second.descriptorRangesCount, 1u);
            EXPECT_EQ(second.descriptorRanges[0].type, Type::BYTE_ADDRESS_BUFFER);
        }
    }
}

TEST(SamplerSets, MembersShareOneDescriptionApartFromAddressModes) {
    using M = glisk::RenderTextureAddressMode;
    // U and V get different modes so that swapping them would show. W isn't an argument and must
    // come out as CLAMP, which is neither of the two.
    const glisk::RenderSamplerDesc d = Vosk::SamplerSet::describe(glisk::RenderFilter::LINEAR, true, M::MIRROR, M::BORDER);
    EXPECT_EQ(d.minFilter, glisk::RenderFilter::LINEAR);
    EXPECT_EQ(d.magFilter, glisk::RenderFilter::LINEAR);
    EXPECT_EQ(d.mipmapMode, glisk::RenderMipmapMode::LINEAR);
    EXPECT_EQ(d.addressU, M::MIRROR);
    EXPECT_EQ(d.addressV, M::BORDER);
    EXPECT_EQ(d.addressW, M::CLAMP);
    // -0.25 is exact in binary floating point, so comparing for equality is sound here.
    EXPECT_EQ(d.mipLODBias, -0.25f);
    EXPECT_EQ(d.maxAnisotropy, 16u);
    EXPECT_TRUE(d.anisotropyEnabled);
    EXPECT_EQ(d.comparisonFunc, glisk::RenderComparisonFunction::NEVER);
    EXPECT_FALSE(d.comparisonEnabled);
    EXPECT_EQ(d.borderColor, glisk::RenderBorderColor::OPAQUE_BLACK);
    EXPECT_EQ(d.minLOD, 0.0f);
    // The largest finite float, which leaves the mip level without a practical upper limit.
    EXPECT_EQ(d.maxLOD, 3.4028235e38f);
    EXPECT_EQ(d.shaderVisibility, glisk::RenderShaderVisibility::ALL);
}

} // namespace
