// Decisions of the Direct3D 12 back end that need no device: format and enumeration tables,
// adapter choice, capabilities from feature answers, the descriptor-heap allocator, descriptor-set
// slots, resource descriptions, sampler and view records, present parameters, resource-state
// tables and barrier planning, copy footprints, push constants, timestamps, the root-signature
// layout and the graphics pipeline-state description.
//
// The native back end is Windows-only and is not built on Linux; this part is compiled against
// Debian's directx-headers-dev and linked into tests only, never into the program.
// Thread: any; the functions are pure, the heap allocator locks itself.
#pragma once

// clang-format off
#include <wsl/winadapter.h>
#include <directx/d3d12.h>
// clang-format on

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "glisk/render_interface.h"

namespace glisk {

// ---------------------------------------------------------------------------------------------
// Values these headers do not carry (DXGI and newer Direct3D 12 additions), as our own constants.
// ---------------------------------------------------------------------------------------------

constexpr uint32_t D3D12AdapterFlagRemote = 0x1;                  // DXGI_ADAPTER_FLAG_REMOTE
constexpr uint32_t D3D12AdapterFlagSoftware = 0x2;                // DXGI_ADAPTER_FLAG_SOFTWARE
constexpr uint32_t D3D12SwapChainFlagFrameLatencyWaitable = 0x40; // DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT
constexpr uint32_t D3D12SwapChainFlagAllowTearing = 0x800;        // DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING
constexpr uint32_t D3D12PresentFlagAllowTearing = 0x200;          // DXGI_PRESENT_ALLOW_TEARING
constexpr uint32_t D3D12UsageRenderTargetOutput = 0x20;           // DXGI_USAGE_RENDER_TARGET_OUTPUT
constexpr uint32_t D3D12HeapTypeGpuUpload = 5;                    // D3D12_HEAP_TYPE_GPU_UPLOAD
constexpr uint32_t D3D12InvalidOffset = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Adapter, device and capabilities
// ---------------------------------------------------------------------------------------------

DXGI_FORMAT toD3D12(RenderFormat format); // the DXGI table; 0xFFFFFFFF past it
// The typeless depth-stencil form replaced by its typed one, for depth-stencil views and DSV formats.
DXGI_FORMAT toD3D12DepthStencil(RenderFormat format);
// The format a shader reads a texture view as: the depth formats become readable colour forms.
DXGI_FORMAT toD3D12Readable(RenderFormat format);

// What the adapter walk learns about one adapter.
struct D3D12AdapterRecord {
    std::string description;           // UTF-8
    uint64_t dedicatedVideoMemory = 0; // bytes
    uint32_t flags = 0;                // D3D12AdapterFlag bits
    bool deviceCreated = true;         // D3D12CreateDevice at feature level 11_0 succeeded
    HRESULT shaderModelResult = S_OK;  // the shader-model query's answer
};

// Adapter names as the interface lists them (remote and software adapters left out).
std::vector<std::string> d3d12AdapterNames(const std::vector<D3D12AdapterRecord>& adapters);
// The chosen adapter's index, or -1: a name match wins and ends the walk, otherwise the most
// dedicated memory, the first one on a tie. Unusable, remote and software adapters are skipped.
int32_t d3d12ChooseAdapter(const std::vector<D3D12AdapterRecord>& adapters, const std::string& preferredName);

// Answers of the feature queries of the chosen adapter (an unanswered query reads as false/0).
struct D3D12FeatureAnswers {
    bool options2Answered = false;
    D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER samplePositionsTier = D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED;
    bool options5Answered = false;
    D3D12_RAYTRACING_TIER raytracingTier = D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
    bool architecture1Answered = false;
    bool uma = false;
    uint64_t dedicatedVideoMemory = 0;
};

RenderDeviceCapabilities d3d12DeviceCapabilities(const D3D12FeatureAnswers& answers);

// ---------------------------------------------------------------------------------------------
// Descriptor heaps and descriptor sets
// ---------------------------------------------------------------------------------------------

// Best-fit free-list allocator over one descriptor heap. The native heap is made by the device;
// this object keeps the free blocks and turns offsets into handles.
class D3D12DescriptorHeapAllocator {
public:
    D3D12DescriptorHeapAllocator(uint32_t size, uint32_t increment = 0, D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {},
                                 D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {});
    // The offset of count consecutive free descriptors, or D3D12InvalidOffset.
    uint32_t allocate(uint32_t count);
    void free(uint32_t offset, uint32_t count);
    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;

    uint32_t getSize() const { return size; }
    uint32_t getFreeSize() const;
    // The free blocks as (offset, size), in offset order.
    std::vector<std::pair<uint32_t, uint32_t>> freeBlocks() const;

private:
    struct Block;
    using OffsetMap = std::map<uint32_t, Block>;
    using SizeMap = std::multimap<uint32_t, OffsetMap::iterator>;
    struct Block {
        uint32_t size;
        SizeMap::iterator bySize;
    };
    void addFreeBlock(uint32_t offset, uint32_t blockSize);

    uint32_t size;
    uint32_t freeSize;
    uint32_t increment;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuStart;
    D3D12_GPU_DESCRIPTOR_HANDLE gpuStart;
    OffsetMap offsetFreeBlocks;
    SizeMap sizeFreeBlocks;
    mutable std::mutex mutex;
};

// Where the descriptors of a set live in the two shader-visible heaps.
struct D3D12DescriptorSetLayout {
    struct Entry {
        RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
        uint32_t index = 0; // in the set's allocation of its heap
        bool samplerHeap = false;
    };
    std::vector<Entry> entries;
    uint32_t viewCount = 0;    // CBV/SRV/UAV descriptors
    uint32_t samplerCount = 0; // sampler-heap descriptors
    uint32_t lastEntry = 0;
    bool boundless = false;
    uint32_t boundlessSize = 0;
};

// A SAMPLER range without immutable samplers uses the sampler heap; every other range the
// CBV/SRV/UAV heap. A boundless last range is one entry covering boundlessRangeSize slots.
D3D12DescriptorSetLayout d3d12DescriptorSetLayout(const RenderDescriptorSetDesc& desc);

struct D3D12DescriptorSlot {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    bool samplerHeap = false;
    uint32_t index = 0; // in the set's allocation
};

// The slot of descriptor number n, or none when n lies past the set's slots (a write there
// would land in a neighbouring set).
std::optional<D3D12DescriptorSlot> d3d12DescriptorSlot(const D3D12DescriptorSetLayout& layout, uint32_t n);

// Shader4ComponentMapping of a component mapping (identity 0x1688).
uint32_t d3d12ComponentMapping(const RenderComponentMapping& mapping);

// ---------------------------------------------------------------------------------------------
// Resources, samplers and views
// ---------------------------------------------------------------------------------------------

uint32_t d3d12HeapType(RenderHeapType type); // D3D12_HEAP_TYPE, or D3D12HeapTypeGpuUpload
D3D12_RESOURCE_DESC d3d12BufferResourceDesc(const RenderBufferDesc& desc);
D3D12_RESOURCE_STATES d3d12BufferInitialState(const RenderBufferDesc& desc);
D3D12_RESOURCE_DESC d3d12TextureResourceDesc(const RenderTextureDesc& desc);

// The sampler record, with the border colour and visibility kept for static samplers.
struct D3D12SamplerRecord {
    D3D12_SAMPLER_DESC desc = {};
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;
};

D3D12_SAMPLER_DESC d3d12SamplerDesc(const RenderSamplerDesc& desc);

// A Direct3D 12 sampler is only its record: no native object is made.
struct D3D12Sampler : RenderSampler {
    D3D12SamplerRecord record;
    explicit D3D12Sampler(const RenderSamplerDesc& desc);
};

// A buffer's shader-resource or unordered-access view for a descriptor of the given range type;
// none when the type is no buffer view or the view it needs is missing. size is the bytes the
// descriptor covers (0: the whole buffer).
std::optional<D3D12_SHADER_RESOURCE_VIEW_DESC> d3d12BufferSRV(RenderDescriptorRangeType type, uint64_t bufferSize, uint64_t size,
                                                              const RenderBufferStructuredView* structured,
                                                              const RenderFormat* formatted);
std::optional<D3D12_UNORDERED_ACCESS_VIEW_DESC> d3d12BufferUAV(RenderDescriptorRangeType type, uint64_t bufferSize, uint64_t size,
                                                               const RenderBufferStructuredView* structured,
                                                               const RenderFormat* formatted);
uint32_t d3d12ConstantBufferViewSize(uint64_t bufferSize, uint64_t size); // rounded up to 256

// Bytes of one shader-binding-table record for a layout with rootParameterCount parameters.
uint32_t d3d12ShaderBindingTableStride(uint32_t rootParameterCount);

// ---------------------------------------------------------------------------------------------
// Queues and swap chains
// ---------------------------------------------------------------------------------------------

D3D12_COMMAND_LIST_TYPE toD3D12(RenderCommandListType type); // DIRECT for values without a list type

struct D3D12PresentParameters {
    uint32_t syncInterval = 0;
    uint32_t flags = 0; // D3D12PresentFlag bits
};

D3D12PresentParameters d3d12PresentParameters(bool vsync, bool presentWaitEnabled, bool tearingAllowed);
uint32_t d3d12SwapChainFlags(bool tearingAllowed);

// ---------------------------------------------------------------------------------------------
// Command lists: resource states, barriers, copies, push constants, timestamps, views
// ---------------------------------------------------------------------------------------------

D3D12_RESOURCE_STATES d3d12BufferState(uint32_t stages, uint32_t access, uint32_t bufferFlags);
D3D12_RESOURCE_STATES d3d12TextureState(uint32_t stages, RenderTextureLayout layout, uint32_t textureFlags);

// The state a barrier reads and updates, and what it needs to know of its resource.
struct D3D12TrackedBuffer {
    ID3D12Resource* resource = nullptr;
    uint32_t flags = 0; // RenderBufferFlag bits
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
};

struct D3D12TrackedTexture {
    ID3D12Resource* resource = nullptr;
    uint32_t flags = 0; // RenderTextureFlag bits
    uint32_t sampleCount = 1;
    bool sampleLocationsEnabled = false;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct D3D12BufferBarrierRequest {
    D3D12TrackedBuffer* buffer = nullptr;
    uint32_t access = 0;
};

struct D3D12TextureBarrierRequest {
    D3D12TrackedTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct D3D12BarrierPlan {
    std::vector<D3D12_RESOURCE_BARRIER> batched; // one ResourceBarrier call
    // Barriers of multisampled depth targets with custom sample positions, each recorded on its
    // own after the texture's positions are applied (texture request index, barrier).
    std::vector<std::pair<uint32_t, D3D12_RESOURCE_BARRIER>> alone;
};

// Plans the native barriers and updates the tracked states. A copy queue records none.
D3D12BarrierPlan d3d12PlanBarriers(RenderCommandListType queueType, uint32_t stages,
                                   const std::vector<D3D12BufferBarrierRequest>& buffers,
                                   const std::vector<D3D12TextureBarrierRequest>& textures);

// A placed footprint of a buffer location in a texture copy.
D3D12_SUBRESOURCE_FOOTPRINT d3d12PlacedFootprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                                 uint32_t rowWidth);
uint32_t d3d12SubresourceIndex(uint32_t mipIndex, uint32_t arrayIndex, uint32_t mipLevels);

struct D3D12PushConstantValues {
    uint32_t count = 0;             // 32-bit values
    uint32_t destinationOffset = 0; // in 32-bit values
};

D3D12PushConstantValues d3d12PushConstantValues(uint32_t offset, uint32_t size, uint32_t rangeSize);

// Where writeTimestamp resolves query index into the read-back buffer.
uint64_t d3d12TimestampResolveOffset(uint32_t queryIndex);
uint64_t d3d12TimestampToNanoseconds(uint64_t ticks, uint64_t frequency);

D3D12_RESOLVE_MODE toD3D12(RenderResolveMode mode);

// Attachment views of a framebuffer; view may be null (mip 0, all slices).
D3D12_RENDER_TARGET_VIEW_DESC d3d12RenderTargetViewDesc(const RenderTextureDesc& texture, const RenderTextureViewDesc* view);
D3D12_DEPTH_STENCIL_VIEW_DESC d3d12DepthStencilViewDesc(const RenderTextureDesc& texture, const RenderTextureViewDesc* view,
                                                        bool readOnly);

// ---------------------------------------------------------------------------------------------
// Root signatures and pipelines
// ---------------------------------------------------------------------------------------------

D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function);
D3D12_STENCIL_OP toD3D12(RenderStencilOp op);
D3D12_BLEND_OP toD3D12(RenderBlendOperation op);
D3D12_BLEND toD3D12(RenderBlend blend);
D3D12_LOGIC_OP toD3D12(RenderLogicOperation op);
D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderPrimitiveTopology topology);
D3D_PRIMITIVE_TOPOLOGY toD3D12Topology(RenderPrimitiveTopology topology); // 0 for TRIANGLE_FAN and UNKNOWN
D3D12_DESCRIPTOR_RANGE_TYPE toD3D12(RenderDescriptorRangeType type);
D3D12_ROOT_PARAMETER_TYPE toD3D12(RenderRootDescriptorType type);
D3D12_SHADER_VISIBILITY toD3D12(RenderShaderVisibility visibility);
D3D12_STATIC_BORDER_COLOR toD3D12StaticBorderColor(RenderBorderColor color);

// The root parameters of a pipeline layout, ready for serialisation. Tables point into the
// layout's own range arrays, so the layout moves but does not copy.
struct D3D12RootLayout {
    struct RootDescriptor {
        uint32_t rootIndex = 0;
        RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
    };
    std::vector<D3D12_ROOT_PARAMETER> parameters;
    std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<uint32_t> setViewRootIndices;
    std::vector<uint32_t> setSamplerRootIndices;
    std::vector<RootDescriptor> rootDescriptorRootIndicesAndTypes;
    uint32_t setCount = 0;
    uint32_t rootCount = 0;
    D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;

    D3D12RootLayout() = default;
    D3D12RootLayout(const D3D12RootLayout&) = delete;
    D3D12RootLayout& operator=(const D3D12RootLayout&) = delete;
    D3D12RootLayout(D3D12RootLayout&&) = default;
    D3D12RootLayout& operator=(D3D12RootLayout&&) = default;

    D3D12_ROOT_SIGNATURE_DESC signatureDesc() const;
};

// Immutable samplers must be D3D12Sampler objects.
D3D12RootLayout d3d12RootLayout(const RenderPipelineLayoutDesc& desc);

// The graphics pipeline-state description apart from the root signature and shader bytecode,
// with the input elements it points to. None when the cull mode is not NONE, FRONT or BACK.
struct D3D12GraphicsPipelineState {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    std::vector<D3D12_INPUT_ELEMENT_DESC> inputElements;
    D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    uint32_t stencilRef = 0;

    D3D12GraphicsPipelineState() = default;
    D3D12GraphicsPipelineState(const D3D12GraphicsPipelineState&) = delete;
    D3D12GraphicsPipelineState& operator=(const D3D12GraphicsPipelineState&) = delete;
    D3D12GraphicsPipelineState(D3D12GraphicsPipelineState&&) = default;
    D3D12GraphicsPipelineState& operator=(D3D12GraphicsPipelineState&&) = default;
};

std::optional<D3D12GraphicsPipelineState> d3d12GraphicsPipelineState(const RenderGraphicsPipelineDesc& desc);

} // namespace glisk
