// A view of one intermediate image of the framebuffer renderer, chosen by visualizationMode.
#include "raytracing_params.hlsli"

[[vk::binding(25, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(46, 0)]] RWTexture2D<float4> gShadingPosition;
[[vk::binding(47, 0)]] RWTexture2D<float4> gShadingNormal;
[[vk::binding(48, 0)]] RWTexture2D<float4> gShadingSpecular;
[[vk::binding(49, 0)]] RWTexture2D<float4> gDiffuse;
[[vk::binding(50, 0)]] RWTexture2D<uint2> gInstanceId;
[[vk::binding(51, 0)]] RWTexture2D<float4> gDirectLightAccum;
[[vk::binding(52, 0)]] RWTexture2D<float4> gIndirectLightAccum;
[[vk::binding(53, 0)]] RWTexture2D<float4> gReflection;
[[vk::binding(54, 0)]] RWTexture2D<float4> gRefraction;
[[vk::binding(55, 0)]] RWTexture2D<float4> gTransparent;
[[vk::binding(56, 0)]] RWTexture2D<float2> gFlow;
[[vk::binding(57, 0)]] RWTexture2D<float> gReactiveMask;
[[vk::binding(58, 0)]] RWTexture2D<float> gLockMask;
[[vk::binding(60, 0)]] RWTexture2D<float> gDepth;
[[vk::binding(65, 0)]] RWTexture2D<float4> gFilteredDirectLight;
[[vk::binding(66, 0)]] RWTexture2D<float4> gFilteredIndirectLight;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const uint2 p = uint2(position.xy);
    switch (RtParams.visualizationMode) {
    case 1: return float4(gShadingPosition[p].rgb, 1.0);
    case 2: return float4(gShadingNormal[p].rgb * 0.5 + 0.5, 1.0);
    case 3: return float4(gShadingSpecular[p].rgb, 1.0);
    case 4: return float4(gDiffuse[p].rgb, 1.0);
    case 5: { const uint2 id = gInstanceId[p]; return float4(float(id.x & 255u) / 255.0, float(id.y & 255u) / 255.0, 0.0, 1.0); }
    case 6: return float4(gDirectLightAccum[p].rgb, 1.0);
    case 7: return float4(gIndirectLightAccum[p].rgb, 1.0);
    case 8: return float4(gReflection[p].rgb, 1.0);
    case 9: return float4(gRefraction[p].rgb, 1.0);
    case 10: return float4(gTransparent[p].rgb, 1.0);
    case 11: return float4(abs(gFlow[p]), 0.0, 1.0);
    case 12: return float4(gReactiveMask[p].xxx, 1.0);
    case 13: return float4(gLockMask[p].xxx, 1.0);
    case 14: return float4(gDepth[p].xxx, 1.0);
    case 15: return float4(gFilteredDirectLight[p].rgb, 1.0);
    case 16: return float4(gFilteredIndirectLight[p].rgb, 1.0);
    default: return float4(0.0, 0.0, 0.0, 0.0);
    }
}
