// The framebuffer renderer: turns the framebuffer pairs of a frame into draw commands and records
// them into the pairs' render targets with the raster pipelines.
//
// One frame at a time, in this order: beginFrame; addFramebufferPair per pair in pair order;
// copyTextureCacheState (may also come first); resolveDrawTextures; submitDrawData (uploads the
// render indices and frame parameters and writes the descriptor sets); recordBufferUploads;
// recordFramebufferPair per pair on the worker's open list; after the list is submitted,
// waitForUploads.
//
// Textures reach the raster shaders through one texture array when the device has descriptor
// indexing, else through small per-draw sets of eight tile textures (cached by their contents)
// and a buffer of raw TMEM bytes per texture slot.
//
// Thread: the owner's (the Gfx Thread for the display-list side, "Vosk Workload" for the ring).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/core/rdp.h"
#include "vosk/core/workload.h"
#include "vosk/gpu/draw_buffers.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/gpu/render_target.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/descriptor_sets.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

class RasterShaderPool;
struct RSPProcessor;
class FramebufferTracker;
class TileCopyTextures;

// The raster shaders' per-draw indices (20 bytes).
struct RenderIndices {
    std::uint32_t instanceIndex = 0;
    std::uint32_t faceIndicesStart = 0;
    std::uint32_t rdpTileIndex = 0;
    std::uint32_t rdpTileCount = 0;
    std::uint32_t highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

// The push constants of the vertex depth test (24 bytes).
struct VertexTestZParams {
    float resolutionScale[2] = {1, 1};
    std::uint32_t vertexIndex = 0;
    std::uint32_t srcIndexStart = 0;
    std::uint32_t dstIndexStart = 0;
    std::uint32_t indexCount = 0;
};
static_assert(sizeof(VertexTestZParams) == 24);

// The raster shaders' per-frame constants (12 bytes).
struct FrameParams {
    std::uint32_t frameCount = 0;
    std::uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// The raster shaders' per-pair constants (20 bytes used of a 256-byte buffer).
struct FramebufferParams {
    float resolution[2] = {0, 0};
    float resolutionScale[2] = {1, 1};
    float horizontalMisalignment = 0;
};

// A texture sampled by tile copies of the frame: found by the texture slot it was given.
struct TileTextureBinding {
    glisk::RenderTexture* texture = nullptr;
    std::uint32_t slot = 0;
    glisk::RenderTextureView* view = nullptr;
};

// Eight texture references of one draw (what a per-draw tile set binds), compared bytewise.
struct TileDescriptorSetKey {
    std::array<std::uint64_t, 8> words{};
    std::uint64_t hash() const;
    bool operator==(const TileDescriptorSetKey&) const = default;
};

class FramebufferRenderer {
public:
    enum CommandType : std::uint32_t {
        CommandNone = 0,
        CommandIndexed = 2,
        CommandTriangles = 3,
        CommandRectangle = 4,
        CommandClear = 5,
        CommandVertexTestZ = 6,
    };
    enum CommandFlags : std::uint8_t { FlagTestZIndices = 1, FlagDither = 2, FlagDitherSingle = 4 };

    struct Command {
        std::uint32_t type = CommandNone;
        // Draws: ccL, ccH, omL, omH, flags. Clears: rect (4 x i32), red, green (or depth).
        // Vertex test Z: RSPVertexTestZCB.
        std::uint8_t payload[24] = {};
        const glisk::RenderPipeline* pipeline = nullptr; // clears: blue and alpha instead
        float clearBlueAlpha[2] = {0, 0};
        const glisk::RenderPipeline* prePassPipeline = nullptr;
        float screenScale[2] = {1, 1};
        float screenOffset[2] = {0, 0};
        std::int32_t scissor[4] = {0, 0, 0, 0};
        std::uint32_t start = 0;
        std::uint32_t triangleCount = 0;
        std::uint8_t flags = 0;
        std::uint32_t tileSetIndex = 0; // per-draw tile set (without descriptor indexing)

        RenderParams description() const;
        std::array<std::int32_t, 4> clearRect() const;
        std::array<float, 4> clearColor() const;
        float clearDepth() const;
        VertexTestZParams vertexTest() const;
    };

    struct PairParams {
        GpuWorker* worker = nullptr;
        DescriptorSetCache::Entry* cacheEntry = nullptr;
        const Workload* workload = nullptr;
        std::uint32_t pairIndex = 0;
        std::uint32_t nativeWidth = 0, nativeHeight = 0, scaledWidth = 0, scaledHeight = 0;
        RasterShaderPool* rasterShaderPool = nullptr;
        std::array<float, 4> resolutionScale = {1, 1, 0, 0};
        float sourceAspect = 1.0f, targetAspect = 1.0f;
        float extendedOriginWeight = 0.0f;
        float horizontalMisalignment = 0.0f;
        std::uint64_t frameCounter = 0;
        std::uint8_t ubershadersOnly = 0;
        std::uint8_t suppressDraws = 0;
        std::uint8_t rectangleDither = 0;
        std::uint8_t singlePassDither = 0;
        std::uint32_t drawCallLimit = 0xFFFFFFFFu;
    };

    struct PairSlot {
        std::unique_ptr<glisk::RenderBuffer> paramsBuffer;
        std::unique_ptr<FramebufferRendererDrawDescriptorSet> readOnlyDepthDrawSet;
        std::unique_ptr<FramebufferRendererDrawDescriptorSet> writableDepthDrawSet;
        DescriptorSetCache::Entry* cacheEntry = nullptr;
        std::vector<std::vector<std::uint32_t>> commandLists;
        std::uint32_t commandListCount = 0;
        std::vector<std::uint32_t> projectionEntries; // index of each command list
        glisk::RenderViewport viewport{};
        std::uint32_t targetWidth = 0, targetHeight = 0;
    };

    FramebufferRenderer(glisk::RenderDevice* device, const BuiltinPipelines* builtinPipelines);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    void beginFrame(GpuWorker* worker, std::uint32_t viewUbershaders, float ditherNoiseStrength,
                    const glisk::RenderMultisampling& multisampling);
    void copyTextureCacheState(TextureCache* textureCache);
    // Fills gpuTiles[i] for every used reference: a tile copy of the tracker (through tileCopies)
    // or the cache's texture.
    void resolveDrawTextures(const DrawCallTile* tileReferences, std::uint32_t count, GPUTile* gpuTiles,
                             const TileCopyTextures* tileCopies, TextureCache* textureCache, std::uint64_t useStamp);
    void addFramebufferPair(const PairParams& params);
    // Uploads the render indices and frame parameters, then writes the descriptor sets.
    void submitDrawData(GpuWorker* worker, DrawBuffers& drawBuffers, ProcessedVertexBuffers& processed, const Workload& workload);
    void updateDrawDescriptorSets(GpuWorker* worker, DrawBuffers& drawBuffers);
    void updateVertexTestZDescriptorSet(GpuWorker* worker, DrawBuffers& drawBuffers, ProcessedVertexBuffers& processed);
    void recordBufferUploads(GpuWorker* worker, const std::vector<BufferUploadWorker*>& uploadWorkers, RSPProcessor* rspProcessor,
                             ProcessedVertexBuffers& processed);
    void recordFramebufferPair(GpuWorker* worker, std::uint32_t pairIndex);
    void waitForUploads();
    void resetResources();
    void incrementFrameCount() { frameParams.frameCount++; }

    // Raw TMEM bytes of texture slots without a GPU texture, 4,096 bytes per slot (the bytes of a
    // longer texture are cut there); appends upload requests for the slots that changed.
    void updateTileTextureData(std::vector<BufferUploadWorker::Upload>& requests);
    // Builds each draw's eight-texture set (a dummy texture where a draw has no tile).
    void updateTileDescriptorSets(GpuWorker* worker, const std::vector<RDPTile>& rdpTiles, const std::vector<GPUTile>& gpuTiles);

    // The scissor rule of the pair commands, for a draw's rectangle in native coordinates.
    static std::array<std::int32_t, 4> scissorOf(const FixedPointRect& rect, std::uint32_t nativeWidth, float sx, float sy,
                                                 float stretch, float weight, float misalignment, std::uint32_t originLeft,
                                                 std::uint32_t originRight);

    // Frame state ---------------------------------------------------------------------------------
    glisk::RenderDevice* device;
    const BuiltinPipelines* builtinPipelines;
    std::vector<Command> commands;
    std::vector<RenderIndices> renderIndices;
    std::vector<TileTextureBinding> tileTextureBindings;
    std::vector<glisk::RenderTextureBarrier> tileTextureBarriers;
    std::unique_ptr<BufferUploadWorker> uploadWorker;
    std::vector<BufferUploadWorker*> frameUploadWorkers;
    BufferPair renderIndicesBuffer;
    BufferPair frameParamsBuffer;
    std::unique_ptr<glisk::RenderBuffer> placeholderBuffer; // bound where the frame has no array
    FrameParams frameParams;
    bool noDescriptorIndexing = false;

    // Texture snapshot.
    std::vector<std::uint32_t> textureVersions;
    std::vector<Texture*> textures;
    std::vector<Texture*> replacementTextures;
    std::vector<std::uint32_t> freeTextureSlots;
    std::uint32_t textureCount = 0;
    std::uint32_t textureCacheVersion = 0;
    bool replacementsEnabled = true;
    TextureCache::TextureListSnapshot snapshot;

    // Descriptor sets.
    std::unique_ptr<FramebufferRendererDescriptorSet> mainDescriptorSet;
    std::unique_ptr<TextureCacheDescriptorArray> textureArraySet;
    std::unique_ptr<TextureCacheDescriptorArray> tmemArraySet;
    std::vector<std::int64_t> boundTextureVersions;
    std::uint32_t boundCacheVersion = 0;
    bool boundReplacementsEnabled = true;
    std::unique_ptr<FramebufferRendererBufferDescriptorSet> vertexTestZSet;

    // Placeholders.
    std::unique_ptr<glisk::RenderTexture> colorDummy, depthDummy;
    std::unique_ptr<glisk::RenderTextureView> colorDummyView, depthDummyView;
    bool colorDummyReady = false, depthDummyReady = false;
    glisk::RenderMultisampling multisampling;

    // Pair slots.
    std::vector<std::unique_ptr<PairSlot>> pairSlots;
    std::uint32_t pairCount = 0;

    // The current ubershader set: its layout, and the pool whose set hands out each pipeline
    // when a draw needs it (waiting for that pipeline alone while it is being built).
    const glisk::RenderPipelineLayout* ubershaderLayout = nullptr;
    RasterShaderPool* ubershaderPool = nullptr;

    // Vertex input views.
    glisk::RenderVertexBufferView processedVertexViews[3] = {};
    glisk::RenderVertexBufferView rawVertexViews[3] = {};
    glisk::RenderIndexBufferView faceIndexView{};
    glisk::RenderIndexBufferView testZIndexView{};
    glisk::RenderBuffer* testZIndexBuffer = nullptr;

    // Tile textures without descriptor indexing.
    struct TileSlotRecord {
        glisk::RenderTexture* texture = nullptr;
        std::uint64_t version = 0;
    };
    // What each slot's record was made from: the cache's texture and the slot's version (which a
    // replacement attached or cleared changes while the texture stays).
    std::vector<const Texture*> tileSlotIds;
    std::vector<std::uint32_t> tileSlotVersions;
    std::vector<TileSlotRecord> tileSlotRecords;
    std::vector<std::uint8_t> tileBytes;
    struct TileRange {
        std::uint32_t first = 0, end = 0;
    };
    std::vector<TileRange> tileDirtyRanges;
    std::uint64_t tileVersionCounter = 0;
    bool tileModeReplacements = true;
    bool tileTextureListChanged = true;
    BufferPair tileBytesBuffer;
    std::uint64_t tileBytesBufferVersion = 0;
    std::unique_ptr<glisk::RenderTexture> tileDummy;
    bool tileDummyReady = false;
    std::unique_ptr<FramebufferRendererTileBufferDescriptorSet> tileBufferSet;
    struct TileKeyHash {
        std::size_t operator()(const TileDescriptorSetKey& key) const { return static_cast<std::size_t>(key.hash()); }
    };
    std::unordered_map<TileDescriptorSetKey, std::uint32_t, TileKeyHash> tileSetIndices;
    std::vector<std::unique_ptr<FramebufferRendererTileDescriptorSet>> tileSets;
    std::vector<std::uint32_t> commandTileSets; // per render index
    static constexpr std::size_t MaxTileSets = 4096;

private:
    void ensureDummies(GpuWorker* worker);
    glisk::RenderTexture* tileTextureOf(std::uint32_t slot) const;

    // Pair commands: addFramebufferPair in steps, one draw call at a time.
    struct PairGeometry;
    struct ProjectionMapping;
    struct VertexTestState;
    PairSlot& takeSlot(const PairParams& params);
    // The pair's parameter buffer and the bindings of its two draw sets.
    void writePairParameters(PairSlot& slot, const PairParams& params, RenderTarget* depthTarget);
    // The raster pipelines of the pool's current ubershader set, when it has one.
    void takeUbershaderSet(RasterShaderPool* rasterShaderPool);
    static PairGeometry pairGeometry(const PairParams& params, bool hasColorTarget);
    static ProjectionMapping mapProjection(const Projection& projection, const PairGeometry& geometry);
    // Appends a draw call's render indices and command; returns the command's index.
    std::uint32_t addDrawCommand(const DrawCall& drawCall, const Projection& projection, const ProjectionMapping& mapping,
                                 const PairGeometry& geometry, VertexTestState& test);
    static bool fillIsClear(const DrawCall& drawCall, const Projection& projection, const PairGeometry& geometry);
    static Command clearCommand(const DrawCall& drawCall, const PairGeometry& geometry);
    static Command vertexTestCommand(const DrawCall& drawCall, const PairGeometry& geometry, std::uint32_t dstIndexStart);
    Command rasterCommand(const DrawCall& drawCall, const Projection& projection, const ProjectionMapping& mapping,
                          const PairGeometry& geometry, const VertexTestState& test);
    // The specialised pipeline of a draw's shader description: looked up in the pool (a hash and
    // a lock) once a frame for each description, then taken from foundPipelines; every
    // description is looked up again once the pool's pipelines change. The table keeps
    // FoundPipelineWays descriptions of each quick mix, so that a few descriptions that share
    // a set do not take turns at pushing each other out.
    const glisk::RenderPipeline* findSpecialisedPipeline(RasterShaderPool* pool, const RenderParams& description);
    struct FoundPipeline {
        RasterShaderPool* pool = nullptr;
        RenderParams description;
        const glisk::RenderPipeline* pipeline = nullptr;
        std::uint32_t poolVersion = 0;
        bool valid = false;
    };
    static constexpr std::size_t FoundPipelineSets = 64, FoundPipelineWays = 4;
    std::array<FoundPipeline, FoundPipelineSets * FoundPipelineWays> foundPipelines{};
    std::array<std::uint8_t, FoundPipelineSets> foundPipelineVictims{}; // the way a set replaces next
    // A draw's scissor in the target, as the draw before it with the same inputs had it.
    std::array<std::int32_t, 4> drawScissor(const FixedPointRect& rect, std::uint32_t nativeWidth, float sx, float sy,
                                            float stretch, float weight, float misalignment, std::uint32_t originLeft,
                                            std::uint32_t originRight);
    struct ScissorInputs {
        FixedPointRect rect;
        std::uint32_t nativeWidth = 0;
        float sx = 0, sy = 0, stretch = 0, weight = 0, misalignment = 0;
        std::uint32_t originLeft = 0, originRight = 0;
    };
    static_assert(sizeof(ScissorInputs) == 48, "compared bytewise: no padding");
    ScissorInputs lastScissorInputs;
    std::array<std::int32_t, 4> lastScissor{};
    bool lastScissorValid = false;
    // A rectangle's screen mapping and dither flags; gives the stretch and misalignment of its
    // scissor.
    static void mapRectangle(Command& command, const DrawCall& drawCall, const PairGeometry& geometry, float& stretch,
                             float& misalignment);
    // Adds a draw's indices to the open vertex depth test.
    void countTestedIndices(std::uint32_t indexCount, VertexTestState& test);

    // Recording: a command list of a pair by command kind; every state change goes through
    // `recording`.
    struct ListRecording;
    void bindGraphicsState(glisk::RenderCommandList* list, PairSlot& slot, bool readOnlyDepth);
    void drawCommandList(GpuWorker* worker, PairSlot& slot, const std::vector<std::uint32_t>& list, bool& readOnlyDepth);
    void rebind(ListRecording& recording);
    // Moves the depth target to read-only use (or back to writable), with its framebuffer and draw set.
    static void setDepthReadOnly(ListRecording& recording, bool readOnly);
    static void recordClear(ListRecording& recording, const Command& command);
    void recordVertexTestZ(ListRecording& recording, const Command& command);
    void recordRasterDraw(ListRecording& recording, const Command& command, std::uint32_t index);
    // The vertex and index buffers of a raster draw; false when they were never made.
    bool bindRasterInputs(ListRecording& recording, const Command& command) const;
    // False when the draw's scissor is empty within the target.
    static bool setRasterScissor(ListRecording& recording, const Command& command);
    // The draw with its pre-pass and dither passes.
    void drawRasterPasses(ListRecording& recording, const Command& command, std::uint32_t index) const;

    std::vector<BufferUploadWorker::Upload> uploadRequests;
};

// Tile-copy textures by id, as the framebuffer renderer reads them.
class TileCopyTextures {
public:
    struct Copy {
        glisk::RenderTexture* texture = nullptr;
        std::uint32_t width = 0, height = 0; // the copy's size
        std::uint32_t textureWidth = 0, textureHeight = 0;
        bool scaledX = false, scaledY = false;
        std::uint32_t texelShift[2] = {0, 0};
        std::uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    };
    virtual ~TileCopyTextures() = default;
    virtual const Copy* findCopy(std::uint64_t id) const = 0;
};

} // namespace Vosk
