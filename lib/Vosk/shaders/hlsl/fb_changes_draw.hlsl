// Draws detected framebuffer changes: colour, or with DEPTH the depth, where the change mask is set.
[[vk::push_constant]] cbuffer FbChangesDrawCommonCB {
    uint2 Resolution;
};
#if DEPTH
[[vk::binding(2, 0)]] Texture2D<float4> gDepth;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor;
#endif
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean;

#if DEPTH
float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0, out float depth : SV_Depth) : SV_Target0 {
#else
float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
#endif
    const int3 texel = int3(int2(uv * float2(Resolution)), 0);
    if (gBoolean.Load(texel) == 0u) discard;
#if DEPTH
    depth = gDepth.Load(texel).r;
    return float4(0.0, 0.0, 0.0, 0.0);
#else
    return gColor.Load(texel);
#endif
}
