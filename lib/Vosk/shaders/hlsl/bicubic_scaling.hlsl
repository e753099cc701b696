// Bicubic scaling approximated with four filtered samples.
[[vk::push_constant]] cbuffer BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= OutputResolution.x || id.y >= OutputResolution.y) return;
    const float2 p = float2(id.xy);
    const float2 nearPos = p - 0.5 + 0.3863636553287506;
    const float2 farPos = p + 1.5 - 0.25;
    const float2 size = float2(InputResolution);
    const float nearWeight = 0.9166666865348816;
    const float4 s00 = gInput.SampleLevel(gSampler, float2(nearPos.x, nearPos.y) / size, 0.0);
    const float4 s10 = gInput.SampleLevel(gSampler, float2(farPos.x, nearPos.y) / size, 0.0);
    const float4 s01 = gInput.SampleLevel(gSampler, float2(nearPos.x, farPos.y) / size, 0.0);
    const float4 s11 = gInput.SampleLevel(gSampler, float2(farPos.x, farPos.y) / size, 0.0);
    const float4 row0 = s00 * nearWeight + s10 * (1.0 - nearWeight);
    const float4 row1 = s01 * nearWeight + s11 * (1.0 - nearWeight);
    gOutput[id.xy] = row0 * nearWeight + row1 * (1.0 - nearWeight);
}
