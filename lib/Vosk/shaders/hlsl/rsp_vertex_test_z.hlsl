// Collapses the faces of a vertex hidden behind the background depth.
[[vk::push_constant]] cbuffer RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};
[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;
#if MULTISAMPLING
[[vk::binding(2, 1)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 1)]] Texture2D<float> gBackgroundDepth;
#endif

[numthreads(1, 1, 1)]
void CSMain() {
    const float4 s = screenPos[vertexIndex];
    const int2 texel = int2(s.xy * resolutionScale);
#if MULTISAMPLING
    const float background = gBackgroundDepth.Load(texel, 0);
#else
    const float background = gBackgroundDepth.Load(int3(texel, 0));
#endif
    const bool hidden = background <= s.z;
    for (uint k = 0u; k < indexCount; k++) {
        dstFaceIndices[dstIndexStart + k] = hidden ? vertexIndex : srcFaceIndices[srcIndexStart + k];
    }
}
