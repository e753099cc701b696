// A colour image into console RAM format, dithered as the pattern says.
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
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;
[[vk::binding(0, 1)]] Texture2D<float4> gInput;

// The 4-bit value of the pixel at p: intensity or palette index, from red on even columns and
// green on odd ones, as 8-bit images keep theirs.
uint fourBitValue(uint2 p) {
    if (fmt != 2u && fmt != 4u) return 0u;
    const float4 c = gInput.Load(int3(p, 0));
    return roundEven(saturate((p.x & 1u) == 0u ? c.r : c.g) * 15.0);
}

// 4-bit images hold two pixels a byte, the even column in the high nibble. The invocation of the
// even column writes the byte; a row of odd width ends with a pixel that has no byte of its own.
void writeFourBitPair(uint2 p) {
    const uint rowBytes = resolution.x >> 1;
    if ((p.x & 1u) != 0u || (p.x >> 1) >= rowBytes) return;
    gOutput[p.y * rowBytes + (p.x >> 1)] = (fourBitValue(p) << 4) | fourBitValue(p + uint2(1, 0));
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= resolution.x || id.y >= resolution.y) return;
    const uint2 p = offset + id.xy;
    if (siz == 0u) {
        writeFourBitPair(p);
        return;
    }
    const uint index = p.y * resolution.x + p.x;
    const float4 c = gInput.Load(int3(p, 0));
    const uint d = ditherValue(ditherPattern, ditherRandomSeed, p, resolution.x);
    uint value = 0u;
    if (siz == 3u && fmt == 0u) {
        const float4 s = saturate(c) * 255.0;
        value = (roundEven(s.r) << 24) | (roundEven(s.g) << 16) | (roundEven(s.b) << 8) | roundEven(s.a);
        value = swap32(value);
    } else if (siz == 2u && fmt == 0u) {
        value = swap16(encodeRGBA5551(c, d, usesHDR != 0u));
    } else if (siz == 1u && (fmt == 2u || fmt == 4u)) {
        value = roundEven(saturate((p.x & 1u) == 0u ? c.r : c.g) * 255.0);
    }
    gOutput[index] = value;
}
