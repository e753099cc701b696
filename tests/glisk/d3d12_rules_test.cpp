// Device-free decisions of the Direct3D 12 back end, checked against the enumerators and macros
// of the Direct3D 12 headers (directx-headers-dev).
//
// [SECTION] Formats, mappings, views and samplers
// [SECTION] Adapters and capabilities
// [SECTION] Descriptor sets
// [SECTION] Root signatures
// [SECTION] Resources
// [SECTION] Swap chains
// [SECTION] Command lists
// [SECTION] Graphics pipelines
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "glisk/d3d12/render_d3d12_rules.h"

using namespace glisk;

namespace {

// Checks the decisions of the Direct3D 12 back end as plain functions from descriptions to native
// structures, so no device is created. Most tests are tables: a row holds an input and the
// expected native value, a loop calls the function, and the row's label or value is printed on
// failure. Small helpers build range, set and layout descriptions that borrow the caller's
// vectors, which must therefore outlive their use. Some tests join two functions, such as set
// layouts with root signatures, because both must agree on where a descriptor lives. The barrier
// tests also carry state, since planning a barrier updates the tracked resources passed in.
RenderFormat F(uint32_t v) { return RenderFormat(v); }

// Each row's value maps to its native value.
template <typename From, typename To, size_t N, typename Map>
void expectRows(const std::pair<From, To> (&rows)[N], Map map) {
    // The row's value goes through uint64_t for the message because a scoped enumeration has no
    // stream output of its own.
    for (const auto& [from, to] : rows)
        EXPECT_EQ(map(from), to) << "value " << uint64_t(from);
}

// ============================================================================================
// [SECTION] Formats, mappings, views and samplers
// ============================================================================================

TEST(D3D12Formats, EveryFormatMapsToTheDxgiFormatOfItsName) {
    // The rows of the format list in the order of RenderFormat, each with the DXGI format it names.
    struct FormatRow {
        const char* name;
        DXGI_FORMAT dxgi;
    };
    // The format list is included with a macro that keeps two of its six columns: the name as a
    // string and the DXGI name pasted onto DXGI_FORMAT_. The table therefore follows the list by
    // itself when a format is added. The macro is undefined afterwards so that the list can be
    // included again with another definition.
    const FormatRow expected[] = {
#define GLISK_RENDER_FORMAT(value, name, bytes, dxgi, dxgiName, vulkan) {#name, DXGI_FORMAT_##dxgiName},
#include "glisk/render_formats.def"
#undef GLISK_RENDER_FORMAT
    };
    // This has to stop the test on a mismatch, because the loop below indexes the table with every
    // value up to RenderFormatCount.
    ASSERT_EQ(std::size(expected), RenderFormatCount);
    for (uint32_t v = 0; v < RenderFormatCount; v++) {
        EXPECT_EQ(toD3D12(F(v)), expected[v].dxgi) << "format " << v << " " << expected[v].name;
    }
    // The first value past the list maps to all bits set, not to DXGI_FORMAT_UNKNOWN, so a bad
    // value stays distinguishable from a format that really is unknown.
    EXPECT_EQ(uint32_t(toD3D12(F(RenderFormatCount))), 0xFFFFFFFFu);

    // Depth-stencil views and readable views pick their typed forms.
    struct Row {
        RenderFormat format;
        DXGI_FORMAT depthStencil, readable;
    };
    // One depth format can need different names by use. D32_FLOAT is viewed as itself for
    // depth-stencil and as R32_FLOAT when read, and the combined depth and stencil format becomes
    // R32_FLOAT_X8X24_TYPELESS, which exposes the depth part. The last row shows that a colour
    // format passes through both functions unchanged.
    const Row rows[] = {
        {RenderFormat::D32_FLOAT_S8_UINT, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
        {RenderFormat::D32_FLOAT, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
        {RenderFormat::D16_UNORM, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM},
        {RenderFormat::R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(toD3D12DepthStencil(row.format), row.depthStencil) << uint32_t(row.format);
        EXPECT_EQ(toD3D12Readable(row.format), row.readable) << uint32_t(row.format);
    }
}

TEST(D3D12Mappings, PipelineEnumerationsMatchTheNativeOnes) {
    using CF = RenderComparisonFunction;
    EXPECT_EQ(toD3D12(CF::NEVER), D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(toD3D12(CF::LESS_EQUAL), D3D12_COMPARISON_FUNC_LESS_EQUAL);
    EXPECT_EQ(toD3D12(CF::ALWAYS), D3D12_COMPARISON_FUNC_ALWAYS);
    // Two kinds of bad input are covered, the UNKNOWN enumerator and a number outside the
    // enumeration. Both give NEVER, so the result is a valid native value in either case.
    EXPECT_EQ(toD3D12(CF::UNKNOWN), D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(toD3D12(CF(9)), D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(toD3D12(RenderStencilOp::KEEP), D3D12_STENCIL_OP_KEEP);
    // Direct3D names the clamping form SAT and leaves the wrapping form without a suffix, so
    // AND_WRAP has to map to plain DECR and not to DECR_SAT.
    EXPECT_EQ(toD3D12(RenderStencilOp::INCREMENT_AND_CLAMP), D3D12_STENCIL_OP_INCR_SAT);
    EXPECT_EQ(toD3D12(RenderStencilOp::DECREMENT_AND_WRAP), D3D12_STENCIL_OP_DECR);
    EXPECT_EQ(toD3D12(RenderStencilOp::UNKNOWN), D3D12_STENCIL_OP_KEEP);
    EXPECT_EQ(toD3D12(RenderBlendOperation::REV_SUBTRACT), D3D12_BLEND_OP_REV_SUBTRACT);
    EXPECT_EQ(toD3D12(RenderBlendOperation::MAX), D3D12_BLEND_OP_MAX);
    // 6 is outside the enumeration and falls back to ADD, the usual blend operation.
    EXPECT_EQ(toD3D12(RenderBlendOperation(6)), D3D12_BLEND_OP_ADD);

    // The native blend numbers have a gap before BLEND_FACTOR, so the mapping cannot be a cast.
    // The last row would expose one: 18 is a real native value, D3D12_BLEND_SRC1_ALPHA, yet as a
    // RenderBlend it is out of range and must give ZERO.
    const std::pair<RenderBlend, D3D12_BLEND> blends[] = {
        {RenderBlend::ZERO, D3D12_BLEND_ZERO},
        {RenderBlend::ONE, D3D12_BLEND_ONE},
        {RenderBlend::SRC_COLOR, D3D12_BLEND_SRC_COLOR},
        {RenderBlend::INV_SRC_COLOR, D3D12_BLEND_INV_SRC_COLOR},
        {RenderBlend::SRC_ALPHA, D3D12_BLEND_SRC_ALPHA},
        {RenderBlend::INV_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA},
        {RenderBlend::DEST_ALPHA, D3D12_BLEND_DEST_ALPHA},
        {RenderBlend::INV_DEST_ALPHA, D3D12_BLEND_INV_DEST_ALPHA},
        {RenderBlend::DEST_COLOR, D3D12_BLEND_DEST_COLOR},
        {RenderBlend::INV_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR},
        {RenderBlend::SRC_ALPHA_SAT, D3D12_BLEND_SRC_ALPHA_SAT},
        {RenderBlend::BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR},
        {RenderBlend::INV_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR},
        {RenderBlend::SRC1_COLOR, D3D12_BLEND_SRC1_COLOR},
        {RenderBlend::INV_SRC1_COLOR, D3D12_BLEND_INV_SRC1_COLOR},
        {RenderBlend::SRC1_ALPHA, D3D12_BLEND_SRC1_ALPHA},
        {RenderBlend::INV_SRC1_ALPHA, D3D12_BLEND_INV_SRC1_ALPHA},
        {RenderBlend::UNKNOWN, D3D12_BLEND_ZERO},
        {RenderBlend(18), D3D12_BLEND_ZERO},
    };
    // toD3D12 is overloaded for many enumerations, so its bare name could not be deduced as the
    // Map argument. The lambda picks the overload by its parameter type.
    expectRows(blends, [](RenderBlend v) { return toD3D12(v); });

    using LO = RenderLogicOperation;
    // UNKNOWN and the out-of-range 17 both fall back to CLEAR. NOOP would look like the more
    // natural default, so a caller must not count on a bad value leaving the target alone.
    const std::pair<LO, D3D12_LOGIC_OP> logic[] = {
        {LO::CLEAR, D3D12_LOGIC_OP_CLEAR},   {LO::SET, D3D12_LOGIC_OP_SET},     {LO::COPY, D3D12_LOGIC_OP_COPY},
        {LO::NOOP, D3D12_LOGIC_OP_NOOP},     {LO::EQUIV, D3D12_LOGIC_OP_EQUIV}, {LO::OR_INVERTED, D3D12_LOGIC_OP_OR_INVERTED},
        {LO::UNKNOWN, D3D12_LOGIC_OP_CLEAR}, {LO(17), D3D12_LOGIC_OP_CLEAR}};
    expectRows(logic, [](LO v) { return toD3D12(v); });

    using P = RenderPrimitiveTopology;
    // A topology has two native forms. The pipeline state takes the broad type (point, line or
    // triangle), while the command list takes the exact topology, which is why lists and strips
    // share a type but differ in the last column.
    struct TopologyRow {
        P topology;
        D3D12_PRIMITIVE_TOPOLOGY_TYPE type;
        D3D_PRIMITIVE_TOPOLOGY native;
    };
    // The fan is the odd row. It still counts as a triangle type, so a pipeline description can be
    // formed, but its exact topology is UNDEFINED because Direct3D 12 has no separate value for it
    // among those used here.
    const TopologyRow topologies[] = {
        {P::POINT_LIST, D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT, D3D_PRIMITIVE_TOPOLOGY_POINTLIST},
        {P::LINE_LIST, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D_PRIMITIVE_TOPOLOGY_LINELIST},
        {P::LINE_STRIP, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP},
        {P::TRIANGLE_LIST, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST},
        {P::TRIANGLE_STRIP, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP},
        {P::TRIANGLE_FAN, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED},
        {P::UNKNOWN, D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED},
    };
    for (const TopologyRow& row : topologies) {
        EXPECT_EQ(toD3D12TopologyType(row.topology), row.type) << uint32_t(row.topology);
        EXPECT_EQ(toD3D12Topology(row.topology), row.native) << uint32_t(row.topology);
    }

    using T = RenderDescriptorRangeType;
    // All read-only views, acceleration structures included, share the SRV range type, and the
    // READ_WRITE kinds share UAV. Many kinds therefore collapse into one native type, and the
    // native type alone cannot tell a buffer from a texture. UNKNOWN is treated as an SRV.
    const std::pair<T, D3D12_DESCRIPTOR_RANGE_TYPE> ranges[] = {
        {T::CONSTANT_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_CBV},
        {T::FORMATTED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::TEXTURE, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::STRUCTURED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::BYTE_ADDRESS_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::READ_WRITE_FORMATTED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::READ_WRITE_TEXTURE, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::READ_WRITE_STRUCTURED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::READ_WRITE_BYTE_ADDRESS_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::ACCELERATION_STRUCTURE, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::SAMPLER, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER},
        {T::UNKNOWN, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    };
    expectRows(ranges, [](T v) { return toD3D12(v); });

    EXPECT_EQ(toD3D12(RenderRootDescriptorType::CONSTANT_BUFFER), D3D12_ROOT_PARAMETER_TYPE_CBV);
    EXPECT_EQ(toD3D12(RenderRootDescriptorType::SHADER_RESOURCE), D3D12_ROOT_PARAMETER_TYPE_SRV);
    EXPECT_EQ(toD3D12(RenderRootDescriptorType::UNORDERED_ACCESS), D3D12_ROOT_PARAMETER_TYPE_UAV);
    EXPECT_EQ(toD3D12(RenderShaderVisibility::VERTEX), D3D12_SHADER_VISIBILITY_VERTEX);
    EXPECT_EQ(toD3D12(RenderShaderVisibility::GEOMETRY), D3D12_SHADER_VISIBILITY_GEOMETRY);
    EXPECT_EQ(toD3D12(RenderShaderVisibility::PIXEL), D3D12_SHADER_VISIBILITY_PIXEL);
    // An unknown visibility widens to ALL, so the parameter can be seen by any stage instead of
    // being hidden from one that needs it.
    EXPECT_EQ(toD3D12(RenderShaderVisibility::UNKNOWN), D3D12_SHADER_VISIBILITY_ALL);
    EXPECT_EQ(toD3D12StaticBorderColor(RenderBorderColor::OPAQUE_WHITE), D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
    EXPECT_EQ(toD3D12StaticBorderColor(RenderBorderColor::OPAQUE_BLACK), D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK);
    // The fallback here is transparent black, the same colour the dynamic sampler test expects for
    // UNKNOWN, so the static and the dynamic form of a sampler agree.
    EXPECT_EQ(toD3D12StaticBorderColor(RenderBorderColor::UNKNOWN), D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
    EXPECT_EQ(toD3D12(RenderResolveMode::MIN), D3D12_RESOLVE_MODE_MIN);
    EXPECT_EQ(toD3D12(RenderResolveMode::MAX), D3D12_RESOLVE_MODE_MAX);
    EXPECT_EQ(toD3D12(RenderResolveMode::AVERAGE), D3D12_RESOLVE_MODE_AVERAGE);
    EXPECT_EQ(toD3D12(RenderCommandListType::DIRECT), D3D12_COMMAND_LIST_TYPE_DIRECT);
    EXPECT_EQ(toD3D12(RenderCommandListType::COMPUTE), D3D12_COMMAND_LIST_TYPE_COMPUTE);
    EXPECT_EQ(toD3D12(RenderCommandListType::COPY), D3D12_COMMAND_LIST_TYPE_COPY);
}

TEST(D3D12Views, ComponentMappingsEncodeAsTheHeadersDo) {
    using S = RenderSwizzle;
    struct Row {
        RenderComponentMapping mapping;
        uint32_t expected;
    };
    // IDENTITY means the component of the position it stands in: in the fourth mapping it is third
    // and so selects memory component 2. The empty mapping and the out-of-range swizzle 9 in the
    // last row behave as identity too, which makes both equal to the default mapping.
    const Row rows[] = {
        {{}, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING},
        {{S::R, S::G, S::B, S::A}, D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(0, 1, 2, 3)},
        {{S::R, S::R, S::R, S::ONE},
         D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(
             D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0, D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0,
             D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0, D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1)},
        {{S::A, S::ZERO, S::IDENTITY, S::B},
         D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(
             D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_3, D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0,
             D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_2, D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_2)},
        {{S(9), S::IDENTITY, S::IDENTITY, S::IDENTITY}, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING},
    };
    for (const Row& row : rows)
        EXPECT_EQ(d3d12ComponentMapping(row.mapping), row.expected);
    // Three bits per component from the lowest up, plus a marker at bit 12. The default is 0 + (1
    // << 3) + (2 << 6) + (3 << 9) + (1 << 12) = 0x1688.
    EXPECT_EQ(d3d12ComponentMapping({}), 0x1688u);
    // Red three times contributes nothing, and the forced one is value 5 in the top component: (5
    // << 9) + (1 << 12) = 0x1A00.
    EXPECT_EQ(d3d12ComponentMapping({S::R, S::R, S::R, S::ONE}), 0x1A00u);
}

TEST(D3D12Samplers, FilterAddressComparisonAndBorder) {
    using RF = RenderFilter;
    using M = RenderMipmapMode;
    const D3D12_FILTER_TYPE P = D3D12_FILTER_TYPE_POINT, L = D3D12_FILTER_TYPE_LINEAR;
    struct Row {
        RF minFilter, magFilter;
        M mip;
        bool anisotropy, comparison;
        D3D12_FILTER filter;
    };
    // The mixed rows use different settings for minification, magnification and mip, so swapping
    // two arguments would change the result. Unknown filters count as point. With anisotropy on,
    // the three filters no longer matter, as the NEAREST rows show, and only the choice between
    // standard and comparison remains.
    const Row rows[] = {
        {RF::NEAREST, RF::NEAREST, M::NEAREST, false, false,
         D3D12_ENCODE_BASIC_FILTER(P, P, P, D3D12_FILTER_REDUCTION_TYPE_STANDARD)},
        {RF::LINEAR, RF::LINEAR, M::LINEAR, false, false,
         D3D12_ENCODE_BASIC_FILTER(L, L, L, D3D12_FILTER_REDUCTION_TYPE_STANDARD)},
        {RF::LINEAR, RF::NEAREST, M::NEAREST, false, false,
         D3D12_ENCODE_BASIC_FILTER(L, P, P, D3D12_FILTER_REDUCTION_TYPE_STANDARD)},
        {RF::NEAREST, RF::LINEAR, M::LINEAR, false, true,
         D3D12_ENCODE_BASIC_FILTER(P, L, L, D3D12_FILTER_REDUCTION_TYPE_COMPARISON)},
        {RF::UNKNOWN, RF::UNKNOWN, M::UNKNOWN, false, false, D3D12_FILTER_MIN_MAG_MIP_POINT},
        {RF::NEAREST, RF::NEAREST, M::NEAREST, true, false,
         D3D12_ENCODE_ANISOTROPIC_FILTER(D3D12_FILTER_REDUCTION_TYPE_STANDARD)},
        {RF::NEAREST, RF::NEAREST, M::NEAREST, true, true,
         D3D12_ENCODE_ANISOTROPIC_FILTER(D3D12_FILTER_REDUCTION_TYPE_COMPARISON)},
    };
    for (const Row& row : rows) {
        RenderSamplerDesc desc;
        desc.minFilter = row.minFilter;
        desc.magFilter = row.magFilter;
        desc.mipmapMode = row.mip;
        desc.anisotropyEnabled = row.anisotropy;
        desc.comparisonEnabled = row.comparison;
        // Set in each row, although the native limit follows it only when anisotropy is enabled.
        // Otherwise the result must be 1, which the conditional below checks.
        desc.maxAnisotropy = 8;
        const D3D12_SAMPLER_DESC d = d3d12SamplerDesc(desc);
        EXPECT_EQ(d.Filter, row.filter) << int(row.minFilter) << int(row.magFilter) << int(row.mip) << row.anisotropy
                                        << row.comparison;
        EXPECT_EQ(d.MaxAnisotropy, row.anisotropy ? 8u : 1u);
    }
    // Pins the header values themselves: the comparison form is the plain anisotropic filter with
    // 0x80 added, 0x55 + 0x80 = 0xD5.
    EXPECT_EQ(D3D12_FILTER_ANISOTROPIC, 0x55);
    EXPECT_EQ(D3D12_FILTER_COMPARISON_ANISOTROPIC, 0xD5);

    using A = RenderTextureAddressMode;
    // UNKNOWN and the out-of-range 6 both fall back to WRAP, so the native field does not receive
    // a number outside its enumeration.
    const std::pair<A, D3D12_TEXTURE_ADDRESS_MODE> modes[] = {{A::WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
                                                              {A::MIRROR, D3D12_TEXTURE_ADDRESS_MODE_MIRROR},
                                                              {A::CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
                                                              {A::BORDER, D3D12_TEXTURE_ADDRESS_MODE_BORDER},
                                                              {A::MIRROR_ONCE, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE},
                                                              {A::UNKNOWN, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
                                                              {A(6), D3D12_TEXTURE_ADDRESS_MODE_WRAP}};
    for (const auto& [mode, native] : modes) {
        RenderSamplerDesc desc;
        // V is left at its default on purpose of the check below: U and W must follow the mode
        // while V stays at WRAP, which shows that the axes are mapped separately.
        desc.addressU = mode;
        desc.addressW = mode;
        const D3D12_SAMPLER_DESC d = d3d12SamplerDesc(desc);
        EXPECT_EQ(d.AddressU, native) << uint32_t(mode);
        EXPECT_EQ(d.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
        EXPECT_EQ(d.AddressW, native);
    }

    using CF = RenderComparisonFunction;
    // The last row sets LESS but leaves comparison off, and the expected function is NEVER. The
    // function field counts only together with the enable flag, and the out-of-range 9 also ends
    // as NEVER.
    const struct {
        bool enabled;
        CF function;
        D3D12_COMPARISON_FUNC native;
    } comparisons[] = {{true, CF::GREATER, D3D12_COMPARISON_FUNC_GREATER},
                       {true, CF::ALWAYS, D3D12_COMPARISON_FUNC_ALWAYS},
                       {true, CF::NEVER, D3D12_COMPARISON_FUNC_NEVER},
                       {true, CF(9), D3D12_COMPARISON_FUNC_NEVER},
                       {false, CF::LESS, D3D12_COMPARISON_FUNC_NEVER}};
    for (const auto& row : comparisons) {
        RenderSamplerDesc desc;
        desc.comparisonEnabled = row.enabled;
        desc.comparisonFunc = row.function;
        EXPECT_EQ(d3d12SamplerDesc(desc).ComparisonFunc, row.native) << uint32_t(row.function);
    }

    // A dynamic sampler carries its border as four floats in RGBA order, so opaque and transparent
    // black differ in the last component alone.
    const struct {
        RenderBorderColor color;
        float rgba[4];
    } borders[] = {{RenderBorderColor::OPAQUE_WHITE, {1, 1, 1, 1}},
                   {RenderBorderColor::OPAQUE_BLACK, {0, 0, 0, 1}},
                   {RenderBorderColor::TRANSPARENT_BLACK, {0, 0, 0, 0}},
                   {RenderBorderColor::UNKNOWN, {0, 0, 0, 0}}};
    for (const auto& row : borders) {
        RenderSamplerDesc desc;
        desc.borderColor = row.color;
        // The bias and limits are copied through unchanged. All three numbers are exact in binary,
        // so comparing floats for equality is sound here.
        desc.mipLODBias = 0.5f;
        desc.minLOD = 1.0f;
        desc.maxLOD = 4.0f;
        const D3D12_SAMPLER_DESC d = d3d12SamplerDesc(desc);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(d.BorderColor[i], row.rgba[i]) << uint32_t(row.color) << " component " << i;
        EXPECT_EQ(d.MipLODBias, 0.5f);
        EXPECT_EQ(d.MinLOD, 1.0f);
        EXPECT_EQ(d.MaxLOD, 4.0f);
    }
}

// ============================================================================================
// [SECTION] Adapters and capabilities
// ============================================================================================

TEST(D3D12Adapters, TheNamedAdapterElseTheMostMemoryFirstOnATie) {
    const uint64_t GiB = 1ull << 30;
    // `same` has the memory of `small` under another name, which is what the tie rows need.
    const D3D12AdapterRecord small{"Small", 4 * GiB}, big{"Big", 8 * GiB}, same{"Same", 4 * GiB};
    // The adapters from here on all claim 16 GiB, more than `big`. If one of the exclusion rules
    // failed, that adapter would win on memory and the row would report the wrong index.
    D3D12AdapterRecord software{"Software", 16 * GiB, D3D12AdapterFlagSoftware};
    D3D12AdapterRecord remote{"Remote", 16 * GiB, D3D12AdapterFlagRemote};
    D3D12AdapterRecord noDevice{"NoDevice", 16 * GiB};
    noDevice.deviceCreated = false;
    D3D12AdapterRecord oldRuntime{"OldRuntime", 16 * GiB};
    // E_INVALIDARG is the answer of a runtime that does not know the queried shader model, so the
    // adapter stays usable. The E_NOTIMPL below stands for another failure, which excludes the
    // adapter.
    oldRuntime.shaderModelResult = E_INVALIDARG;
    D3D12AdapterRecord failedQuery{"FailedQuery", 16 * GiB};
    failedQuery.shaderModelResult = E_NOTIMPL;
    struct Row {
        const char* label;
        std::vector<D3D12AdapterRecord> adapters;
        std::string preferred;
        // Index into the row's own adapter list, or -1 when none qualifies. It is signed for that
        // reason.
        int32_t chosen;
    };
    // The rules combine in order: unusable adapters are dropped first, then a matching name wins,
    // and otherwise the most memory wins with the earlier one kept on a tie. A name does not bring
    // back an excluded adapter, as the software row with -1 shows, and a name that matches nothing
    // is ignored, not treated as an error.
    const Row rows[] = {
        {"8 GiB over 4 GiB", {small, big}, "", 1},
        {"8 GiB over 4 GiB, other order", {big, small}, "", 0},
        {"a tie: the first", {small, same}, "", 0},
        {"a tie: the second when named", {small, same}, "Same", 1},
        {"a named smaller adapter wins", {big, small}, "Small", 1},
        {"a name match ends the walk", {small, big, same}, "Small", 0},
        {"an unknown name: the most memory", {small, big}, "Other", 1},
        {"software is never chosen", {small, software}, "", 0},
        {"software is not chosen by name", {software}, "Software", -1},
        {"remote is never chosen", {remote, small}, "", 1},
        {"no device: skipped", {small, noDevice}, "", 0},
        {"shader-model query unknown to the runtime: kept", {small, oldRuntime}, "", 1},
        {"shader-model query failed: skipped", {small, failedQuery}, "", 0},
        {"nothing usable", {software, noDevice}, "", -1},
        {"no adapters", {}, "", -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(d3d12ChooseAdapter(row.adapters, row.preferred), row.chosen) << row.label;
    // The list of names filters less than the choice does. Software and remote adapters are left
    // out, but NoDevice is listed although it would be skipped when choosing, so a listed name is
    // no promise that the adapter can be used. The original order is kept.
    EXPECT_EQ(d3d12AdapterNames({small, software, remote, noDevice, big}),
              (std::vector<std::string>{"Small", "NoDevice", "Big"}));
}

TEST(D3D12Adapters, CapabilitiesFromTheFeatureAnswers) {
    struct Row {
        const char* label;
        D3D12FeatureAnswers answers;
        bool raytracing, stateUpdate, sampleLocations, resolveModes, uma, preferHDR;
    };
    // Taken from the shared constant and not written as a number, so the two threshold rows below
    // keep testing the exact boundary if the constant changes.
    const uint64_t threshold = RenderPreferHDRMemoryThreshold;
    // A feature answer counts only when its query succeeded. Tier 1.1 behind a failed query gives
    // no ray tracing, and a unified-memory flag without an architecture answer gives no uma. Tier
    // 1.1 adds the state update to what tier 1.0 offers. Resolve modes need just the answered
    // query, while sample locations also need a tier. HDR is preferred strictly above the
    // threshold, so exactly at it the result is still false.
    const Row rows[] = {
        {"nothing answered", {}, false, false, false, false, false, false},
        {"ray tracing 1.0", {false, {}, true, D3D12_RAYTRACING_TIER_1_0}, true, false, false, false, false, false},
        {"ray tracing 1.1", {false, {}, true, D3D12_RAYTRACING_TIER_1_1}, true, true, false, false, false, false},
        {"ray-tracing query failed", {false, {}, false, D3D12_RAYTRACING_TIER_1_1}, false, false, false, false, false, false},
        {"sample positions tier 1", {true, D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_1}, false, false, true, true, false, false},
        {"options2 without sample positions",
         {true, D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED},
         false,
         false,
         false,
         true,
         false,
         false},
        {"unified memory", {false, {}, false, {}, true, true}, false, false, false, false, true, false},
        {"architecture unanswered", {false, {}, false, {}, false, true}, false, false, false, false, false, false},
        {"memory at the HDR threshold",
         {false, {}, false, {}, false, false, threshold},
         false,
         false,
         false,
         false,
         false,
         false},
        {"memory above the HDR threshold",
         {false, {}, false, {}, false, false, threshold + 1},
         false,
         false,
         false,
         false,
         false,
         true},
    };
    for (const Row& row : rows) {
        const RenderDeviceCapabilities c = d3d12DeviceCapabilities(row.answers);
        EXPECT_EQ(c.raytracing, row.raytracing) << row.label;
        EXPECT_EQ(c.raytracingStateUpdate, row.stateUpdate) << row.label;
        EXPECT_EQ(c.sampleLocations, row.sampleLocations) << row.label;
        // reservedFlagA has no column of its own because it must move together with
        // sampleLocations; reservedFlagD does the same with uma below.
        EXPECT_EQ(c.reservedFlagA, row.sampleLocations) << row.label;
        EXPECT_EQ(c.resolveModes, row.resolveModes) << row.label;
        EXPECT_EQ(c.uma, row.uma) << row.label;
        EXPECT_EQ(c.reservedFlagD, row.uma) << row.label;
        EXPECT_EQ(c.preferHDR, row.preferHDR) << row.label;
        // Fixed for every Direct3D 12 device.
        EXPECT_TRUE(c.presentWait && c.reservedFlagE && c.descriptorIndexing && c.scalarBlockLayout && c.bufferDeviceAddress &&
                    c.samplerMirrorClampToEdge && c.geometryShader && c.dualSourceBlending && c.specializedShaders)
            << row.label;
        // These stay false whatever the answers are, even in the rows where the neighbouring flags
        // are on.
        EXPECT_FALSE(c.displayTiming || c.reservedFlagB || c.reservedFlagC) << row.label;
        EXPECT_EQ(c.maxTextureSize, 16384u);
        EXPECT_EQ(c.preferredSwapChainFormat, RenderFormat::B8G8R8A8_UNORM);
    }
}

// ============================================================================================
// [SECTION] Descriptor sets
// ============================================================================================

using RT = RenderDescriptorRangeType;

// Shorthand for one range. The immutable sampler list is stored as a bare pointer, so it must hold
// at least `count` entries and outlive the description. Null means that the range has no immutable
// samplers.
RenderDescriptorRange range(RT type, uint32_t count, uint32_t binding, const RenderSampler* const* immutable = nullptr) {
    RenderDescriptorRange r;
    r.type = type;
    r.count = count;
    r.binding = binding;
    r.immutableSampler = immutable;
    return r;
}

// The description points into the vector passed in and copies nothing. The vector must stay alive
// and unchanged while the description is in use, which is why the tests keep their ranges in named
// variables or table rows. An empty vector gives a count of 0.
RenderDescriptorSetDesc setDesc(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                                uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc d;
    d.descriptorRanges = ranges.data();
    d.descriptorRangesCount = uint32_t(ranges.size());
    d.lastRangeIsBoundless = boundless;
    d.boundlessRangeSize = boundlessSize;
    return d;
}

// Three real sampler objects and the pointer list that a range of immutable samplers needs. The
// list points at the members of this very object, so a copy would still refer to the samplers of
// the original. The tests use it in place.
struct Samplers {
    D3D12Sampler a{RenderSamplerDesc{}}, b{RenderSamplerDesc{}}, c{RenderSamplerDesc{}};
    const RenderSampler* list[3] = {&a, &b, &c};
};

TEST(D3D12DescriptorSets, SlotCountsPerHeap) {
    Samplers samplers;
    struct Row {
        const char* label;
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        uint32_t boundlessSize;
        // Slots needed in the view heap, slots needed in the sampler heap, and entries in the
        // set's table of descriptors.
        uint32_t views, samplerSlots, entries;
    };
    // Immutable samplers move from the sampler heap to the view heap: 2 constant buffers and 3
    // samplers need 2 + 3 slots, but 5 + 0 once the samplers are immutable. A boundless last range
    // ignores its own count of 100 and uses the size given for the set, so size 64 after one
    // texture makes 1 + 64 = 65 view slots. It still adds a single entry however large it is.
    const Row rows[] = {
        {"2 constant buffers and 3 samplers", {range(RT::CONSTANT_BUFFER, 2, 0), range(RT::SAMPLER, 3, 2)}, false, 0, 2, 3, 5},
        {"the samplers immutable",
         {range(RT::CONSTANT_BUFFER, 2, 0), range(RT::SAMPLER, 3, 2, samplers.list)},
         false,
         0,
         5,
         0,
         5},
        {"a boundless range of size 0", {range(RT::TEXTURE, 1, 0), range(RT::TEXTURE, 100, 1)}, true, 0, 1, 0, 2},
        {"a boundless range of 64", {range(RT::TEXTURE, 1, 0), range(RT::TEXTURE, 100, 1)}, true, 64, 65, 0, 2},
        {"a boundless sampler range", {range(RT::TEXTURE, 2, 0), range(RT::SAMPLER, 1, 1)}, true, 16, 2, 16, 3},
        {"no ranges", {}, false, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const D3D12DescriptorSetLayout layout = d3d12DescriptorSetLayout(setDesc(row.ranges, row.boundless, row.boundlessSize));
        EXPECT_EQ(layout.viewCount, row.views) << row.label;
        EXPECT_EQ(layout.samplerCount, row.samplerSlots) << row.label;
        EXPECT_EQ(layout.entries.size(), row.entries) << row.label;
    }
}

TEST(D3D12DescriptorSets, DescriptorNumbersAddressTheirSlotsAndNothingPastTheSet) {
    Samplers samplers;
    // One lookup and its answer. When `present` is false the remaining members are left out of the
    // rows and are not looked at.
    struct Slot {
        uint32_t n;
        bool present;
        bool samplerHeap;
        uint32_t index;
    };
    struct Row {
        const char* label;
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        uint32_t boundlessSize;
        std::vector<Slot> slots;
    };
    // A descriptor number counts through all ranges of the set, while a slot index counts within
    // one heap. In the first row number 5 is the texture, and its index is 2 because the three
    // samplers before it live in the other heap. For the boundless row numbers 1 to 8 belong to
    // the range of size 8 that starts at 1, so 8 is the last valid number and 9 is refused.
    const Row rows[] = {
        {"views and samplers counted per heap",
         {range(RT::CONSTANT_BUFFER, 2, 0), range(RT::SAMPLER, 3, 2), range(RT::TEXTURE, 1, 5)},
         false,
         0,
         {{0, true, false, 0}, {1, true, false, 1}, {2, true, true, 0}, {4, true, true, 2}, {5, true, false, 2}}},
        {"past the last entry of a bounded set: refused",
         {range(RT::CONSTANT_BUFFER, 2, 0), range(RT::TEXTURE, 1, 2)},
         false,
         0,
         {{2, true, false, 2}, {3, false}, {4, false}, {1000, false}}},
        {"immutable samplers take view slots",
         {range(RT::SAMPLER, 3, 0, samplers.list), range(RT::TEXTURE, 2, 3)},
         false,
         0,
         {{0, true, false, 0}, {3, true, false, 3}, {4, true, false, 4}, {5, false}}},
        {"a boundless range at its offset, as far as its size",
         {range(RT::CONSTANT_BUFFER, 1, 0), range(RT::TEXTURE, 1, 1)},
         true,
         8,
         {{0, true, false, 0}, {1, true, false, 1}, {8, true, false, 8}, {9, false}}},
        {"a boundless range of size 0 has no slots",
         {range(RT::CONSTANT_BUFFER, 1, 0), range(RT::TEXTURE, 1, 1)},
         true,
         0,
         {{0, true, false, 0}, {1, false}}},
        {"no ranges", {}, false, 0, {{0, false}}},
    };
    for (const Row& row : rows) {
        const D3D12DescriptorSetLayout layout = d3d12DescriptorSetLayout(setDesc(row.ranges, row.boundless, row.boundlessSize));
        for (const Slot& slot : row.slots) {
            const std::optional<D3D12DescriptorSlot> got = d3d12DescriptorSlot(layout, slot.n);
            // Compares presence first, so that the `continue` below skips refused numbers and the
            // dereferences after it are reached only with a value.
            ASSERT_EQ(got.has_value(), slot.present) << row.label << ": n " << slot.n;
            if (!got) continue;
            EXPECT_EQ(got->samplerHeap, slot.samplerHeap) << row.label << ": n " << slot.n;
            EXPECT_EQ(got->index, slot.index) << row.label << ": n " << slot.n;
            // Every slot lies inside the set's allocation of its heap.
            EXPECT_LT(got->index, got->samplerHeap ? layout.samplerCount : layout.viewCount) << row.label << ": n " << slot.n;
        }
    }
}

// ============================================================================================
// [SECTION] Root signatures
// ============================================================================================

RenderPipelineLayoutDesc layoutDesc(const std::vector<RenderPushConstantRange>& constants,
                                    const std::vector<RenderDescriptorSetDesc>& sets,
                                    const std::vector<RenderRootDescriptorDesc>& roots = {}) {
    // As with setDesc, the result borrows the three vectors. Passing temporaries works only if the
    // description is consumed within the same full expression, as the nested calls to
    // d3d12RootLayout do.
    RenderPipelineLayoutDesc d;
    d.pushConstantRanges = constants.data();
    d.pushConstantRangesCount = uint32_t(constants.size());
    d.descriptorSetDescs = sets.data();
    d.descriptorSetDescsCount = uint32_t(sets.size());
    d.rootDescriptorDescs = roots.data();
    d.rootDescriptorDescsCount = uint32_t(roots.size());
    return d;
}

TEST(D3D12RootSignatures, ParameterOrderAndSetIndices) {
    // This set needs only a view table and the next one only a sampler table, so the indices of a
    // table that does not exist can be checked as well.
    const std::vector<RenderDescriptorRange> views = {range(RT::CONSTANT_BUFFER, 1, 0), range(RT::TEXTURE, 4, 1)};
    const std::vector<RenderDescriptorRange> samplerRanges = {range(RT::SAMPLER, 2, 0)};
    RenderPushConstantRange constants;
    // Binding, set and size are all different, so a mix-up between register, space and value count
    // would be noticed.
    constants.binding = 3;
    constants.set = 1;
    constants.size = 72;
    RenderRootDescriptorDesc root;
    root.shaderRegister = 7;
    root.registerSpace = 2;
    root.type = RenderRootDescriptorType::UNORDERED_ACCESS;
    const std::vector<RenderPushConstantRange> constantRanges = {constants};
    const std::vector<RenderDescriptorSetDesc> sets = {setDesc(views), setDesc(samplerRanges)};
    const std::vector<RenderRootDescriptorDesc> roots = {root};
    RenderPipelineLayoutDesc desc = layoutDesc(constantRanges, sets, roots);
    desc.allowInputLayout = true;
    D3D12RootLayout layout = d3d12RootLayout(desc);

    // The order is push constants at 0, the view table of set 0 at 1, the sampler table of set 1
    // at 2 and the root descriptor at 3.
    ASSERT_EQ(layout.rootCount, 4u);
    ASSERT_EQ(layout.parameters.size(), 4u);
    // Each index is the number of parameters at the moment the table would be added. Set 0 puts
    // its view table at 1 and, having no sampler table, records the count 2. Set 1 has no view
    // table and records 2, then puts its sampler table at 2. An index alone does not show whether
    // the table exists.
    EXPECT_EQ(layout.setViewRootIndices, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(layout.setSamplerRootIndices, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(layout.setCount, 2u);
    const D3D12_ROOT_PARAMETER& c = layout.parameters[0];
    EXPECT_EQ(c.ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    // The size in bytes becomes 32-bit values: 72 / 4 = 18.
    EXPECT_EQ(c.Constants.Num32BitValues, 18u);
    EXPECT_EQ(c.Constants.ShaderRegister, 3u);
    EXPECT_EQ(c.Constants.RegisterSpace, 1u);
    const D3D12_ROOT_PARAMETER& v = layout.parameters[1];
    ASSERT_EQ(v.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(v.DescriptorTable.NumDescriptorRanges, 2u);
    EXPECT_EQ(v.DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
    EXPECT_EQ(v.DescriptorTable.pDescriptorRanges[1].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(v.DescriptorTable.pDescriptorRanges[1].NumDescriptors, 4u);
    EXPECT_EQ(v.DescriptorTable.pDescriptorRanges[1].BaseShaderRegister, 1u);
    // The offset counts descriptors from the start of the table, so the four textures begin after
    // the single constant buffer.
    EXPECT_EQ(v.DescriptorTable.pDescriptorRanges[1].OffsetInDescriptorsFromTableStart, 1u);
    const D3D12_ROOT_PARAMETER& s = layout.parameters[2];
    ASSERT_EQ(s.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(s.DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(s.DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    // The register space of a table is the index of its set, here 1. Push constants and root
    // descriptors bring their own space instead.
    EXPECT_EQ(s.DescriptorTable.pDescriptorRanges[0].RegisterSpace, 1u);
    const D3D12_ROOT_PARAMETER& r = layout.parameters[3];
    EXPECT_EQ(r.ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
    EXPECT_EQ(r.Descriptor.ShaderRegister, 7u);
    EXPECT_EQ(r.Descriptor.RegisterSpace, 2u);
    ASSERT_EQ(layout.rootDescriptorRootIndicesAndTypes.size(), 1u);
    EXPECT_EQ(layout.rootDescriptorRootIndicesAndTypes[0].rootIndex, 3u);
    EXPECT_EQ(layout.flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    for (const D3D12_ROOT_PARAMETER& p : layout.parameters)
        EXPECT_EQ(p.ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);

    // The tables still point at the ranges after the layout has moved.
    const D3D12RootLayout moved = std::move(layout);
    // The native parameters hold raw pointers to the range arrays, so the description is taken
    // from the moved-to object and compared with that object's own vectors. A pointer into storage
    // the layout no longer owns would fail here.
    const D3D12_ROOT_SIGNATURE_DESC sig = moved.signatureDesc();
    EXPECT_EQ(sig.pParameters[1].DescriptorTable.pDescriptorRanges, moved.viewRanges.data());
    EXPECT_EQ(sig.pParameters[2].DescriptorTable.pDescriptorRanges, moved.samplerRanges.data());
}

TEST(D3D12RootSignatures, PushConstantValueCounts) {
    // Pairs of size in bytes and expected 32-bit values. A part of a value counts as a whole one,
    // so 10 bytes give 3 and 1 byte gives 1. A size of 0 still produces a parameter, with 0
    // values, since parameters[0] is read for that row too.
    const uint32_t sizes[][2] = {{10, 3}, {72, 18}, {4, 1}, {1, 1}, {0, 0}, {128, 32}};
    for (const auto& [size, values] : sizes) {
        RenderPushConstantRange constants;
        constants.size = size;
        // The temporaries holding the range live until the end of this whole statement, so the
        // layout is built while the description still points at valid data.
        EXPECT_EQ(d3d12RootLayout(layoutDesc({constants}, {})).parameters[0].Constants.Num32BitValues, values) << size;
    }
    RenderPipelineLayoutDesc local = layoutDesc({}, {});
    local.isLocal = true;
    // No input layout is requested, so the local flag stands alone. A layout without constants,
    // sets and root descriptors has no parameters at all.
    EXPECT_EQ(d3d12RootLayout(local).flags, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
    EXPECT_EQ(d3d12RootLayout(local).rootCount, 0u);
}

TEST(D3D12RootSignatures, ImmutableSamplersBecomeStaticSamplersOnRegistersOfTheirOwn) {
    RenderSamplerDesc pointDesc;
    // The mip mode is left at its default, which is linear; the filter expected below is therefore
    // point, point, linear and not point throughout.
    pointDesc.minFilter = pointDesc.magFilter = RenderFilter::NEAREST;
    pointDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    pointDesc.shaderVisibility = RenderShaderVisibility::PIXEL;
    pointDesc.addressU = RenderTextureAddressMode::CLAMP;
    D3D12Sampler point(pointDesc), linear{RenderSamplerDesc{}}, third{RenderSamplerDesc{}};
    const RenderSampler* list[3] = {&point, &linear, &third};
    const std::vector<RenderDescriptorRange> only = {range(RT::SAMPLER, 3, 4, list)};
    const D3D12RootLayout layout = d3d12RootLayout(layoutDesc({}, {setDesc(only)}));
    // A set of immutable samplers only adds no table; its indices are the current count.
    EXPECT_EQ(layout.rootCount, 0u);
    // With no table added, both indices stay at the current parameter count of 0. Code that binds
    // sets must not take such an index for a table that belongs to this set.
    EXPECT_EQ(layout.setViewRootIndices, (std::vector<uint32_t>{0}));
    EXPECT_EQ(layout.setSamplerRootIndices, (std::vector<uint32_t>{0}));
    ASSERT_EQ(layout.staticSamplers.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        // The range starts at binding 4 and holds three samplers, so they take registers 4, 5 and
        // 6. The space is 0, the index of the only set.
        EXPECT_EQ(layout.staticSamplers[i].ShaderRegister, 4 + i) << i;
        EXPECT_EQ(layout.staticSamplers[i].RegisterSpace, 0u) << i;
    }
    const D3D12_STATIC_SAMPLER_DESC& s = layout.staticSamplers[0];
    EXPECT_EQ(s.Filter, D3D12_FILTER(D3D12_ENCODE_BASIC_FILTER(D3D12_FILTER_TYPE_POINT, D3D12_FILTER_TYPE_POINT,
                                                               D3D12_FILTER_TYPE_LINEAR, D3D12_FILTER_REDUCTION_TYPE_STANDARD)));
    EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
    EXPECT_EQ(s.BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
    EXPECT_EQ(s.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
    EXPECT_EQ(layout.staticSamplers[1].ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
    // The second sampler uses the default description, which shows that visibility and border are
    // read per sampler and not taken from the first of the range.
    EXPECT_EQ(layout.staticSamplers[1].BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK);
}

// The view tables and the descriptor sets must agree on where every view descriptor lives,
// whatever the order of immutable-sampler, sampler and view ranges in a set.
TEST(D3D12RootSignatures, ViewTableOffsetsAgreeWithDescriptorSetSlots) {
    Samplers samplers;
    struct Row {
        const char* label;
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        uint32_t boundlessSize;
    };
    // clang-format off
    const Row rows[] = {
        {"immutable samplers first", {range(RT::SAMPLER, 2, 0, samplers.list), range(RT::TEXTURE, 2, 2), range(RT::CONSTANT_BUFFER, 1, 4)}, false, 0},
        {"immutable samplers between views", {range(RT::TEXTURE, 1, 0), range(RT::SAMPLER, 3, 1, samplers.list), range(RT::READ_WRITE_TEXTURE, 2, 4)}, false, 0},
        {"samplers and views mixed", {range(RT::SAMPLER, 1, 0), range(RT::TEXTURE, 2, 1), range(RT::SAMPLER, 2, 3), range(RT::CONSTANT_BUFFER, 1, 5)}, false, 0},
        {"immutable samplers before a boundless range", {range(RT::SAMPLER, 1, 0, samplers.list), range(RT::TEXTURE, 1, 1)}, true, 32},
    };
    // clang-format on
    for (const Row& row : rows) {
        // One description feeds both functions, so any difference found below comes from their
        // counting and not from the input.
        const RenderDescriptorSetDesc set = setDesc(row.ranges, row.boundless, row.boundlessSize);
        const D3D12DescriptorSetLayout slots = d3d12DescriptorSetLayout(set);
        const D3D12RootLayout layout = d3d12RootLayout(layoutDesc({}, {set}));
        // Walk the ranges the way descriptor numbers do and compare each table range's offset
        // with the slot of its first descriptor.
        uint32_t n = 0;
        // Positions in the two range arrays of the root layout. They advance separately, because a
        // range appears in just one of the arrays or, if immutable, in neither.
        size_t viewRange = 0, samplerRange = 0;
        for (const RenderDescriptorRange& r : row.ranges) {
            const std::optional<D3D12DescriptorSlot> slot = d3d12DescriptorSlot(slots, n);
            // Stops the test before the slot is dereferenced if the walk asks for a number the set
            // does not have.
            ASSERT_TRUE(slot) << row.label << ": n " << n;
            if (r.immutableSampler) {
                // nothing in the tables
            } else if (r.type == RT::SAMPLER) {
                ASSERT_LT(samplerRange, layout.samplerRanges.size()) << row.label;
                EXPECT_TRUE(slot->samplerHeap) << row.label;
                // Sampler offsets count sampler slots alone. In the mixed row the second sampler
                // range starts at number 3 but at slot 1, as two of the numbers before it are
                // textures.
                EXPECT_EQ(layout.samplerRanges[samplerRange++].OffsetInDescriptorsFromTableStart, slot->index)
                    << row.label << ": n " << n;
            } else {
                ASSERT_LT(viewRange, layout.viewRanges.size()) << row.label;
                EXPECT_FALSE(slot->samplerHeap) << row.label;
                // View offsets must leave room for immutable samplers, which occupy view slots
                // without appearing in the table. In the first row the two samplers take slots 0
                // and 1, so the textures start at 2 and the constant buffer at 4. Counting only
                // the ranges in the table would give 0 and 2, and shaders would read the wrong
                // descriptors.
                EXPECT_EQ(layout.viewRanges[viewRange++].OffsetInDescriptorsFromTableStart, slot->index)
                    << row.label << ": n " << n;
            }
            // The declared count is the right step for bounded ranges. A boundless range may
            // differ in size, but it comes last, so the number is not used after it.
            n += r.count;
        }
        if (row.boundless) {
            // The root signature declares the range as unbounded. The size of 32 matters only for
            // the slots the set allocates.
            EXPECT_EQ(layout.viewRanges.back().NumDescriptors, UINT(UINT_MAX)) << row.label;
        }
    }
}

// ============================================================================================
// [SECTION] Resources
// ============================================================================================

TEST(D3D12Resources, BufferDescriptionsAndInitialStates) {
    using BF = RenderBufferFlag;
    using H = RenderHeapType;
    // Input size, heap and flags come first, followed by the expected width, resource flags,
    // initial state and heap type. The last is a plain number so that the GPU upload heap, named
    // by a constant of the back end, fits in the same column.
    struct Row {
        uint64_t size;
        H heap;
        uint32_t flags;
        uint64_t width;
        D3D12_RESOURCE_FLAGS resourceFlags;
        uint32_t state;
        uint32_t heapType;
    };
    // Constant buffers grow to a multiple of 256, so 100 becomes 256 and 512 stays; other buffers
    // keep their size. The heap decides the state for upload and readback, since Direct3D 12
    // requires GENERIC_READ and COPY_DEST there. Acceleration structures have to be created in
    // their own state, while scratch buffers share the unordered-access flag but start in COMMON.
    // The STORAGE flag alone does not permit unordered access, and an unknown heap counts as
    // DEFAULT.
    const Row rows[] = {
        {100, H::UPLOAD, BF::CONSTANT, 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_HEAP_TYPE_UPLOAD},
        {512, H::DEFAULT, BF::CONSTANT, 512, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_TYPE_DEFAULT},
        {100, H::READBACK, BF::NONE, 100, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_HEAP_TYPE_READBACK},
        {100, H::DEFAULT, BF::UNORDERED_ACCESS, 100, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON,
         D3D12_HEAP_TYPE_DEFAULT},
        {100, H::DEFAULT, BF::ACCELERATION_STRUCTURE, 100, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
         D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, D3D12_HEAP_TYPE_DEFAULT},
        {100, H::DEFAULT, BF::ACCELERATION_STRUCTURE_SCRATCH, 100, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
         D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_TYPE_DEFAULT},
        {64, H::UNKNOWN, BF::VERTEX | BF::STORAGE, 64, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
         D3D12_HEAP_TYPE_DEFAULT},
        {64, H::GPU_UPLOAD, BF::VERTEX, 64, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, D3D12HeapTypeGpuUpload},
    };
    for (const Row& row : rows) {
        const RenderBufferDesc desc = RenderBufferDesc::make(row.size, row.heap, row.flags);
        const D3D12_RESOURCE_DESC d = d3d12BufferResourceDesc(desc);
        EXPECT_EQ(d.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
        EXPECT_EQ(d.Width, row.width) << row.flags;
        EXPECT_EQ(d.Height, 1u);
        EXPECT_EQ(d.MipLevels, 1u);
        EXPECT_EQ(d.Format, DXGI_FORMAT_UNKNOWN);
        EXPECT_EQ(d.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
        EXPECT_EQ(d.Flags, row.resourceFlags) << row.flags;
        // Cast to a number because the expected column is one, which also lets it hold combined
        // state bits.
        EXPECT_EQ(uint32_t(d3d12BufferInitialState(desc)), row.state) << row.flags << " heap " << uint32_t(row.heap);
        EXPECT_EQ(d3d12HeapType(row.heap), row.heapType) << uint32_t(row.heap);
    }
}

TEST(D3D12Resources, TextureDescriptions) {
    using TF = RenderTextureFlag;
    RenderTextureDesc cube = RenderTextureDesc::Texture2D(64, 32, 3, RenderFormat::R8G8B8A8_UNORM,
                                                          TF::RENDER_TARGET | TF::UNORDERED_ACCESS | TF::CUBE);
    // Layers and depth are both set, to different values. The native structure has a single field
    // for the two, so the test can see which one was chosen: 6 for this 2D texture and 9 for the
    // volume below.
    cube.arraySize = 6;
    cube.depth = 9;
    D3D12_RESOURCE_DESC d = d3d12TextureResourceDesc(cube);
    EXPECT_EQ(d.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
    EXPECT_EQ(d.Width, 64u);
    EXPECT_EQ(d.Height, 32u);
    EXPECT_EQ(d.DepthOrArraySize, 6u);
    EXPECT_EQ(d.MipLevels, 3u);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(d.Layout, D3D12_TEXTURE_LAYOUT_UNKNOWN);
    // CUBE adds no resource flag; a cube is a 2D array here, and the distinction belongs to its
    // views.
    EXPECT_EQ(d.Flags, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);

    RenderTextureDesc volume = cube;
    volume.dimension = RenderTextureDimension::TEXTURE_3D;
    // STORAGE replaces all the flags of the cube and yields none, as it does for buffers.
    // Unordered access has to be asked for by its own flag.
    volume.flags = TF::STORAGE;
    volume.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
    d = d3d12TextureResourceDesc(volume);
    EXPECT_EQ(d.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE3D);
    EXPECT_EQ(d.DepthOrArraySize, 9u);
    EXPECT_EQ(d.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
    EXPECT_EQ(d.Flags, D3D12_RESOURCE_FLAG_NONE);

    RenderTextureDesc depth = RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::D32_FLOAT_S8_UINT, TF::DEPTH_TARGET);
    depth.multisampling.sampleCount = 4;
    d = d3d12TextureResourceDesc(depth);
    // The resource itself is typeless, because the depth-stencil view and the readable view use
    // two different typed forms of the same memory.
    EXPECT_EQ(d.Format, DXGI_FORMAT_R32G8X24_TYPELESS);
    EXPECT_EQ(d.SampleDesc.Count, 4u);
    EXPECT_EQ(d.SampleDesc.Quality, 0u);
    EXPECT_EQ(d.Flags, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    // A default description has no dimension, and that is passed on as UNKNOWN instead of being
    // guessed from the other fields.
    RenderTextureDesc unknown;
    EXPECT_EQ(d3d12TextureResourceDesc(unknown).Dimension, D3D12_RESOURCE_DIMENSION_UNKNOWN);
    unknown.dimension = RenderTextureDimension::TEXTURE_1D;
    EXPECT_EQ(d3d12TextureResourceDesc(unknown).Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE1D);
}

TEST(D3D12Resources, BufferViewElementCounts) {
    const RenderFormat rgba32 = RenderFormat::R32G32B32A32_FLOAT, r16 = RenderFormat::R16_UINT;
    // Stride in bytes, then the index of the first element. With 12-byte elements a buffer of 120
    // bytes holds 10, so a start at 4 is inside it and a start at 100 is past the end.
    const RenderBufferStructuredView stride12{12, 0}, stride12From4{12, 4}, noStride{0, 0}, pastTheEnd{12, 100};
    struct Row {
        const char* label;
        RT type;
        uint64_t bufferSize, size;
        const RenderBufferStructuredView* structured;
        const RenderFormat* formatted;
        // Whether a view can be formed at all. Rows with false omit the remaining columns, which
        // are then not compared.
        bool written;
        DXGI_FORMAT format;
        uint64_t first;
        uint32_t count, stride;
        bool raw;
    };
    // A size of 0 means the whole buffer. The counts follow from the element size: 1024 / 16 = 64,
    // 100 / 2 = 50 and 120 / 12 = 10. Without a size the first element is subtracted, 10 - 4 = 6,
    // but a given size counts from that element, 60 / 12 = 5. Byte-address views count 32-bit
    // words and drop the rest, so 1026 bytes make 256. A missing view, a zero stride or a start
    // past the end gives no view.
    const Row rows[] = {
        {"formatted, whole buffer", RT::FORMATTED_BUFFER, 1024, 0, nullptr, &rgba32, true, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 64,
         0, false},
        {"formatted, a part", RT::FORMATTED_BUFFER, 1024, 100, nullptr, &r16, true, DXGI_FORMAT_R16_UINT, 0, 50, 0, false},
        {"formatted without its view", RT::FORMATTED_BUFFER, 1024, 0, &stride12, nullptr, false},
        {"structured, whole buffer", RT::STRUCTURED_BUFFER, 120, 0, &stride12, nullptr, true, DXGI_FORMAT_UNKNOWN, 0, 10, 12,
         false},
        {"structured, whole buffer from 4", RT::STRUCTURED_BUFFER, 120, 0, &stride12From4, nullptr, true, DXGI_FORMAT_UNKNOWN, 4,
         6, 12, false},
        {"structured, a part from 4", RT::STRUCTURED_BUFFER, 120, 60, &stride12From4, nullptr, true, DXGI_FORMAT_UNKNOWN, 4, 5,
         12, false},
        {"structured without its view", RT::STRUCTURED_BUFFER, 120, 0, nullptr, &rgba32, false},
        {"structured with no stride", RT::STRUCTURED_BUFFER, 120, 0, &noStride, nullptr, false},
        {"structured from past the end", RT::STRUCTURED_BUFFER, 120, 0, &pastTheEnd, nullptr, false},
        {"byte address", RT::BYTE_ADDRESS_BUFFER, 1026, 0, nullptr, nullptr, true, DXGI_FORMAT_R32_TYPELESS, 0, 256, 0, true},
        {"texture is no buffer view", RT::TEXTURE, 1024, 0, &stride12, &rgba32, false},
    };
    for (const Row& row : rows) {
        const auto srv = d3d12BufferSRV(row.type, row.bufferSize, row.size, row.structured, row.formatted);
        // Relies on each writable buffer kind directly following its read-only kind in the
        // enumeration. Inserting a value between such a pair would make this table test the wrong
        // type.
        const auto uav = d3d12BufferUAV(RT(uint32_t(row.type) + 1), row.bufferSize, row.size, row.structured, row.formatted);
        ASSERT_EQ(srv.has_value(), row.written) << row.label;
        if (row.type != RT::TEXTURE) { // READ_WRITE_* follow their read kinds
            ASSERT_EQ(uav.has_value(), row.written) << row.label;
        }
        // Past this point the row is a buffer kind with a view. The assertions above have shown
        // that both optionals hold a value, so `uav` can be dereferenced too.
        if (!srv) continue;
        EXPECT_EQ(srv->ViewDimension, D3D12_SRV_DIMENSION_BUFFER);
        // A buffer view uses no swizzle, yet the field must be filled: left at 0 it would not be
        // the default mapping.
        EXPECT_EQ(srv->Shader4ComponentMapping, UINT(D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING));
        EXPECT_EQ(srv->Format, row.format) << row.label;
        EXPECT_EQ(srv->Buffer.FirstElement, row.first) << row.label;
        EXPECT_EQ(srv->Buffer.NumElements, row.count) << row.label;
        EXPECT_EQ(srv->Buffer.StructureByteStride, row.stride) << row.label;
        // The raw flag goes together with the typeless 32-bit format and is what makes the view a
        // byte-address one.
        EXPECT_EQ(srv->Buffer.Flags, row.raw ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE) << row.label;
        EXPECT_EQ(uav->ViewDimension, D3D12_UAV_DIMENSION_BUFFER);
        EXPECT_EQ(uav->Buffer.NumElements, row.count) << row.label;
        EXPECT_EQ(uav->Buffer.Flags, row.raw ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE) << row.label;
    }
    // Read-only and read-write kinds do not mix.
    EXPECT_FALSE(d3d12BufferSRV(RT::READ_WRITE_BYTE_ADDRESS_BUFFER, 64, 0, nullptr, nullptr));
    EXPECT_FALSE(d3d12BufferUAV(RT::BYTE_ADDRESS_BUFFER, 64, 0, nullptr, nullptr));
    // A size of 0 takes the whole buffer, and the result is rounded up to 256 bytes: 1000 gives
    // 1024, 256 stays and 257 gives 512.
    EXPECT_EQ(d3d12ConstantBufferViewSize(1000, 0), 1024u);
    EXPECT_EQ(d3d12ConstantBufferViewSize(1000, 256), 256u);
    EXPECT_EQ(d3d12ConstantBufferViewSize(1000, 257), 512u);
}

TEST(D3D12Resources, ShaderBindingTableStride) {
    // Number of parameters and expected stride. A record is a 32-byte shader identifier plus 8
    // bytes per parameter, rounded up to 64. Four parameters fill 32 + 32 = 64 exactly, and the
    // fifth makes 72 and so 128. Likewise 12 parameters fill 128 and 13 need 136, hence 192.
    const uint32_t rows[][2] = {{0, 64}, {1, 64}, {4, 64}, {5, 128}, {12, 128}, {13, 192}};
    for (const auto& [parameters, stride] : rows) {
        EXPECT_EQ(d3d12ShaderBindingTableStride(parameters), stride) << parameters;
        // These two hold for any row and state the reason for the numbers: the stride keeps the
        // table alignment and still has room for the identifier and all parameters.
        EXPECT_EQ(stride % D3D12_RAYTRACING_SHADER_TABLE_BYTE_ALIGNMENT, 0u);
        EXPECT_GE(stride, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES + 8 * parameters);
    }
}

// ============================================================================================
// [SECTION] Swap chains
// ============================================================================================

TEST(D3D12SwapChains, PresentIntervalAndTearing) {
    struct Row {
        bool vsync, presentWait, tearing;
        uint32_t interval, flags;
    };
    // With vsync the interval is 1 unless present wait is on, in which case it is 0. Tearing is
    // allowed only without vsync and when the system supports it, so turning on present wait
    // lowers the interval but does not add the flag. DXGI accepts the tearing flag only with an
    // interval of 0, which both rows that set it respect.
    const Row rows[] = {
        {true, false, false, 1, 0},
        {true, false, true, 1, 0},
        {true, true, true, 0, 0},
        {true, true, false, 0, 0},
        {false, false, true, 0, D3D12PresentFlagAllowTearing},
        {false, true, true, 0, D3D12PresentFlagAllowTearing},
        {false, false, false, 0, 0},
    };
    for (const Row& row : rows) {
        const D3D12PresentParameters p = d3d12PresentParameters(row.vsync, row.presentWait, row.tearing);
        EXPECT_EQ(p.syncInterval, row.interval) << row.vsync << row.presentWait << row.tearing;
        EXPECT_EQ(p.flags, row.flags) << row.vsync << row.presentWait << row.tearing;
    }
    // The tearing argument adds the bit 0x800, and 0x40 is set in either case.
    EXPECT_EQ(d3d12SwapChainFlags(false), 0x40u);
    EXPECT_EQ(d3d12SwapChainFlags(true), 0x840u);
}

// ============================================================================================
// [SECTION] Command lists
// ============================================================================================

TEST(D3D12CommandLists, BufferAndTextureStateTables) {
    using S = RenderBarrierStage;
    using A = RenderBufferAccess;
    using BF = RenderBufferFlag;
    // The state for reads from pixel shaders and from other shaders together, used where no single
    // stage is named.
    const uint32_t shaderBoth = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    struct BufferRow {
        uint32_t stages, access, flags, state;
    };
    // The order of the tests matters where several could apply. The acceleration-structure flag
    // wins over stage and access, and then copies are decided by access alone. Graphics and
    // compute together read in the combined shader state even for a vertex buffer, whereas
    // graphics alone uses the buffer's role. Combinations with no rule, such as a write for copy
    // and graphics together, end in COMMON.
    const BufferRow buffers[] = {
        {S::GRAPHICS, A::READ, BF::ACCELERATION_STRUCTURE, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
        {S::COPY, A::WRITE, BF::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST},
        {S::COPY, A::READ, BF::VERTEX, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {S::COMPUTE, A::WRITE, BF::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {S::COMPUTE, A::READ | A::WRITE, BF::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {S::GRAPHICS | S::COMPUTE, A::READ, BF::VERTEX, shaderBoth},
        {S::GRAPHICS, A::READ, BF::VERTEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {S::GRAPHICS, A::READ, BF::CONSTANT, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {S::GRAPHICS, A::READ, BF::INDEX, D3D12_RESOURCE_STATE_INDEX_BUFFER},
        {S::GRAPHICS, A::READ, BF::STORAGE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {S::COMPUTE, A::READ, BF::STORAGE, D3D12_RESOURCE_STATE_COMMON},
        {S::GRAPHICS, A::WRITE, BF::STORAGE, D3D12_RESOURCE_STATE_COMMON},
        {S::COPY | S::GRAPHICS, A::WRITE, BF::NONE, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const BufferRow& row : buffers) {
        // The state is compared as a number because expected values may be several state bits
        // combined.
        EXPECT_EQ(uint32_t(d3d12BufferState(row.stages, row.access, row.flags)), row.state)
            << row.stages << " " << row.access << " " << row.flags;
    }

    using L = RenderTextureLayout;
    using TF = RenderTextureFlag;
    struct TextureRow {
        uint32_t stages;
        L layout;
        uint32_t flags, state;
    };
    // Most layouts fix the state by themselves. GENERAL depends on the texture flag and gives
    // COMMON without unordered access. SHADER_READ depends on the stages, and a stage that is
    // neither graphics nor compute gets both shader states. DEPTH_READ includes the shader states
    // as well, so a depth texture can be tested and sampled at the same time.
    const TextureRow textures[] = {
        {S::COMPUTE, L::GENERAL, TF::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {S::COMPUTE, L::GENERAL, TF::NONE, D3D12_RESOURCE_STATE_COMMON},
        {S::GRAPHICS, L::SHADER_READ, TF::NONE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {S::COMPUTE, L::SHADER_READ, TF::NONE, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {S::GRAPHICS | S::COMPUTE, L::SHADER_READ, TF::NONE, shaderBoth},
        {S::COPY, L::SHADER_READ, TF::NONE, shaderBoth},
        {S::GRAPHICS, L::COLOR_WRITE, TF::NONE, D3D12_RESOURCE_STATE_RENDER_TARGET},
        {S::GRAPHICS, L::DEPTH_WRITE, TF::NONE, D3D12_RESOURCE_STATE_DEPTH_WRITE},
        {S::GRAPHICS, L::DEPTH_READ, TF::NONE, D3D12_RESOURCE_STATE_DEPTH_READ | shaderBoth},
        {S::COPY, L::COPY_SOURCE, TF::NONE, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {S::COPY, L::COPY_DEST, TF::NONE, D3D12_RESOURCE_STATE_COPY_DEST},
        {S::GRAPHICS, L::RESOLVE_SOURCE, TF::NONE, D3D12_RESOURCE_STATE_RESOLVE_SOURCE},
        {S::GRAPHICS, L::RESOLVE_DEST, TF::NONE, D3D12_RESOURCE_STATE_RESOLVE_DEST},
        {S::GRAPHICS, L::PRESENT, TF::NONE, D3D12_RESOURCE_STATE_PRESENT},
        {S::GRAPHICS, L::UNKNOWN, TF::NONE, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const TextureRow& row : textures) {
        EXPECT_EQ(uint32_t(d3d12TextureState(row.stages, row.layout, row.flags)), row.state)
            << row.stages << " " << uint32_t(row.layout);
    }
}

// Makes distinct, aligned and non-null pointers for n above 0. There is no object behind them, so
// the planning code may store and compare them but must not call through them.
ID3D12Resource* fakeResource(uintptr_t n) { return reinterpret_cast<ID3D12Resource*>(n * 16); }

TEST(D3D12CommandLists, BarrierPlansTransitionsUavBarriersOrNothing) {
    using S = RenderBarrierStage;
    using A = RenderBufferAccess;
    // No state is given here, so the buffer starts in COMMON, which the StateBefore check below
    // confirms.
    D3D12TrackedBuffer vertex{fakeResource(1), RenderBufferFlag::VERTEX};
    D3D12TrackedBuffer storage{fakeResource(2), RenderBufferFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS};
    D3D12TrackedBuffer plain{fakeResource(3), RenderBufferFlag::STORAGE};
    D3D12TrackedTexture colour{fakeResource(4), RenderTextureFlag::RENDER_TARGET};
    // Starts in the very state and layout that will be requested, so whatever the plan holds for
    // it cannot be a transition.
    D3D12TrackedTexture image{fakeResource(5), RenderTextureFlag::UNORDERED_ACCESS,   1,
                              false,           D3D12_RESOURCE_STATE_UNORDERED_ACCESS, RenderTextureLayout::GENERAL};
    // Four samples and custom sample positions, the combination that keeps a depth target out of
    // the batch. `depthPlain` below differs only in the last value.
    D3D12TrackedTexture depth{fakeResource(6), RenderTextureFlag::DEPTH_TARGET, 4, true};

    // Planning returns the barriers and also writes the new states and layouts into the tracked
    // objects. The calls in this test therefore depend on their order.
    D3D12BarrierPlan plan = d3d12PlanBarriers(RenderCommandListType::DIRECT, S::GRAPHICS,
                                              {{&vertex, A::READ}, {&storage, A::WRITE}, {&plain, A::WRITE}},
                                              {{&colour, RenderTextureLayout::COLOR_WRITE},
                                               {&image, RenderTextureLayout::GENERAL},
                                               {&depth, RenderTextureLayout::DEPTH_WRITE}});
    // Buffers come before textures, in the order given: the vertex transition, the storage UAV
    // barrier, the colour transition and the image UAV barrier.
    ASSERT_EQ(plan.batched.size(), 4u);
    // The vertex buffer moves; the unordered-access buffer stays and gets a UAV barrier; the plain
    // buffer is already COMMON and gets nothing.
    EXPECT_EQ(plan.batched[0].Type, D3D12_RESOURCE_BARRIER_TYPE_TRANSITION);
    EXPECT_EQ(plan.batched[0].Transition.pResource, vertex.resource);
    EXPECT_EQ(plan.batched[0].Transition.StateBefore, D3D12_RESOURCE_STATE_COMMON);
    EXPECT_EQ(plan.batched[0].Transition.StateAfter, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    EXPECT_EQ(plan.batched[0].Transition.Subresource, UINT(D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES));
    // The state does not change, but earlier unordered-access writes still have to finish before
    // later accesses, and a UAV barrier is what orders them.
    EXPECT_EQ(plan.batched[1].Type, D3D12_RESOURCE_BARRIER_TYPE_UAV);
    EXPECT_EQ(plan.batched[1].UAV.pResource, storage.resource);
    EXPECT_EQ(plan.batched[2].Type, D3D12_RESOURCE_BARRIER_TYPE_TRANSITION);
    EXPECT_EQ(plan.batched[2].Transition.pResource, colour.resource);
    EXPECT_EQ(plan.batched[2].Transition.StateAfter, D3D12_RESOURCE_STATE_RENDER_TARGET);
    EXPECT_EQ(plan.batched[3].Type, D3D12_RESOURCE_BARRIER_TYPE_UAV);
    EXPECT_EQ(plan.batched[3].UAV.pResource, image.resource);
    // The multisampled depth target with its own sample positions goes alone.
    ASSERT_EQ(plan.alone.size(), 1u);
    // 2 is the position of `depth` in the list of textures, which lets the caller find the texture
    // whose sample positions go with this barrier.
    EXPECT_EQ(plan.alone[0].first, 2u);
    EXPECT_EQ(plan.alone[0].second.Transition.pResource, depth.resource);
    EXPECT_EQ(plan.alone[0].second.Transition.StateAfter, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    // The tracked objects now describe the state after the barriers, and the next plan takes its
    // StateBefore from them.
    EXPECT_EQ(vertex.state, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    EXPECT_EQ(depth.layout, RenderTextureLayout::DEPTH_WRITE);

    // Same state again: nothing for textures without unordered access.
    plan = d3d12PlanBarriers(RenderCommandListType::DIRECT, S::GRAPHICS, {}, {{&colour, RenderTextureLayout::COLOR_WRITE}});
    // `colour` was left in RENDER_TARGET by the first plan, so the repeated request needs no
    // barrier.
    EXPECT_TRUE(plan.batched.empty() && plan.alone.empty());

    // Without custom sample positions a multisampled depth target is batched.
    D3D12TrackedTexture depthPlain{fakeResource(7), RenderTextureFlag::DEPTH_TARGET, 4, false};
    // Being a multisampled depth target is not enough to be planned alone; the custom sample
    // positions are what matters.
    plan = d3d12PlanBarriers(RenderCommandListType::DIRECT, S::GRAPHICS, {}, {{&depthPlain, RenderTextureLayout::DEPTH_READ}});
    EXPECT_EQ(plan.batched.size(), 1u);
    EXPECT_TRUE(plan.alone.empty());
}

TEST(D3D12CommandLists, ACopyQueueRecordsNoBarrierButUpdatesTheStates) {
    D3D12TrackedBuffer buffer{fakeResource(1), RenderBufferFlag::VERTEX};
    D3D12TrackedTexture texture{fakeResource(2), RenderTextureFlag::NONE};
    D3D12BarrierPlan plan =
        d3d12PlanBarriers(RenderCommandListType::COPY, RenderBarrierStage::COPY, {{&buffer, RenderBufferAccess::WRITE}},
                          {{&texture, RenderTextureLayout::COPY_DEST}});
    // Nothing is recorded for the copy queue, yet the states below must move on. If they stayed at
    // COMMON, the later plan would name a wrong StateBefore.
    EXPECT_TRUE(plan.batched.empty() && plan.alone.empty());
    EXPECT_EQ(buffer.state, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(texture.state, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(texture.layout, RenderTextureLayout::COPY_DEST);
    // A later barrier on a direct queue starts from there.
    plan = d3d12PlanBarriers(RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, {{&buffer, RenderBufferAccess::READ}},
                             {{&texture, RenderTextureLayout::SHADER_READ}});
    // Both resources now leave COPY_DEST, the state noted by the plan that recorded no barrier.
    ASSERT_EQ(plan.batched.size(), 2u);
    EXPECT_EQ(plan.batched[0].Transition.StateBefore, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(plan.batched[0].Transition.StateAfter, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    EXPECT_EQ(plan.batched[1].Transition.StateBefore, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(plan.batched[1].Transition.StateAfter, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

TEST(D3D12CommandLists, FootprintsPushConstantsAndTimestamps) {
    struct Row {
        RenderFormat format;
        // rowWidth is the length of a row in the buffer, counted in texels. It may exceed the
        // width of the copied area.
        uint32_t width, height, rowWidth;
        uint32_t footprintWidth, footprintHeight, rowPitch;
    };
    // Block formats round the area up to whole 4x4 blocks, so 10 x 6 becomes 12 x 8. The pitch
    // comes from the row width: 10 texels are 3 blocks of 8 bytes, 24 in all, and 64 texels of BC7
    // are 16 blocks of 16 bytes, 256. Other formats multiply by the texel size, 64 * 4 or 128 * 2.
    // The first row also shows that the pitch is not rounded up to 256.
    const Row rows[] = {
        {RenderFormat::BC1_UNORM, 10, 6, 10, 12, 8, 24},
        {RenderFormat::BC7_UNORM, 16, 16, 64, 16, 16, 256},
        {RenderFormat::R8G8B8A8_UNORM, 10, 6, 64, 10, 6, 256},
        {RenderFormat::R16_UINT, 3, 3, 128, 3, 3, 256},
    };
    for (const Row& row : rows) {
        const D3D12_SUBRESOURCE_FOOTPRINT f = d3d12PlacedFootprint(row.format, row.width, row.height, 1, row.rowWidth);
        EXPECT_EQ(f.Format, toD3D12(row.format));
        EXPECT_EQ(f.Width, row.footprintWidth) << uint32_t(row.format);
        EXPECT_EQ(f.Height, row.footprintHeight) << uint32_t(row.format);
        EXPECT_EQ(f.Depth, 1u);
        EXPECT_EQ(f.RowPitch, row.rowPitch) << uint32_t(row.format);
    }
    // Mip levels vary fastest: mip 2 of layer 3 with 5 levels per layer is 2 + 3 * 5 = 17.
    EXPECT_EQ(d3d12SubresourceIndex(2, 3, 5), 17u);

    const struct {
        // Offset, size and range size are in bytes; the expected count and destination are in
        // 32-bit values.
        uint32_t offset, size, rangeSize, count, destination;
    } constants[] = {{0, 10, 64, 3, 0}, {0, 0, 72, 18, 0}, {4, 8, 64, 2, 1}, {6, 4, 64, 1, 2}, {0, 0, 0, 0, 0}};
    for (const auto& row : constants) {
        // A size of 0 means the whole range, so 72 bytes give 18 values, and an empty range gives
        // none. A size of 10 rounds up to 3 values. An offset of 4 bytes becomes destination 1,
        // and one of 6 becomes 2.
        const D3D12PushConstantValues v = d3d12PushConstantValues(row.offset, row.size, row.rangeSize);
        EXPECT_EQ(v.count, row.count) << row.offset << " " << row.size;
        EXPECT_EQ(v.destinationOffset, row.destination) << row.offset << " " << row.size;
    }

    // A resolved timestamp takes 8 bytes, so number 5 covers bytes 40 to 47.
    EXPECT_EQ(d3d12TimestampResolveOffset(5), 40u);
    EXPECT_EQ(d3d12TimestampResolveOffset(5) + sizeof(uint64_t) - 1, 47u);
    // Ticks times one billion divided by the frequency: ten million ticks at 10 MHz make one
    // second. The result is cut to whole nanoseconds, as the last line shows with a third of a
    // second.
    EXPECT_EQ(d3d12TimestampToNanoseconds(10'000'000, 10'000'000), 1'000'000'000u);
    EXPECT_EQ(d3d12TimestampToNanoseconds(3, 3'000'000'000ull), 1u);
    EXPECT_EQ(d3d12TimestampToNanoseconds(1, 3), 333'333'333u);
}

TEST(D3D12CommandLists, FramebufferAttachmentViews) {
    using TF = RenderTextureFlag;
    // The variants below are copies changed in one property, so a difference between two views can
    // be traced to that property. `msaaLayers` builds on `layers` and has both.
    RenderTextureDesc plain = RenderTextureDesc::Texture2D(8, 8, 4, RenderFormat::R8G8B8A8_UNORM, TF::RENDER_TARGET);
    RenderTextureDesc layers = plain;
    layers.arraySize = 6;
    RenderTextureDesc msaa = plain;
    msaa.multisampling.sampleCount = 4;
    RenderTextureDesc msaaLayers = layers;
    msaaLayers.multisampling.sampleCount = 4;
    RenderTextureDesc volume = plain;
    volume.dimension = RenderTextureDimension::TEXTURE_3D;
    RenderTextureDesc line = plain;
    line.dimension = RenderTextureDimension::TEXTURE_1D;
    RenderTextureDesc lines = layers;
    lines.dimension = RenderTextureDimension::TEXTURE_1D;
    RenderTextureViewDesc view;
    view.format = RenderFormat::R8G8B8A8_UINT;
    // Format, mip, first layer and layer count all differ from the defaults, so a field that was
    // not taken from the view would show.
    view.mipSlice = 2;
    view.arraySlice = 1;
    view.arraySize = 3;

    // Without a view the texture's own format and mip 0 are used; with one, its format and mip
    // take over.
    D3D12_RENDER_TARGET_VIEW_DESC d = d3d12RenderTargetViewDesc(plain, nullptr);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(d.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(d.Texture2D.MipSlice, 0u);
    d = d3d12RenderTargetViewDesc(plain, &view);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UINT);
    EXPECT_EQ(d.Texture2D.MipSlice, 2u);
    d = d3d12RenderTargetViewDesc(layers, nullptr);
    EXPECT_EQ(d.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DARRAY);
    // A null view covers all 6 layers, while the view below narrows this to 3 layers starting at
    // 1.
    EXPECT_EQ(d.Texture2DArray.ArraySize, 6u);
    d = d3d12RenderTargetViewDesc(layers, &view);
    EXPECT_EQ(d.Texture2DArray.MipSlice, 2u);
    EXPECT_EQ(d.Texture2DArray.FirstArraySlice, 1u);
    EXPECT_EQ(d.Texture2DArray.ArraySize, 3u);
    // The dimension of the view follows from the texture: the sample count selects the
    // multisampled form and more than one layer the array form. Multisampled views have no mip
    // field, so the mip of the view has no place in the result.
    EXPECT_EQ(d3d12RenderTargetViewDesc(msaa, nullptr).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DMS);
    d = d3d12RenderTargetViewDesc(msaaLayers, &view);
    EXPECT_EQ(d.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY);
    EXPECT_EQ(d.Texture2DMSArray.FirstArraySlice, 1u);
    EXPECT_EQ(d.Texture2DMSArray.ArraySize, 3u);
    d = d3d12RenderTargetViewDesc(volume, &view);
    EXPECT_EQ(d.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE3D);
    EXPECT_EQ(d.Texture3D.MipSlice, 2u);
    // The view asks for layers 1 to 3, but a volume has depth slices instead of layers, and the
    // result is the first slice alone.
    EXPECT_EQ(d.Texture3D.FirstWSlice, 0u);
    EXPECT_EQ(d.Texture3D.WSize, 1u);
    EXPECT_EQ(d3d12RenderTargetViewDesc(line, nullptr).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE1D);
    EXPECT_EQ(d3d12RenderTargetViewDesc(lines, nullptr).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE1DARRAY);

    RenderTextureDesc depth = RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::D32_FLOAT_S8_UINT, TF::DEPTH_TARGET);
    // The last argument requests read-only depth. The format has a stencil part as well, yet the
    // expected flags cover depth only.
    D3D12_DEPTH_STENCIL_VIEW_DESC ds = d3d12DepthStencilViewDesc(depth, nullptr, true);
    EXPECT_EQ(ds.Format, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(ds.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(ds.Flags, D3D12_DSV_FLAG_READ_ONLY_DEPTH);
    // The same description is changed step by step from here, so the order of the statements
    // matters: first the samples give the multisampled form, then the second layer turns it into
    // an array.
    depth.format = RenderFormat::D32_FLOAT;
    depth.multisampling.sampleCount = 4;
    ds = d3d12DepthStencilViewDesc(depth, nullptr, false);
    EXPECT_EQ(ds.Format, DXGI_FORMAT_D32_FLOAT);
    EXPECT_EQ(ds.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DMS);
    EXPECT_EQ(ds.Flags, D3D12_DSV_FLAG_NONE);
    depth.arraySize = 2;
    EXPECT_EQ(d3d12DepthStencilViewDesc(depth, nullptr, false).ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY);
}

// ============================================================================================
// [SECTION] Graphics pipelines
// ============================================================================================

TEST(D3D12Pipelines, GraphicsPipelineStateDescription) {
    // Nearly all fields are set away from their defaults, so a forgotten assignment in the builder
    // shows up in one of the checks below.
    RenderGraphicsPipelineDesc desc;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    desc.cullMode = RenderCullMode::BACK;
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    desc.depthBias = -3;
    desc.depthBiasClamp = 0.25f;
    desc.gradientScaledDepthBias = 1.5f;
    desc.depthClipEnabled = false;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::GREATER_EQUAL;
    desc.stencilEnabled = true;
    // Both masks have bits above the low eight. The native masks are bytes, so 0x1F0 must become
    // 0xF0 and 0x30F must become 0x0F.
    desc.stencilReadMask = 0x1F0;
    desc.stencilWriteMask = 0x30F;
    desc.stencilReference = 9;
    // The operations are for pass, fail and depth fail, in this order, and all differ so that a
    // swap is caught. The back face keeps its defaults, which the check for ALWAYS uses.
    desc.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::ZERO, RenderStencilOp::INVERT,
                             RenderComparisonFunction::EQUAL};
    desc.alphaToCoverageEnabled = true;
    desc.renderTargetCount = 2;
    desc.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
    desc.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
    desc.renderTargetBlend[0].blendEnabled = true;
    desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
    desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
    desc.renderTargetBlend[0].renderTargetWriteMask = 0x7;
    // Deliberately unlike the first target, since the checks below expect one blend state for
    // both.
    desc.renderTargetBlend[1].blendEnabled = false;
    desc.logicOpEnabled = true;
    desc.logicOp = RenderLogicOperation::XOR;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    desc.multisampling.sampleCount = 4;
    // The slot numbers are 0 and 3, not their positions in the array, so an element must find its
    // slot by number.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {3, 32, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    // The last two numbers are the input slot and the byte offset. COLOR names slot 5, which is
    // not in `slots`.
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                           {"TEXCOORD", 1, 1, RenderFormat::R32G32_FLOAT, 3, 8},
                                           {"COLOR", 0, 2, RenderFormat::R8G8B8A8_UNORM, 5, 4}};
    desc.inputSlots = slots;
    desc.inputSlotsCount = 2;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;

    std::optional<D3D12GraphicsPipelineState> built = d3d12GraphicsPipelineState(desc);
    ASSERT_TRUE(built);
    // Moved on purpose before the checks: the description points into the object's own element
    // array, and that pointer must still be right afterwards.
    const D3D12GraphicsPipelineState state = std::move(*built);
    const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = state.desc;
    EXPECT_EQ(state.topology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Topology and stencil reference are kept beside the native description because Direct3D 12
    // sets both on the command list and not in the pipeline.
    EXPECT_EQ(state.stencilRef, 9u);
    EXPECT_TRUE(d.BlendState.AlphaToCoverageEnable);
    // Blending is not independent: the first target's state governs both.
    EXPECT_FALSE(d.BlendState.IndependentBlendEnable);
    EXPECT_TRUE(d.BlendState.RenderTarget[0].BlendEnable);
    EXPECT_EQ(d.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_SRC_ALPHA);
    EXPECT_EQ(d.BlendState.RenderTarget[0].DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
    // The logic operation is set once for the pipeline but sits in the native blend state of the
    // target.
    EXPECT_EQ(d.BlendState.RenderTarget[0].LogicOp, D3D12_LOGIC_OP_XOR);
    EXPECT_TRUE(d.BlendState.RenderTarget[0].LogicOpEnable);
    EXPECT_EQ(d.BlendState.RenderTarget[0].RenderTargetWriteMask, 0x7);
    EXPECT_EQ(d.SampleMask, 0xFFFFFFFFu);
    EXPECT_EQ(d.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);
    EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
    EXPECT_TRUE(d.RasterizerState.FrontCounterClockwise);
    EXPECT_EQ(d.RasterizerState.DepthBias, -3);
    EXPECT_EQ(d.RasterizerState.DepthBiasClamp, 0.25f);
    EXPECT_EQ(d.RasterizerState.SlopeScaledDepthBias, 1.5f);
    // The flag is switched off above, so this shows that the setting is passed on and not fixed to
    // on.
    EXPECT_FALSE(d.RasterizerState.DepthClipEnable);
    EXPECT_EQ(d.RasterizerState.ConservativeRaster, D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF);
    EXPECT_TRUE(d.DepthStencilState.DepthEnable);
    EXPECT_EQ(d.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
    EXPECT_EQ(d.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_GREATER_EQUAL);
    EXPECT_EQ(d.DepthStencilState.StencilReadMask, 0xF0);
    EXPECT_EQ(d.DepthStencilState.StencilWriteMask, 0x0F);
    EXPECT_EQ(d.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
    EXPECT_EQ(d.DepthStencilState.FrontFace.StencilFailOp, D3D12_STENCIL_OP_ZERO);
    EXPECT_EQ(d.DepthStencilState.FrontFace.StencilDepthFailOp, D3D12_STENCIL_OP_INVERT);
    EXPECT_EQ(d.DepthStencilState.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
    EXPECT_EQ(d.DepthStencilState.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
    ASSERT_EQ(d.InputLayout.NumElements, 3u);
    // Must be the array of the moved-to object; a pointer to the elements of `built` would dangle
    // once that is gone.
    EXPECT_EQ(d.InputLayout.pInputElementDescs, state.inputElements.data());
    EXPECT_STREQ(d.InputLayout.pInputElementDescs[1].SemanticName, "TEXCOORD");
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].SemanticIndex, 1u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].Format, DXGI_FORMAT_R32G32_FLOAT);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InputSlot, 3u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].AlignedByteOffset, 8u);
    // Found through slot number 3. Per-instance data steps once per instance, so the rate is 1,
    // while per-vertex data must have a rate of 0.
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InstanceDataStepRate, 1u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[0].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[0].InstanceDataStepRate, 0u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[2].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA); // no such slot
    // Strips can be cut by the index 0xFFFF. For lists the cut is disabled, as the rows below
    // check.
    EXPECT_EQ(d.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
    EXPECT_EQ(d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(d.NumRenderTargets, 2u);
    EXPECT_EQ(d.RTVFormats[0], DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(d.RTVFormats[1], DXGI_FORMAT_R16G16B16A16_FLOAT);
    // The typed depth-stencil form, not the typeless format the texture itself is created with.
    EXPECT_EQ(d.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(d.SampleDesc.Count, 4u);
    EXPECT_EQ(d.SampleDesc.Quality, 0u);

    // Front faces, strip cuts and cull modes.
    const struct {
        RenderFrontFace front;
        RenderPrimitiveTopology topology;
        RenderCullMode cull;
        // `built` is false when no pipeline description may result. The columns after it are then
        // left out and not compared.
        bool built, counterClockwise;
        D3D12_INDEX_BUFFER_STRIP_CUT_VALUE cut;
    } rows[] = {
        {RenderFrontFace::CLOCKWISE, RenderPrimitiveTopology::TRIANGLE_LIST, RenderCullMode::NONE, true, false,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED},
        {RenderFrontFace::UNKNOWN, RenderPrimitiveTopology::LINE_STRIP, RenderCullMode::FRONT, true, false,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF},
        {RenderFrontFace::COUNTER_CLOCKWISE, RenderPrimitiveTopology::TRIANGLE_FAN, RenderCullMode::BACK, true, true,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED},
        {RenderFrontFace::CLOCKWISE, RenderPrimitiveTopology::TRIANGLE_LIST, RenderCullMode::UNKNOWN, false},
        {RenderFrontFace::CLOCKWISE, RenderPrimitiveTopology::TRIANGLE_LIST, RenderCullMode(4), false},
    };
    // An unknown front face counts as clockwise. The cut value follows the strip topologies, so a
    // line strip has it but a fan does not. A cull mode that is unknown or out of range is the one
    // input here that makes the builder return nothing instead of falling back to a default.
    for (const auto& row : rows) {
        RenderGraphicsPipelineDesc other;
        other.frontFace = row.front;
        other.primitiveTopology = row.topology;
        other.cullMode = row.cull;
        const std::optional<D3D12GraphicsPipelineState> s = d3d12GraphicsPipelineState(other);
        ASSERT_EQ(s.has_value(), row.built) << uint32_t(row.cull);
        if (!s) continue;
        EXPECT_EQ(bool(s->desc.RasterizerState.FrontCounterClockwise), row.counterClockwise) << uint32_t(row.front);
        EXPECT_EQ(s->desc.IBStripCutValue, row.cut) << uint32_t(row.topology);
        // The cast expects the cull modes to have the same numbers as the native ones, so
        // renumbering RenderCullMode would fail here.
        EXPECT_EQ(s->desc.RasterizerState.CullMode, D3D12_CULL_MODE(row.cull));
        // Depth writes were not requested in these descriptions, so the mask must be zero.
        EXPECT_EQ(s->desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
    }
}

} // namespace
