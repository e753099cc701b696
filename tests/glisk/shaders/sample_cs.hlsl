// Samples every texel centre of a 4 x 4 texture and stores it as packed RGBA8.
[[vk::binding(0, 0)]] Texture2D<float4> source;
[[vk::binding(1, 0)]] SamplerState pointSampler;
[[vk::binding(2, 0)]] RWStructuredBuffer<uint> output;

[numthreads(4, 4, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    float2 uv = (float2(id.xy) + 0.5) / 4.0;
    float4 c = source.SampleLevel(pointSampler, uv, 0);
    uint4 b = uint4(round(saturate(c) * 255.0));
    output[id.y * 4 + id.x] = b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}
