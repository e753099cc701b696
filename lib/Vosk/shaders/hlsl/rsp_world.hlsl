// World-space positions, normals and velocities of vertices between two frames. Matrices are
// stored row by row.
#pragma pack_matrix(row_major)

[[vk::push_constant]] cbuffer RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<int> srcNorm;
[[vk::binding(4, 0)]] Buffer<uint> srcIndices;
[[vk::binding(5, 0)]] StructuredBuffer<float4x4> worldMats;
[[vk::binding(6, 0)]] StructuredBuffer<float4x4> invTWorldMats;
[[vk::binding(7, 0)]] StructuredBuffer<float4x4> prevWorldMats;
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm;
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= vertexCount) return;
    const uint v = vertexStart + id.x;
    const uint w = srcIndices[v];
    const float3 p = float3(srcPos[3u * v], srcPos[3u * v + 1u], srcPos[3u * v + 2u]);
    const float3 u = float3(srcVel[3u * v], srcVel[3u * v + 1u], srcVel[3u * v + 2u]);
    const float3 n = float3(srcNorm[4u * v], srcNorm[4u * v + 1u], srcNorm[4u * v + 2u]);
    const float4 position = mul(float4(p - u * (1.0 - curFrameWeight), 1.0), worldMats[w]);
    dstPos[v] = position;
    dstNorm[v] = all(n == 0.0) ? float4(0.0, 0.0, 0.0, 1.0) : float4(normalize(mul(float4(n, 0.0), invTWorldMats[w]).xyz), 1.0);
    dstVel[v] = position - mul(float4(p - u * (1.0 - prevFrameWeight), 1.0), prevWorldMats[w]);
}
