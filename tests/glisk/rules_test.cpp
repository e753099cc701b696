// Decisions of the graphics layer that need no device: format tables, mappings, device and
// queue-family choice, clipping, barrier stages, timestamps and ray-tracing layouts.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "glisk/vulkan/render_vulkan.h"
#include "glisk/vulkan/render_vulkan_rules.h"

using namespace glisk;

namespace {

// Feeds literal inputs to the format tables, mappings and choice rules and compares the results
// with literal expectations, so no device is created. Larger cases are arrays of rows walked by a
// loop that usually puts the row's label or format number into the failure message. The tests
// share no state and can run in any order. F converts a raw number without a range check, which
// lets the tables probe numbers such as 1000 that have no entry.
RenderFormat F(uint32_t v) { return RenderFormat(v); }

TEST(GliskFormats, ElementSizeByFormatNumber) {
    struct Row {
        uint32_t first, last, size;
    };
    // The ranges are inclusive and together cover 0 to 75 without a gap, so a format moved to
    // another size shows up. For the block-compressed numbers 54 to 74 the size is that of one 4x4
    // block, not of a texel. Numbers without an entry, such as 0 and 1000, give 1 rather than 0.
    const Row rows[] = {{1, 4, 16},  {5, 8, 12},   {9, 18, 8},  {19, 32, 4}, {33, 33, 8},
                        {34, 36, 4}, {37, 48, 2},  {49, 53, 1}, {54, 56, 8}, {57, 62, 16},
                        {63, 65, 8}, {66, 74, 16}, {0, 0, 1},   {75, 75, 1}, {1000, 1000, 1}};
    for (const Row& row : rows) {
        // The bound is inclusive, so a row ending at 0xFFFFFFFF would make v wrap to 0 and the
        // loop would not end.
        for (uint32_t v = row.first; v <= row.last; v++)
            EXPECT_EQ(RenderFormatSize(F(v)), row.size) << "format " << v;
    }
}

TEST(GliskFormats, VulkanTableTellingRows) {
    struct Row {
        uint32_t format;
        uint32_t vk;
    };
    // The mapping cannot be inverted: 1 and 2 share a Vulkan format, as do 54 and 55, and 69 and
    // 70. Formats 17 and 18 have an element size of 8 but no Vulkan counterpart, so they give 0,
    // VK_FORMAT_UNDEFINED, just like numbers past the table. The row with 0xFFFFFFFF checks that
    // the largest input is also caught.
    const Row rows[] = {{0, 0},
                        {1, 109},
                        {2, 109},
                        {20, 37},
                        {24, 44},
                        {32, 126},
                        {33, 130},
                        {44, 124},
                        {54, 133},
                        {55, 133},
                        {74, 146},
                        {17, 0},
                        {18, 0},
                        {75, 0},
                        {0xFFFFFFFF, 0},
                        {70, VK_FORMAT_BC6H_UFLOAT_BLOCK},
                        {69, VK_FORMAT_BC6H_UFLOAT_BLOCK},
                        {71, VK_FORMAT_BC6H_SFLOAT_BLOCK},
                        {19, VK_FORMAT_R8G8B8A8_UNORM},
                        {31, VK_FORMAT_R32_SFLOAT},
                        {42, VK_FORMAT_R16_SFLOAT},
                        {49, VK_FORMAT_R8_UNORM},
                        {56, VK_FORMAT_BC1_RGBA_SRGB_BLOCK}};
    for (const Row& row : rows)
        EXPECT_EQ(uint32_t(toVk(F(row.format))), row.vk) << "format " << row.format;
}

TEST(GliskFormats, DxgiTableTellingRows) {
    struct Row {
        uint32_t format;
        uint32_t dxgi;
    };
    // Unlike the Vulkan conversion, this one tells format 0 from a number past the table: 0 gives
    // 0, while 75 gives 0xFFFFFFFF. The numbering also departs from DXGI's own, as 19 becomes 27.
    const Row rows[] = {{0, 0},   {1, 1},   {19, 27}, {24, 87}, {33, 19}, {34, 41},
                        {44, 55}, {53, 64}, {54, 70}, {65, 81}, {74, 99}, {75, 0xFFFFFFFF}};
    for (const Row& row : rows)
        EXPECT_EQ(RenderFormatToDXGI(F(row.format)), row.dxgi) << "format " << row.format;
}

TEST(GliskFormats, DepthAndBlockFormats) {
    // Walking the whole range checks the negative answers too, so a format wrongly reported as
    // depth or compressed fails as surely as a missed one.
    for (uint32_t v = 0; v < RenderFormatCount; v++) {
        // The depth formats are not contiguous, so a range test cannot replace this list, while
        // the compressed formats form the single range 54 to 74.
        const bool depth = v == 32 || v == 33 || v == 44;
        EXPECT_EQ(RenderFormatIsDepth(F(v)), depth) << v;
        EXPECT_EQ(RenderFormatIsBlockCompressed(F(v)), v >= 54 && v <= 74) << v;
    }
}

TEST(GliskMappings, EnumerationsMinusOneAndInvalidOutsideTheTable) {
    EXPECT_EQ(toVk(RenderComparisonFunction::NEVER), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(toVk(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
    // UNKNOWN has no Vulkan operation. The result is the value of Vulkan's MAX_ENUM constants,
    // which cannot be confused with a real operation such as VK_COMPARE_OP_NEVER, whose value is
    // 0.
    EXPECT_EQ(uint32_t(toVk(RenderComparisonFunction::UNKNOWN)), 0x7FFFFFFFu);
    EXPECT_EQ(toVk(RenderStencilOp::DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(toVk(RenderBlendOperation::MAX), VK_BLEND_OP_MAX);
    EXPECT_EQ(toVk(RenderPrimitiveTopology::TRIANGLE_FAN), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
    EXPECT_EQ(uint32_t(toVk(RenderPrimitiveTopology(7))), 0x7FFFFFFFu);
    EXPECT_EQ(toVk(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(toVk(RenderBlend::BLEND_FACTOR), VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(toVk(RenderLogicOperation::EQUIV), VK_LOGIC_OP_EQUIVALENT);
    EXPECT_EQ(toVk(RenderLogicOperation::NOOP), VK_LOGIC_OP_NO_OP);
    // The fallback differs by enumeration: an unknown front face becomes the usable value
    // clockwise instead of the invalid marker.
    EXPECT_EQ(toVk(RenderFrontFace::UNKNOWN), VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(toVk(RenderFrontFace::COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE);
    EXPECT_EQ(toVk(RenderCullMode::BACK), VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(toVk(RenderTextureAddressMode::MIRROR_ONCE), VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    EXPECT_EQ(toVk(RenderBorderColor::OPAQUE_WHITE), VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    // Formatted buffers are bound as texel buffers, which Vulkan accesses through a buffer view,
    // whereas the byte-address buffer above is a plain storage buffer.
    EXPECT_EQ(toVk(RenderDescriptorRangeType::FORMATTED_BUFFER), VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // A layout number without a mapping falls back to UNDEFINED. As the old layout of a
    // transition, that value lets Vulkan discard the image's contents.
    EXPECT_EQ(toVk(RenderTextureLayout(11)), VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST(GliskMappings, SwizzlesAndStagesAndIndexTypes) {
    EXPECT_EQ(toVk(RenderSwizzle::ZERO), VK_COMPONENT_SWIZZLE_ZERO);
    EXPECT_EQ(toVk(RenderSwizzle::A), VK_COMPONENT_SWIZZLE_A);
    // A swizzle without a mapping leaves the channel as it is.
    EXPECT_EQ(toVk(RenderSwizzle(7)), VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::PIXEL | RenderShaderStageFlag::VERTEX),
              VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_VERTEX_BIT));
    // A bit that names no known stage is dropped, so a mask made only of such bits becomes empty.
    EXPECT_EQ(toVkShaderStages(0x100), 0u);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::CALLABLE), VkShaderStageFlags(VK_SHADER_STAGE_CALLABLE_BIT_KHR));
    EXPECT_EQ(toVkIndexType(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVkIndexType(RenderFormat::R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    // Only integer formats can index vertices. A 16-bit float has the right size but still gives
    // the invalid marker.
    EXPECT_EQ(toVkIndexType(RenderFormat::R16_FLOAT), VK_INDEX_TYPE_MAX_ENUM);
}

TEST(GliskMappings, BufferUsageByFlagsAndHeap) {
    // The usage combines bits from the buffer flags with bits from the heap: an upload heap adds
    // transfer source, a readback heap transfer destination, and the default heap both. The last
    // argument permits the device-address bit, which this constant buffer receives.
    const VkBufferUsageFlags constantUpload = toVkBufferUsage(RenderBufferFlag::CONSTANT, RenderHeapType::UPLOAD, true);
    EXPECT_EQ(constantUpload, VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                 VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT));
    EXPECT_FALSE(toVkBufferUsage(RenderBufferFlag::CONSTANT, RenderHeapType::UPLOAD, false) &
                 VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    // Permission alone does not add the device-address bit: a vertex buffer in the default heap
    // goes without it even when the last argument is true.
    EXPECT_FALSE(toVkBufferUsage(RenderBufferFlag::VERTEX, RenderHeapType::DEFAULT, true) &
                 VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    // FORMATTED together with STORAGE adds the storage texel bit to the uniform texel bit. The
    // UNKNOWN heap contributes no transfer bits.
    EXPECT_EQ(toVkBufferUsage(RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE, RenderHeapType::UNKNOWN, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
    // UNORDERED_ACCESS contributes no usage bit here, so only the bit from the readback heap
    // remains.
    EXPECT_EQ(toVkBufferUsage(RenderBufferFlag::UNORDERED_ACCESS, RenderHeapType::READBACK, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    EXPECT_EQ(toVkBufferUsage(RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, RenderHeapType::DEFAULT, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT));
}

TEST(GliskDeviceChoice, NameWinsElseFirstBestScore) {
    const VkPhysicalDeviceType I = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, D = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                               O = VK_PHYSICAL_DEVICE_TYPE_OTHER, C = VK_PHYSICAL_DEVICE_TYPE_CPU;
    struct Row {
        const char* label;
        std::vector<VulkanDeviceCandidate> devices;
        std::string preferred;
        int32_t chosen;
    };
    // The expected value is an index into the candidates, or -1 when none qualifies. Without a
    // matching name, discrete ranks above integrated and integrated above CPU, and a tie goes to
    // the earlier entry. A device of type OTHER is taken only by name, and one of an unrecognised
    // type is skipped even when named, which is why the "weird" row ends at the CPU.
    const Row rows[] = {
        {"integrated and discrete: discrete", {{"igpu", I}, {"dgpu", D}}, "", 1},
        {"integrated named", {{"igpu", I}, {"dgpu", D}}, "igpu", 0},
        {"two discrete: the first", {{"d1", D}, {"d2", D}}, "", 0},
        {"two discrete, second named", {{"d1", D}, {"d2", D}}, "d2", 1},
        {"other only by name", {{"other", O}}, "", -1},
        {"other named", {{"other", O}, {"cpu", C}}, "other", 0},
        {"cpu alone", {{"llvmpipe", C}}, "", 0},
        {"unknown name: best", {{"cpu", C}, {"igpu", I}}, "missing", 1},
        {"unknown type skipped", {{"weird", VkPhysicalDeviceType(42)}, {"cpu", C}}, "weird", 1},
        {"none", {}, "", -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vulkanChoosePhysicalDevice(row.devices, row.preferred), row.chosen) << row.label;
}

TEST(GliskDeviceChoice, QueueFamiliesPreferFewestFlags) {
    const VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                       S = VK_QUEUE_SPARSE_BINDING_BIT;
    struct Row {
        const char* label;
        std::vector<VkQueueFamilyProperties> families;
        uint32_t expected[3];
    };
    auto fam = [](VkQueueFlags flags, uint32_t count) { return VkQueueFamilyProperties{flags, count, 0, {1, 1, 1}}; };
    // The expected triple is graphics, compute, copy. In the second row compute can use families 0
    // and 1 and takes 1, which has fewer flags; copy can use all three and takes 2, which has one
    // flag. At equal flags a larger queue count comes before avoiding a family already chosen, so
    // in the fourth row compute and copy both take family 2.
    const Row rows[] = {
        {"one family for all", {fam(G | C | T, 1)}, {0, 0, 0}},
        {"dedicated compute and copy", {fam(G | C | T | S, 1), fam(C | T, 2), fam(T, 1)}, {0, 1, 2}},
        {"copy prefers unmarked family of equal flags", {fam(G | C | T, 1), fam(C | T, 1), fam(C | T, 1)}, {0, 1, 2}},
        {"more queues win at equal flags", {fam(G | C | T, 1), fam(C | T, 1), fam(C | T, 4)}, {0, 2, 2}},
        {"no candidate gives family 0", {fam(T, 1)}, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        // The 99s make an output that the function failed to write visible, since 0 is a
        // legitimate answer.
        uint32_t out[3] = {99, 99, 99};
        vulkanChooseQueueFamilies(row.families.data(), uint32_t(row.families.size()), out);
        EXPECT_EQ(out[0], row.expected[0]) << row.label;
        EXPECT_EQ(out[1], row.expected[1]) << row.label;
        EXPECT_EQ(out[2], row.expected[2]) << row.label;
    }
    const uint32_t attached[4] = {2, 1, 1, 3};
    // Queues 1 and 2 tie at one attachment, and the lower index wins.
    EXPECT_EQ(vulkanLeastUsedQueue(attached, 4), 1u);
}

TEST(GliskSwapChainRules, TextureCountClampsToTheSurface) {
    EXPECT_EQ(vulkanSwapChainTextureCount(3, 2, 0), 2u);
    // A request of 1 is raised to the surface minimum of 2, and the request of 9 below is lowered
    // to the maximum of 8.
    EXPECT_EQ(vulkanSwapChainTextureCount(1, 2, 8), 2u);
    EXPECT_EQ(vulkanSwapChainTextureCount(3, 2, 8), 3u);
    EXPECT_EQ(vulkanSwapChainTextureCount(9, 2, 8), 8u);
    // Immediate mode needs the first argument false and the second true. The other combinations
    // tested use FIFO, the mode Vulkan requires every presentable surface to support.
    EXPECT_EQ(vulkanPresentMode(false, false), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(vulkanPresentMode(false, true), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(vulkanPresentMode(true, true), VK_PRESENT_MODE_FIFO_KHR);
}

TEST(GliskRecordingRules, RectanglesClipToTheTarget) {
    struct Row {
        RenderRect rect;
        int32_t w, h;
        VkRect2D expected;
    };
    // Rectangles are given as left, top, right, bottom and returned as offset and extent, so {10,
    // 20, 30, 60} becomes 20 by 40 at (10, 20). In the third row the right edge is cut to 1280,
    // left of the start at 1300. The width must then stop at 0, because VkRect2D extents are
    // unsigned and -20 would become huge. The inverted rectangle in the fourth row ends empty for
    // the same reason.
    const Row rows[] = {
        {{-10, -10, 5000, 5000}, 1280, 720, {{0, 0}, {1280, 720}}},       {{10, 20, 30, 60}, 1280, 720, {{10, 20}, {20, 40}}},
        {{1300, 10, 1400, 20}, 1280, 720, {{1300, 10}, {0, 10}}},         {{50, 50, 40, 40}, 100, 100, {{50, 50}, {0, 0}}},
        {{0, 0, 100, 100}, 2147483647, 2147483647, {{0, 0}, {100, 100}}},
    };
    for (const Row& row : rows) {
        const VkRect2D r = vulkanClipRect(row.rect, row.w, row.h);
        EXPECT_EQ(r.offset.x, row.expected.offset.x);
        EXPECT_EQ(r.offset.y, row.expected.offset.y);
        EXPECT_EQ(r.extent.width, row.expected.extent.width);
        EXPECT_EQ(r.extent.height, row.expected.extent.height);
    }
}

TEST(GliskRecordingRules, BarrierStageMasks) {
    EXPECT_EQ(vulkanSourceStages(RenderBarrierStage::NONE, true, true), 0u);
    // The mask 0x78E joins indirect draw, vertex input, vertex and fragment shaders, both
    // depth-test stages and colour output. The two flags add geometry and ray-tracing stages only
    // on request, since Vulkan forbids naming stages whose feature is not enabled.
    EXPECT_EQ(vulkanSourceStages(RenderBarrierStage::GRAPHICS, false, false), 0x78Eu);
    EXPECT_EQ(vulkanSourceStages(RenderBarrierStage::GRAPHICS, true, false), 0x78Eu | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT);
    EXPECT_EQ(vulkanSourceStages(RenderBarrierStage::COMPUTE, false, false), 0x800u);
    EXPECT_EQ(vulkanSourceStages(RenderBarrierStage::COMPUTE, false, true), 0x800u | 0x2200000u);
    // COPY covers transfer and host stages, 0x1000 and 0x4000. The destination mask adds bottom of
    // pipe, 0x2000, which also keeps the destination for NONE from being zero.
    EXPECT_EQ(vulkanSourceStages(RenderBarrierStage::COPY, false, false), 0x5000u);
    EXPECT_EQ(vulkanDestinationStages(RenderBarrierStage::COPY, false, false), 0x7000u);
    EXPECT_EQ(vulkanDestinationStages(RenderBarrierStage::NONE, false, false), uint32_t(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
}

TEST(GliskRecordingRules, TimestampsInFixedPoint) {
    EXPECT_EQ(vulkanTimestampPeriodFixed(1.0f), 65536u);
    EXPECT_EQ(vulkanTimestampToNanoseconds(1000, vulkanTimestampPeriodFixed(1.0f)), 1000u);
    // The period is stored with 16 fraction bits, so 2.5 becomes 163840, and 1000 * 163840 shifted
    // right by 16 is 2500. In the last case the product reaches 2^78 before the shift, far beyond
    // 64 bits.
    EXPECT_EQ(vulkanTimestampToNanoseconds(1000, vulkanTimestampPeriodFixed(2.5f)), 2500u);
    // The 128-bit product keeps large tick counts exact.
    EXPECT_EQ(vulkanTimestampToNanoseconds(1ull << 60, vulkanTimestampPeriodFixed(4.0f)), 1ull << 62);
}

TEST(GliskRecordingRules, BlockCompressedCopiesRoundRowsToBlocks) {
    // Vulkan counts a buffer row in texels and requires a multiple of the block width for
    // compressed formats, so 10 rounds up to 12, which is three blocks. Uncompressed rows stay
    // unchanged.
    EXPECT_EQ(vulkanCopyRowUnits(10, RenderFormat::BC1_UNORM), 12u);
    EXPECT_EQ(vulkanCopyRowUnits(6, RenderFormat::BC7_UNORM_SRGB), 8u);
    EXPECT_EQ(vulkanCopyRowUnits(10, RenderFormat::R8G8B8A8_UNORM), 10u);
}

TEST(GliskPipelineRules, SampleLocationsAndDepthBias) {
    // Positions run from -8 to 7 in sixteenths of a pixel around its centre, so -8 / 16 + 0.5 is 0
    // and 7 / 16 + 0.5 is 0.9375. The other arguments are the lowest and highest coordinates
    // allowed.
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
    EXPECT_FALSE(vulkanDepthBiasEnabled(0, 0.0f, 0.0f));
    EXPECT_TRUE(vulkanDepthBiasEnabled(1, 0.0f, 0.0f));
    // NaN compares unequal to zero, so it counts as a bias that is set. A negative value does too.
    EXPECT_TRUE(vulkanDepthBiasEnabled(0, std::numeric_limits<float>::quiet_NaN(), 0.0f));
    EXPECT_TRUE(vulkanDepthBiasEnabled(0, 0.0f, -0.5f));
}

TEST(GliskPipelineRules, SpecialisationEntriesArePackedWords) {
    const RenderSpecConstant constants[] = {{7, 70}, {2, 20}, {9, 90}};
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    // Entry i describes word i of the data, at byte offset 4 * i. Input order is kept rather than
    // sorted by constant ID, so ID 2 stays second, at offset 4.
    vulkanSpecialization(constants, 3, entries, data);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].constantID, 7u);
    EXPECT_EQ(entries[1].offset, 4u);
    EXPECT_EQ(entries[2].offset, 8u);
    EXPECT_EQ(entries[2].size, 4u);
    EXPECT_EQ(data, (std::vector<uint32_t>{70, 20, 90}));
}

TEST(GliskRaytracingRules, TriangleCountsAndInstanceRecords) {
    RenderBottomLevelASMesh mesh;
    mesh.vertexCount = 7;
    // Without an index buffer the vertices are taken in threes: 7 / 3 gives 2 and the leftover
    // vertex is ignored.
    EXPECT_EQ(vulkanMeshTriangleCount(mesh), 2u);
    // The pointer refers to no object. The count may only test whether an index buffer is present,
    // and dereferencing it would crash.
    RenderBuffer* fakeIndexBuffer = reinterpret_cast<RenderBuffer*>(uintptr_t(16));
    mesh.indexBuffer = RenderBufferReference(fakeIndexBuffer);
    mesh.indexCount = 9;
    EXPECT_EQ(vulkanMeshTriangleCount(mesh), 3u);

    RenderTopLevelASInstance instance;
    // These values are wider than their fields on purpose, to show that excess bits are cut off
    // before packing. The ID keeps 0x345678, the mask 0xFF and the flags 0x04, so nothing spills
    // into the neighbouring field.
    instance.instanceID = 0x12345678;
    instance.instanceMask = 0x1FF;
    instance.instanceContributionToHitGroupIndex = 0xABCDEF01;
    instance.flags = 0x104;
    instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
    // The record stores three rows of four floats, so element [2][3] lands at index 2 * 4 + 3 =
    // 11.
    instance.transform[2][3] = 5.0f;
    uint8_t record[64];
    vulkanWriteInstanceRecord(instance, 0x1122334455667788ull, record);
    float transform[12];
    std::memcpy(transform, record, 48);
    EXPECT_EQ(transform[0], 1.0f);
    EXPECT_EQ(transform[11], 5.0f);
    uint32_t words[2];
    std::memcpy(words, record + 48, 8);
    EXPECT_EQ(words[0], 0xFF345678u); // 24-bit id, mask in the top byte
    EXPECT_EQ(words[1], 0x04CDEF01u); // 24-bit hit-group offset, flags in the top byte
    uint64_t address;
    // The acceleration structure address fills the last 8 bytes of the 64-byte record, after 48
    // bytes of transform and two packed words.
    std::memcpy(&address, record + 56, 8);
    EXPECT_EQ(address, 0x1122334455667788ull);
}

TEST(GliskRaytracingRules, ShaderBindingTableRegionsFollowEachOther) {
    const RenderPipelineProgram programs[3] = {{0}, {1}, {2}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {programs, 1};
    groups.hitGroup = {programs + 1, 2};
    RenderShaderBindingGroupsInfo info;
    uint64_t tableSize = 0;
    // Each 32-byte handle takes a 64-byte stride, so one ray generation record uses 64 bytes and
    // two hit groups use 128.
    const uint32_t stride = vulkanShaderBindingTableLayout(groups, 32, 32, 64, info, tableSize);
    EXPECT_EQ(stride, 64u);
    EXPECT_EQ(info.rayGen.startOffset, 0u);
    EXPECT_EQ(info.rayGen.size, 64u);
    EXPECT_EQ(info.miss.startOffset, 0u); // an empty group is all zero even after raygen records
    EXPECT_EQ(info.miss.size, 0u);
    EXPECT_EQ(info.miss.stride, 0u);
    // The empty miss group takes no space, so the hit groups start right after the ray generation
    // record.
    EXPECT_EQ(info.hitGroup.startOffset, 64u);
    EXPECT_EQ(info.hitGroup.size, 128u);
    EXPECT_EQ(info.callable.size, 0u);
    // The records take 64 + 128 = 192 bytes, and the table is 64 bytes larger than that.
    EXPECT_EQ(tableSize, 256u);
    // A size of 20 rounds up to 32, the next multiple of 16, and a last argument of 0 adds no
    // further rounding.
    EXPECT_EQ(vulkanShaderBindingTableLayout(groups, 20, 16, 0, info, tableSize), 32u);
}

} // namespace
