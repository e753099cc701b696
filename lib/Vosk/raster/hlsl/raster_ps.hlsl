// The raster pixel program: the console's texture unit, colour combiner, alpha compare,
// coverage and blender for one pixel.
//
// Defines: FLAT_INPUT (the flat colour arrives on its own input, else it is the smooth colour),
// MULTISAMPLING (the background depth is multisampled), and those of raster_common.hlsli.
#define SPECIALIZED_PIXEL 1
#include "raster_common.hlsli"

#if DESCRIPTOR_INDEXING
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[8192];
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[8192];
#else
[[vk::binding(0, 1)]] Texture2D<float4> gTileTexture0;
[[vk::binding(1, 1)]] Texture2D<float4> gTileTexture1;
[[vk::binding(2, 1)]] Texture2D<float4> gTileTexture2;
[[vk::binding(3, 1)]] Texture2D<float4> gTileTexture3;
[[vk::binding(4, 1)]] Texture2D<float4> gTileTexture4;
[[vk::binding(5, 1)]] Texture2D<float4> gTileTexture5;
[[vk::binding(6, 1)]] Texture2D<float4> gTileTexture6;
[[vk::binding(7, 1)]] Texture2D<float4> gTileTexture7;
[[vk::binding(8, 1)]] SamplerState gTileSampler0;
[[vk::binding(9, 1)]] SamplerState gTileSampler1;
[[vk::binding(10, 1)]] SamplerState gTileSampler2;
[[vk::binding(11, 1)]] SamplerState gTileSampler3;
[[vk::binding(12, 1)]] SamplerState gTileSampler4;
[[vk::binding(13, 1)]] SamplerState gTileSampler5;
[[vk::binding(14, 1)]] SamplerState gTileSampler6;
[[vk::binding(15, 1)]] SamplerState gTileSampler7;
[[vk::binding(0, 2)]] ByteAddressBuffer gTMEMPool;
#endif

#if MULTISAMPLING
[[vk::binding(2, 3)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 3)]] Texture2D<float> gBackgroundDepth;
#endif

[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler;
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler;
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler;
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler;
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler;
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler;
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler;
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler;
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler;
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler;
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler;
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler;
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler;
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler;
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler;
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler;
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler;
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler;

// The TMEM window read by readTMEM: a texture slot with descriptor indexing, else a 4,096-byte
// window of the pool.
static uint tmemWindow = 0u;

uint readTMEM(uint a) {
#if DESCRIPTOR_INDEXING
    return gTMEM[tmemWindow].Load(int2(a & 4095u, 0));
#else
    const uint word = gTMEMPool.Load(tmemWindow * 4096u + (a & 0xFFCu));
    return (word >> (8u * (a & 3u))) & 0xFFu;
#endif
}

#include "tmem_texel.hlsli"

float roundEvenF(float x) { return round(x); }
float2 roundEvenF2(float2 x) { return round(x); }
float floorMod(float a, float m) { return a - m * floor(a / m); }

// Texture reads. slot is the texture index with descriptor indexing, else the tile's number
// within the draw; sampler is the hardware sampler number (1..9; others clamp on both axes).
// Opaque values never pass through variables or parameters, so every read names its texture.
#define VOSK_NEAREST(T, c)                                                             \
    switch (samplerNumber) {                                                                 \
    case 1u: return T.SampleLevel(gNearestWrapWrapSampler, c, 0.0);                    \
    case 2u: return T.SampleLevel(gNearestWrapMirrorSampler, c, 0.0);                  \
    case 3u: return T.SampleLevel(gNearestWrapClampSampler, c, 0.0);                   \
    case 4u: return T.SampleLevel(gNearestMirrorWrapSampler, c, 0.0);                  \
    case 5u: return T.SampleLevel(gNearestMirrorMirrorSampler, c, 0.0);                \
    case 6u: return T.SampleLevel(gNearestMirrorClampSampler, c, 0.0);                 \
    case 7u: return T.SampleLevel(gNearestClampWrapSampler, c, 0.0);                   \
    case 8u: return T.SampleLevel(gNearestClampMirrorSampler, c, 0.0);                 \
    default: return T.SampleLevel(gNearestClampClampSampler, c, 0.0);                  \
    }
#define VOSK_LINEAR(T, c, gx, gy)                                                      \
    switch (samplerNumber) {                                                                 \
    case 1u: return T.SampleGrad(gLinearWrapWrapSampler, c, gx, gy);                   \
    case 2u: return T.SampleGrad(gLinearWrapMirrorSampler, c, gx, gy);                 \
    case 3u: return T.SampleGrad(gLinearWrapClampSampler, c, gx, gy);                  \
    case 4u: return T.SampleGrad(gLinearMirrorWrapSampler, c, gx, gy);                 \
    case 5u: return T.SampleGrad(gLinearMirrorMirrorSampler, c, gx, gy);               \
    case 6u: return T.SampleGrad(gLinearMirrorClampSampler, c, gx, gy);                \
    case 7u: return T.SampleGrad(gLinearClampWrapSampler, c, gx, gy);                  \
    case 8u: return T.SampleGrad(gLinearClampMirrorSampler, c, gx, gy);                \
    default: return T.SampleGrad(gLinearClampClampSampler, c, gx, gy);                 \
    }
#define VOSK_TILE_SWITCH(OP)                                                           \
    switch (slot) {                                                                    \
    case 0u: OP(gTileTexture0); break;                                                 \
    case 1u: OP(gTileTexture1); break;                                                 \
    case 2u: OP(gTileTexture2); break;                                                 \
    case 3u: OP(gTileTexture3); break;                                                 \
    case 4u: OP(gTileTexture4); break;                                                 \
    case 5u: OP(gTileTexture5); break;                                                 \
    case 6u: OP(gTileTexture6); break;                                                 \
    default: OP(gTileTexture7); break;                                                 \
    }

float4 sampleNearest(uint slot, uint samplerNumber, float2 c) {
#if DESCRIPTOR_INDEXING
    VOSK_NEAREST(gTextures[slot], c)
#else
#define VOSK_OP(T) VOSK_NEAREST(T, c)
    VOSK_TILE_SWITCH(VOSK_OP)
#undef VOSK_OP
    return float4(0.0, 0.0, 0.0, 0.0);
#endif
}

float4 sampleLinearGrad(uint slot, uint samplerNumber, float2 c, float2 gx, float2 gy) {
#if DESCRIPTOR_INDEXING
    VOSK_LINEAR(gTextures[slot], c, gx, gy)
#else
    // The tile's own sampler, set by the draw.
    switch (slot) {
    case 0u: return gTileTexture0.SampleGrad(gTileSampler0, c, gx, gy);
    case 1u: return gTileTexture1.SampleGrad(gTileSampler1, c, gx, gy);
    case 2u: return gTileTexture2.SampleGrad(gTileSampler2, c, gx, gy);
    case 3u: return gTileTexture3.SampleGrad(gTileSampler3, c, gx, gy);
    case 4u: return gTileTexture4.SampleGrad(gTileSampler4, c, gx, gy);
    case 5u: return gTileTexture5.SampleGrad(gTileSampler5, c, gx, gy);
    case 6u: return gTileTexture6.SampleGrad(gTileSampler6, c, gx, gy);
    default: return gTileTexture7.SampleGrad(gTileSampler7, c, gx, gy);
    }
#endif
}

float4 loadTexel(uint slot, int2 p, uint level) {
#if DESCRIPTOR_INDEXING
    return gTextures[slot].Load(int3(p, int(level)));
#else
#define VOSK_OP(T) return T.Load(int3(p, int(level)))
    VOSK_TILE_SWITCH(VOSK_OP)
#undef VOSK_OP
    return float4(0.0, 0.0, 0.0, 0.0);
#endif
}

// One texel coordinate along an axis: clamp, then mirror or wrap by the mask.
int tileAxis(int c, uint mode, int maskSize, float lr, float ul, float sigma) {
    if ((mode & 2u) != 0u) {
        const float limit = (roundEvenF(sigma * lr) - roundEvenF(sigma * ul)) / 4.0 + roundEvenF(sigma - 1.0);
        c = clamp(c, 0, max(int(floor(limit)), 0));
    }
    const int m = int(roundEvenF(float(maskSize) * sigma));
    if ((mode & 1u) != 0u && m > 0) {
        const int r = ((c % (2 * m)) + 2 * m) % (2 * m);
        c = r >= m ? (m - 1) - (r - m) : r;
    } else if (m > 0) {
        c = ((c % m) + m) % m;
    }
    return c;
}

struct TileState {
    RDPTile rdp;
    GPUTile gpu;
    uint slot;
    uint cms;
    uint cmt;
    uint samplerNumber;
    bool raw;
    uint tlut;
};

float4 fetchTap(TileState ts, float2 tap, float2 sigma, uint level) {
    if (ts.samplerNumber != 0u && !ts.raw) {
        return sampleNearest(ts.slot, ts.samplerNumber, (tap + 0.5) / ts.gpu.textureDimensions.xy);
    }
    const int s = tileAxis(int(tap.x), ts.cms, ts.rdp.masks, ts.rdp.lrs, ts.rdp.uls, sigma.x);
    const int t = tileAxis(int(tap.y), ts.cmt, ts.rdp.maskt, ts.rdp.lrt, ts.rdp.ult, sigma.y);
    const uint2 p = (uint2(asuint(s), asuint(t)) & ts.gpu.texelMask) + ts.gpu.texelShift;
    if (ts.raw) {
        tmemWindow = ts.gpu.textureIndex;
        const uint4 c = decodeTMEMTexel(p.x, p.y, uint(ts.rdp.fmt), uint(ts.rdp.siz), uint(ts.rdp.address), uint(ts.rdp.stride), ts.tlut,
                                        uint(ts.rdp.palette));
        return float4(c) / 255.0;
    }
    return loadTexel(ts.slot, int2(p), level);
}

// Steps of one mip level: taps and the console's filters.
float4 filterLevel(RenderParams rp, TileState ts, float2 c, uint level) {
    const float scaleDown = exp2(-float(level));
    const float2 ck = c * scaleDown;
    const float2 sigma = ts.gpu.tcScale * scaleDown;
    const float2 i = floor(ck);
    const float2 phi = ck - i;
    const uint filter = bits(rp.omH, 12u, 2u);
    const bool fourTaps = (filter != 0u && cycleType(rp) != 2u) || bit(rp.flags, 4u);
    // One fetch site in a loop whose trip count the compiler cannot see keeps the program small.
    const uint tapCount = fourTaps ? 4u : 1u;
    float4 taps[4];
    for (uint k = 0u; k < tapCount; k++) {
        taps[k] = fetchTap(ts, i + float2(float(k >> 1), float(k & 1u)), sigma, level);
    }
    const float4 t0 = taps[0];
    if (!fourTaps) return t0;
    const float4 t1 = taps[1];
    const float4 t2 = taps[2];
    const float4 t3 = taps[3];
    if (bit(rp.flags, 4u)) return lerp(lerp(t0, t2, phi.x), lerp(t1, t3, phi.x), phi.y);
    if (filter == 3u && abs(phi.x - 0.5) <= 1.0 / 128.0 && abs(phi.y - 0.5) <= 1.0 / 128.0) return (t0 + t1 + t2 + t3) * 0.25;
    if (phi.x + phi.y < 1.0) return t0 + (t2 - t0) * phi.x + (t1 - t0) * phi.y;
    return t3 + (t1 - t3) * (1.0 - phi.x) + (t2 - t3) * (1.0 - phi.y);
}

// The texel of one tile of the draw. clampBits holds the s mode in bits 0-1 and the t mode in
// bits 2-3.
float4 sampleTile(RenderParams rp, RenderIndices ri, uint tileNumber, uint clampBits, uint samplerNumber, float2 uv, float2 uvSnapped,
                  float2 du, float2 dv) {
    TileState ts;
    ts.rdp = RDPTiles[ri.rdpTileIndex + tileNumber];
    ts.gpu = GPUTiles[ri.rdpTileIndex + tileNumber];
#if DESCRIPTOR_INDEXING
    ts.slot = ts.gpu.textureIndex;
#else
    ts.slot = tileNumber;
#endif
    if (bit(rp.flags, 7u)) {
        ts.cms = uint(ts.rdp.cms);
        ts.cmt = uint(ts.rdp.cmt);
        ts.samplerNumber = ts.rdp.nativeSampler;
    } else {
        ts.cms = clampBits & 3u;
        ts.cmt = (clampBits >> 2) & 3u;
        ts.samplerNumber = samplerNumber;
    }
    ts.raw = bit(rp.flags, 8u) && bit(ts.gpu.flags, 3u);
    const uint paletteType = bits(rp.omH, 14u, 2u);
    ts.tlut = paletteType == 2u ? 0x8000u : (paletteType == 3u ? 0xC000u : (paletteType == 1u ? 0x4000u : 0u));

    const bool unsnapped = bit(ts.gpu.flags, 1u);
    float2 c = unsnapped ? uv : uvSnapped;
    // Copy mode has no perspective correction: its coordinates arrive as without it.
    if ((!bit(rp.omH, 19u) || cycleType(rp) == 2u) && !bit(rp.flags, 0u)) c = c * 0.5;
    c = c * float2(ts.rdp.shifts, ts.rdp.shiftt);
    if (!unsnapped) c = roundEvenF2(c * 128.0) / 128.0;
    if (bit(ts.gpu.flags, 5u)) c = c + 0.5;
    c = c * ts.gpu.tcScale - float2(ts.rdp.uls, ts.rdp.ult) * ts.gpu.ulScale * 0.25;
    const uint filter = bits(rp.omH, 12u, 2u);
    if ((filter == 0u || cycleType(rp) == 2u) && !bit(rp.flags, 4u) && unsnapped) c = roundEvenF2(c * 8.0) / 8.0;

    // Mip levels: level 0 alone without mipmaps; two neighbouring levels mixed by fract(lambda).
    float l0 = 0.0;
    float l1 = 0.0;
    float weight = 0.0;
    if (bit(ts.gpu.flags, 4u)) {
        const float2 dims = ts.gpu.textureDimensions.xy;
        if (ts.samplerNumber != 0u) {
            const float2 g = dims / ts.gpu.tcScale;
            return sampleLinearGrad(ts.slot, ts.samplerNumber, c / dims, du / g, dv / g);
        }
        const float2 dus = du * ts.gpu.tcScale;
        const float2 dvs = dv * ts.gpu.tcScale;
        const float lambda = 0.5 * log2(max(dot(dus, dus), dot(dvs, dvs))) - 0.25;
        // A magnified texture (negative level) reads level 0.
        const float maxLevel = max(ts.gpu.textureDimensions.z - 1.0, 0.0);
        l0 = clamp(floor(lambda), 0.0, maxLevel);
        l1 = clamp(floor(lambda) + 1.0, 0.0, maxLevel);
        weight = lambda - floor(lambda);
    }
    float4 levels[2];
    const uint levelCount = l1 != l0 ? 2u : 1u;
    for (uint k = 0u; k < levelCount; k++) levels[k] = filterLevel(rp, ts, c, uint(k == 0u ? l0 : l1));
    float4 texel = levelCount == 2u ? lerp(levels[0], levels[1], weight) : levels[0];
    if (bit(ts.gpu.flags, 0u)) {
        const float k = bit(rp.flags, 29u) ? 65535.0 : 255.0;
        texel.a = ((uint(roundEvenF(max(texel.a, 0.0) * k)) % 8u) & 4u) != 0u ? 1.0 : 0.0;
    }
    return texel;
}

// The texture filter's colour conversion of a YUV texel (U, V, Y, Y with U and V offset by 128)
// with the convert coefficients K0 to K3 (signed 9-bit, in 1/128): R = Y + K0 V,
// G = Y + K1 U + K2 V, B = Y + K3 U; alpha is Y.
int signed9(int k) { return (k & 256) != 0 ? (k & 511) - 512 : (k & 511); }

float4 convertYUV(float4 texel, RDPParams rdp) {
    const float u = round(texel.r * 255.0) - 128.0;
    const float v = round(texel.g * 255.0) - 128.0;
    const float luma = round(texel.b * 255.0);
    const float r = luma + float(signed9(rdp.convertK[0])) * v / 128.0;
    const float g = luma + (float(signed9(rdp.convertK[1])) * u + float(signed9(rdp.convertK[2])) * v) / 128.0;
    const float b = luma + float(signed9(rdp.convertK[3])) * u / 128.0;
    return saturate(float4(r, g, b, luma) / 255.0);
}

bool tileIsYUV(RenderIndices ri, uint tileNumber) {
    const RDPTile t = RDPTiles[ri.rdpTileIndex + tileNumber];
    return t.fmt == 1 && t.siz == 2;
}

struct CombinerInputs {
    float4 combined;
    float4 texel0;
    float4 texel1;
    float4 prim;
    float4 shade;
    float4 env;
    float3 keyCenter;
    float3 keyScale;
    float lodFraction;
    float primLODFraction;
    float noise;
    float k4;
    float k5;
};

float3 combinerColor(CombinerInputs ci, uint n) {
    switch (n) {
    case 0u: return ci.combined.rgb;
    case 1u: return ci.texel0.rgb;
    case 2u: return ci.texel1.rgb;
    case 3u: return ci.prim.rgb;
    case 4u: return ci.shade.rgb;
    case 5u: return ci.env.rgb;
    case 6u: return ci.keyCenter;
    case 7u: return ci.keyScale;
    case 8u: return ci.combined.aaa;
    case 9u: return ci.texel0.aaa;
    case 10u: return ci.texel1.aaa;
    case 11u: return ci.prim.aaa;
    case 12u: return ci.shade.aaa;
    case 13u: return ci.env.aaa;
    case 14u: return float3(ci.lodFraction, ci.lodFraction, ci.lodFraction);
    case 15u: return float3(ci.primLODFraction, ci.primLODFraction, ci.primLODFraction);
    case 16u: return float3(ci.noise, ci.noise, ci.noise);
    case 17u: return float3(ci.k4, ci.k4, ci.k4);
    case 18u: return float3(ci.k5, ci.k5, ci.k5);
    case 19u: return float3(1.0, 1.0, 1.0);
    default: return float3(0.0, 0.0, 0.0);
    }
}

// Alpha inputs: 0-5 the six alphas, 6 LOD fraction, 7 primitive LOD fraction, 8 one, 9 zero.
float combinerAlpha(CombinerInputs ci, uint n) {
    switch (n) {
    case 0u: return ci.combined.a;
    case 1u: return ci.texel0.a;
    case 2u: return ci.texel1.a;
    case 3u: return ci.prim.a;
    case 4u: return ci.shade.a;
    case 5u: return ci.env.a;
    case 6u: return ci.lodFraction;
    case 7u: return ci.primLODFraction;
    case 8u: return 1.0;
    default: return 0.0;
    }
}

uint mapColorA(uint s) { return s <= 5u ? s : (s == 6u ? 19u : (s == 7u ? 16u : 20u)); }
uint mapColorB(uint s) { return s <= 5u ? s : (s == 6u ? 6u : (s == 7u ? 17u : 20u)); }
uint mapColorC(uint s) { return s <= 5u ? s : (s <= 14u ? s + 1u : (s == 15u ? 18u : 20u)); }
uint mapColorD(uint s) { return s <= 5u ? s : (s == 6u ? 19u : 20u); }
uint mapAlphaABD(uint s) { return s <= 5u ? s : (s == 6u ? 8u : 9u); }
uint mapAlphaC(uint s) { return s == 0u ? 6u : (s <= 5u ? s : (s == 6u ? 7u : 9u)); }

// Selectors of one pass: colour A, B, C, D, alpha A, B, C, D.
struct CombinerPass {
    uint a, b, c, d, aa, ab, ac, ad;
};

CombinerPass combinerPass(RenderParams rp, bool second) {
    CombinerPass p;
    if (!second) {
        p.a = bits(rp.ccL, 20u, 4u);
        p.c = bits(rp.ccL, 15u, 5u);
        p.aa = bits(rp.ccL, 12u, 3u);
        p.ac = bits(rp.ccL, 9u, 3u);
        p.b = bits(rp.ccH, 28u, 4u);
        p.d = bits(rp.ccH, 15u, 3u);
        p.ab = bits(rp.ccH, 12u, 3u);
        p.ad = bits(rp.ccH, 9u, 3u);
    } else {
        p.a = bits(rp.ccL, 5u, 4u);
        p.c = bits(rp.ccL, 0u, 5u);
        p.b = bits(rp.ccH, 24u, 4u);
        p.aa = bits(rp.ccH, 21u, 3u);
        p.ac = bits(rp.ccH, 18u, 3u);
        p.d = bits(rp.ccH, 6u, 3u);
        p.ab = bits(rp.ccH, 3u, 3u);
        p.ad = bits(rp.ccH, 0u, 3u);
    }
    return p;
}

float4 runCombiner(CombinerInputs ci, CombinerPass p) {
    const float3 rgb = (combinerColor(ci, mapColorA(p.a)) - combinerColor(ci, mapColorB(p.b))) * combinerColor(ci, mapColorC(p.c)) +
                       combinerColor(ci, mapColorD(p.d));
    const float alpha = (combinerAlpha(ci, mapAlphaABD(p.aa)) - combinerAlpha(ci, mapAlphaABD(p.ab))) * combinerAlpha(ci, mapAlphaC(p.ac)) +
                        combinerAlpha(ci, mapAlphaABD(p.ad));
    return float4(rgb, alpha);
}

static const float WrapLow = -128.5 / 255.0;
static const float WrapHigh = 383.5 / 255.0;
static const float WrapSpan = 512.0 / 255.0;

float wrapValue(float v, float low, float high) {
    if (v <= low) v += WrapSpan;
    if (v >= high) v -= WrapSpan;
    return v;
}

float4 wrapClamp(float4 v) {
    return saturate(float4(wrapValue(v.r, WrapLow, WrapHigh), wrapValue(v.g, WrapLow, WrapHigh), wrapValue(v.b, WrapLow, WrapHigh),
                           wrapValue(v.a, WrapLow, WrapHigh)));
}

// Blender inputs of one cycle.
float3 blenderColor(uint sel, float3 combined, float3 blendColor, float3 fogColor) {
    if (sel == 0u) return combined;
    if (sel == 1u) return float3(1.0, 1.0, 1.0);
    if (sel == 2u) return blendColor;
    return fogColor;
}

float blenderAlphaA(uint sel, float combinedAlpha, float fogAlpha, float shadeAlpha) {
    if (sel == 0u) return combinedAlpha;
    if (sel == 1u) return fogAlpha;
    if (sel == 2u) return shadeAlpha;
    return 0.0;
}

float blenderAlphaB(uint sel, float a) {
    if (sel == 0u) return 1.0 - a;
    if (sel == 3u) return 0.0;
    return 1.0;
}

float3 blendFormula(float3 p, float a, float3 m, float b) {
    const float3 sum = p * a + m * b;
    const float period = 263.0 / 255.0;
    return (sum - period * floor(sum / period)) / max(a + b, 1.0 / 255.0);
}

struct BlenderCycle {
    uint p, a, m, b;
};

struct BlenderResult {
    float3 color;
    float beta;
};

BlenderResult blenderResult(float3 color, float beta) {
    BlenderResult r;
    r.color = color;
    r.beta = beta;
    return r;
}

BlenderResult runBlender(RenderParams rp, float4 combined, float shadeAlpha, float4 blendColor, float4 fogColor) {
    BlenderCycle c1;
    c1.p = bits(rp.omL, 30u, 2u);
    c1.a = bits(rp.omL, 26u, 2u);
    c1.m = bits(rp.omL, 22u, 2u);
    c1.b = bits(rp.omL, 18u, 2u);
    BlenderCycle c2;
    c2.p = bits(rp.omL, 28u, 2u);
    c2.a = bits(rp.omL, 24u, 2u);
    c2.m = bits(rp.omL, 20u, 2u);
    c2.b = bits(rp.omL, 16u, 2u);
    const uint cycle = cycleType(rp);
    // Without force blend the console still blends a pixel whose coverage is partial when
    // antialiasing is on: with coverage times alpha, a texel of partial alpha over memory.
    const bool alwaysBlend = bit(rp.omL, 14u) || (edgeBlending(rp) && combined.a < 1.0);
    const uint overrideMode = bits(rp.flags, 5u, 2u);
    // With alpha_cvg_sel the blender's pixel alpha is the coverage (times alpha with
    // cvg_x_alpha), in eighths.
    const float pixelAlpha = bit(rp.omL, 13u) ? (bit(rp.omL, 12u) ? floor(saturate(combined.a) * 8.0) / 8.0 : 1.0) : combined.a;

    float a1 = blenderAlphaA(c1.a, combined.a, fogColor.a, shadeAlpha);
    if (overrideMode == 1u) return blenderResult(combined.rgb, combined.a * combined.a);
    if (overrideMode == 2u) {
        const float a2 = blenderAlphaA(c2.a, combined.a, fogColor.a, shadeAlpha);
        return blenderResult(blenderColor(c1.p, combined.rgb, blendColor.rgb, fogColor.rgb), a1 * a2);
    }
    if (overrideMode == 3u) return blenderResult(float3(0.0, 0.0, 0.0), 0.0);
    if (cycle == 2u) return blenderResult(combined.rgb, combined.a);
    if (cycle == 3u) return blenderResult(combined.rgb, 1.0);
    combined.a = pixelAlpha;
    a1 = blenderAlphaA(c1.a, combined.a, fogColor.a, shadeAlpha);

    // First cycle.
    BlenderResult first;
    bool deferred = false;
    uint carried = 0u;
    const float b1 = blenderAlphaB(c1.b, a1);
    const bool degenerate1 = c1.a == 3u || c1.b == 3u || (c1.p == c1.m && c1.b == 0u);
    const bool memory1 = c1.p == 1u || c1.m == 1u;
    if (cycle == 0u && !alwaysBlend) {
        first = c1.p == 1u ? blenderResult(float3(0.0, 0.0, 0.0), 0.0)
                           : blenderResult(blenderColor(c1.p, combined.rgb, blendColor.rgb, fogColor.rgb), 1.0);
    } else if (degenerate1) {
        const uint passThrough = c1.a == 3u ? c1.m : c1.p;
        if (cycle == 1u) {
            deferred = true;
            carried = passThrough;
            first = blenderResult(float3(0.0, 0.0, 0.0), 0.0);
        } else if (memory1) {
            first = blenderResult(float3(0.0, 0.0, 0.0), 0.0);
        } else {
            first = blenderResult(blenderColor(passThrough, combined.rgb, blendColor.rgb, fogColor.rgb), 1.0);
        }
    } else if (memory1) {
        if (c1.p == 1u) first = blenderResult(blenderColor(c1.m, combined.rgb, blendColor.rgb, fogColor.rgb), 1.0 - a1);
        else first = blenderResult(blenderColor(c1.p, combined.rgb, blendColor.rgb, fogColor.rgb), a1);
    } else {
        first = blenderResult(blendFormula(blenderColor(c1.p, combined.rgb, blendColor.rgb, fogColor.rgb), a1,
                                           blenderColor(c1.m, combined.rgb, blendColor.rgb, fogColor.rgb), b1),
                              1.0);
    }
    if (cycle != 1u) return first;

    // Second cycle.
    const float3 combined2 = deferred ? combined.rgb : first.color;
    const float a2 = blenderAlphaA(c2.a, combined.a, fogColor.a, shadeAlpha);
    const float b2 = blenderAlphaB(c2.b, a2);
    if (!alwaysBlend) {
        if (c2.p == 1u) return blenderResult(first.color, 0.0);
        return blenderResult(blenderColor(c2.p, combined2, blendColor.rgb, fogColor.rgb), 1.0);
    }
    uint p2 = c2.p;
    uint m2 = c2.m;
    if (deferred) {
        if (p2 == 0u) p2 = carried;
        else if (m2 == 0u) m2 = carried;
    }
    const bool degenerate2 = c2.a == 3u || c2.b == 3u || (c2.p == c2.m && c2.b == 0u);
    const bool memory2 = p2 == 1u || m2 == 1u;
    if (degenerate2) {
        if (memory2) return blenderResult(first.color, 0.0);
        const uint passThrough = c2.a == 3u ? m2 : p2;
        return blenderResult(blenderColor(passThrough, combined2, blendColor.rgb, fogColor.rgb), 1.0);
    }
    if (memory2) {
        if (p2 == 1u) return blenderResult(blenderColor(m2, combined2, blendColor.rgb, fogColor.rgb), 1.0 - a2);
        if (m2 == 1u) return blenderResult(blenderColor(p2, combined2, blendColor.rgb, fogColor.rgb), a2);
        return first;
    }
    return blenderResult(blendFormula(blenderColor(p2, combined2, blendColor.rgb, fogColor.rgb), a2,
                                      blenderColor(m2, combined2, blendColor.rgb, fogColor.rgb), b2),
                         1.0);
}

struct PSOutput {
    [[vk::location(0)]] float4 color : SV_Target0;
    [[vk::location(1)]] float4 blend : SV_Target1; // the second output of target 0 once prepared
};

PSOutput PSMain(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0, [[vk::location(1)]] float4 smoothColor : COLOR0,
#if FLAT_INPUT
                [[vk::location(2)]] nointerpolation float4 flatColorInput : COLOR1,
#endif
                [[vk::location(3)]] nointerpolation uint renderIndex : RENDER_INDEX, bool frontFacing : SV_IsFrontFace) {
#if FLAT_INPUT
    const float4 flatColor = flatColorInput;
#else
    const float4 flatColor = smoothColor;
#endif
    // Derivatives first, while every pixel of the quad still runs.
    const float2 du = ddx(uv);
    const float2 dv = ddy(uv);
    const float dzdx = ddx(position.z);
    const float dzdy = ddy(position.z);

    const RenderIndices ri = instanceRenderIndices[renderIndex];
    const RenderParams rp = loadRenderParams(ri.instanceIndex);
    const RDPParams rdp = instanceRDPParams[ri.instanceIndex];
    const uint cycle = cycleType(rp);
    const uint x = uint(position.x);
    const uint y = uint(position.y);
    const float z = position.z;

    // Fill mode writes the fill colour as it is: the even or odd half of a packed 16-bit colour
    // by the console column.
    if (cycle == 3u) {
        const uint column = uint(floor((float(x) + horizontalMisalignment) / resolutionScale.y));
        const uint f = rdp.fillColors[column & 1u];
        PSOutput fill;
        fill.color = float4(float((f >> 24) & 255u), float((f >> 16) & 255u), float((f >> 8) & 255u), float(f & 255u)) / 255.0;
        fill.blend = float4(1.0, 1.0, 1.0, 1.0);
        return fill;
    }

    if (cycle != 2u && bit(rp.flags, 2u) && frontFacing) discard;
    const float4 shade = bit(rp.flags, 3u) ? smoothColor : float4(flatColor.rgb, smoothColor.a);

    const uint seed = teaCipher(frameCount, ri.instanceIndex * y * x).y;
    const uint g1 = 1664525u * seed + 1013904223u;
    const uint g2 = 1664525u * g1 + 1013904223u;
    const float combinerNoise = float(g1 & 0xFFFFFFu) / 16777216.0;
    const float ditherCompare = float(g2 & 0xFFFFFFu) / 16777216.0;

    const float depthLimit = (!bit(rp.flags, 0u) && !bit(rp.omL, 2u)) ? 511.0 / 512.0 : 1.0;
    if (bit(rp.flags, 1u)) {
        if (z > depthLimit) discard;
    } else if (z < 0.0 || z > depthLimit) {
        discard;
    }

    if (bits(rp.omL, 10u, 2u) == 3u) {
#if MULTISAMPLING
        const uint samples = 1u << bits(rp.flags, 30u, 2u);
        float background = 0.0;
        for (uint i = 0u; i < samples; i++) background += gBackgroundDepth.Load(int2(x, y), int(i));
        background = background / float(samples);
#else
        const float background = gBackgroundDepth.Load(int3(x, y, 0));
#endif
        const float delta = bit(rp.omL, 2u) ? rdp.primDepth.y : (abs(dzdx) + abs(dzdy)) * resolutionScale.y;
        const uint b18 = uint(roundEvenF(background * 262143.0));
        uint e = 0u;
        while (e < 3u && ((b18 >> (17u - e)) & 1u) != 0u) e++;
        const float zd = bit(rp.flags, 1u) ? max(z, 0.0) : z;
        if (abs(zd - background) > max(0.0005 / float(1u << e), delta)) discard;
    }

    float2 uvSnapped = uv;
    if (!bit(rp.flags, 27u)) {
        const float scale = resolutionScale.y;
        const float2 pixel = float2(float(x) + horizontalMisalignment, float(y));
        const float2 offset = pixel - scale * floor(pixel / scale);
        uvSnapped = uv - offset * float2(du.x, dv.y);
    }

    float lodFraction = 1.0;
    uint tile0 = 0u;
    uint tile1 = 1u;
    if (bit(rp.omH, 16u)) {
        const int n = int(ri.rdpTileCount) - 1;
        const bool sharpen = bit(rp.omH, 17u);
        const bool detail = bit(rp.omH, 18u);
        float l = max(max(abs(du.x), abs(du.y)), max(abs(dv.x), abs(dv.y)));
        if (bit(rp.flags, 28u)) l = l * resolutionScale.y;
        if (detail || sharpen) l = max(l, rdp.primLOD.y);
        int t = int(floor(log2(max(l, 1.0e-30))));
        float f = l / exp2(float(max(t, 0))) - 1.0;
        if (sharpen && l < 1.0) f = l - 1.0;
        if (detail) {
            t = t + 1;
            if (f < 0.0) f = l;
        } else if (t >= n) {
            f = 1.0;
        }
        if (detail || sharpen) t = max(t, 0);
        else f = max(f, 0.0);
        lodFraction = f;
        tile0 = uint(clamp(t, 0, max(n, 0)));
        tile1 = uint(clamp(t + 1, 0, max(n, 0)));
    }

    CombinerInputs ci;
    ci.combined = float4(0.0, 0.0, 0.0, 0.0);
    ci.texel0 = float4(0.0, 0.0, 0.0, 1.0);
    ci.texel1 = float4(0.0, 0.0, 0.0, 1.0);
    // Both textures through one call site (see filterLevel).
    const uint textureCount = bit(rp.flags, 18u) ? 2u : (bit(rp.flags, 17u) ? 1u : 0u);
    float4 texels[2];
    texels[0] = float4(0.0, 0.0, 0.0, 1.0);
    texels[1] = float4(0.0, 0.0, 0.0, 1.0);
    for (uint n = 0u; n < textureCount; n++) {
        if (n == 0u && !bit(rp.flags, 17u)) continue;
        const bool firstTexture = n == 0u || cycle == 0u;
        texels[n] = sampleTile(rp, ri, firstTexture ? tile0 : tile1, bits(rp.flags, firstTexture ? 9u : 13u, 4u),
                               bits(rp.flags, firstTexture ? 19u : 23u, 4u), uv, uvSnapped, du, dv);
    }
    // The texture filter converts YUV texels in the cycles whose bilinear bit is clear (omH bit 11
    // for the first cycle, bit 10 for the second); with bit 9 the second cycle converts the first
    // cycle's texel. Other formats pass unconverted.
    const bool convertFirst = !bit(rp.omH, 11u);
    const bool convertSecond = cycle == 1u ? !bit(rp.omH, 10u) : convertFirst;
    const bool secondFromFirst = cycle == 1u && bit(rp.omH, 9u);
    const float4 rawFirst = texels[0];
    if (textureCount > 0u && bit(rp.flags, 17u) && convertFirst && tileIsYUV(ri, tile0)) texels[0] = convertYUV(texels[0], rdp);
    if (convertSecond && secondFromFirst && bit(rp.flags, 17u) && tileIsYUV(ri, tile0)) {
        texels[1] = convertYUV(rawFirst, rdp);
    } else if (textureCount > 1u && convertSecond && tileIsYUV(ri, cycle == 0u ? tile0 : tile1)) {
        texels[1] = convertYUV(texels[1], rdp);
    }
    ci.texel0 = texels[0];
    ci.texel1 = texels[1];
    ci.prim = rdp.primColor;
    ci.shade = shade;
    ci.env = rdp.envColor;
    ci.keyCenter = rdp.keyCenter;
    ci.keyScale = rdp.keyScale;
    ci.lodFraction = lodFraction;
    ci.primLODFraction = rdp.primLOD.x;
    ci.noise = combinerNoise;
    ci.k4 = float(rdp.convertK[4]) / 255.0;
    ci.k5 = float(rdp.convertK[5]) / 255.0;

    float4 combined;
    float firstAlpha;
    if (cycle == 2u) {
        combined = ci.texel0;
        firstAlpha = combined.a;
    } else if (cycle == 1u) {
        const float4 pass1 = runCombiner(ci, combinerPass(rp, false));
        firstAlpha = pass1.a;
        const CombinerPass second = combinerPass(rp, true);
        const bool cIsCombined = mapColorC(second.c) == 0u;
        const float low = cIsCombined ? -256.0 / 255.0 : WrapLow;
        const float high = cIsCombined ? 256.0 / 255.0 : WrapHigh;
        ci.combined = float4(wrapValue(pass1.r, low, high), wrapValue(pass1.g, low, high), wrapValue(pass1.b, low, high),
                             wrapValue(pass1.a, WrapLow, WrapHigh));
        const float4 swap = ci.texel0;
        ci.texel0 = ci.texel1;
        ci.texel1 = swap;
        combined = runCombiner(ci, second);
    } else {
        combined = runCombiner(ci, combinerPass(rp, true));
        firstAlpha = combined.a;
    }
    combined = wrapClamp(combined);
    const float a1 = saturate(wrapValue(firstAlpha, WrapLow, WrapHigh));

    const uint alphaCompare = bits(rp.omL, 0u, 2u);
    // Copy mode compares against zero alone: a texel whose alpha is 0 is not written.
    if (cycle == 2u) {
        if (bit(rp.omL, 0u) && combined.a * 255.0 < 0.5) discard;
    } else {
        if (alphaCompare == 1u && a1 < rdp.blendColor.a) discard;
        if (alphaCompare == 3u && a1 < ditherCompare) discard;
    }

    const float k = bit(rp.flags, 29u) ? 65535.0 : 255.0;
    const float cvg = (8.0 / k) * (bit(rp.omL, 12u) ? combined.a : 1.0);
    if (cycle != 2u && cvg < 1.0 / k) discard;

    const BlenderResult blended = runBlender(rp, combined, shade.a, rdp.blendColor, rdp.fogColor);

    PSOutput o;
    float outAlpha;
    switch (bits(rp.omL, 8u, 2u)) {
    case 0u: outAlpha = min(cvg, 7.0 / k); break;
    case 1u: outAlpha = cvg; break;
    case 2u: outAlpha = 7.0 / k; break;
    default: outAlpha = 0.0; break;
    }
    // Copy mode writes the texel whole, its alpha (the coverage bit of a 16-bit image) included.
    o.color = float4(blended.color, cycle == 2u ? combined.a : outAlpha);
    o.blend = (cycle != 2u && blenderReadsTarget(rp)) ? float4(1.0, 1.0, 1.0, blended.beta) : float4(1.0, 1.0, 1.0, 1.0);
    if (ri.highlightColor != 0u) {
        const uint h = ri.highlightColor;
        const float4 hc = float4(float((h >> 24) & 255u), float((h >> 16) & 255u), float((h >> 8) & 255u), float(h & 255u)) / 255.0;
        o.color.rgb = lerp(o.color.rgb, hc.rgb, hc.a);
    }
    if (viewUbershaders != 0u) o.color.rgb = lerp(o.color.rgb, float3(1.0, 0.0, 0.0), 0.5);
    return o;
}
