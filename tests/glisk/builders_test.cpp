// The descriptor-set and pipeline-layout builders keep their descriptions valid as they grow.
#include <gtest/gtest.h>

#include "glisk/render_builders.h"

using namespace glisk;

namespace {

// Checks that the two builders return the right numbers and that the descriptions they publish
// stay valid. Between begin() and end() the add calls collect ranges, and after end() the tests
// read the public description struct. The second test hands finished set builders to a layout
// builder, lets them go out of scope, and then reads the sets back through the layout. Both tests
// finish with a begin() and end() pair with nothing between, so a reused builder must come back
// empty.
TEST(GliskBuilders, DescriptorSetBuilderNumbersRangesAndCopiesSamplers) {
    // The addresses are made up and are not dereferenced here. They need only be distinct and
    // non-null, so that the copied list can be recognised later.
    const RenderSampler* fakeSamplers[3] = {reinterpret_cast<const RenderSampler*>(uintptr_t(0x10)),
                                            reinterpret_cast<const RenderSampler*>(uintptr_t(0x20)),
                                            reinterpret_cast<const RenderSampler*>(uintptr_t(0x30))};
    RenderDescriptorSetBuilder builder;
    builder.begin();
    // The returned number is the count of descriptors added before the range, not its binding: 0,
    // then 0 + 1 = 1, 1 + 8 = 9 and 9 + 3 = 12.
    EXPECT_EQ(builder.addConstantBuffer(0), 0u);
    EXPECT_EQ(builder.addTexture(1, 8), 1u);
    EXPECT_EQ(builder.addImmutableSampler(2, fakeSamplers, 3), 9u);
    fakeSamplers[0] = nullptr; // the builder kept its own copy
    EXPECT_EQ(builder.addReadWriteTexture(3, 2), 12u);
    for (int i = 0; i < 50; i++)
        builder.addSampler(10 + i); // growth must not move the sampler copies
    builder.end(true, 5);
    const RenderDescriptorSetDesc& desc = builder.descriptorSetDesc;
    // Four ranges above plus the 50 samplers of the loop.
    ASSERT_EQ(desc.descriptorRangesCount, 54u);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 5u);
    EXPECT_EQ(desc.descriptorRanges[1].type, RenderDescriptorRangeType::TEXTURE);
    EXPECT_EQ(desc.descriptorRanges[1].count, 8u);
    EXPECT_EQ(desc.descriptorRanges[2].type, RenderDescriptorRangeType::SAMPLER);
    ASSERT_NE(desc.descriptorRanges[2].immutableSampler, nullptr);
    EXPECT_EQ(uintptr_t(desc.descriptorRanges[2].immutableSampler[0]), 0x10u);
    EXPECT_EQ(uintptr_t(desc.descriptorRanges[2].immutableSampler[2]), 0x30u);

    // The second begin() must drop all 54 ranges, and the pointer has to be null again, not left
    // on the old storage.
    builder.begin();
    builder.end();
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRangesCount, 0u);
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRanges, nullptr);
}

TEST(GliskBuilders, PipelineLayoutBuilderCopiesSetsWithTheirRanges) {
    const RenderSampler* fakeSampler = reinterpret_cast<const RenderSampler*>(uintptr_t(0x40));
    RenderPipelineLayoutBuilder builder;
    builder.begin(false, true);
    builder.addPushConstant(0, 0, 0, 32, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    {
        RenderDescriptorSetBuilder first;
        first.begin();
        first.addTexture(0, 4);
        first.addImmutableSampler(1, &fakeSampler, 1);
        first.end();
        EXPECT_EQ(builder.addDescriptorSet(first), 0u);
    } // the set builder is gone: the layout builder must not point into it
    // A bare description without ranges is accepted too and still takes set number 1.
    RenderDescriptorSetDesc empty;
    EXPECT_EQ(builder.addDescriptorSet(empty), 1u);
    {
        RenderDescriptorSetBuilder third;
        third.begin();
        third.addStructuredBuffer(2);
        third.end();
        EXPECT_EQ(builder.addDescriptorSet(third), 2u);
    }
    builder.addRootDescriptor(3, 0, RenderRootDescriptorType::CONSTANT_BUFFER);
    builder.end();
    const RenderPipelineLayoutDesc& desc = builder.layoutDesc;
    EXPECT_TRUE(desc.allowInputLayout);
    EXPECT_FALSE(desc.isLocal);
    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 32u);
    ASSERT_EQ(desc.descriptorSetDescsCount, 3u);
    ASSERT_EQ(desc.descriptorSetDescs[0].descriptorRangesCount, 2u);
    EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[0].count, 4u);
    // Reading through this pointer needs both the range array and the sampler list behind it to
    // have outlived `first`.
    EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[1].immutableSampler[0], fakeSampler);
    EXPECT_EQ(desc.descriptorSetDescs[1].descriptorRangesCount, 0u);
    ASSERT_EQ(desc.descriptorSetDescs[2].descriptorRangesCount, 1u);
    EXPECT_EQ(desc.descriptorSetDescs[2].descriptorRanges[0].type, RenderDescriptorRangeType::STRUCTURED_BUFFER);
    EXPECT_EQ(desc.descriptorSetDescs[2].descriptorRanges[0].binding, 2u);
    ASSERT_EQ(desc.rootDescriptorDescsCount, 1u);
    EXPECT_EQ(desc.rootDescriptorDescs[0].shaderRegister, 3u);

    builder.begin();
    builder.end();
    EXPECT_EQ(builder.layoutDesc.descriptorSetDescs, nullptr);
    EXPECT_EQ(builder.layoutDesc.pushConstantRanges, nullptr);
}

} // namespace
