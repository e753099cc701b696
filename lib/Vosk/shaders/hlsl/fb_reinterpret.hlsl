// Reads a framebuffer image drawn in one pixel format as another.
#include "common.hlsli"

[[vk::push_constant]] cbuffer FbReinterpretCB {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint2 ditherOffset;
    uint usesHDR;
};
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor;
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT;
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput;

uint tlutByte(uint address) { return gInputTLUT.Load(int2(address & 0xFFFu, 0)); }

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= resolution.x || id.y >= resolution.y) return;
    const uint2 s = uint2(uint(floor(float(id.x) * sampleScale)), id.y);
    const float4 c = gInputColor.Load(int3(s, 0));
    float4 result = c;
    if (srcFmt == 0u && srcSiz == 2u && dstSiz == 1u && tlutFormat > 0u) {
        const uint2 p = s + ditherOffset;
        const uint d = ditherValue(ditherPattern, ditherRandomSeed, p, resolution.x);
        const uint packed = encodeRGBA5551(c, d, usesHDR != 0u);
        const uint index = (id.x & 1u) == 0u ? (packed >> 8) : (packed & 0xFFu);
        const uint entry = (tlutByte(2048u + index * 8u) << 8) | tlutByte(2049u + index * 8u);
        if (tlutFormat == 0x8000u + 1u) result = decodeRGBA5551(entry);
        else if (tlutFormat == 0xC000u + 1u) result = float4(entry >> 8, entry >> 8, entry >> 8, entry & 255u) / 255.0;
        else result = float4(0.0, 0.0, 0.0, 1.0);
    } else if (srcSiz == 1u && (dstFmt == 2u || dstFmt == 4u) && dstSiz == 1u) {
        const uint v = roundEven(saturate((s.x & 1u) != 0u ? c.g : c.r) * 255.0);
        result = float(v) / 255.0;
    } else if (srcSiz == 1u && dstFmt == 3u && dstSiz == 1u) {
        const uint v = roundEven(saturate((s.x & 1u) != 0u ? c.g : c.r) * 255.0);
        const uint i = v >> 4;
        const uint a = v & 15u;
        const float fi = float((i << 4) | i) / 255.0;
        result = float4(fi, fi, fi, float((a << 4) | a) / 255.0);
    } else if (srcFmt == 0u && srcSiz == 2u && dstFmt == 3u && dstSiz == 2u) {
        const float4 q4 = saturate(c) * 1023.0;
        const uint4 q = uint4(roundEven(q4.r), roundEven(q4.g), roundEven(q4.b), roundEven(q4.a));
        const uint w = (q.r << 22) | (q.g << 12) | (q.b << 2) | (q.a > 0u ? 3u : 0u);
        const float i = float(w >> 16) / 65535.0;
        result = float4(i, i, i, float(w & 0xFFFFu) / 65535.0);
    }
    gOutput[id.xy] = result;
}
