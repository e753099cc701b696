// A TMEM snapshot into an RGBA8 texture.
[[vk::push_constant]] cbuffer TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

uint readTMEM(uint a) { return TMEM.Load(int2(a & 4095u, 0)); }

#include "tmem_texel.hlsli"

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint x = id.x;
    const uint y = id.y;
    if (x >= Resolution.x || y >= Resolution.y) return;
    const uint4 c = decodeTMEMTexel(x, y, fmt, siz, address, stride, tlut, palette);
    RGBA32[uint2(x, y)] = float4(c) / 255.0;
}
