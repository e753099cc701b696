// Records and enumerations of the graphics API layer, shared by every back end.
//
// [SECTION] Formats, shader formats, interface and device records
// [SECTION] Resources: buffers, textures, samplers, pools
// [SECTION] Descriptor sets and acceleration structures
// [SECTION] Queues and swap chains
// [SECTION] Command lists, framebuffers, queries
// [SECTION] Shaders, pipeline layouts and pipelines
//
// Bit sets are structs holding an unnamed enum of u32 values so that their members combine
// with | and are stored as plain u32 fields. Every record is zero by default. Thread: any; the
// records hold no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Defines the plain values that callers fill in and pass to the creators and command lists of the
// abstract interface. Descriptions nest by pointer and count: ranges make up a set description,
// set descriptions a pipeline layout description, and the resulting layout object is named by the
// pipeline descriptions. Those pointers are borrowed, so the arrays and objects behind them must
// live at least until the call that reads them. Acceleration structure and shader table records go
// the other way first: the device fills them, and their sizes and bytes then serve to prepare
// buffers for the build or trace commands. The window and object types are only declared here,
// since pointers to them are all the records need.
struct SDL_Window;

namespace glisk {

struct RenderBuffer;
struct RenderTexture;
struct RenderSampler;
struct RenderShader;
struct RenderPipeline;
struct RenderPipelineLayout;
struct RenderTextureView;

// The native window a swap chain presents into. On Linux the program's windows are SDL windows.
using RenderWindow = SDL_Window*;

// ============================================================================================
// [SECTION] Formats, shader formats, interface and device records
// ============================================================================================

// Pixel formats, numbered as the DXGI formats they stand for with the missing ones skipped: the
// rows of glisk/render_formats.def, which also hold each format's size and native equivalents.
enum class RenderFormat : uint32_t {
// Each row becomes one enumerator with its explicit number, and the other columns are dropped
// here. The macro is undefined afterwards so that another include of the list can expand the same
// rows differently.
#define GLISK_RENDER_FORMAT(value, name, bytes, dxgi, dxgiName, vulkan) name = value,
#include "glisk/render_formats.def"
#undef GLISK_RENDER_FORMAT
};

// Written by hand and not derived from the list, so it has to change together with the rows. Valid
// values run from 0 to 74.
constexpr uint32_t RenderFormatCount = 75; // including UNKNOWN

// Bytes of one element of a format: a pixel, or a 4 x 4 block for the BC formats; 1 for values
// outside 1..74.
uint32_t RenderFormatSize(RenderFormat format);
// BC1 to BC7 (values 54 to 74).
bool RenderFormatIsBlockCompressed(RenderFormat format);
// D32_FLOAT, D32_FLOAT_S8_UINT and D16_UNORM.
bool RenderFormatIsDepth(RenderFormat format);
// The DXGI_FORMAT number of a format (0 for UNKNOWN, 0xFFFFFFFF past the list). The Direct3D 12
// back end is built on Windows only; the numbers are a column of the format list all back ends share.
uint32_t RenderFormatToDXGI(RenderFormat format);

// DXIL is the bytecode Direct3D 12 consumes and SPIR-V the one Vulkan consumes. createShader is
// told which one its data holds.
enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2 };

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };

// The PCI vendor id; other ids pass through unchanged.
enum class RenderDeviceVendor : uint32_t { UNKNOWN = 0, AMD = 0x1002, NVIDIA = 0x10DE, INTEL = 0x8086 };

// The defaults describe an adapter about which nothing is known, so a field that is not filled in
// reads as unknown or 0.
struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    RenderDeviceVendor vendor = RenderDeviceVendor::UNKNOWN;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0; // bytes
};

// Every feature starts as absent, so one that is not filled in reads as unsupported.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool resolveModes = false;
    bool reservedFlagA = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool dualSourceBlending = false;
    bool presentWait = false;
    bool displayTiming = false;
    // UNKNOWN means no preference has been filled in.
    RenderFormat preferredSwapChainFormat = RenderFormat::UNKNOWN;
    bool specializedShaders = false;
    uint64_t maxTextureSize = 0; // texels along one side of a 2D texture
    bool preferHDR = false;
    bool reservedFlagB = false;
    bool reservedFlagC = false;
    bool uma = false;
    bool reservedFlagD = false;
    bool reservedFlagE = false;
};

// The largest plain 2D texture of one format that a device makes (RenderDevice::getTextureFormatLimits):
// texels along each side and mip levels; all zero when the device has no such texture.
struct RenderTextureFormatLimits {
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t maxMipLevels = 0;
};

// Dedicated memory above this many bytes makes a device prefer HDR output.
constexpr uint64_t RenderPreferHDRMemoryThreshold = 0x20000000;

// Sample counts; a set of them is a mask.
struct RenderSampleCount {
    // Each count is a power of two and so is its own bit in a mask. A mask of 5 means 1 and 4
    // samples, not 5 samples.
    enum : uint32_t { COUNT_1 = 1, COUNT_2 = 2, COUNT_4 = 4, COUNT_8 = 8, COUNT_16 = 16, COUNT_32 = 32, COUNT_64 = 64 };
};

// As in Direct3D 12, DEFAULT is memory for the GPU, UPLOAD is for the CPU to write and READBACK
// for the CPU to read. GPU_UPLOAD is GPU memory that the CPU can write directly.
enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };

// The use a texture is prepared for. Texture barriers name one of these, and setTexture is told
// the one that applies when the descriptor is read.
enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10,
};

// The new value is the left operand: LESS passes when the incoming depth is smaller than the
// stored one.
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0,
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8,
};

enum class RenderShaderVisibility : uint32_t { UNKNOWN = 0, ALL = 1, VERTEX = 2, GEOMETRY = 3, PIXEL = 4 };

// ============================================================================================
// [SECTION] Resources: buffers, textures, samplers, pools
// ============================================================================================

struct RenderBufferFlag {
    // One bit per use, so VERTEX | INDEX is 0x3 and describes a buffer that serves as both.
    enum : uint32_t {
        NONE = 0,
        VERTEX = 0x1,
        INDEX = 0x2,
        STORAGE = 0x4,
        CONSTANT = 0x8,
        FORMATTED = 0x10,
        ACCELERATION_STRUCTURE = 0x20,
        ACCELERATION_STRUCTURE_INPUT = 0x40,
        ACCELERATION_STRUCTURE_SCRATCH = 0x80,
        SHADER_BINDING_TABLE = 0x100,
        UNORDERED_ACCESS = 0x200,
    };
};

// size and heapType have no usable default: a record left as it is describes an empty buffer in an
// unknown heap.
struct RenderBufferDesc {
    uint64_t size = 0; // bytes
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t flags = 0; // RenderBufferFlag bits
    bool committed = false;

    static RenderBufferDesc make(uint64_t size, RenderHeapType heapType, uint32_t flags, bool committed = false) {
        RenderBufferDesc d;
        d.size = size;
        d.heapType = heapType;
        d.flags = flags;
        d.committed = committed;
        return d;
    }
};

struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    uint64_t offset = 0; // bytes

    RenderBufferReference() = default;
    // Not explicit, so a plain buffer pointer can be passed where a reference is expected and
    // means offset 0.
    RenderBufferReference(const RenderBuffer* ref, uint64_t offset = 0) : ref(ref), offset(offset) {}
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

// Half-open byte range: begin 16 and end 48 cover 32 bytes. The default is empty, which differs
// from passing a null range pointer.
struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0; // exclusive
};

enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };

struct RenderTextureFlag {
    // CUBE is a flag because RenderTextureDimension has no cube value. Only the view dimension has
    // one.
    enum : uint32_t { NONE = 0, RENDER_TARGET = 0x1, DEPTH_TARGET = 0x2, STORAGE = 0x4, UNORDERED_ACCESS = 0x8, CUBE = 0x10 };
};

enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };

struct RenderSampleLocation {
    int8_t x = 0; // -8..7
    int8_t y = 0;
};

struct RenderMultisampling {
    // Starts at one sample, not zero, so an untouched record means no multisampling.
    uint32_t sampleCount = RenderSampleCount::COUNT_1;
    // Room for 16 positions, fewer than the two largest sample counts would need at one position
    // per sample.
    RenderSampleLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    // Colour and depth-stencil share storage, so only one of them can be set. Initialising color
    // clears the whole union; depth then overlays color[0] and stencil the first byte of color[1].
    union {
        float color[4] = {};
        struct {
            float depth;
            uint8_t stencil;
        };
    };
};

struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Borrowed, and null when no clear value is given. The pointed-to value must last until the
    // texture has been created.
    const RenderClearValue* optimizedClearValue = nullptr;
    uint32_t flags = 0; // RenderTextureFlag bits
    bool committed = false;

    // Sets depth and arraySize to 1, since their default of 0 would describe a texture without
    // slices. The sample count stays at one and mipLevels is taken as given.
    static RenderTextureDesc Texture2D(uint32_t width, uint32_t height, uint32_t mipLevels, RenderFormat format,
                                       uint32_t flags = 0) {
        RenderTextureDesc d;
        d.dimension = RenderTextureDimension::TEXTURE_2D;
        d.width = width;
        d.height = height;
        d.depth = 1;
        d.mipLevels = mipLevels;
        d.arraySize = 1;
        d.format = format;
        d.flags = flags;
        return d;
    }
};

// Numbered like RenderTextureDimension up to 3, with cube views added after it.
enum class RenderTextureViewDimension : uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
    TEXTURE_CUBE = 4
};

// IDENTITY keeps the channel in its own place, so the default mapping changes nothing. Setting r,
// g and b to R and a to ONE shows a one-channel texture as opaque grey.
enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

// Selects a window of mips and array slices: mipSlice 2 with mipLevels 3 covers mips 2, 3 and 4.
// Both counts start at 0 and have to be filled in.
struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;
    uint32_t arraySlice = 0;
    RenderComponentMapping componentMapping;
};

enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderTextureAddressMode : uint32_t { UNKNOWN = 0, WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRROR_ONCE = 5 };
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK = 1, OPAQUE_BLACK = 2, OPAQUE_WHITE = 3 };

// The defaults form a working sampler: linear filtering with wrapping on each axis.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    // Has meaning only when anisotropyEnabled is set, which it is not by default. The same holds
    // for comparisonFunc and comparisonEnabled below.
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // The largest finite float, so by default no mip level is cut off at the small end.
    float maxLOD = 3.402823466e+38f;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;
};

// Block counts bound how many memory blocks the pool holds, not how many resources are placed in
// it.
struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0 = no limit
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

// ============================================================================================
// [SECTION] Descriptor sets and acceleration structures
// ============================================================================================

enum class RenderDescriptorRangeType : uint32_t {
    // RenderDescriptorSetBuilder has an add method for each value below except this one, so a new
    // type needs a method there as well.
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11,
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // Either null or an array of count sampler pointers, one for each descriptor in the range. The
    // layout builder copies exactly count entries from it.
    const RenderSampler* const* immutableSampler = nullptr;
};

// The order of the ranges matters: descriptor indices run through them in sequence, whatever their
// binding numbers are.
struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // Applies to the final element of descriptorRanges, so a range of open size has to be added
    // last.
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };

// The structure lives inside a buffer made by the caller. The accelerationStructureSize of the
// matching build info tells how much room it needs.
struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    bool isOpaque = false;
};

// Two zero defaults matter here. In both Direct3D and Vulkan an instanceMask of 0 hides the
// instance from every ray, because the mask is combined with the ray's by AND.
struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    uint32_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    uint32_t flags = 0;
    // Three rows of four, with the translation in the last column. The default is all zero and not
    // the identity, which needs 1 at [0][0], [1][1] and [2][2].
    float transform[3][4] = {};
};

// Filled by setBottomLevelASBuildInfo and then read by buildBottomLevelAS. Between the two calls
// the caller uses the sizes to make the scratch buffer and the buffer for the structure.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData;
};

// Works like the bottom-level record, with one more step: instancesBufferData has to be in the
// buffer passed as instancesBuffer when the build runs.
struct RenderTopLevelASBuildInfo {
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

// Obtained by name from RenderPipeline::getProgram, then listed in the shader binding groups. An
// index belongs to the pipeline it came from.
struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

struct RenderShaderBindingGroup {
    const RenderPipelineProgram* pipelinePrograms = nullptr;
    uint32_t pipelineProgramsCount = 0;
};

// The four kinds of shader record a trace can select from. A group left at its default contributes
// no programs.
struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// Where one group lies in the table buffer. Records are stride bytes apart, so a size of 192 with
// a stride of 64 holds three.
struct RenderShaderBindingGroupInfo {
    uint64_t startOffset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// The output of setShaderBindingTableInfo. The bytes go into a buffer, and groups is then passed
// to traceRays together with a reference to that buffer.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// ============================================================================================
// [SECTION] Queues and swap chains
// ============================================================================================

enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };

// The window, format and textureCount all start empty and have to be chosen by the caller.
struct RenderSwapChainDesc {
    RenderWindow window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 0;
    bool presentWaitEnabled = false;
    uint32_t maxFrameLatency = 0;
};

// ============================================================================================
// [SECTION] Command lists, framebuffers, queries
// ============================================================================================

struct RenderBarrierStage {
    // Bits for the stages argument of barriers(). GRAPHICS | COMPUTE is 3 and covers both.
    enum : uint32_t { NONE = 0, GRAPHICS = 1, COMPUTE = 2, COPY = 4 };
};

struct RenderBufferAccess {
    enum : uint32_t { READ = 1, WRITE = 2 };
};

// Carries one access mask, not a before and after pair, so the previous access is not part of the
// request.
struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    uint32_t access = 0; // RenderBufferAccess bits

    RenderBufferBarrier() = default;
    RenderBufferBarrier(RenderBuffer* buffer, uint32_t access) : buffer(buffer), access(access) {}
};

// Names a single layout and has no field for the one the texture is in now.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;

    RenderTextureBarrier() = default;
    RenderTextureBarrier(RenderTexture* texture, RenderTextureLayout layout) : texture(texture), layout(layout) {}
};

// The format gives the width of one index, and size limits how much of the buffer is bound from
// the reference's offset on.
struct RenderIndexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA = 1, PER_INSTANCE_DATA = 2 };

// index is the number that RenderInputElement::slotIndex refers to. The classification decides
// whether the data advances for each vertex or for each instance.
struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::UNKNOWN;
};

// maxDepth starts at 1, so the usual 0 to 1 depth range needs no setting. Width and height start
// at 0 and do.
struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// Width is right - left: left 10 and right 30 cover the 20 columns 10 to 29. The default rectangle
// is empty.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  // exclusive
    int32_t bottom = 0; // exclusive
};

// Adds front and back along the depth axis. With all fields at 0 the box is empty, which differs
// from passing no box at all.
struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

// One end of a texture copy, either a texture subresource or texel data laid out in a buffer. The
// type field says which union member and which of the two pointers are in use; the factories below
// set them together.
struct RenderTextureCopyLocation {
    RenderTexture* texture = nullptr;
    RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        struct {
            uint32_t index;
            uint32_t arrayIndex;
        } subresource;
        struct {
            RenderFormat format;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
            uint32_t rowWidth;
            // Only one union member may have an initialiser. It sits on the larger one, so the
            // defaults cover all the fields.
            uint64_t offset;
        } placedFootprint = {};
    };

    // Leaves buffer null and makes subresource the active union member.
    static RenderTextureCopyLocation Subresource(RenderTexture* texture, uint32_t index = 0, uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation l;
        l.texture = texture;
        l.type = RenderTextureCopyType::SUBRESOURCE;
        l.subresource.index = index;
        l.subresource.arrayIndex = arrayIndex;
        return l;
    }

    // Leaves texture null. rowWidth is separate from width because rows in a buffer are often
    // padded to an alignment, so the distance between rows can exceed the copied width.
    static RenderTextureCopyLocation PlacedFootprint(RenderBuffer* buffer, RenderFormat format, uint32_t width, uint32_t height,
                                                     uint32_t depth, uint32_t rowWidth, uint64_t offset = 0) {
        RenderTextureCopyLocation l;
        l.buffer = buffer;
        l.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        l.placedFootprint.format = format;
        l.placedFootprint.width = width;
        l.placedFootprint.height = height;
        l.placedFootprint.depth = depth;
        l.placedFootprint.rowWidth = rowWidth;
        l.placedFootprint.offset = offset;
        return l;
    }
};

// There is no UNKNOWN here: zero means MIN. resolveTextureRegion uses AVERAGE when no mode is
// given.
enum class RenderResolveMode : uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };

// The two colour arrays run in parallel, and colorAttachmentsCount applies to both. A null
// depthAttachment means there is no depth target.
struct RenderFramebufferDesc {
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

// ============================================================================================
// [SECTION] Shaders, pipeline layouts and pipelines
// ============================================================================================

struct RenderShaderStageFlag {
    // The values are separate bits but not a gapless run: 0x100 is unassigned between MISS and
    // CALLABLE.
    enum : uint32_t {
        NONE = 0,
        VERTEX = 0x1,
        GEOMETRY = 0x2,
        PIXEL = 0x4,
        COMPUTE = 0x8,
        RAYGEN = 0x10,
        ANY_HIT = 0x20,
        CLOSEST_HIT = 0x40,
        MISS = 0x80,
        CALLABLE = 0x200,
    };
};

// The stage mask starts as NONE, so a range reaches no shader until its stages are named.
struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;     // bytes
    uint32_t size = 0;       // bytes
    uint32_t stageFlags = 0; // RenderShaderStageFlag bits
};

// A root descriptor binds a buffer address directly in the layout, without a descriptor set. These
// are the three kinds of buffer view it can be.
enum class RenderRootDescriptorType : uint32_t { UNKNOWN = 0, CONSTANT_BUFFER = 1, SHADER_RESOURCE = 2, UNORDERED_ACCESS = 3 };

struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Three borrowed arrays, each null with a count of 0 when unused. The result of
// RenderPipelineLayoutBuilder::end() points into that builder, so it is only as long-lived as the
// builder's contents.
struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    bool allowInputLayout = false;
};

// Replaces the default of the specialization constant with this index when the pipeline is
// created. The value is held as 32 raw bits.
struct RenderSpecConstant {
    uint32_t index = 0;
    uint32_t value = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// Direct3D matches vertex inputs by semantic name and index, Vulkan by location, so an element
// meant for both has to fill in all three. The name is borrowed, not copied, by this record.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

// Values after UNKNOWN are numbered by position, so inserting one in the middle renumbers those
// that follow. Tables indexed by the value would then go out of step.
enum class RenderBlend : uint32_t {
    UNKNOWN = 0,
    ZERO,
    ONE,
    SRC_COLOR,
    INV_SRC_COLOR,
    SRC_ALPHA,
    INV_SRC_ALPHA,
    DEST_ALPHA,
    INV_DEST_ALPHA,
    DEST_COLOR,
    INV_DEST_COLOR,
    SRC_ALPHA_SAT,
    BLEND_FACTOR,
    INV_BLEND_FACTOR,
    // This and the next three read a second colour output of the pixel shader. They need a device
    // with dualSourceBlending.
    SRC1_COLOR,
    INV_SRC1_COLOR,
    SRC1_ALPHA,
    INV_SRC1_ALPHA,
};

enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD, SUBTRACT, REV_SUBTRACT, MIN, MAX };

enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0,
    CLEAR,
    SET,
    COPY,
    COPY_INVERTED,
    NOOP,
    INVERT,
    AND,
    NAND,
    OR,
    NOR,
    XOR,
    EQUIV,
    AND_REVERSE,
    AND_INVERTED,
    OR_REVERSE,
    OR_INVERTED,
};

enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0,
    KEEP,
    ZERO,
    REPLACE,
    // On an 8-bit stencil the clamping forms stop at 255 and 0, while the wrapping forms go from
    // 255 to 0 and from 0 to 255.
    INCREMENT_AND_CLAMP,
    DECREMENT_AND_CLAMP,
    INVERT,
    INCREMENT_AND_WRAP,
    DECREMENT_AND_WRAP,
};

// Six vertices make two triangles as a list but four as a strip or a fan, because each vertex
// after the first two adds one.
enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0,
    POINT_LIST,
    LINE_LIST,
    LINE_STRIP,
    TRIANGLE_LIST,
    TRIANGLE_STRIP,
    TRIANGLE_FAN
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE, FRONT, BACK };
// Names the winding that counts as front, and so decides which triangles RenderCullMode FRONT and
// BACK remove.
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE, COUNTER_CLOCKWISE };

// The default factors compute source * 1 + destination * 0, which equals writing without blending.
// Setting blendEnabled alone therefore changes nothing visible.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    // One bit for each of the four channels, all on. A mask of 0 writes no colour.
    uint8_t renderTargetWriteMask = 0xF;
};

// The test passes at all times and each outcome keeps the stored value, so enabling stencil with
// these defaults has no effect on the image.
struct RenderStencilFaceDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction compareFunc = RenderComparisonFunction::ALWAYS;
};

struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    // Takes effect only with depthEnabled, which starts off, as does depthWriteEnabled. Testing
    // without writing is possible by setting just the first.
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = true;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float gradientScaledDepthBias = 0.0f;
    // When set, the bias comes from RenderCommandList::setDepthBias while recording, in place of
    // the three fixed values above.
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilFaceDesc stencilFrontFace;
    RenderStencilFaceDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // Eight slots here and in the blend array, of which the first renderTargetCount are used. The
    // count must not exceed 8, and each blend slot starts with its own defaults, not with zeroes.
    RenderFormat renderTargetFormat[8] = {};
    RenderBlendDesc renderTargetBlend[8] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    // Slots describe the vertex buffers and elements the attributes inside them. Both arrays are
    // borrowed and may be left null with a count of 0 when the shader fetches its own vertices.
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN = 0,
    RAYGEN = 1,
    MISS = 2,
    CLOSEST_HIT = 3,
    ANY_HIT = 4,
    INTERSECTION = 5,
    CALLABLE = 6,
};

// Picks one entry point out of a shader library and gives it a pipeline-wide name. The
// specialization constants apply to this symbol alone.
struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    const char* exportName = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Joins up to three shaders, referred to by name, into the unit that runs when a ray meets
// geometry. A null name leaves that stage out.
struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;
    uint32_t maxAttributeSize = 0;
    // Starts at 0, but a ray generation shader needs at least 1 to trace a ray, and 2 if a hit
    // shader is to trace another.
    uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
};

enum class RenderPipelineType : uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };

} // namespace glisk
