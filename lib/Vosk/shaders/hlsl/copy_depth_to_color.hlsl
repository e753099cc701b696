// A depth image read as console depth values into an RGBA 5551 colour. SAMPLES > 1 takes the
// nearest of all samples.
#include "common.hlsli"

#if SAMPLES > 1
[[vk::binding(1, 0)]] Texture2DMS<float, SAMPLES> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float> gInput;
#endif

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const int2 texel = int2(position.xy);
#if SAMPLES > 1
    float d = 1.0;
    for (int i = 0; i < SAMPLES; i++) d = min(d, gInput.Load(texel, i));
#else
    const float d = gInput.Load(int3(texel, 0));
#endif
    const uint v = encodeDepth(roundEven(d * 262143.0));
    return decodeRGBA5551(v);
}
