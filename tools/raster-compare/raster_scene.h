// Draws a few triangles and rectangles of one RDP state into a small target, through the
// ubershader pipeline or through a specialised pipeline, with the raster pipeline layout bound
// directly. Used by the raster-compare tool and the raster tests.
//
// Thread: one scene belongs to one thread; the device and queue are the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/spirv/shader_description.h"

namespace Vosk {
struct BuiltinPipelines;
class RasterUbershader;
} // namespace Vosk

namespace raster_compare {

// The GPU records of one draw (layouts as the raster programs read them).
struct RDPParams {
    float primColor[4];
    float primLOD[2];
    float primDepth[2];
    float envColor[4];
    float fogColor[4];
    float blendColor[4];
    float keyCenter[3];
    float keyCenterPad;
    float keyScale[3];
    float keyScalePad;
    int32_t convertK[6];
    uint32_t fillColors[2];
};
static_assert(sizeof(RDPParams) == 144);

struct RDPTile {
    int32_t fmt, siz, stride, address, palette, masks, maskt;
    float shifts, shiftt, uls, ult, lrs, lrt;
    int32_t cms, cmt;
    uint32_t nativeSampler;
};
static_assert(sizeof(RDPTile) == 64);

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint32_t texelShift[2];
    uint32_t texelMask[2];
    float textureDimensions[3];
    uint32_t textureIndex;
    uint32_t flags;
    uint32_t drawSlot;
    uint32_t pad[2];
};
static_assert(sizeof(GPUTile) == 64);

struct Vertex {
    float position[4];
    float uv[2];
    float color[4];
};

constexpr uint32_t TargetSize = 16;
constexpr uint32_t TextureSize = 8;
constexpr uint32_t TileCount = 2;

// Everything one comparison draws.
struct SceneState {
    Vosk::ShaderDescription description;
    RDPParams rdp = {};
    RDPTile tiles[TileCount] = {};
    GPUTile gpuTiles[TileCount] = {};
    std::vector<Vertex> vertices;
    uint32_t frameCount = 0;
    float background[4] = {};
};

// A seeded random RDP state: combiner words, other modes and flags, tiles, colours and a
// background, with two triangles and one rectangle.
SceneState randomScene(std::mt19937& random);

// Fixed RDP states of the fill, copy and YUV paths (16-bit packed and 32-bit fill colours, copy
// mode with and without alpha compare, YUV texels converted in one cycle, after the first
// cycle's filter, and with a second set of coefficients, and a partial-coverage blend without
// force blend), each over a seeded random scene.
struct NamedScene {
    std::string name;
    SceneState state;
};
std::vector<NamedScene> rdpPipelineScenes(uint32_t seed);

class RasterScene {
public:
    // Textures (one per tile) and the TMEM image are random from the seed.
    RasterScene(glisk::RenderDevice* device, glisk::RenderCommandQueue* queue, const Vosk::BuiltinPipelines* pipelines,
                uint32_t seed);
    ~RasterScene();

    // Draws the state with the pipeline and returns the RGBA8 target (TargetSize squared texels).
    std::vector<uint8_t> draw(const SceneState& state, const glisk::RenderPipeline* pipeline,
                              const glisk::RenderPipelineLayout* layout);

    std::vector<uint8_t> tmem;                  // the 4,096-byte TMEM image of every tile
    std::vector<std::vector<uint8_t>> textures; // RGBA8 texels per tile

private:
    struct Resources;
    std::unique_ptr<Resources> r;
    glisk::RenderDevice* device;
    glisk::RenderCommandQueue* queue;
};

} // namespace raster_compare

namespace raster_compare {

struct CompareResult {
    uint32_t compared = 0;             // descriptions drawn both ways
    uint32_t mismatched = 0;           // descriptions whose two targets differ
    uint32_t notBuilt = 0;             // descriptions whose specialised shader could not be built
    std::vector<std::string> messages; // one line per mismatch or failure
};

// Draws count seeded random states through the ubershader and through the specialised pipeline
// of the same description and compares the targets byte for byte. With a dump folder the
// specialised modules are written there as "<n>_vs.spv" and "<n>_ps.spv".
CompareResult compareUbershaderAndSpecialised(glisk::RenderDevice* device, glisk::RenderCommandQueue* queue,
                                              const Vosk::BuiltinPipelines* pipelines, uint32_t seed, uint32_t count,
                                              const std::string& dumpFolder = std::string());
// The same over the given states (the scene's textures and TMEM from the seed).
CompareResult compareScenes(glisk::RenderDevice* device, glisk::RenderCommandQueue* queue,
                            const Vosk::BuiltinPipelines* pipelines, uint32_t seed, const std::vector<NamedScene>& scenes,
                            const std::string& dumpFolder = std::string());

} // namespace raster_compare
