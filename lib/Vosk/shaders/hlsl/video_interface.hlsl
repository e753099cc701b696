// The game image into the swap chain: gamma, and black outside the video area. PIXEL_SCALING
// keeps each game pixel flat and blends only its edges.
[[vk::push_constant]] cbuffer VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
};
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] SamplerState gSampler;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float2 q = uv * videoResolution;
#if PIXEL_SCALING
    const float2 f = floor(q + 0.5);
    const float2 w = fwidth(q);
    q = f + clamp((q - f) / w, -0.5, 0.5);
#endif
    const float2 p = q / textureResolution;
    const float2 e = videoResolution / textureResolution;
    const float2 h = 0.5 / textureResolution;
    const float4 sampled = gInput.SampleLevel(gSampler, clamp(p, h, e - h), 0.0);
    const float2 outside = float2(p.x >= e.x ? 1.0 : 0.0, p.y >= e.y ? 1.0 : 0.0);
    float3 color = pow(sampled.rgb, gamma) * max(1.0 - outside.x - outside.y, 0.0);
    return float4(color, 1.0);
}
