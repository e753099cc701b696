// Device-free decisions of the Direct3D 12 back end (see render_d3d12_rules.h).
//
// [SECTION] Formats
// [SECTION] Adapters and capabilities
// [SECTION] Descriptor-heap allocator
// [SECTION] Descriptor sets
// [SECTION] Resources
// [SECTION] Samplers
// [SECTION] Buffer views
// [SECTION] Queues and swap chains
// [SECTION] Resource states and barriers
// [SECTION] Copies, push constants, timestamps
// [SECTION] Framebuffer views
// [SECTION] Pipeline enumerations
// [SECTION] Root signature layout
// [SECTION] Graphics pipeline state
#include "glisk/d3d12/render_d3d12_rules.h"

#include <algorithm>
#include <climits>

namespace glisk {

namespace {

// Turns the renderer's descriptions into Direct3D 12 structures and numbers without ever touching
// a device, so each decision depends only on its arguments. Most functions are pure mappings that
// fall back to a fixed value, or to an empty optional, for input they do not know. Two parts keep
// state: the descriptor-heap allocator, whose maps are guarded by its mutex, and the barrier
// planner, which updates the tracked resources it is given. The descriptor set layout and the root
// signature layout must count slots by the same rules, because shaders reach through the one what
// was written through the other. Rounding here needs a non-zero alignment.
constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Goes by the pointer alone and does not look at the range type, so a range with this pointer set
// is handled as static samplers wherever the layouts are built.
bool hasImmutableSamplers(const RenderDescriptorRange& range) { return range.immutableSampler != nullptr; }

// Immutable samplers answer false here, which makes the set layout count them among the view
// slots. The root layout advances its view offset by the same amount, so the two must change
// together.
bool usesSamplerHeap(const RenderDescriptorRange& range) {
    return range.type == RenderDescriptorRangeType::SAMPLER && !hasImmutableSamplers(range);
}

} // namespace

// ============================================================================================
// [SECTION] Formats
// ============================================================================================

// The DXGI numbers of the format list are the ones this header gives the formats they name.
#define GLISK_RENDER_FORMAT(value, name, bytes, dxgi, dxgiName, vulkan) static_assert(dxgi == DXGI_FORMAT_##dxgiName, #name);
#include "glisk/render_formats.def"
#undef GLISK_RENDER_FORMAT

// The plain cast is sound because the static_assert list above checks each table entry against the
// SDK's number for that format.
DXGI_FORMAT toD3D12(RenderFormat format) { return DXGI_FORMAT(RenderFormatToDXGI(format)); }

// A depth-stencil view needs a concrete depth format, while the resource may be typeless so that
// it can also be sampled. Only the R32G8X24 family is translated; other formats pass through
// unchanged.
DXGI_FORMAT toD3D12DepthStencil(RenderFormat format) {
    const DXGI_FORMAT dxgi = toD3D12(format);
    return dxgi == DXGI_FORMAT_R32G8X24_TYPELESS ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : dxgi;
}

// The counterpart for shader reads: Direct3D 12 does not let a shader-resource view use a depth
// format, so the depth part is exposed as a red float channel of the same bit layout. Formats
// without a depth meaning come back as they are.
DXGI_FORMAT toD3D12Readable(RenderFormat format) {
    const DXGI_FORMAT dxgi = toD3D12(format);
    switch (dxgi) {
    case DXGI_FORMAT_D32_FLOAT: return DXGI_FORMAT_R32_FLOAT;
    case DXGI_FORMAT_R32G8X24_TYPELESS: return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    default: return dxgi;
    }
}

// ============================================================================================
// [SECTION] Adapters and capabilities
// ============================================================================================

namespace {

// Either flag is enough to hide an adapter, both from the name list and from the choice.
bool listedAdapter(const D3D12AdapterRecord& adapter) {
    return (adapter.flags & (D3D12AdapterFlagRemote | D3D12AdapterFlagSoftware)) == 0;
}

} // namespace

// Keeps the order of the input. Device creation is not considered, so a name can appear here that
// d3d12ChooseAdapter later passes over.
std::vector<std::string> d3d12AdapterNames(const std::vector<D3D12AdapterRecord>& adapters) {
    std::vector<std::string> names;
    for (const D3D12AdapterRecord& adapter : adapters) {
        if (listedAdapter(adapter)) names.push_back(adapter.description);
    }
    return names;
}

// Scans once, keeping the best adapter so far, and returns its index in the full list, not in the
// filtered name list. With memory sizes 4, 8 and 8 and no name match the result is 1. The result
// is -1 when no adapter qualifies, and a preferred name does not rescue an adapter that fails the
// checks.
int32_t d3d12ChooseAdapter(const std::vector<D3D12AdapterRecord>& adapters, const std::string& preferredName) {
    int32_t chosen = -1;
    for (size_t i = 0; i < adapters.size(); i++) {
        const D3D12AdapterRecord& adapter = adapters[i];
        if (!listedAdapter(adapter) || !adapter.deviceCreated) continue;
        // A device that does not know the shader-model query answers E_INVALIDARG; it stays usable.
        if (FAILED(adapter.shaderModelResult) && adapter.shaderModelResult != E_INVALIDARG) continue;
        const bool named = adapter.description == preferredName;
        // On equal memory the earlier adapter stays, hence >= and not >. A named adapter gets past
        // this test even with less memory than the current choice.
        if (chosen >= 0 && adapters[chosen].dedicatedVideoMemory >= adapter.dedicatedVideoMemory && !named) continue;
        chosen = int32_t(i);
        // Stopping at once keeps a later, larger adapter from replacing the named one; with two
        // adapters of the same name the first usable one wins.
        if (named) break;
    }
    return chosen;
}

// Combines fixed values with the answers of the feature queries. Each answer is read together with
// its "answered" flag, so a query the runtime did not understand counts as no support.
RenderDeviceCapabilities d3d12DeviceCapabilities(const D3D12FeatureAnswers& answers) {
    RenderDeviceCapabilities c;
    c.dualSourceBlending = true;
    c.preferredSwapChainFormat = RenderFormat::B8G8R8A8_UNORM;
    c.specializedShaders = true;
    // The tier means something only if the options query succeeded, so the flag is tested first.
    // State update below builds on this result and additionally asks for tier 1.1.
    const bool raytracing = answers.options5Answered && answers.raytracingTier >= D3D12_RAYTRACING_TIER_1_0;
    c.raytracing = raytracing;
    c.raytracingStateUpdate = raytracing && answers.raytracingTier >= D3D12_RAYTRACING_TIER_1_1;
    c.sampleLocations =
        answers.options2Answered && answers.samplePositionsTier > D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED;
    c.reservedFlagA = c.sampleLocations;
    // Needs only that the query was answered, whatever sample position tier it reported; sample
    // locations above need both.
    c.resolveModes = answers.options2Answered;
    c.uma = answers.architecture1Answered && answers.uma;
    c.reservedFlagD = c.uma;
    c.presentWait = true;
    c.reservedFlagE = true;
    c.maxTextureSize = 16384;
    // Strictly greater: an adapter with exactly the threshold amount of memory does not prefer
    // HDR.
    c.preferHDR = answers.dedicatedVideoMemory > RenderPreferHDRMemoryThreshold;
    c.descriptorIndexing = true;
    c.scalarBlockLayout = true;
    c.bufferDeviceAddress = true;
    c.samplerMirrorClampToEdge = true;
    c.geometryShader = true;
    c.displayTiming = false;
    return c;
}

// ============================================================================================
// [SECTION] Descriptor-heap allocator
// ============================================================================================

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(uint32_t size, uint32_t increment,
                                                           D3D12_CPU_DESCRIPTOR_HANDLE cpuStart,
                                                           D3D12_GPU_DESCRIPTOR_HANDLE gpuStart)
    : size(size), freeSize(size), increment(increment), cpuStart(cpuStart), gpuStart(gpuStart) {
    // The whole heap starts as one free block. For size 0 no block is made, since an empty block
    // would be an entry that covers no descriptor.
    if (size > 0) addFreeBlock(0, size);
}

// Enters one free range into both maps: by offset, to find neighbours when freeing, and by size,
// to find a fit when allocating. The maps must always hold the same ranges. Callers hold the
// mutex, apart from the constructor, where no other thread can have the object yet.
void D3D12DescriptorHeapAllocator::addFreeBlock(uint32_t offset, uint32_t blockSize) {
    // A multimap inserts after equal keys, so among blocks of one size the oldest is found first.
    const OffsetMap::iterator at = offsetFreeBlocks.emplace(offset, Block{blockSize, {}}).first;
    // Each entry keeps an iterator to its partner in the other map. Several blocks may share one
    // size, so a lookup by size could not tell which entry to erase. Map iterators stay valid
    // while other entries come and go.
    at->second.bySize = sizeFreeBlocks.emplace(blockSize, at);
}

// Best fit: takes the smallest free block that is large enough and cuts the request from its
// front. With free blocks of 10 at offset 0 and 4 at offset 20, a request for 3 returns 20 and
// leaves a block of 1 at offset 23. Returns D3D12InvalidOffset when nothing fits, with the state
// unchanged.
uint32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    // A quick refusal by the total; passing it does not yet mean that a single block is large
    // enough.
    if (freeSize < count) return D3D12InvalidOffset;
    const SizeMap::iterator fit = sizeFreeBlocks.lower_bound(count);
    // Enough descriptors are free in total, but they are split over blocks that are each too
    // small.
    if (fit == sizeFreeBlocks.end()) return D3D12InvalidOffset;
    const OffsetMap::iterator block = fit->second;
    // Offset and size are copied out first because the two erases below invalidate the iterators
    // they are read through.
    const uint32_t offset = block->first;
    const uint32_t blockSize = block->second.size;
    sizeFreeBlocks.erase(fit);
    offsetFreeBlocks.erase(block);
    // An exact fit leaves no remainder, and no empty block is entered for it.
    if (blockSize > count) addFreeBlock(offset + count, blockSize - count);
    freeSize -= count;
    return offset;
}

// Returns a range and merges it with free neighbours on both sides, so two free blocks never
// touch. With free blocks 0..3 and 6..7, freeing 2 at offset 4 leaves one block of 8 at offset 0.
// The allocator does not remember the sizes it handed out, so count must be the one given to
// allocate.
void D3D12DescriptorHeapAllocator::free(uint32_t offset, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    // The first free block behind the range. The block just before it in the map is the only one
    // that can end exactly at offset.
    OffsetMap::iterator next = offsetFreeBlocks.upper_bound(offset);
    freeSize += count;
    uint32_t start = offset;
    uint32_t length = count;
    // Without this test std::prev would step in front of the first element when no free block lies
    // before the range.
    if (next != offsetFreeBlocks.begin()) {
        const OffsetMap::iterator previous = std::prev(next);
        if (previous->first + previous->second.size == offset) {
            start = previous->first;
            length += previous->second.size;
            // The size entry goes first, because it is reached through the offset entry that the
            // next line destroys.
            sizeFreeBlocks.erase(previous->second.bySize);
            offsetFreeBlocks.erase(previous);
        }
    }
    // Start plus length is still the end of the freed range here: merging the previous block moved
    // the start back by as much as it added to the length.
    if (next != offsetFreeBlocks.end() && next->first == start + length) {
        length += next->second.size;
        sizeFreeBlocks.erase(next->second.bySize);
        offsetFreeBlocks.erase(next);
    }
    addFreeBlock(start, length);
}

// Widens the index before multiplying, so a large index times the increment does not wrap at 32
// bits. The index is not checked against the heap size, and no lock is taken because only values
// fixed at construction are read.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const {
    return {cpuStart.ptr + SIZE_T(index) * increment};
}

// Same arithmetic as the CPU handle, so one index names the same descriptor on both sides.
D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const {
    return {gpuStart.ptr + UINT64(index) * increment};
}

// A total over all blocks; an allocation of this many can still fail when the free space is
// fragmented.
uint32_t D3D12DescriptorHeapAllocator::getFreeSize() const {
    std::lock_guard<std::mutex> lock(mutex);
    return freeSize;
}

// A snapshot of (offset, size) pairs in ascending offset order, copied under the lock so that
// callers can read it while other threads allocate.
std::vector<std::pair<uint32_t, uint32_t>> D3D12DescriptorHeapAllocator::freeBlocks() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const auto& [offset, block] : offsetFreeBlocks)
        blocks.emplace_back(offset, block.size);
    return blocks;
}

// ============================================================================================
// [SECTION] Descriptor sets
// ============================================================================================

D3D12DescriptorSetLayout d3d12DescriptorSetLayout(const RenderDescriptorSetDesc& desc) {
    // Lists one entry per descriptor with its slot in either the view heap or the sampler heap;
    // each heap counts from 0 on its own. For two constant buffers, one heap sampler and one
    // texture the entries get view slots 0 and 1, sampler slot 0 and view slot 2, so viewCount is
    // 3 and samplerCount is 1.
    D3D12DescriptorSetLayout layout;
    // A null range pointer counts as no ranges, whatever the count field says.
    const uint32_t rangeCount = desc.descriptorRanges ? desc.descriptorRangesCount : 0;
    const bool boundless = desc.lastRangeIsBoundless && rangeCount > 0;
    const uint32_t boundedCount = boundless ? rangeCount - 1 : rangeCount;
    for (uint32_t r = 0; r < boundedCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        const bool samplerHeap = usesSamplerHeap(range);
        // A reference, so that the increment in the loop advances the counter of the heap that was
        // picked.
        uint32_t& heapCount = samplerHeap ? layout.samplerCount : layout.viewCount;
        for (uint32_t i = 0; i < range.count; i++)
            layout.entries.push_back({range.type, heapCount++, samplerHeap});
    }
    // The boundless range gets a single entry for its first slot, while the heap count grows by
    // the whole boundlessRangeSize; the range's own count is not used. Two constant buffers
    // followed by a boundless texture range of 100 give entries at 0, 1 and 2 and a viewCount of
    // 102.
    if (boundless) {
        const RenderDescriptorRange& range = desc.descriptorRanges[rangeCount - 1];
        const bool samplerHeap = usesSamplerHeap(range);
        uint32_t& heapCount = samplerHeap ? layout.samplerCount : layout.viewCount;
        layout.entries.push_back({range.type, heapCount, samplerHeap});
        heapCount += desc.boundlessRangeSize;
        layout.boundless = true;
        layout.boundlessSize = desc.boundlessRangeSize;
    }
    // An empty layout stores 0 instead of letting the subtraction wrap; readers therefore have to
    // test entries for emptiness before using this index.
    layout.lastEntry = layout.entries.empty() ? 0 : uint32_t(layout.entries.size() - 1);
    return layout;
}

// Finds the heap slot of the nth descriptor of a set. With a boundless last entry at index 2 in
// slot 2, n = 5 gives e = 2 and past = 3, hence slot 5. Returns none for an index outside the set.
std::optional<D3D12DescriptorSlot> d3d12DescriptorSlot(const D3D12DescriptorSetLayout& layout, uint32_t n) {
    if (layout.entries.empty()) return std::nullopt;
    // Indices behind the last entry are folded onto it, and the excess is kept as a distance from
    // its slot.
    const uint32_t e = std::min(n, layout.lastEntry);
    const uint32_t past = n - e;
    // Only a boundless range reaches past its entry, and only as far as the slots it was given.
    if (past > 0 && !layout.boundless) return std::nullopt;
    // The valid distances are 0 to boundlessSize - 1, so a boundless range of size 0 has no valid
    // slot, not even its first.
    if (layout.boundless && e == layout.lastEntry && past >= layout.boundlessSize) return std::nullopt;
    const D3D12DescriptorSetLayout::Entry& entry = layout.entries[e];
    return D3D12DescriptorSlot{entry.type, entry.samplerHeap, entry.index + past};
}

// Packs four channel choices into one mapping value. A swizzle outside the named cases means
// identity: each channel passes its own position as self, so red reads component 0, green
// component 1, and so on.
uint32_t d3d12ComponentMapping(const RenderComponentMapping& mapping) {
    const auto component = [](RenderSwizzle swizzle, uint32_t self) -> uint32_t {
        switch (swizzle) {
        case RenderSwizzle::ZERO: return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0;
        case RenderSwizzle::ONE: return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1;
        case RenderSwizzle::R: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0;
        case RenderSwizzle::G: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1;
        case RenderSwizzle::B: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_2;
        case RenderSwizzle::A: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_3;
        default: return self;
        }
    };
    // The macro also sets a marker bit, so that even the mapping with all choices 0 differs from a
    // zeroed field.
    return D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(component(mapping.r, 0), component(mapping.g, 1), component(mapping.b, 2),
                                                   component(mapping.a, 3));
}

// ============================================================================================
// [SECTION] Resources
// ============================================================================================

uint32_t d3d12HeapType(RenderHeapType type) {
    // Returns a plain number because the GPU upload type comes from the renderer's own constant
    // and not from the SDK's enumeration. Unknown types become the default heap.
    switch (type) {
    case RenderHeapType::UPLOAD: return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK: return D3D12_HEAP_TYPE_READBACK;
    case RenderHeapType::GPU_UPLOAD: return D3D12HeapTypeGpuUpload;
    default: return D3D12_HEAP_TYPE_DEFAULT;
    }
}

D3D12_RESOURCE_DESC d3d12BufferResourceDesc(const RenderBufferDesc& desc) {
    D3D12_RESOURCE_DESC d = {};
    d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    // Constant buffer views must cover a multiple of 256 bytes. Rounding the resource up as well,
    // for example 300 to 512, gives the rounded view from d3d12ConstantBufferViewSize memory to
    // stand on.
    d.Width = (desc.flags & RenderBufferFlag::CONSTANT) ? alignUp(desc.size, 256) : desc.size;
    // Direct3D 12 fixes these values for buffers: height, depth, mip and sample counts of 1, no
    // format and a row-major layout. Other values make resource creation fail.
    d.Height = 1;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.Format = DXGI_FORMAT_UNKNOWN;
    d.SampleDesc.Count = 1;
    d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Acceleration structures and their scratch memory are written by the GPU through unordered
    // access, so they need the flag even when the caller did not ask for such access.
    const uint32_t unordered = RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::ACCELERATION_STRUCTURE |
                               RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH;
    d.Flags = (desc.flags & unordered) ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
    return d;
}

D3D12_RESOURCE_STATES d3d12BufferInitialState(const RenderBufferDesc& desc) {
    // An acceleration structure buffer must be created in its own state and can never be moved to
    // another one by a barrier.
    uint32_t state =
        (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) ? D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE : 0;
    // The heap type dictates the state: Direct3D 12 demands GENERIC_READ on upload heaps and
    // COPY_DEST on readback heaps. Other heap types add nothing, which leaves COMMON, whose value
    // is 0.
    if (desc.heapType == RenderHeapType::UPLOAD)
        state |= D3D12_RESOURCE_STATE_GENERIC_READ;
    else if (desc.heapType == RenderHeapType::READBACK)
        state |= D3D12_RESOURCE_STATE_COPY_DEST;
    return D3D12_RESOURCE_STATES(state);
}

D3D12_RESOURCE_DESC d3d12TextureResourceDesc(const RenderTextureDesc& desc) {
    D3D12_RESOURCE_DESC d = {};
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D; break;
    case RenderTextureDimension::TEXTURE_2D: d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D; break;
    case RenderTextureDimension::TEXTURE_3D: d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D; break;
    default: d.Dimension = D3D12_RESOURCE_DIMENSION_UNKNOWN; break;
    }
    d.Width = desc.width;
    d.Height = desc.height;
    // One field serves two meanings: depth for 3D textures, number of slices for others. Both this
    // and the mip count are cut to 16 bits, so larger values would wrap.
    d.DepthOrArraySize = UINT16(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    d.MipLevels = UINT16(desc.mipLevels);
    d.Format = toD3D12(desc.format);
    d.SampleDesc.Count = desc.multisampling.sampleCount;
    // Quality 0 matches what d3d12GraphicsPipelineState asks for; a target and the pipeline that
    // draws to it must agree on count and quality.
    d.SampleDesc.Quality = 0;
    // The unknown layout leaves the arrangement of texels to the driver.
    d.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                                                                              : D3D12_TEXTURE_LAYOUT_UNKNOWN;
    uint32_t flags = D3D12_RESOURCE_FLAG_NONE;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if (desc.flags & RenderTextureFlag::UNORDERED_ACCESS) flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    d.Flags = D3D12_RESOURCE_FLAGS(flags);
    return d;
}

// ============================================================================================
// [SECTION] Samplers
// ============================================================================================

D3D12_SAMPLER_DESC d3d12SamplerDesc(const RenderSamplerDesc& desc) {
    D3D12_SAMPLER_DESC d = {};
    // Anisotropic filtering replaces the separate min, mag and mip choices, so those are read only
    // in the other branch.
    if (desc.anisotropyEnabled) {
        d.Filter = desc.comparisonEnabled ? D3D12_FILTER_COMPARISON_ANISOTROPIC : D3D12_FILTER_ANISOTROPIC;
    } else {
        // Builds the filter number from the bit fields of D3D12_FILTER: comparison 0x80, linear
        // min 0x10, linear mag 0x4, linear mip 0x1. Linear min and mag with point mip give 0x14,
        // which is MIN_MAG_LINEAR_MIP_POINT; with comparison it is 0x94.
        uint32_t filter = desc.comparisonEnabled ? 0x80 : 0;
        if (desc.minFilter == RenderFilter::LINEAR) filter |= 0x10;
        if (desc.magFilter == RenderFilter::LINEAR) filter |= 0x4;
        if (desc.mipmapMode == RenderMipmapMode::LINEAR) filter |= 0x1;
        d.Filter = D3D12_FILTER(filter);
    }
    // The four listed modes are cast, which relies on their numbers being equal to Direct3D's.
    // Anything else wraps, so an unknown number never reaches the API.
    const auto address = [](RenderTextureAddressMode mode) {
        switch (mode) {
        case RenderTextureAddressMode::MIRROR:
        case RenderTextureAddressMode::CLAMP:
        case RenderTextureAddressMode::BORDER:
        case RenderTextureAddressMode::MIRROR_ONCE: return D3D12_TEXTURE_ADDRESS_MODE(mode);
        default: return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
        }
    };
    d.AddressU = address(desc.addressU);
    d.AddressV = address(desc.addressV);
    d.AddressW = address(desc.addressW);
    d.MipLODBias = desc.mipLODBias;
    d.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    const uint32_t function = uint32_t(desc.comparisonFunc);
    // A function is passed on only when comparison is on and its number lies within LESS to
    // ALWAYS. Everything else gives NEVER, which is also the right answer for NEVER itself.
    d.ComparisonFunc = desc.comparisonEnabled && function >= uint32_t(RenderComparisonFunction::LESS) &&
                               function <= uint32_t(RenderComparisonFunction::ALWAYS)
                           ? D3D12_COMPARISON_FUNC(function)
                           : D3D12_COMPARISON_FUNC_NEVER;
    // Opaque black and the transparent default differ only in alpha, 1 against 0.
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, clear[4] = {0, 0, 0, 0};
    const float* border = desc.borderColor == RenderBorderColor::OPAQUE_WHITE   ? white
                          : desc.borderColor == RenderBorderColor::OPAQUE_BLACK ? black
                                                                                : clear;
    std::copy(border, border + 4, d.BorderColor);
    d.MinLOD = desc.minLOD;
    d.MaxLOD = desc.maxLOD;
    return d;
}

// Keeps the border colour and visibility beside the native description, because staticSampler
// needs both: a static sampler takes its border as an enumeration value, not as four floats, and
// has a visibility field of its own.
D3D12Sampler::D3D12Sampler(const RenderSamplerDesc& desc) {
    record.desc = d3d12SamplerDesc(desc);
    record.borderColor = desc.borderColor;
    record.shaderVisibility = desc.shaderVisibility;
}

// ============================================================================================
// [SECTION] Buffer views
// ============================================================================================

namespace {

// The element range of a buffer view; none when the view it needs is missing or the range is
// empty of meaning (no stride, a first element past the end).
struct BufferElements {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    // Counted in elements, not bytes, and set only for structured views; formatted and raw views
    // start at 0.
    uint64_t first = 0;
    uint32_t count = 0;
    // Non-zero only for structured views; Direct3D 12 wants 0 when the view has a format.
    uint32_t stride = 0;
    // Tells the two view builders to set their own raw flag, which byte-address access requires.
    bool raw = false;
};

// Works out the range for read-only and read-write views alike, since both follow the same rules.
// Formatted types need the format pointer and structured types a structured view with a non-zero
// stride; byte-address types need neither.
std::optional<BufferElements> bufferElements(RenderDescriptorRangeType type, uint64_t bufferSize, uint64_t size,
                                             const RenderBufferStructuredView* structured, const RenderFormat* formatted) {
    using T = RenderDescriptorRangeType;
    // Size 0 stands for the whole buffer. For structured views the difference matters beyond the
    // byte count, as the count below shows.
    const bool whole = size == 0;
    const uint64_t bytes = whole ? bufferSize : size;
    BufferElements e;
    switch (type) {
    case T::FORMATTED_BUFFER:
    case T::READ_WRITE_FORMATTED_BUFFER:
        if (!formatted) return std::nullopt;
        e.format = toD3D12(*formatted);
        // Division rounds down, so a trailing partial element is left out: 1000 bytes of a 16-byte
        // format give 62 elements.
        e.count = uint32_t(bytes / RenderFormatSize(*formatted));
        return e;
    case T::STRUCTURED_BUFFER:
    case T::READ_WRITE_STRUCTURED_BUFFER: {
        if (!structured || structured->structureByteStride == 0) return std::nullopt;
        uint64_t count = bytes / structured->structureByteStride;
        // An explicit size already counts from the first element, but the whole buffer counts from
        // its start, so the skipped elements come off. With 1000 bytes, stride 16 and first
        // element 10, the count is 62 - 10 = 52.
        if (whole) {
            // Guards the unsigned subtraction below from wrapping. A first element equal to the
            // count is let through and yields a view of 0 elements.
            if (structured->firstElement > count) return std::nullopt;
            count -= structured->firstElement;
        }
        e.first = structured->firstElement;
        e.stride = structured->structureByteStride;
        e.count = uint32_t(count);
        return e;
    }
    case T::BYTE_ADDRESS_BUFFER:
    case T::READ_WRITE_BYTE_ADDRESS_BUFFER:
        // Raw views have this one legal format and are counted in 4-byte words, so 1024 bytes give
        // 256 elements.
        e.format = DXGI_FORMAT_R32_TYPELESS;
        e.count = uint32_t(bytes / 4);
        e.raw = true;
        return e;
    default: return std::nullopt;
    }
}

// The buffer part shared by shader-resource and unordered-access views.
template <typename ViewDesc, typename Flags>
void fillBufferView(ViewDesc& d, const BufferElements& e, Flags flags) {
    // Works for both description types because their Buffer members share these field names.
    // Fields that only one of them has keep the zero the caller initialised them with.
    d.Format = e.format;
    d.Buffer.FirstElement = e.first;
    d.Buffer.NumElements = e.count;
    d.Buffer.StructureByteStride = e.stride;
    d.Buffer.Flags = flags;
}

// Covers buffers only. A read-write texture answers false, but bufferElements then rejects it, so
// neither view builder accepts it.
bool readWrite(RenderDescriptorRangeType type) {
    using T = RenderDescriptorRangeType;
    return type == T::READ_WRITE_FORMATTED_BUFFER || type == T::READ_WRITE_STRUCTURED_BUFFER ||
           type == T::READ_WRITE_BYTE_ADDRESS_BUFFER;
}

} // namespace

// Refuses read-write types and d3d12BufferUAV refuses all others, so a given type can yield at
// most one of the two views.
std::optional<D3D12_SHADER_RESOURCE_VIEW_DESC> d3d12BufferSRV(RenderDescriptorRangeType type, uint64_t bufferSize, uint64_t size,
                                                              const RenderBufferStructuredView* structured,
                                                              const RenderFormat* formatted) {
    if (readWrite(type)) return std::nullopt;
    const std::optional<BufferElements> e = bufferElements(type, bufferSize, size, structured, formatted);
    if (!e) return std::nullopt;
    D3D12_SHADER_RESOURCE_VIEW_DESC d = {};
    d.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    // Must be set even for buffers; a zeroed field would not be the identity mapping.
    d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    fillBufferView(d, *e, e->raw ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE);
    return d;
}

std::optional<D3D12_UNORDERED_ACCESS_VIEW_DESC> d3d12BufferUAV(RenderDescriptorRangeType type, uint64_t bufferSize, uint64_t size,
                                                               const RenderBufferStructuredView* structured,
                                                               const RenderFormat* formatted) {
    if (!readWrite(type)) return std::nullopt;
    const std::optional<BufferElements> e = bufferElements(type, bufferSize, size, structured, formatted);
    if (!e) return std::nullopt;
    D3D12_UNORDERED_ACCESS_VIEW_DESC d = {};
    d.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    fillBufferView(d, *e, e->raw ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE);
    return d;
}

// Size 0 means the whole buffer. Rounds up to the 256-byte steps that constant buffer views
// require, so 20 becomes 256 and 256 stays.
uint32_t d3d12ConstantBufferViewSize(uint64_t bufferSize, uint64_t size) {
    return uint32_t(alignUp(size ? size : bufferSize, 256));
}

// Room for the shader identifier of 32 bytes plus 8 bytes per root parameter, the size of a GPU
// address or table handle, rounded up to the 32-byte record alignment. Three parameters need 32 +
// 24 = 56 bytes and get a stride of 64.
uint32_t d3d12ShaderBindingTableStride(uint32_t rootParameterCount) {
    return uint32_t(
        alignUp(D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES + 8ull * rootParameterCount, D3D12_RAYTRACING_SHADER_TABLE_BYTE_ALIGNMENT));
}

// ============================================================================================
// [SECTION] Queues and swap chains
// ============================================================================================

D3D12_COMMAND_LIST_TYPE toD3D12(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COMPUTE: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
    case RenderCommandListType::COPY: return D3D12_COMMAND_LIST_TYPE_COPY;
    default: return D3D12_COMMAND_LIST_TYPE_DIRECT;
    }
}

D3D12PresentParameters d3d12PresentParameters(bool vsync, bool presentWaitEnabled, bool tearingAllowed) {
    D3D12PresentParameters p;
    // With present wait on, vsync does not use the sync interval, and the result is 0 for either
    // vsync setting.
    p.syncInterval = vsync && !presentWaitEnabled ? 1 : 0;
    // Direct3D accepts the tearing flag only with sync interval 0. Requiring vsync to be off here
    // guarantees that, because the interval above is 1 only with vsync on.
    p.flags = !vsync && tearingAllowed ? D3D12PresentFlagAllowTearing : 0;
    return p;
}

// The present flag for tearing works only on a swap chain created with the matching flag, so this
// function and d3d12PresentParameters need the same tearingAllowed value.
uint32_t d3d12SwapChainFlags(bool tearingAllowed) {
    return D3D12SwapChainFlagFrameLatencyWaitable | (tearingAllowed ? D3D12SwapChainFlagAllowTearing : 0);
}

// ============================================================================================
// [SECTION] Resource states and barriers
// ============================================================================================

D3D12_RESOURCE_STATES d3d12BufferState(uint32_t stages, uint32_t access, uint32_t bufferFlags) {
    using S = RenderBarrierStage;
    using A = RenderBufferAccess;
    // Comes first because such a buffer may never leave this state, whatever stages or access the
    // barrier names.
    if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE) return D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    // The two copy tests compare for equality, so they apply only when copying is the sole stage.
    // They also stand before the unordered-access test, so that a copy into a writable buffer
    // becomes COPY_DEST.
    if (stages == S::COPY && access == A::WRITE) return D3D12_RESOURCE_STATE_COPY_DEST;
    if (stages == S::COPY && access == A::READ) return D3D12_RESOURCE_STATE_COPY_SOURCE;
    // Any access that includes writing counts here, in any stages other than a pure copy write.
    if ((bufferFlags & RenderBufferFlag::UNORDERED_ACCESS) && (access & A::WRITE)) return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    if (stages == (S::GRAPHICS | S::COMPUTE) && access == A::READ) {
        return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    }
    if (stages == S::GRAPHICS && access == A::READ) {
        // A buffer with several flags gets the first match: vertex or constant use goes before
        // index use, and the pixel shader state is left for buffers with none of them.
        if (bufferFlags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT))
            return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        if (bufferFlags & RenderBufferFlag::INDEX) return D3D12_RESOURCE_STATE_INDEX_BUFFER;
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // Combinations not named above, a compute-only read among them, stay in COMMON, from which
    // Direct3D 12 promotes buffers implicitly on use.
    return D3D12_RESOURCE_STATE_COMMON;
}

D3D12_RESOURCE_STATES d3d12TextureState(uint32_t stages, RenderTextureLayout layout, uint32_t textureFlags) {
    using L = RenderTextureLayout;
    switch (layout) {
    case L::GENERAL:
        return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                                    : D3D12_RESOURCE_STATE_COMMON;
    case L::SHADER_READ:
        // Equality again: only a single stage narrows the state, and any mix of stages gets both
        // shader-read states.
        if (stages == RenderBarrierStage::GRAPHICS) return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        if (stages == RenderBarrierStage::COMPUTE) return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    case L::COLOR_WRITE: return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case L::DEPTH_WRITE: return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    // Adds the shader-read states so that a texture can be depth-tested and sampled at the same
    // time without another barrier.
    case L::DEPTH_READ:
        return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    case L::COPY_SOURCE: return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case L::COPY_DEST: return D3D12_RESOURCE_STATE_COPY_DEST;
    case L::RESOLVE_SOURCE: return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case L::RESOLVE_DEST: return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    default: return D3D12_RESOURCE_STATE_COMMON;
    }
}

namespace {

// Moves all subresources together, since the tracked objects hold one state for the whole
// resource. Transitioning a single mip elsewhere would break that record.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    b.Transition.pResource = resource;
    b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    b.Transition.StateBefore = before;
    b.Transition.StateAfter = after;
    return b;
}

// Keeps the state and only orders accesses: earlier unordered writes finish before later reads or
// writes of the resource begin.
D3D12_RESOURCE_BARRIER unorderedAccess(ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    b.UAV.pResource = resource;
    return b;
}

} // namespace

// Decides the barriers for one request and also advances the tracked states, so it must be called
// once per request, in recording order, and its plan has to be recorded. Null entries are skipped.
// A resource listed twice is handled in order, the second entry starting from the state the first
// one left.
D3D12BarrierPlan d3d12PlanBarriers(RenderCommandListType queueType, uint32_t stages,
                                   const std::vector<D3D12BufferBarrierRequest>& buffers,
                                   const std::vector<D3D12TextureBarrierRequest>& textures) {
    D3D12BarrierPlan plan;
    const bool copyQueue = queueType == RenderCommandListType::COPY;
    for (const D3D12BufferBarrierRequest& request : buffers) {
        if (!request.buffer) continue;
        D3D12TrackedBuffer& buffer = *request.buffer;
        const D3D12_RESOURCE_STATES next = d3d12BufferState(stages, request.access, buffer.flags);
        // Copy queues get no barriers from this planner, yet the tracked state below still moves
        // on.
        if (!copyQueue) {
            if (next != buffer.state) {
                // Taken before the tracked state is overwritten, because the barrier must name the
                // state the resource is leaving.
                plan.batched.push_back(transition(buffer.resource, buffer.state, next));
            } else if (buffer.flags & (RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::ACCELERATION_STRUCTURE)) {
                plan.batched.push_back(unorderedAccess(buffer.resource));
            }
        }
        buffer.state = next;
    }
    // Runs by index because the index goes into plan.alone, where it leads the caller back to the
    // texture of the request.
    for (uint32_t i = 0; i < textures.size(); i++) {
        if (!textures[i].texture) continue;
        D3D12TrackedTexture& texture = *textures[i].texture;
        const D3D12_RESOURCE_STATES next = d3d12TextureState(stages, textures[i].layout, texture.flags);
        std::optional<D3D12_RESOURCE_BARRIER> barrier;
        if (!copyQueue) {
            if (next != texture.state)
                barrier = transition(texture.resource, texture.state, next);
            else if (texture.flags & RenderTextureFlag::UNORDERED_ACCESS)
                barrier = unorderedAccess(texture.resource);
        }
        texture.state = next;
        // The layout is kept beside the state because several layouts can map to one state, so it
        // could not be recovered from the state.
        texture.layout = textures[i].layout;
        if (!barrier) continue;
        // Depth textures drawn with custom sample positions depend on the positions set on the
        // command list at the moment of the transition. They are kept apart so that the caller can
        // set each texture's positions before its barrier; others go out in one batch.
        const bool positionedDepth =
            (texture.flags & RenderTextureFlag::DEPTH_TARGET) && texture.sampleCount >= 2 && texture.sampleLocationsEnabled;
        if (positionedDepth)
            plan.alone.emplace_back(i, *barrier);
        else
            plan.batched.push_back(*barrier);
    }
    return plan;
}

// ============================================================================================
// [SECTION] Copies, push constants, timestamps
// ============================================================================================

D3D12_SUBRESOURCE_FOOTPRINT d3d12PlacedFootprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                                 uint32_t rowWidth) {
    const bool blocks = RenderFormatIsBlockCompressed(format);
    D3D12_SUBRESOURCE_FOOTPRINT f = {};
    f.Format = toD3D12(format);
    // Block-compressed copies work on whole 4 x 4 blocks, so a 5 x 5 mip level is described as 8 x
    // 8.
    f.Width = blocks ? uint32_t(alignUp(width, 4)) : width;
    f.Height = blocks ? uint32_t(alignUp(height, 4)) : height;
    f.Depth = depth;
    // For compressed formats the format size is used per block, so the row is counted in blocks: a
    // rowWidth of 10 gives 3 blocks. The pitch is not rounded further; Direct3D 12 wants a
    // multiple of 256 bytes, which rowWidth has to provide.
    f.RowPitch = RenderFormatSize(format) * (blocks ? (rowWidth + 3) / 4 : rowWidth);
    return f;
}

// Mips of one slice lie next to each other: mip 2 of slice 3 in a texture with 5 mips is 2 + 3 * 5
// = 17. This addresses plane 0 only.
uint32_t d3d12SubresourceIndex(uint32_t mipIndex, uint32_t arrayIndex, uint32_t mipLevels) {
    return mipIndex + arrayIndex * mipLevels;
}

// Converts bytes to 32-bit values, count first and then offset, both rounded up. Size 0 means the
// full range size. Offset 16 and size 10 give 3 values starting at value 4.
D3D12PushConstantValues d3d12PushConstantValues(uint32_t offset, uint32_t size, uint32_t rangeSize) {
    return {((size ? size : rangeSize) + 3) / 4, (offset + 3) / 4};
}

uint64_t d3d12TimestampResolveOffset(uint32_t queryIndex) { return uint64_t(queryIndex) * sizeof(uint64_t); }

// Frequency is in ticks per second and must not be 0. Floating point avoids the 64-bit overflow
// that ticks times a billion would soon reach, at the price of rounding for tick counts above
// 2^53. At 10 MHz, 25 ticks are 2500 ns.
uint64_t d3d12TimestampToNanoseconds(uint64_t ticks, uint64_t frequency) {
    return uint64_t(double(ticks) / double(frequency) * 1000000000.0);
}

D3D12_RESOLVE_MODE toD3D12(RenderResolveMode mode) {
    switch (mode) {
    case RenderResolveMode::MIN: return D3D12_RESOLVE_MODE_MIN;
    case RenderResolveMode::MAX: return D3D12_RESOLVE_MODE_MAX;
    default: return D3D12_RESOLVE_MODE_AVERAGE;
    }
}

// ============================================================================================
// [SECTION] Framebuffer views
// ============================================================================================

namespace {

struct AttachmentRange {
    uint32_t mip = 0;
    uint32_t firstSlice = 0;
    uint32_t slices = 0;
};

// The mip and slices an attachment covers. Without a view that is mip 0 with all slices of the
// texture; with a view its numbers are taken over unchecked.
AttachmentRange attachmentRange(const RenderTextureDesc& texture, const RenderTextureViewDesc* view) {
    if (view) return {view->mipSlice, view->arraySlice, view->arraySize};
    return {0, 0, texture.arraySize};
}

} // namespace

D3D12_RENDER_TARGET_VIEW_DESC d3d12RenderTargetViewDesc(const RenderTextureDesc& texture, const RenderTextureViewDesc* view) {
    D3D12_RENDER_TARGET_VIEW_DESC d = {};
    d.Format = toD3D12(view ? view->format : texture.format);
    const AttachmentRange r = attachmentRange(texture, view);
    // Judged by the texture and not by the view: a view of a single slice still needs the array
    // form, since only that form carries the first slice.
    const bool array = texture.arraySize > 1;
    const bool multisampled = texture.multisampling.sampleCount > 1;
    switch (texture.dimension) {
    case RenderTextureDimension::TEXTURE_3D:
        d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        // The attachment covers the first depth slice only, whatever slices the view names.
        d.Texture3D = {r.mip, 0, 1};
        break;
    case RenderTextureDimension::TEXTURE_1D:
        if (array) {
            d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1DARRAY;
            d.Texture1DArray = {r.mip, r.firstSlice, r.slices};
        } else {
            d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1D;
            d.Texture1D = {r.mip};
        }
        break;
    default:
        if (array && multisampled) {
            d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
            // Multisampled textures have a single mip level, so this form has no mip field and
            // r.mip is not used.
            d.Texture2DMSArray = {r.firstSlice, r.slices};
        } else if (array) {
            d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
            d.Texture2DArray = {r.mip, r.firstSlice, r.slices, 0};
        } else if (multisampled) {
            // This form has no fields that matter, so the dimension alone describes the view.
            d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
        } else {
            d.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
            d.Texture2D = {r.mip, 0};
        }
        break;
    }
    return d;
}

D3D12_DEPTH_STENCIL_VIEW_DESC d3d12DepthStencilViewDesc(const RenderTextureDesc& texture, const RenderTextureViewDesc* view,
                                                        bool readOnly) {
    D3D12_DEPTH_STENCIL_VIEW_DESC d = {};
    d.Format = toD3D12DepthStencil(view ? view->format : texture.format);
    // Only the depth part is marked read-only, which allows the depth to be sampled while it is
    // bound.
    d.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    const AttachmentRange r = attachmentRange(texture, view);
    const bool array = texture.arraySize > 1;
    const bool multisampled = texture.multisampling.sampleCount > 1;
    // Direct3D 12 has no 3D depth view, so every dimension other than 1D goes through the 2D
    // forms. The choice of form otherwise follows the render target version.
    if (texture.dimension == RenderTextureDimension::TEXTURE_1D) {
        if (array) {
            d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1DARRAY;
            d.Texture1DArray = {r.mip, r.firstSlice, r.slices};
        } else {
            d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1D;
            d.Texture1D = {r.mip};
        }
    } else if (array && multisampled) {
        d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
        d.Texture2DMSArray = {r.firstSlice, r.slices};
    } else if (array) {
        d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
        d.Texture2DArray = {r.mip, r.firstSlice, r.slices};
    } else if (multisampled) {
        d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
    } else {
        d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
        d.Texture2D = {r.mip};
    }
    return d;
}

// ============================================================================================
// [SECTION] Pipeline enumerations
// ============================================================================================

D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function) {
    // The renderer's numbers are equal to Direct3D's within this range, so a cast is enough once
    // the range is checked; the stencil and blend operations below work the same way, each with
    // its own fallback.
    const uint32_t v = uint32_t(function);
    return v >= D3D12_COMPARISON_FUNC_NEVER && v <= D3D12_COMPARISON_FUNC_ALWAYS ? D3D12_COMPARISON_FUNC(v)
                                                                                 : D3D12_COMPARISON_FUNC_NEVER;
}

D3D12_STENCIL_OP toD3D12(RenderStencilOp op) {
    const uint32_t v = uint32_t(op);
    return v >= D3D12_STENCIL_OP_KEEP && v <= D3D12_STENCIL_OP_DECR ? D3D12_STENCIL_OP(v) : D3D12_STENCIL_OP_KEEP;
}

D3D12_BLEND_OP toD3D12(RenderBlendOperation op) {
    const uint32_t v = uint32_t(op);
    return v >= D3D12_BLEND_OP_ADD && v <= D3D12_BLEND_OP_MAX ? D3D12_BLEND_OP(v) : D3D12_BLEND_OP_ADD;
}

D3D12_BLEND toD3D12(RenderBlend blend) {
    using B = RenderBlend;
    // Spelled out case by case, since Direct3D's blend numbers have a gap after SRC_ALPHA_SAT and
    // a range check with a cast would let invalid numbers through.
    switch (blend) {
    case B::ZERO: return D3D12_BLEND_ZERO;
    case B::ONE: return D3D12_BLEND_ONE;
    case B::SRC_COLOR: return D3D12_BLEND_SRC_COLOR;
    case B::INV_SRC_COLOR: return D3D12_BLEND_INV_SRC_COLOR;
    case B::SRC_ALPHA: return D3D12_BLEND_SRC_ALPHA;
    case B::INV_SRC_ALPHA: return D3D12_BLEND_INV_SRC_ALPHA;
    case B::DEST_ALPHA: return D3D12_BLEND_DEST_ALPHA;
    case B::INV_DEST_ALPHA: return D3D12_BLEND_INV_DEST_ALPHA;
    case B::DEST_COLOR: return D3D12_BLEND_DEST_COLOR;
    case B::INV_DEST_COLOR: return D3D12_BLEND_INV_DEST_COLOR;
    case B::SRC_ALPHA_SAT: return D3D12_BLEND_SRC_ALPHA_SAT;
    case B::BLEND_FACTOR: return D3D12_BLEND_BLEND_FACTOR;
    case B::INV_BLEND_FACTOR: return D3D12_BLEND_INV_BLEND_FACTOR;
    case B::SRC1_COLOR: return D3D12_BLEND_SRC1_COLOR;
    case B::INV_SRC1_COLOR: return D3D12_BLEND_INV_SRC1_COLOR;
    case B::SRC1_ALPHA: return D3D12_BLEND_SRC1_ALPHA;
    case B::INV_SRC1_ALPHA: return D3D12_BLEND_INV_SRC1_ALPHA;
    default: return D3D12_BLEND_ZERO;
    }
}

D3D12_LOGIC_OP toD3D12(RenderLogicOperation op) {
    const uint32_t v = uint32_t(op);
    // The renderer's numbers lie one above Direct3D's, hence the subtraction. Any value outside
    // SET to OR_INVERTED becomes CLEAR, whose number is 0.
    return v >= uint32_t(RenderLogicOperation::SET) && v <= uint32_t(RenderLogicOperation::OR_INVERTED) ? D3D12_LOGIC_OP(v - 1)
                                                                                                        : D3D12_LOGIC_OP_CLEAR;
}

D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderPrimitiveTopology topology) {
    using P = RenderPrimitiveTopology;
    // The pipeline state stores only this coarse class; lists and strips are told apart by the
    // exact topology from toD3D12Topology, which is set on the command list.
    switch (topology) {
    case P::POINT_LIST: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case P::LINE_LIST:
    case P::LINE_STRIP: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case P::TRIANGLE_LIST:
    case P::TRIANGLE_STRIP:
    case P::TRIANGLE_FAN: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

D3D_PRIMITIVE_TOPOLOGY toD3D12Topology(RenderPrimitiveTopology topology) {
    // Casts within the contiguous run from POINT_LIST to TRIANGLE_STRIP; any other value yields
    // UNDEFINED.
    const uint32_t v = uint32_t(topology);
    return v >= uint32_t(RenderPrimitiveTopology::POINT_LIST) && v <= uint32_t(RenderPrimitiveTopology::TRIANGLE_STRIP)
               ? D3D_PRIMITIVE_TOPOLOGY(v)
               : D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

D3D12_DESCRIPTOR_RANGE_TYPE toD3D12(RenderDescriptorRangeType type) {
    using T = RenderDescriptorRangeType;
    switch (type) {
    case T::CONSTANT_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case T::READ_WRITE_FORMATTED_BUFFER:
    case T::READ_WRITE_TEXTURE:
    case T::READ_WRITE_STRUCTURED_BUFFER:
    case T::READ_WRITE_BYTE_ADDRESS_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    case T::SAMPLER: return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    // All remaining types are read-only to shaders, so they share the shader-resource kind.
    default: return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

D3D12_ROOT_PARAMETER_TYPE toD3D12(RenderRootDescriptorType type) {
    switch (type) {
    case RenderRootDescriptorType::SHADER_RESOURCE: return D3D12_ROOT_PARAMETER_TYPE_SRV;
    case RenderRootDescriptorType::UNORDERED_ACCESS: return D3D12_ROOT_PARAMETER_TYPE_UAV;
    default: return D3D12_ROOT_PARAMETER_TYPE_CBV;
    }
}

D3D12_SHADER_VISIBILITY toD3D12(RenderShaderVisibility visibility) {
    switch (visibility) {
    case RenderShaderVisibility::VERTEX: return D3D12_SHADER_VISIBILITY_VERTEX;
    case RenderShaderVisibility::GEOMETRY: return D3D12_SHADER_VISIBILITY_GEOMETRY;
    case RenderShaderVisibility::PIXEL: return D3D12_SHADER_VISIBILITY_PIXEL;
    default: return D3D12_SHADER_VISIBILITY_ALL;
    }
}

D3D12_STATIC_BORDER_COLOR toD3D12StaticBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_WHITE: return D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
    case RenderBorderColor::OPAQUE_BLACK: return D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK;
    // Static samplers know just these three border colours. The default matches the fallback of
    // d3d12SamplerDesc, so a sampler looks the same whether it is static or in a heap.
    default: return D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    }
}

// ============================================================================================
// [SECTION] Root signature layout
// ============================================================================================

D3D12_ROOT_SIGNATURE_DESC D3D12RootLayout::signatureDesc() const {
    // The result borrows the vectors of this layout, and its table parameters point on into the
    // range arrays. The layout must stay alive and unchanged until the signature has been
    // serialised.
    D3D12_ROOT_SIGNATURE_DESC d = {};
    d.NumParameters = UINT(parameters.size());
    d.pParameters = parameters.data();
    d.NumStaticSamplers = UINT(staticSamplers.size());
    d.pStaticSamplers = staticSamplers.data();
    d.Flags = flags;
    return d;
}

namespace {

// Stores the pointer without copying, so the ranges must stay where they are as long as the
// parameter is used.
D3D12_ROOT_PARAMETER tableParameter(const D3D12_DESCRIPTOR_RANGE* ranges, uint32_t count) {
    D3D12_ROOT_PARAMETER p = {};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    p.DescriptorTable.NumDescriptorRanges = count;
    p.DescriptorTable.pDescriptorRanges = ranges;
    p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    return p;
}

// Copies the heap description field by field, because the static form replaces the four border
// floats with an enumeration and adds register, space and visibility.
D3D12_STATIC_SAMPLER_DESC staticSampler(const D3D12SamplerRecord& sampler, uint32_t shaderRegister, uint32_t space) {
    D3D12_STATIC_SAMPLER_DESC s = {};
    s.Filter = sampler.desc.Filter;
    s.AddressU = sampler.desc.AddressU;
    s.AddressV = sampler.desc.AddressV;
    s.AddressW = sampler.desc.AddressW;
    s.MipLODBias = sampler.desc.MipLODBias;
    s.MaxAnisotropy = sampler.desc.MaxAnisotropy;
    s.ComparisonFunc = sampler.desc.ComparisonFunc;
    s.BorderColor = toD3D12StaticBorderColor(sampler.borderColor);
    s.MinLOD = sampler.desc.MinLOD;
    s.MaxLOD = sampler.desc.MaxLOD;
    s.ShaderRegister = shaderRegister;
    s.RegisterSpace = space;
    s.ShaderVisibility = toD3D12(sampler.shaderVisibility);
    return s;
}

} // namespace

// Lays out root parameters in a fixed order: push constants, then for each set its view table and
// its sampler table, then root descriptors. Empty tables are left out, so the recorded indices are
// the only way to find a parameter. One push constant range, a set with views and samplers, and
// one root descriptor give indices 0, 1, 2 and 3.
D3D12RootLayout d3d12RootLayout(const RenderPipelineLayoutDesc& desc) {
    D3D12RootLayout layout;
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        D3D12_ROOT_PARAMETER p = {};
        p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        // The size is rounded up to whole 32-bit values: 10 bytes become 3.
        p.Constants = {range.binding, range.set, (range.size + 3) / 4};
        p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        layout.parameters.push_back(p);
        // Push constants are added before anything else, so the position in this list is also the
        // root parameter index.
        layout.pushConstantRanges.push_back(range);
    }

    // The tables point into the range arrays: size them first so they never move.
    size_t viewTotal = 0, samplerTotal = 0;
    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            // Must skip exactly what the filling loop below skips. If the total came out too low,
            // a later push_back would move the array and leave the earlier tables with dangling
            // pointers.
            if (hasImmutableSamplers(range)) continue;
            (range.type == RenderDescriptorRangeType::SAMPLER ? samplerTotal : viewTotal)++;
        }
    }
    layout.viewRanges.reserve(viewTotal);
    layout.samplerRanges.reserve(samplerTotal);

    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        // All sets share two arrays, so these positions mark where the ranges of this set begin.
        const size_t firstView = layout.viewRanges.size(), firstSampler = layout.samplerRanges.size();
        // Offsets start at 0 for each set, as they count from the start of its table; view and
        // sampler tables count separately, just like the heap slots of d3d12DescriptorSetLayout.
        uint32_t viewOffset = 0, samplerOffset = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            const bool unbounded = set.lastRangeIsBoundless && r + 1 == set.descriptorRangesCount;
            // UINT_MAX is Direct3D's mark for an unbounded range. It is allowed only at the end of
            // a table, which holds because only the last range of a set can be boundless.
            const UINT count = unbounded ? UINT_MAX : range.count;
            if (hasImmutableSamplers(range)) {
                // One register per sampler: Direct3D 12 refuses two static samplers on one register.
                for (uint32_t i = 0; i < range.count; i++) {
                    // The cast is unchecked: the samplers must have been created by this back end.
                    // Their settings are copied into the signature description here.
                    const auto* sampler = static_cast<const D3D12Sampler*>(range.immutableSampler[i]);
                    // The index of the set serves as the register space, for static samplers as
                    // for the view and sampler ranges.
                    layout.staticSamplers.push_back(staticSampler(sampler->record, range.binding + i, s));
                }
                // The descriptor set gives these samplers slots among its views; the view tables
                // skip them so that both agree on where each view descriptor is.
                viewOffset += range.count;
            } else if (range.type == RenderDescriptorRangeType::SAMPLER) {
                layout.samplerRanges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, count, range.binding, s, samplerOffset});
                samplerOffset += range.count;
            } else {
                layout.viewRanges.push_back({toD3D12(range.type), count, range.binding, s, viewOffset});
                viewOffset += range.count;
            }
        }
        // Taken before the table is added, so it is the index the table will get. An entry is
        // written even when the set has no views, which keeps the list indexed by set; it then
        // equals the index of whichever parameter comes next.
        layout.setViewRootIndices.push_back(uint32_t(layout.parameters.size()));
        if (layout.viewRanges.size() > firstView) {
            layout.parameters.push_back(
                tableParameter(layout.viewRanges.data() + firstView, uint32_t(layout.viewRanges.size() - firstView)));
        }
        layout.setSamplerRootIndices.push_back(uint32_t(layout.parameters.size()));
        if (layout.samplerRanges.size() > firstSampler) {
            layout.parameters.push_back(
                tableParameter(layout.samplerRanges.data() + firstSampler, uint32_t(layout.samplerRanges.size() - firstSampler)));
        }
    }

    for (uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
        const RenderRootDescriptorDesc& root = desc.rootDescriptorDescs[i];
        // Recorded before the push for the same reason as the table indices, together with the
        // type, since each kind of root descriptor is bound by a different command.
        layout.rootDescriptorRootIndicesAndTypes.push_back({uint32_t(layout.parameters.size()), root.type});
        D3D12_ROOT_PARAMETER p = {};
        p.ParameterType = toD3D12(root.type);
        p.Descriptor = {root.shaderRegister, root.registerSpace};
        p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        layout.parameters.push_back(p);
    }

    layout.setCount = desc.descriptorSetDescsCount;
    layout.rootCount = uint32_t(layout.parameters.size());
    uint32_t flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
    if (desc.allowInputLayout) flags |= D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    if (desc.isLocal) flags |= D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE;
    layout.flags = D3D12_ROOT_SIGNATURE_FLAGS(flags);
    return layout;
}

// ============================================================================================
// [SECTION] Graphics pipeline state
// ============================================================================================

std::optional<D3D12GraphicsPipelineState> d3d12GraphicsPipelineState(const RenderGraphicsPipelineDesc& desc) {
    // The cull mode is cast directly further down, so unknown values are stopped here; this is the
    // only input that makes the function return none.
    if (desc.cullMode != RenderCullMode::NONE && desc.cullMode != RenderCullMode::FRONT &&
        desc.cullMode != RenderCullMode::BACK) {
        return std::nullopt;
    }
    D3D12GraphicsPipelineState state;
    state.topology = toD3D12Topology(desc.primitiveTopology);
    state.stencilRef = desc.stencilReference;
    // Only fixed-function state is filled in. The root signature and the shader bytecode are not
    // set here and have to be added before a pipeline is created from this description.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = state.desc;

    d.BlendState.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
    d.BlendState.IndependentBlendEnable = FALSE;
    // The native arrays hold 8 targets; a larger count is cut so that the loops here and for the
    // formats stay inside them.
    const uint32_t targets = std::min<uint32_t>(desc.renderTargetCount, D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT);
    for (uint32_t k = 0; k < targets; k++) {
        const RenderBlendDesc& b = desc.renderTargetBlend[k];
        D3D12_RENDER_TARGET_BLEND_DESC& t = d.BlendState.RenderTarget[k];
        t.BlendEnable = b.blendEnabled;
        t.LogicOpEnable = desc.logicOpEnabled;
        t.SrcBlend = toD3D12(b.srcBlend);
        t.DestBlend = toD3D12(b.dstBlend);
        t.BlendOp = toD3D12(b.blendOp);
        t.SrcBlendAlpha = toD3D12(b.srcBlendAlpha);
        t.DestBlendAlpha = toD3D12(b.dstBlendAlpha);
        t.BlendOpAlpha = toD3D12(b.blendOpAlpha);
        // Logic operation settings exist once in the renderer's description but per target in
        // Direct3D, so every target gets the same values.
        t.LogicOp = toD3D12(desc.logicOp);
        t.RenderTargetWriteMask = b.renderTargetWriteMask;
    }
    d.SampleMask = 0xFFFFFFFF;

    D3D12_RASTERIZER_DESC& r = d.RasterizerState;
    r.FillMode = D3D12_FILL_MODE_SOLID;
    // Relies on the check at the top and on the renderer's three cull values having Direct3D's
    // numbers.
    r.CullMode = D3D12_CULL_MODE(desc.cullMode);
    r.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    r.DepthBias = desc.depthBias;
    r.DepthBiasClamp = desc.depthBiasClamp;
    r.SlopeScaledDepthBias = desc.gradientScaledDepthBias;
    r.DepthClipEnable = desc.depthClipEnabled;
    r.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

    D3D12_DEPTH_STENCIL_DESC& ds = d.DepthStencilState;
    ds.DepthEnable = desc.depthEnabled;
    ds.DepthWriteMask = desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    ds.DepthFunc = toD3D12(desc.depthFunction);
    ds.StencilEnable = desc.stencilEnabled;
    // Direct3D's stencil masks are 8 bits wide; higher bits are dropped.
    ds.StencilReadMask = UINT8(desc.stencilReadMask & 0xFF);
    ds.StencilWriteMask = UINT8(desc.stencilWriteMask & 0xFF);
    const auto face = [](const RenderStencilFaceDesc& f) {
        return D3D12_DEPTH_STENCILOP_DESC{toD3D12(f.failOp), toD3D12(f.depthFailOp), toD3D12(f.passOp), toD3D12(f.compareFunc)};
    };
    ds.FrontFace = face(desc.stencilFrontFace);
    ds.BackFace = face(desc.stencilBackFace);

    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& e = desc.inputElements[i];
        // An element inherits its step rate from the slot it names. The first slot with that index
        // decides, and an element whose slot is not listed is read per vertex.
        bool perInstance = false;
        for (uint32_t s = 0; s < desc.inputSlotsCount; s++) {
            if (desc.inputSlots[s].index == e.slotIndex) {
                perInstance = desc.inputSlots[s].classification == RenderInputSlotClassification::PER_INSTANCE_DATA;
                break;
            }
        }
        // The last value is the instance step rate: 1 advances once per instance, while Direct3D
        // requires 0 for per-vertex data.
        state.inputElements.push_back(
            {e.semanticName, e.semanticIndex, toD3D12(e.format), e.slotIndex, e.alignedByteOffset,
             perInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
             perInstance ? 1u : 0u});
    }
    // Set after the loop, since a growing vector would move the elements away from the stored
    // pointer. Returning the state by move keeps the vector's buffer, so the pointer stays good.
    d.InputLayout = {state.inputElements.data(), UINT(state.inputElements.size())};

    const bool strip = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                       desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
    // For strips the index 0xFFFF ends one strip and starts the next; for lists it remains an
    // ordinary index.
    d.IBStripCutValue = strip ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    d.PrimitiveTopologyType = toD3D12TopologyType(desc.primitiveTopology);
    d.NumRenderTargets = targets;
    for (uint32_t k = 0; k < targets; k++)
        d.RTVFormats[k] = toD3D12(desc.renderTargetFormat[k]);
    // Uses the same translation as d3d12DepthStencilViewDesc, so that a typeless depth texture
    // ends up with one concrete format in both the pipeline and the view.
    d.DSVFormat = toD3D12DepthStencil(desc.depthTargetFormat);
    d.SampleDesc = {desc.multisampling.sampleCount, 0};
    d.NodeMask = 0;
    d.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    return state;
}

} // namespace glisk
