// Console vertices into screen positions, texture coordinates and colours. Matrices are stored
// row by row.
#pragma pack_matrix(row_major)

[[vk::push_constant]] cbuffer RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPViewport { float3 scale; float scalePad; float3 translate; float translatePad; };
struct RSPFog { float mul; float offset; };
struct RSPLight { float3 posDir; uint kc; float3 col; uint kl; float3 colc; uint kq; };
struct RSPLookAt { float3 x; float xPad; float3 y; float yPad; };

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<float> srcTc;
[[vk::binding(4, 0)]] Buffer<float> srcTcVel;
[[vk::binding(5, 0)]] Buffer<uint> srcCol;
[[vk::binding(6, 0)]] Buffer<int> srcNorm;
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices;
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices;
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices;
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices;
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts;
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices;
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector;
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector;
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector;
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector;
[[vk::binding(17, 0)]] StructuredBuffer<float4x4> viewProjTransforms;
[[vk::binding(18, 0)]] StructuredBuffer<float4x4> worldTransforms;
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc;
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol;

// M . d: the matrix times a column vector (rows dotted with d).
float3 transformDirection(float4x4 m, float3 d) { return mul(m, float4(d, 0.0)).xyz; }

float3 normalizeIfLong(float3 v) {
    const float len = length(v);
    return len > 0.0 ? v / len : v;
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= vertexCount) return;
    const uint v = vertexStart + id.x;
    const uint t = srcViewProjIndices[v];
    const float4x4 W = worldTransforms[srcWorldIndices[v]];
    const float3 n = float3(srcNorm[4u * v], srcNorm[4u * v + 1u], srcNorm[4u * v + 2u]) * (1.0 / 127.0);
    const float3 p = float3(srcPos[3u * v], srcPos[3u * v + 1u], srcPos[3u * v + 2u]);
    const float3 u = float3(srcVel[3u * v], srcVel[3u * v + 1u], srcVel[3u * v + 2u]);
    const float4 clip = mul(mul(float4(p - u * (1.0 - curFrameWeight), 1.0), W), viewProjTransforms[t]);

    const float4 vertexColor = float4(srcCol[4u * v], srcCol[4u * v + 1u], srcCol[4u * v + 2u], srcCol[4u * v + 3u]) / 255.0;
    float alpha = vertexColor.a;
    const uint f = srcFogIndices[v];
    if (f > 0u) {
        const RSPFog fog = rspFogVector[f - 1u];
        alpha = clamp((max(clip.z, 0.0) / clip.w * fog.mul + fog.offset) / 255.0, 0.0, 1.0);
    }

    float2 tc;
    const uint L = srcLookAtIndices[v];
    if ((L & 1u) == 0u) {
        tc = float2(srcTc[2u * v], srcTc[2u * v + 1u]) - float2(srcTcVel[2u * v], srcTcVel[2u * v + 1u]) * (1.0 - curFrameWeight);
    } else {
        const RSPLookAt lookAt = rspLookAtVector[L >> 2];
        const float3 x = normalizeIfLong(transformDirection(W, lookAt.x));
        const float3 y = normalizeIfLong(transformDirection(W, lookAt.y));
        const float2 d = clamp(float2(dot(n, x), dot(n, y)), -1.0, 1.0);
        const float2 g = (L & 2u) != 0u ? acos(-d) * 325.9493103027344 : (d + 1.0) * 512.0;
        tc = float2(srcTc[2u * v], srcTc[2u * v + 1u]) * (1.0 / 65536.0) * g;
    }

    float3 color = vertexColor.rgb;
    const uint c = srcLightCounts[v];
    if (c > 0u) {
        const uint first = srcLightIndices[v];
        float3 sum = rspLightVector[first + c - 1u].col;
        for (uint i = 0u; i + 1u < c; i++) {
            const RSPLight light = rspLightVector[first + i];
            if (light.kc == 0u) {
                const float3 dir = normalizeIfLong(transformDirection(W, light.posDir));
                sum += light.col * max(dot(n, dir), 0.0);
            } else {
                const float3 delta = light.posDir - mul(float4(p, 1.0), W).xyz;
                const float dist = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * delta.z * delta.z);
                const float3 dir = transformDirection(W, dist != 0.0 ? delta / dist : delta);
                const float intensity = clamp(4.0 * dot(n, dir), 0.0, 1.0);
                const float attenuation = fmod(1.0 / (0.5 + float(light.kc) / 16.0 + float(light.kl) * dist / 32768.0 +
                                                      float(light.kq) * dist * dist / 524288.0),
                                               1.0 + 1.0 / 1048576.0);
                sum += light.col * intensity * attenuation;
            }
        }
        color = min(sum, 1.0);
    }

    const float w = clip.w == 0.0 ? 0.000001 : clip.w;
    const RSPViewport viewport = rspViewportVector[t];
    dstPos[v] = float4(float3(clip.x / w, clip.y / -w, clip.z / w) * viewport.scale + viewport.translate, w);
    dstTc[v] = tc;
    dstCol[v] = float4(color, alpha);
}
