// The average luminance of the histogram, eased towards over time.
[[vk::push_constant]] cbuffer HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};
[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram;
[[vk::binding(2, 0)]] RWTexture2D<float> LuminanceOutput;

groupshared float gWeighted[64];

[numthreads(8, 8, 1)]
void CSMain(uint groupIndex : SV_GroupIndex) {
    const uint count = LuminanceHistogram.Load(groupIndex * 4u);
    gWeighted[groupIndex] = float(count) * float(groupIndex);
    GroupMemoryBarrierWithGroupSync();
    for (uint stride = 32u; stride > 0u; stride >>= 1) {
        if (groupIndex < stride) gWeighted[groupIndex] += gWeighted[groupIndex + stride];
        GroupMemoryBarrierWithGroupSync();
    }
    if (groupIndex == 0u) {
        const float position = (gWeighted[0] / max(float(pixelCount) - float(count), 1.0) - 1.0) * (1.0 / 62.0);
        const float l = position * luminanceRange + minLuminance;
        float previous = LuminanceOutput[uint2(0, 0)];
        if (isnan(previous) || isinf(previous)) previous = 1.0;
        const float eased = previous + (l - previous) * (1.0 - exp(-timeDelta * tau));
        LuminanceOutput[uint2(0, 0)] = max(eased, 0.000001);
    }
}
