// An RGBA 5551 colour read as a console depth value. SAMPLES > 1 converts every sample and keeps
// the nearest.
#include "common.hlsli"

[[vk::push_constant]] cbuffer RenderTargetCopyCB {
    uint usesHDR;
};
#if SAMPLES > 1
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLES> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

float colorDepth(float4 c) { return decodeDepth(encodeRGBA5551(c, 0u, usesHDR != 0u)); }

float4 PSMain(float4 position : SV_Position, out float depth : SV_Depth) : SV_Target0 {
    const int2 texel = int2(position.xy);
#if SAMPLES > 1
    float d = 1.0;
    for (int i = 0; i < SAMPLES; i++) d = min(d, colorDepth(gInput.Load(texel, i)));
    depth = d;
#else
    depth = colorDepth(gInput.Load(int3(texel, 0)));
#endif
    return float4(0.0, 0.0, 0.0, 0.0);
}
