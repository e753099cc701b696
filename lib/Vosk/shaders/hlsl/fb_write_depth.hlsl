// A depth image into the console's 16-bit depth format; MULTISAMPLING reads sample 0.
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
#if MULTISAMPLING
[[vk::binding(0, 1)]] Texture2DMS<float> gInput;
#else
[[vk::binding(0, 1)]] Texture2D<float> gInput;
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= resolution.x || id.y >= resolution.y) return;
    const uint2 p = offset + id.xy;
    const uint index = p.y * resolution.x + p.x;
#if MULTISAMPLING
    const float depth = gInput.Load(int2(p), 0);
#else
    const float depth = gInput.Load(int3(p, 0));
#endif
    gOutput[index] = swap16(encodeDepth(roundEven(saturate(depth) * 262143.0)));
}
