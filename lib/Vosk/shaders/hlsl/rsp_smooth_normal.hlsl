// Smooth normals: every corner sums the face normals of the triangles that share its position
// (within distance 1) and its colour.
[[vk::push_constant]] cbuffer RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};
[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcCol;
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm;

float3 faceNormal(uint triangleIndex) {
    const uint base = indexStart + triangleIndex * 3u;
    const float3 a = srcWorldPos[srcFaceIndices[base]].xyz;
    const float3 b = srcWorldPos[srcFaceIndices[base + 1u]].xyz;
    const float3 c = srcWorldPos[srcFaceIndices[base + 2u]].xyz;
    return normalize(cross(b - a, c - a));
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint triangleCount = indexCount / 3u;
    const bool active = id.x < triangleCount;
    float3 sums[3] = {float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0)};
    uint vertices[3] = {0u, 0u, 0u};
    if (active) {
        for (uint k = 0u; k < 3u; k++) {
            vertices[k] = srcFaceIndices[indexStart + id.x * 3u + k];
            const float3 corner = srcWorldPos[vertices[k]].xyz;
            const uint color = srcCol[vertices[k]];
            for (uint t = 0u; t < triangleCount; t++) {
                bool shares = false;
                for (uint j = 0u; j < 3u; j++) {
                    const uint other = srcFaceIndices[indexStart + t * 3u + j];
                    const float3 delta = srcWorldPos[other].xyz - corner;
                    if (dot(delta, delta) <= 1.0 && srcCol[other] == color) shares = true;
                }
                if (shares) sums[k] += faceNormal(t);
            }
        }
    }
    GroupMemoryBarrierWithGroupSync();
    if (active) {
        for (uint k = 0u; k < 3u; k++) dstWorldNorm[vertices[k]] = float4(normalize(sums[k]), 1.0);
    }
}
