// Counts the pixels of an HDR image into 64 luminance bins.
[[vk::push_constant]] cbuffer LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};
[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture;
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram;

groupshared uint gBins[64];

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID, uint groupIndex : SV_GroupIndex) {
    gBins[groupIndex] = 0u;
    GroupMemoryBarrierWithGroupSync();
    if (id.x < inputWidth && id.y < inputHeight) {
        const float3 c = HDRTexture.Load(int3(id.xy, 0)).rgb;
        const float l = dot(c, float3(0.2127, 0.7152, 0.0722));
        uint bin = 0u;
        if (l >= 0.000001) bin = 1u + uint(saturate((l - minLuminance) * oneOverLuminanceRange) * 62.0);
        InterlockedAdd(gBins[bin], 1u);
    }
    GroupMemoryBarrierWithGroupSync();
    uint ignored;
    LuminanceHistogram.InterlockedAdd(groupIndex * 4u, gBins[groupIndex], ignored);
}
