// Post-blend colour dither noise drawn over a finished draw. MODE 0 adds, 1 subtracts the
// upper half, 2 darkens.
#include "raster_common.hlsli"

float4 PSMain(float4 position : SV_Position, [[vk::location(3)]] nointerpolation uint renderIndex : RENDER_INDEX) : SV_Target0 {
    const uint x = uint(position.x);
    const uint y = uint(position.y);
    uint g = teaMix(frameCount, renderIndex * (x + 65536u * y));
    float3 n;
    g = 1664525u * g + 1013904223u;
    n.r = float(g & 0xFFFFFFu) / 16777216.0;
    g = 1664525u * g + 1013904223u;
    n.g = float(g & 0xFFFFFFu) / 16777216.0;
    g = 1664525u * g + 1013904223u;
    n.b = float(g & 0xFFFFFFu) / 16777216.0;
    const float scale = 7.0 / 255.0 * ditherNoiseStrength;
    n = n * scale;
#if MODE == 0
    return float4(max(n - 0.5 * scale, 0.0), 0.0);
#elif MODE == 1
    return float4(max(0.5 * scale - n, 0.0), 0.0);
#else
    return float4(max(scale - n, 0.0), 0.0);
#endif
}
