// Console RAM (framebuffer bytes) into the change images; with COMPARE, only pixels that differ
// from the current copy are marked and counted.
#include "common.hlsli"

[[vk::push_constant]] cbuffer FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};
[[vk::binding(1, 0)]] Buffer<uint> gNewInput;
#if COMPARE
[[vk::binding(2, 0)]] Buffer<uint> gCurInput;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount;
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor;
[[vk::binding(1, 1)]] RWTexture2D<float> gOutputChangeDepth;
[[vk::binding(2, 1)]] RWTexture2D<uint> gOutputChangeBoolean;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= resolution.x || id.y >= resolution.y) return;
    const uint2 target = id.xy + offset;
    // 4-bit images hold two pixels a byte, the even column in the high nibble.
    const uint index = siz == 0u ? id.y * (resolution.x >> 1) + (id.x >> 1) : id.y * resolution.x + id.x;
    const uint nibbleShift = (id.x & 1u) == 0u ? 4u : 0u;
    if (siz == 0u && (id.x >> 1) >= (resolution.x >> 1)) {
        // The last pixel of an odd-width row has no byte in RAM.
        gOutputChangeBoolean[target] = 0u;
        return;
    }
    uint v = gNewInput[index];
    if (siz == 0u) v = (v >> nibbleShift) & 15u;
#if COMPARE
    uint current = gCurInput[index];
    if (siz == 0u) current = (current >> nibbleShift) & 15u;
    if (v == current) {
        gOutputChangeBoolean[target] = 0u;
        return;
    }
#endif
    if (siz == 3u) v = swap32(v);
    else if (siz == 2u) v = swap16(v);
    else if (siz > 3u) v = 0u;
    if (fmt == 5u) {
        gOutputChangeDepth[target] = decodeDepth(v);
    } else {
        float4 color = float4(0.0, 0.0, 0.0, 0.0);
        if (siz == 3u && fmt == 0u) color = float4((v >> 24) & 255u, (v >> 16) & 255u, (v >> 8) & 255u, v & 255u) / 255.0;
        else if (siz == 2u && fmt == 0u) color = decodeRGBA5551(v);
        else if (siz == 1u) color = float(v) / 255.0;
        else if (siz == 0u) color = float(v * 17u) / 255.0;
        gOutputChangeColor[target] = color;
    }
    gOutputChangeBoolean[target] = 1u;
#if COMPARE
    InterlockedAdd(gOutputCount[0], 1u);
#endif
}
