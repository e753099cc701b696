[[vk::push_constant]] cbuffer TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};
[[vk::binding(1, 0)]] Texture2D<float4> gInput;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return gInput.Load(int3(int2(uv * uvScale + uvScroll), 0));
}
