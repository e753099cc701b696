// Combines the lighting images of the framebuffer renderer.
[[vk::binding(0, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] Texture2D<float4> gDiffuse;
[[vk::binding(3, 0)]] Texture2D<float4> gDirectLight;
[[vk::binding(4, 0)]] Texture2D<float4> gIndirectLight;
[[vk::binding(5, 0)]] Texture2D<float4> gReflection;
[[vk::binding(6, 0)]] Texture2D<float4> gRefraction;
[[vk::binding(7, 0)]] Texture2D<float4> gTransparent;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const float4 d = gDiffuse.SampleLevel(gSampler, uv, 0.0);
    const float3 gammaDiffuse = pow(max(d.rgb, 0.0), 1.0 / 2.2);
    if (d.a <= 0.000001) return float4(gammaDiffuse, 1.0);
    const float3 light = gDirectLight.SampleLevel(gSampler, uv, 0.0).rgb + gIndirectLight.SampleLevel(gSampler, uv, 0.0).rgb;
    float3 color = lerp(gammaDiffuse, pow(max(d.rgb * light, 0.0), 1.0 / 2.2), d.a);
    color += gReflection.SampleLevel(gSampler, uv, 0.0).rgb + gRefraction.SampleLevel(gSampler, uv, 0.0).rgb +
             gTransparent.SampleLevel(gSampler, uv, 0.0).rgb;
    return float4(color, 1.0);
}
