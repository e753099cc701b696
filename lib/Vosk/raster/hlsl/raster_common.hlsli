// Records, bindings and state access shared by the raster programs.
//
// Defines: SPECIALIZED (RenderParams come from specialization constants 0..4 instead of
// DynamicRenderParams), DESCRIPTOR_INDEXING (texture arrays in sets 1 and 2, else the eight tile
// textures and the TMEM pool buffer).
#ifndef VOSK_RASTER_COMMON_HLSLI
#define VOSK_RASTER_COMMON_HLSLI

#include "common.hlsli"

typedef uint RenderFlags;

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    RenderFlags flags;
};

struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float3 keyCenter;
    float keyCenterPad;
    float3 keyScale;
    float keyScalePad;
    int convertK[6];
    // The fill colour as 8-bit RGBA (red in the high byte) for even and for odd columns: the two
    // halves of the packed fill colour of a 16-bit image, the whole word of a 32-bit one.
    uint fillColors[2];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks; // mask size in texels, 0 = no mask
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    float2 ulScale;
    float2 tcScale;
    uint2 texelShift;
    uint2 texelMask;
    float3 textureDimensions;
    uint textureIndex;
    uint flags;
    uint drawSlot;
    uint2 gpuTilePad;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

// What changes between draws only with the target and its projection: a draw's own index into
// instanceRenderIndices comes as its instance (the draw's first instance), passed on to the
// pixel programs as a flat input.
[[vk::push_constant]] cbuffer RasterParams {
    uint rasterPadIndex;
    uint rasterPad0;
    uint rasterPad1;
    uint rasterPad2;
    float2 screenScale;
    float2 screenOffset;
};

[[vk::binding(1, 0)]] cbuffer FrParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams;
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles;
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles;
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices;
#if !SPECIALIZED
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams;
#endif

[[vk::binding(0, 3)]] cbuffer FbParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

#if SPECIALIZED
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
#if SPECIALIZED_PIXEL
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;
#endif

// The draw's RDP state. Specialised builds copy the constants as they are: any expression on a
// specialization constant would become a constant instruction outside the entry point.
RenderParams loadRenderParams(uint instanceIndex) {
#if SPECIALIZED
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
#if SPECIALIZED_PIXEL
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#else
    rp.ccL = 0u;
    rp.ccH = 0u;
#endif
    rp.flags = rpFlagsValue;
    return rp;
#else
    return DynamicRenderParams[instanceIndex];
#endif
}

uint bits(uint v, uint first, uint count) { return (v >> first) & ((1u << count) - 1u); }
bool bit(uint v, uint n) { return ((v >> n) & 1u) != 0u; }
uint cycleType(RenderParams rp) { return bits(rp.omH, 20u, 2u); }

// The blender reads the render target: then the draw blends with the second colour output.
bool blenderCycleReadsTarget(uint p, uint a, uint m, uint b, bool full) {
    if (!full) return p == 1u;
    return (p == 1u && a != 3u) || (m == 1u && b != 3u);
}

// Antialiasing with coverage times alpha: pixels of partial alpha have partial coverage, which
// the blender blends even without force blend.
bool edgeBlending(RenderParams rp) { return bit(rp.omL, 3u) && bit(rp.omL, 12u); }

bool blenderReadsTarget(RenderParams rp) {
    const uint cycle = cycleType(rp);
    const bool alwaysBlend = bit(rp.omL, 14u) || edgeBlending(rp);
    const bool first = blenderCycleReadsTarget(bits(rp.omL, 30u, 2u), bits(rp.omL, 26u, 2u), bits(rp.omL, 22u, 2u), bits(rp.omL, 18u, 2u), true);
    if (cycle == 3u) return false;
    if (cycle == 1u) {
        if (blenderCycleReadsTarget(bits(rp.omL, 28u, 2u), bits(rp.omL, 24u, 2u), bits(rp.omL, 20u, 2u), bits(rp.omL, 16u, 2u), alwaysBlend)) return true;
        return first;
    }
    return blenderCycleReadsTarget(bits(rp.omL, 30u, 2u), bits(rp.omL, 26u, 2u), bits(rp.omL, 22u, 2u), bits(rp.omL, 18u, 2u), alwaysBlend);
}

#endif
