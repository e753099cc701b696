// Motion blur and tone mapping of the framebuffer renderer's output.
#include "raytracing_params.hlsli"

[[vk::binding(0, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] Texture2D<float4> gFlow;
[[vk::binding(3, 0)]] Texture2D<float> gLumaAvg;
[[vk::binding(4, 0)]] SamplerState gSampler;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float3 color = gInput.SampleLevel(gSampler, uv, 0.0).rgb;
    const float strength = RtParams.motionBlurStrength;
    const uint samples = RtParams.motionBlurSamples;
    if (strength > 0.0 && samples > 0u) {
        const float2 f = gFlow.SampleLevel(gSampler, uv, 0.0).xy / RtParams.resolution.xy;
        if (length(f) > 0.000001) {
            float3 sum = float3(0.0, 0.0, 0.0);
            for (uint k = 0u; k < samples; k++) {
                const float2 at = saturate(uv - f * strength * 0.5 + f * float(k) * strength / float(samples));
                sum += gInput.SampleLevel(gSampler, at, 0.0).rgb;
            }
            color = sum / float(samples);
        }
    }
    color = max(color, 0.0) * (RtParams.tonemapExposure / gLumaAvg.Load(int3(0, 0, 0)));
    color = saturate((color - RtParams.tonemapBlack) / (RtParams.tonemapWhite - RtParams.tonemapBlack));
    return float4(color, 1.0);
}
