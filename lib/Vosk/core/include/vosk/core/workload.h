// Workload records: everything one interpreted frame hands from the display-list side to the
// GPU side. The per-vertex and per-draw arrays (DrawData), the framebuffer pairs with their
// projections and draw calls, the tile and load lists and the frame's stamps.
//
// Sections: GPU records (fixed layouts shared with the shaders) - draw calls - projections
// and framebuffer pairs - draw data - workload.
//
// A workload slot is touched by one thread at a time: the Gfx Thread's State while it is the
// write slot, the workload thread after it was handed over. Nothing here is locked. Storage
// is reused: resets empty arrays but keep their capacity.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vosk/core/fixed_point_rect.h"
#include "vosk/core/math.h"
#include "vosk/core/rdp_records.h"
#include "vosk/shaders/rsp_records.h"
#include "vosk/spirv/shader_description.h"

namespace Vosk {

// GPU records ---------------------------------------------------------------------------------

struct RDPParams {
    float4 primColor;
    float primLOD[2] = {0, 0};
    float primDepth[2] = {0, 0};
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3] = {0, 0, 0};
    float keyCenterPad = 0;
    float keyScale[3] = {0, 0, 0};
    float keyScalePad = 0;
    std::int32_t convertK[6] = {0, 0, 0, 0, 0, 0};
    // Filled at frame completion: the fill colour as 8-bit RGBA (red in the high byte) for even
    // and odd columns (the two halves of a 16-bit image's packed fill colour).
    std::uint32_t fillColors[2] = {0, 0};
};
static_assert(sizeof(RDPParams) == 144);

// The shader description of a draw call (combiner words, other mode and shader flags): the
// raster shaders' key, under the name the draw-call records give it.
using RenderParams = ShaderDescription;
static_assert(sizeof(RenderParams) == 20);

struct RDPTile {
    std::uint32_t fmt = 0;
    std::uint32_t siz = 0;
    std::uint32_t stride = 0;
    std::uint32_t address = 0;
    std::uint32_t palette = 0;
    std::uint32_t masks = 0;
    std::uint32_t maskt = 0;
    float shifts = 0;
    float shiftt = 0;
    float uls = 0;
    float ult = 0;
    float lrs = 0;
    float lrt = 0;
    std::uint32_t cms = 0;
    std::uint32_t cmt = 0;
    std::uint32_t nativeSampler = 0;
    bool operator==(const RDPTile&) const = default;
};
static_assert(sizeof(RDPTile) == 64);

struct GPUTile {
    float ulScale[2] = {0, 0};
    float tcScale[2] = {0, 0};
    float texelShift[2] = {0, 0};
    float texelMask[2] = {0, 0};
    float textureDimensions[3] = {0, 0, 0};
    std::uint32_t textureIndex = 0;
    std::uint32_t flags = 0;
    std::uint32_t drawSlot = 0;
    std::uint32_t pad[2] = {0, 0};
};
static_assert(sizeof(GPUTile) == 64);

// The CPU side's record of one tile a draw call samples.
struct DrawCallTile {
    RDPTileDescriptor tile;
    std::uint64_t textureHash = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t rowTexels = 0;
    std::uint32_t tlutMode = 0;
    FixedPointRect texCoordBounds;
    std::uint8_t fromFramebuffer = 0;
    std::uint8_t usesTileCopy = 0;
    std::uint16_t copyWidth = 0;
    std::uint16_t copyHeight = 0;
    std::uint8_t reinterpret = 0;
    std::uint8_t copySiz = 0;
    std::uint8_t copyFmt = 0;
    std::uint8_t exceedsTMEM = 0;
    std::uint8_t valid = 0;
    bool operator==(const DrawCallTile&) const = default;
};

// Draw calls ----------------------------------------------------------------------------------

struct DrawCallMaterial {
    float rspLightDiffuseMix = 0;
    std::uint32_t pad = 0;
    float ignoreNormalFactor = 0;
    float uvDetailScale = 1;
    float reflectionFactor = 0;
    float reflectionFresnelFactor = 1;
    float roughnessFactor = 0;
    float refractionFactor = 0;
    float shadowCatcherFactor = 0;
    float specularColor[3] = {0.5f, 0.5f, 0.5f};
    float specularExponent = 5;
    float solidAlphaMultiplier = 1;
    float shadowAlphaMultiplier = 1;
    float depthOrderBias = 0;
    float depthDecalBias = 0;
    float shadowRayBias = 1;
    float selfLight[3] = {0, 0, 0};
    std::uint32_t lightGroupMaskBits = 0xFFFFFFFFu;
    float diffuseColorMix[4] = {0, 0, 0, 0};
    std::uint32_t enabledAttributes = 0;
};
static_assert(sizeof(DrawCallMaterial) == 108);

struct DrawCall {
    std::uint32_t callIndex = 0;
    std::uint16_t minWorldIndex = 0xFFFF;
    std::uint16_t maxWorldIndex = 0;
    std::uint32_t triangleCount = 0;
    FixedPointRect rect;
    std::uint16_t rectDsDx = 0;
    std::uint16_t rectDtDy = 0;
    std::uint16_t rectLeftOrigin = 2048;
    std::uint16_t rectRightOrigin = 2048;
    FixedPointRect scissor;
    std::uint16_t scissorLeftOrigin = 2048;
    std::uint16_t scissorRightOrigin = 2048;
    std::uint32_t colorCombiner[2] = {0, 0};
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    RDPParams rdpParams;
    std::uint32_t fillColor = 0;
    std::uint32_t firstTile = 0;
    std::uint32_t tileCount = 0;
    std::uint32_t firstLoad = 0;
    std::uint32_t loadCount = 0;
    std::uint8_t rectMode = 0;
    std::uint8_t scissorMode = 0;
    std::uint8_t textureOn = 0;
    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0;
    std::uint8_t noNearClipping = 0;
    std::uint32_t geometryMode = 0;
    std::uint32_t objRenderMode = 0;
    std::uint32_t cullBothMask = 0;
    std::uint32_t shadingSmoothMask = 0;
    std::uint8_t vertexTestMode = 0;
    std::uint32_t vertexTestIndex = 0;
    std::uint32_t extendedFlags = 0;
    DrawCallMaterial material;
    std::uint32_t changedGroups = 0;
    RenderParams renderParams;
    std::uint32_t rawVertexStart = 0;
    std::uint32_t faceIndexStart = 0;
    std::uint32_t highlightColor = 0;
    std::uint8_t interpolationEnabled = 1;
};

// 80-byte light record of the light-set presets and of the estimated light.
struct PresetLight {
    float3 position;
    float3 direction;
    float3 diffuseColor;
    float attenuationRadius = 0;
    float pointRadius = 0;
    float spotFalloffCosine = 0;
    float spotMaxCosine = 0;
    float3 specularColor;
    float shadowOffset = 0;
    float attenuationExponent = 0;
    float flickerIntensity = 0;
    std::uint32_t groupBits = 0;
};
static_assert(sizeof(PresetLight) == 80);

// Collects the RSP lights of a projection's draw calls and estimates one dominant light.
// Light records are the RSP's 16-byte records in host word order.
struct LightEstimator {
    struct Entry {
        float4 direction;
        float4 colorSum;
        float weight = 0;
    };
    std::vector<Entry> directions;
    float4 ambientSum;
    std::uint32_t ambientCount = 0;

    void reset();
    void addDirectionalLight(const std::uint8_t* light, bool skipPointLights);
    void addLight(const std::uint8_t* light);
    PresetLight estimate(float intensity, float distance) const;
};

// Projections and framebuffer pairs ------------------------------------------------------------

enum ProjectionType : std::uint32_t {
    ProjectionPerspective = 1,
    ProjectionOrthographic = 2,
    ProjectionRectangle = 3,
    ProjectionTriangle = 4,
};

struct Projection {
    std::uint32_t type = 0;
    std::uint32_t transformIndex = 0;
    std::vector<DrawCall> drawCalls;
    std::uint32_t drawCallCount = 0;
    LightEstimator lightEstimator;
    std::vector<PresetLight> lights;
    std::uint32_t lightCount = 0;
    FixedPointRect scissor;
    std::uint32_t reserved = 0;

    // Empties the projection in place (storage kept).
    void reset(std::uint32_t newType, std::uint32_t newTransformIndex);
    void addDrawCall(const DrawCall& call);
    // Appends a light record (storage grows to twice the needed count when short).
    void addLight(const PresetLight& light);
    bool usesTransforms() const { return type == ProjectionPerspective || type == ProjectionOrthographic; }
    bool usesScreenVertices() const { return type == ProjectionRectangle || type == ProjectionTriangle; }
};

// One framebuffer operation recorded on the display-list side (kinds 1 RAM upload, 2 tile
// copy, 3 tile reinterpretation); performed by the GPU side.
struct TileRegion {
    std::uint32_t address = 0;
    std::uint8_t pixelSize = 0;
    std::uint8_t format = 0;
    std::uint8_t pad[2] = {0, 0};
    std::uint32_t firstColumn = 0;
    std::uint32_t firstRow = 0;
    std::uint32_t endColumn = 0;
    std::uint32_t endRow = 0;
    std::uint32_t lineWidth = 0;
    std::uint32_t changeIndex = 0;
    bool valid() const { return firstColumn < endColumn && firstRow < endRow; }
    bool operator==(const TileRegion&) const = default;
};
static_assert(sizeof(TileRegion) == 32);

struct FramebufferOperation {
    enum Kind : std::uint32_t { RAMUpload = 1, TileCopy = 2, TileReinterpretation = 3 };
    std::uint32_t kind = 0;
    std::uint32_t address = 0;  // kinds 1 and 2
    std::uint64_t id = 0;       // kind 1: pool texture id; kind 2: tile-copy id; kind 3: destination id
    TileRegion region;          // kind 2
    std::uint64_t sourceId = 0; // kind 3
    std::uint8_t sourceSiz = 0, sourceFmt = 0, destinationSiz = 0, destinationFmt = 0;
    std::uint8_t flags[2] = {1, 1};
    std::int32_t columnOffset = 0;
    std::int32_t columnStep = -1;
    std::uint64_t paletteHash = 0;
    std::int32_t paletteIndex = -1;
    std::uint32_t tlutMode = 0;

    static FramebufferOperation makeCopy(std::uint32_t address, std::uint64_t id, const TileRegion& region);
};

struct FramebufferPair {
    std::uint32_t colorAddress = 0;
    std::uint8_t colorFmt = 0;
    std::uint8_t colorSiz = 0;
    std::uint16_t colorWidth = 0;
    std::uint8_t colorReset = 0;
    std::uint32_t depthAddress = 0;
    std::uint8_t depthReset = 0;
    std::uint8_t colorIsDepth = 0;
    std::uint32_t endDisplayListAddress = 0;
    std::uint64_t endDisplayListCount = 0;
    std::vector<Projection> projections;
    std::uint32_t projectionCount = 0;
    std::uint32_t drawCallCount = 0;
    std::uint8_t depthRead = 0;
    std::uint8_t depthWrite = 0;
    std::uint8_t syncRequired = 0;
    std::uint8_t onlyFillRects = 1;
    std::vector<std::uint32_t> discardList;
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    std::uint32_t ditherCounts[4] = {0, 0, 0, 0};
    FixedPointRect scissorUnion;
    FixedPointRect drawExtents[3]; // colour, viewport, depth
    std::uint32_t endReason = 0;

    FixedPointRect& colorExtent() { return drawExtents[0]; }
    FixedPointRect& viewportExtent() { return drawExtents[1]; }
    FixedPointRect& depthExtent() { return drawExtents[2]; }

    void reset();
    bool isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }
    void addDrawCall(const DrawCall& call);
    void addScissorRect(const FixedPointRect& rect) { scissorUnion.merge(rect); }
    bool findProjection(std::uint32_t transformIndex, std::uint32_t type) const;
    std::uint32_t addProjection(std::uint32_t transformIndex, std::uint32_t type);
    Projection& lastProjection() { return projections[projectionCount - 1]; }
    bool checkRectBlenders() const;
};

// Draw data -------------------------------------------------------------------------------------

struct DrawDataRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// One recorded texture load (kind 0 load tile, 1 load block, 2 load TLUT).
struct LoadOperation {
    enum Type : std::uint32_t { Tile = 0, Block = 1, TLUT = 2 };
    std::uint32_t type = Tile;
    RDPTileDescriptor tile; // with the tile size the load itself set
    RDPImage image;
    std::uint16_t tileIndex = 0;
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0; // dxt for a block load
};

struct DrawData {
    // Range indices.
    // clang-format off
    enum Range : std::uint32_t {
        RangePos, RangeVel, RangeTc, RangeTcVel, RangeNormCol, RangeViewProjIndices, RangeWorldIndices,
        RangeFogIndices, RangeLightIndices, RangeLightCounts, RangeLookAtIndices, RangeFaceIndices,
        RangeModifyEntries, RangeRdpParams, RangeMaterials, RangeRenderParams, RangeViewProjTransforms,
        RangeWorldTransforms, RangeRdpTiles, RangeGpuTiles, RangeCallTiles, RangeRspViewports, RangeRspFogs,
        RangeRspLights, RangeRspLookAts, RangeLoadOperations, RangeRawPos, RangeRawTc, RangeRawCol, RangeCount
    };
    // clang-format on

    std::vector<float> posFloats;
    std::vector<float> velFloats;
    std::vector<float> tcFloats;
    std::vector<float> tcVelFloats;
    std::vector<std::uint8_t> normColBytes;
    std::vector<std::uint16_t> viewProjIndices;
    std::vector<std::uint16_t> worldIndices;
    std::vector<std::uint16_t> fogIndices;
    std::vector<std::uint16_t> lightIndices;
    std::vector<std::uint8_t> lightCounts;
    std::vector<std::uint16_t> lookAtIndices;
    std::vector<std::uint32_t> faceIndices;
    std::vector<std::uint32_t> modifyEntries;
    std::vector<float4> clipPositions;
    std::vector<float4> screenPositions;
    std::vector<RDPParams> rdpParams;
    std::vector<DrawCallMaterial> materials;
    std::vector<RenderParams> renderParams;
    std::vector<Matrix4> viewEstimates;
    std::vector<Matrix4> projectionEstimates;
    std::vector<Matrix4> viewProjTransforms;
    // Filled by frame interpolation, per projection.
    std::vector<Matrix4> interpolatedViewTransforms;
    std::vector<Matrix4> prevViewTransforms;
    std::vector<Matrix4> interpolatedProjTransforms;
    std::vector<Matrix4> prevProjTransforms;
    std::vector<Matrix4> interpolatedViewProjTransforms;
    std::vector<Matrix4> prevViewProjTransforms;
    std::vector<Matrix4> worldTransforms;
    std::vector<Matrix4> interpolatedWorldTransforms;
    std::vector<Matrix4> prevWorldTransforms;
    std::vector<Matrix4> invTWorldTransforms;
    std::vector<RDPTile> rdpTiles;
    std::vector<RDPTile> interpolatedRdpTiles;
    std::vector<GPUTile> gpuTiles;
    std::vector<DrawCallTile> callTiles;
    std::vector<RSPViewport> rspViewports;
    std::vector<std::int16_t> clipRatioRecords;
    std::vector<std::uint16_t> viewportOrigins;
    std::vector<RSPFog> rspFogs;
    std::vector<RSPLight> rspLights;
    std::vector<RSPLookAt> rspLookAts;
    std::vector<RSPLookAt> interpolatedLookAts;
    std::vector<LoadOperation> loadOperations;
    std::vector<float> rawPosFloats;
    std::vector<float> rawTcFloats;
    std::vector<float> rawColFloats;
    std::vector<MatrixGroup> transformGroups;
    std::vector<std::uint32_t> worldGroupIndices;
    std::vector<std::uint32_t> projectionGroupIndices;
    std::vector<std::uint32_t> worldSegmentedAddresses;
    std::vector<std::uint32_t> worldPhysicalAddresses;
    std::vector<std::uint32_t> worldFirstVertices;

    std::array<DrawDataRange, RangeCount> ranges{};

    DrawData();
    void reset();
    // Every range's end = its array's element count.
    void recordCounts();
    // Every range's start = its end.
    void beginRanges();
    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(worldIndices.size()); }
};

// Workload --------------------------------------------------------------------------------------

struct DebugMessage {
    std::uint32_t kind = 0; // 0 load, 1 texture tile, 2 draw call
    std::string text;
    std::uint32_t indices[3] = {0, 0, 0};
};

struct TextureHashRegion {
    std::uint32_t pairIndex = 0;
    std::uint32_t projectionIndex = 0;
    std::uint32_t drawCallIndex = 0;
    std::uint32_t drawCallCount = 0;
    std::uint64_t hash = 0;
};

// The inspector's view settings that every submitted workload carries (a negative index
// means all).
struct DebuggerView {
    std::int32_t reserved = 0;
    std::int32_t debuggerFramebufferIndex = -1;
    std::int32_t debuggerFramebufferAddress = 0;
    std::int32_t debuggerDrawCallIndex = -1;
    float interpolationWeight = 0.0f;
    std::uint64_t flags = 0;
    std::uint8_t rows[12][16] = {};
    std::uint64_t extra = 0;
    std::uint32_t extra32 = 0;
};

// The screen side's summary of a video-interface state that the workload carries.
struct VISummary {
    std::uint32_t framebufferAddress = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t pixelSize = 0;
    std::uint32_t flags = 0;
};
static_assert(sizeof(VISummary) == 16);

// RDRAM byte copies taken during a frame (append-only within it), found by address and the
// framebuffer pair they were taken for. Bytes are kept as they lie in guest memory.
class RdramCopyStore {
public:
    struct Copy {
        std::uint32_t pairIndex = 0;
        std::uint32_t address = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    // Empties the copies; the byte storage is kept.
    void reset();
    void add(std::uint32_t pairIndex, std::uint32_t address, const std::uint8_t* src, std::uint32_t size);
    // The last copy of exactly `address` whose pair index is not above `pairIndex`, or null.
    const Copy* find(std::uint32_t pairIndex, std::uint32_t address) const;
    const std::uint8_t* data(const Copy& copy) const { return bytes.data() + copy.offset; }
    const std::vector<Copy>& entries() const { return copies; }

private:
    std::uint32_t used = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<Copy> copies;
};

struct Workload {
    std::uint64_t frameCounter = 0;
    DrawData drawData;
    std::vector<FramebufferPair> fbPairs;
    std::vector<DebugMessage> debugMessages;
    std::vector<std::array<std::uint8_t, 24>> s2dCommands;
    std::vector<PresetLight> presetLights;
    std::vector<TextureHashRegion> textureHashRegions;
    std::uint32_t fbPairCount = 0;
    std::uint32_t closedPairCount = 0;
    std::uint32_t drawCallTotal = 0;
    RdramCopyStore ramStore;
    std::uint32_t gameRate = 0;
    VISummary viSummary;
    std::uint8_t viMatched = 0;
    std::uint8_t viMatchFound = 0;
    std::uint32_t viMatchAddress = 0;
    DebuggerView screenState;
    // Physical matrix address to the index of a world matrix or recorded projection, in the
    // order they were recorded (a flat list: a frame appends without allocating once warm).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matrixIndicesByAddress;
    // Frame interpolation's index of the world matrices by transform-group id: (id, world index)
    // sorted by id, equal ids in world-index order (a flat ordered multimap), and the world
    // indices whose group id is 0. Rebuilt by every match; reset empties groupIndexMap only.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groupIndexMap;
    std::vector<std::uint32_t> zeroIdWorldIndices;
    std::uint64_t workloadId = 0;
    std::uint64_t presentId = 0;
    std::uint8_t repeat = 0;
    std::uint32_t processedIndexCount = 0;
    float resolutionScale = 1.0f;
    float4 frameParams = {8092.0f, 8092.0f, 0.0f, 0.0f};
    std::uint8_t frameFlag = 0;

    Workload();
    void reset();
    void begin(std::uint64_t counter);
    // Starts a pair unless the last live one is still empty (which is then refilled); true
    // when a new pair was started.
    bool addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFmt, std::uint8_t colorSiz, std::uint16_t colorWidth,
                            std::uint32_t depthAddress);
    FramebufferPair& currentPair() { return fbPairs[fbPairCount - 1]; }
    // True when the frame has nothing for the GPU to do: no draw call, no pair that drew into its
    // framebuffers and no framebuffer operation (a RAM upload, a tile copy) before or after any
    // pair, as in the frames sent while no game runs. Drawing it would leave the render targets,
    // and the guest memory they are written back to, as they were.
    bool drawsNothing() const;
    void addDebugMessage(std::uint32_t kind, std::string text, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0);
};

} // namespace Vosk
