// Shader resolve of a multisampled colour image: the mean of its SAMPLES samples.
[[vk::push_constant]] cbuffer TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLES> gInput;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const int2 texel = int2(uv * uvScale + uvScroll);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < SAMPLES; i++) sum += gInput.Load(texel, i) * (1.0 / SAMPLES);
    return sum;
}
