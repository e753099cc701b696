// Compute dispatches with descriptor sets, push and specialisation constants; texture sampling
// through a descriptor set; GPU timestamps; ray-tracing pipelines on a device without them.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "compute_cs.spv.h"
#include "glisk/render_builders.h"
#include "glisk/render_counters.h"
#include "sample_cs.spv.h"
#include "vulkan_test_support.h"

using namespace glisk;

namespace {

// Runs small compute programs on a Vulkan device and compares what they wrote with values
// calculated on the CPU. Data goes from an upload buffer into device-local resources, through a
// dispatch, and through a copy into a read-back buffer that is examined once the fixture's record
// has returned. Barriers between these steps order the accesses. ScaleProgram holds the pipeline
// shared by the two buffer tests, while the remaining tests check timestamps and the failure path
// of ray-tracing pipelines by their results and by the text printed to stderr.
class VulkanComputeTest : public glisk_test::VulkanTest {};

// The compute program of compute_cs.hlsl with its set (input at 0, output at 1), a push range for
// its two parameters and the multiplier 5.
struct ScaleProgram {
    // Kept after construction because the tests create their descriptor sets from it, which keeps
    // those sets compatible with the pipeline layout built from the same description.
    RenderDescriptorSetBuilder setBuilder;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> shader;
    std::unique_ptr<RenderPipeline> pipeline;

    // Builds in dependency order: the set description goes into the layout, and the layout and
    // shader go into the pipeline. The checks use EXPECT because googletest's ASSERT macros return
    // from the function and cannot be used in a constructor.
    explicit ScaleProgram(RenderDevice* device) {
        setBuilder.begin();
        // The builder returns the descriptor index that setBuffer takes later. The tests pass 0
        // and 1 directly, so these checks guard that numbering.
        EXPECT_EQ(setBuilder.addStructuredBuffer(0), 0u);
        EXPECT_EQ(setBuilder.addReadWriteStructuredBuffer(1), 1u);
        setBuilder.end();
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // The 8 bytes hold the two 32-bit words that record pushes, the addend followed by the
        // count.
        layoutBuilder.addPushConstant(0, 0, 0, 8, RenderShaderStageFlag::COMPUTE);
        EXPECT_EQ(layoutBuilder.addDescriptorSet(setBuilder), 0u);
        layoutBuilder.end();
        layout = layoutBuilder.create(device);
        shader = device->createShader(compute_cs_spirv, sizeof(compute_cs_spirv), "main", RenderShaderFormat::SPIRV);
        // Sets constant 0 to 5. The description stores only a pointer to this local, so it must
        // stay alive until createComputePipeline has been called.
        const RenderSpecConstant multiplier = {0, 5};
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.computeShader = shader.get();
        pipelineDesc.specConstants = &multiplier;
        pipelineDesc.specConstantsCount = 1;
        pipeline = device->createComputePipeline(pipelineDesc);
    }

    // Copies the upload into the input, runs the program over `count` elements with the addend,
    // and copies `count` words of the output from `outputOffset` into the read-back buffer.
    void record(RenderCommandList* list, RenderDescriptorSet* set, RenderBuffer* upload, RenderBuffer* input,
                RenderBuffer* output, uint64_t outputOffset, RenderBuffer* readback, uint32_t count, uint32_t addend) const {
        // Makes the input ready as a copy destination before the upload is written into it.
        RenderBufferBarrier toCopy(input, RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list->copyBuffer(input, upload);
        // The input changes from copy destination to shader input, so the dispatch waits for the
        // copied data, and the output becomes writable. Without the first barrier the shader could
        // read the buffer before the copy has finished.
        RenderBufferBarrier toCompute[] = {{input, RenderBufferAccess::READ}, {output, RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COMPUTE, toCompute, 2, nullptr, 0);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set, 0);
        const uint32_t params[2] = {addend, count};
        list->setComputePushConstants(0, params);
        // One group is dispatched per 64 elements, rounded up: 200 elements need (200 + 63) / 64 =
        // 4 groups, and 64 elements need exactly 1.
        list->dispatch((count + 63) / 64, 1, 1);
        // Makes the shader's writes visible to the copy below, which could otherwise read old
        // contents.
        RenderBufferBarrier toRead(output, RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        // Only the result words are copied, to the start of the read-back buffer, so the caller
        // finds element 0 at byte 0 whatever the output offset is.
        list->copyBufferRegion(RenderBufferReference(readback), RenderBufferReference(output, outputOffset), count * 4);
    }
};

// The read-back words are the inputs times the program's multiplier plus the addend.
void expectScaled(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& input, uint32_t addend) {
    // A failed assertion leaves only this helper, and the calling test carries on. Checking the
    // size first keeps the loop from reading past the end of the bytes.
    ASSERT_EQ(bytes.size(), input.size() * 4);
    for (size_t i = 0; i < input.size(); i++) {
        uint32_t value;
        std::memcpy(&value, &bytes[i * 4], 4);
        // The factor 5 repeats the specialisation constant set in ScaleProgram, so the two must
        // change together.
        ASSERT_EQ(value, input[i] * 5 + addend) << i;
    }
}

TEST_F(VulkanComputeTest, DispatchAppliesPushAndSpecialisationConstants) {
    constexpr uint32_t count = 200;
    std::vector<uint32_t> input(count);
    for (uint32_t i = 0; i < count; i++)
        input[i] = i * 3 + 1;
    std::unique_ptr<RenderBuffer> inputUpload = makeUploadBuffer(input.data(), count * 4);
    std::unique_ptr<RenderBuffer> inputBuffer =
        device()->createBuffer(RenderBufferDesc::make(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    // The extra 64 bytes make room for a view that starts 64 bytes into the buffer and still holds
    // all 200 words.
    std::unique_ptr<RenderBuffer> outputBuffer =
        device()->createBuffer(RenderBufferDesc::make(count * 4 + 64, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(count * 4);

    ScaleProgram program(device());
    std::unique_ptr<RenderDescriptorSet> set = program.setBuilder.create(device());
    set->setBuffer(0, inputBuffer.get());
    // Element 16 with a stride of 4 bytes is byte 64, the same offset that is passed to
    // program.record below. If the two differed, the copy would fetch words from the wrong place.
    RenderBufferStructuredView skipFirst = {4, 16}; // the output starts 64 bytes in
    set->setBuffer(1, outputBuffer.get(), 0, &skipFirst);
    // A compute pipeline has no named programs, so an arbitrary name gives index 0.
    EXPECT_EQ(program.pipeline->getProgram("anything").programIndex, 0u);

    record([&](RenderCommandList* list) {
        program.record(list, set.get(), inputUpload.get(), inputBuffer.get(), outputBuffer.get(), 64, readback.get(), count, 7);
    });
    // As an example, the last input is 199 * 3 + 1 = 598, and its expected output is 598 * 5 + 7 =
    // 2997.
    expectScaled(readBack(readback.get(), count * 4), input, 7);
}

// A write that names what a descriptor holds is skipped; one that names another buffer, another
// range, or a buffer made after the one it held was destroyed (which may reuse its address and
// handle) is made, and the dispatch then uses it.
TEST_F(VulkanComputeTest, DescriptorWritesOfWhatTheSetHoldsAreSkipped) {
    constexpr uint32_t count = 64;
    std::vector<uint32_t> input(count);
    for (uint32_t i = 0; i < count; i++)
        input[i] = i + 100;
    std::unique_ptr<RenderBuffer> upload = makeUploadBuffer(input.data(), count * 4);
    auto storage = [&] {
        return device()->createBuffer(RenderBufferDesc::make(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    };
    std::unique_ptr<RenderBuffer> inputBuffer = storage();
    std::unique_ptr<RenderBuffer> output = storage();
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(count * 4);
    ScaleProgram program(device());
    std::unique_ptr<RenderDescriptorSet> set = program.setBuilder.create(device());

    // The counter is not reset here and may already hold writes from earlier work, so the test
    // compares differences from a starting value.
    std::atomic<uint64_t>& writes = renderCounters().descriptorWrites;
    const uint64_t start = writes.load();
    set->setBuffer(0, inputBuffer.get());
    set->setBuffer(1, output.get());
    EXPECT_EQ(writes.load() - start, 2u);
    set->setBuffer(0, inputBuffer.get());
    set->setBuffer(1, output.get());
    EXPECT_EQ(writes.load() - start, 2u) << "the same buffers again";
    const RenderBufferStructuredView second = {4, 4};
    // This view starts at element 4, byte 16, so it differs from the range held. Going back to the
    // whole buffer is a change again, and the two calls raise the count from 2 to 4.
    set->setBuffer(1, output.get(), 0, &second);
    set->setBuffer(1, output.get());
    EXPECT_EQ(writes.load() - start, 4u) << "another range, then the whole buffer again";

    // The old buffer is destroyed before the new one is made, which gives the new one the chance
    // to receive the same address and handle. Assigning storage() directly would create the new
    // buffer first and lose that case.
    output.reset();
    output = storage();
    set->setBuffer(1, output.get());
    EXPECT_EQ(writes.load() - start, 5u) << "a buffer made after the one held was destroyed";
    // The counter alone shows only that a write was made. The dispatch shows that the set now
    // points at the new buffer, with a first result of 100 * 5 + 1 = 501.
    record([&](RenderCommandList* list) {
        program.record(list, set.get(), upload.get(), inputBuffer.get(), output.get(), 0, readback.get(), count, 1);
    });
    expectScaled(readBack(readback.get(), count * 4), input, 1);
}

TEST_F(VulkanComputeTest, SampledTextureReadsTheUploadedTexels) {
    uint8_t texels[4 * 4 * 4];
    // Multiplying by the odd number 13 gives 64 different byte values modulo 256, so swapped
    // channels or misplaced texels cannot go unnoticed.
    for (uint32_t i = 0; i < sizeof(texels); i++)
        texels[i] = uint8_t(i * 13 + 5);
    std::unique_ptr<RenderBuffer> upload = makeUploadBuffer(texels, sizeof(texels));
    std::unique_ptr<RenderTexture> texture =
        device()->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
    std::unique_ptr<RenderBuffer> output =
        device()->createBuffer(RenderBufferDesc::make(64, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    std::unique_ptr<RenderBuffer> readback = makeReadbackBuffer(64);

    RenderSamplerDesc samplerDesc;
    // Nearest filtering returns stored texels without blending neighbours, which the exact byte
    // comparison below depends on.
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    samplerDesc.mipmapMode = RenderMipmapMode::NEAREST;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    std::unique_ptr<RenderSampler> sampler = device()->createSampler(samplerDesc);

    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    setBuilder.addTexture(0);
    // An immutable sampler belongs to the set's layout, so index 1 is not written later, and
    // Vulkan requires the sampler to stay alive as long as layouts and sets that use it.
    const RenderSampler* fixed[] = {sampler.get()};
    EXPECT_EQ(setBuilder.addImmutableSampler(1, fixed, 1), 1u);
    setBuilder.addReadWriteStructuredBuffer(2);
    setBuilder.end();
    std::unique_ptr<RenderDescriptorSet> set = setBuilder.create(device());
    // The descriptor names the layout the texture will have when the shader runs. The texture is
    // not in it yet; the barrier before the dispatch brings it there.
    set->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setBuffer(2, output.get());

    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(setBuilder);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = layoutBuilder.create(device());
    std::unique_ptr<RenderShader> shader =
        device()->createShader(sample_cs_spirv, sizeof(sample_cs_spirv), "main", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    std::unique_ptr<RenderPipeline> pipeline = device()->createComputePipeline(pipelineDesc);

    record([&](RenderCommandList* list) {
        // The image must be in a copy destination layout before the upload. The later barrier to
        // SHADER_READ both waits for the copy and matches the layout in the descriptor.
        RenderTextureBarrier toCopy(texture.get(), RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(texture.get()),
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 4));
        RenderTextureBarrier toRead(texture.get(), RenderTextureLayout::SHADER_READ);
        RenderBufferBarrier toWrite(output.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, &toRead, 1);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->dispatch(1, 1, 1);
        RenderBufferBarrier toCopyOut(output.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COPY, &toCopyOut, 1, nullptr, 0);
        list->copyBuffer(readback.get(), output.get());
    });
    const std::vector<uint8_t> bytes = readBack(readback.get(), 64);
    // Sixteen texels of four bytes fill the 64-byte output, so a direct comparison checks position
    // and channel order together.
    EXPECT_EQ(std::memcmp(bytes.data(), texels, 64), 0);

    // The same texels through a view that swaps red and blue and forces alpha to one.
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    viewDesc.arraySize = 1;
    // Each entry says where the output channel comes from: red reads blue, green stays, blue reads
    // red, and alpha is the constant one.
    viewDesc.componentMapping = {RenderSwizzle::B, RenderSwizzle::IDENTITY, RenderSwizzle::R, RenderSwizzle::ONE};
    std::unique_ptr<RenderTextureView> swizzled = texture->createTextureView(viewDesc);
    // The set is changed only after the first results have been read back, because Vulkan does not
    // allow an ordinary descriptor to be updated while submitted work still uses it.
    set->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ, swizzled.get());
    record([&](RenderCommandList* list) {
        // The output was last used as a copy source and has to become writable again. The texture
        // needs no barrier, as it is still in the layout for shader reads.
        RenderBufferBarrier toWrite(output.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->dispatch(1, 1, 1);
        RenderBufferBarrier toCopyOut(output.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStage::COPY, &toCopyOut, 1, nullptr, 0);
        list->copyBuffer(readback.get(), output.get());
    });
    const std::vector<uint8_t> swizzledBytes = readBack(readback.get(), 64);
    for (uint32_t i = 0; i < 16; i++) {
        // For the first texel, bytes 5, 18, 31, 44 must come back as 31, 18, 5, 255, where 255 is
        // one in an 8-bit normalised channel.
        const uint8_t expected[4] = {texels[i * 4 + 2], texels[i * 4 + 1], texels[i * 4 + 0], 255};
        EXPECT_EQ(std::memcmp(&swizzledBytes[i * 4], expected, 4), 0) << "texel " << i;
    }
}

TEST_F(VulkanComputeTest, TimestampsMeasureASpanInNanoseconds) {
    std::unique_ptr<RenderQueryPool> pool = device()->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);
    std::unique_ptr<RenderBuffer> a = device()->createBuffer(RenderBufferDesc::make(1 << 20, RenderHeapType::DEFAULT, 0));
    std::unique_ptr<RenderBuffer> b = device()->createBuffer(RenderBufferDesc::make(1 << 20, RenderHeapType::DEFAULT, 0));
    record([&](RenderCommandList* list) {
        // Vulkan requires queries to be reset before they are written, so this comes ahead of both
        // timestamps.
        list->resetQueryPool(pool.get(), 0, 2);
        list->writeTimestamp(pool.get(), 0);
        // The buffers' contents do not matter and are left unset. The copy only gives the two
        // timestamps some work to enclose.
        RenderBufferBarrier barriers[] = {{a.get(), RenderBufferAccess::READ}, {b.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list->copyBuffer(b.get(), a.get());
        list->writeTimestamp(pool.get(), 1);
    });
    // Captured so that an error message printed while fetching the results fails the test.
    testing::internal::CaptureStderr();
    pool->queryResults();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const uint64_t* results = pool->getResults();
    // Equality is allowed because both timestamps can fall on the same tick of a coarse clock.
    EXPECT_GE(results[1], results[0]);
    // Starting the product with 10ull makes it 64-bit. The result, 10^10, would overflow a 32-bit
    // int.
    EXPECT_LT(results[1] - results[0], 10ull * 1000 * 1000 * 1000) << "a 1 MiB copy took more than 10 s";
}

TEST_F(VulkanComputeTest, RaytracingPipelineNamesProgramsEvenWithoutDeviceSupport) {
    // The expectations below describe a failed creation, so they do not apply to a device that
    // supports ray tracing.
    if (device()->getCapabilities().raytracing) GTEST_SKIP() << "covered where the device cannot trace rays";
    std::unique_ptr<RenderShader> shader =
        device()->createShader(compute_cs_spirv, sizeof(compute_cs_spirv), "main", RenderShaderFormat::SPIRV);
    // The first symbol is exported under another name, A, while B and C have no export name and go
    // by their own.
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"rayGen", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, "A", nullptr, 0},
        {"B", RenderRaytracingPipelineLibrarySymbolType::MISS, nullptr, nullptr, 0},
        {"C", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0},
    };
    RenderRaytracingPipelineLibrary library = {shader.get(), symbols, 3};
    RenderRaytracingPipelineHitGroup hitGroup = {"H", "C", nullptr, nullptr};
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = layoutBuilder.create(device());
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = &hitGroup;
    desc.hitGroupsCount = 1;
    desc.pipelineLayout = layout.get();
    desc.maxRecursionDepth = 1;
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderPipeline> pipeline = device()->createRaytracingPipeline(desc, nullptr);
    // The code 0xFFFFFFF9 is -7 as a signed number, VK_ERROR_EXTENSION_NOT_PRESENT. The comparison
    // is exact, so any other output on stderr during creation also fails.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkCreateRayTracingPipelinesKHR failed with error code 0xFFFFFFF9.\n");
    // Creation returns an object even when Vulkan refuses the pipeline. Its handle is null and it
    // has no groups, but its names can still be looked up.
    auto* rt = static_cast<VulkanRaytracingPipeline*>(pipeline.get());
    EXPECT_EQ(rt->vk, VK_NULL_HANDLE);
    EXPECT_EQ(rt->groupCount, 0u);
    // Numbering runs through the library symbols first and the hit groups after them: A is 0, B is
    // 1 and H is 2. The closest-hit symbol C takes no number of its own, since it is reached
    // through H.
    EXPECT_EQ(pipeline->getProgram("A").programIndex, 0u);
    EXPECT_EQ(pipeline->getProgram("B").programIndex, 1u);
    EXPECT_EQ(pipeline->getProgram("H").programIndex, 2u);

    RenderShaderBindingTableInfo table;
    // The three bytes are a marker: if the failing call cleared or resized the table, its size
    // would no longer be 3.
    table.tableBufferData = {1, 2, 3};
    RenderShaderBindingGroups groups;
    testing::internal::CaptureStderr();
    device()->setShaderBindingTableInfo(table, groups, pipeline.get(), nullptr);
    // Searches for part of the message only, so the test does not depend on the error code that
    // follows.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vkGetRayTracingShaderGroupHandlesKHR failed"), std::string::npos);
    EXPECT_EQ(table.tableBufferData.size(), 3u) << "a failed handle query leaves the table unchanged";
}

} // namespace
